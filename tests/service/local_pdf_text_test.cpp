// Page texts of a PDF for the assistant: the stream over the engine and its
// consumption under a deadline and a periodic checkpoint, on a clock the test
// moves by hand.
#include "service/local_pdf_text.h"

#include "service/library_errors.h"
#include "service/pdf_engine.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/test_pdfs.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The failure of a stopped agent task, as a checkpoint raises it.
class TaskStopped : public std::runtime_error {
public:
    TaskStopped() : std::runtime_error("task stopped") {}
};

// A stream whose engine never gets to the first page.
class SilentStream : public PdfPageTextStream {
public:
    void listen(Listener) override {}
    void pause() override {}
    void resume() override {}
    void cancel() override { cancelled = true; }
    bool cancelled = false;
};

local_pdf_text::PageHandler collectInto(QList<PdfPageText>& pages, bool goOn = true) {
    return [&pages, goOn](const PdfPageText& page) {
        pages << page;
        return QtFuture::makeReadyFuture(goOn);
    };
}

local_pdf_text::Checkpoint passingCheckpoint(int& calls) {
    return [&calls] {
        ++calls;
        return QtFuture::makeReadyFuture();
    };
}

}  // namespace

class LocalPdfTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void pagesInOrderWithEmptyTextPages();
    void rangeBeyondDocumentFailsBeforeAnyPage();
    void firstPageAboveLastIsEmpty();
    void unreadableFile_data();
    void unreadableFile();
    void handlerStopClosesDocumentWithoutReadingOn();
    void deadlineEndsConsumptionWhileHandlerRuns();
    void failingCheckpointEndsConsumptionAtNextTick();
    void textBombEndsReadingWithinDeadline();

private:
    QFuture<void> consume(std::shared_ptr<PdfPageTextStream> stream, local_pdf_text::PageHandler handler,
                          local_pdf_text::Checkpoint checkpoint) {
        return local_pdf_text::consumePdfText(std::move(stream), std::move(handler), std::move(checkpoint), m_timers);
    }

    QTemporaryDir m_dir;
    QString m_pdf;  // three pages; the second has no text layer
    std::shared_ptr<ManualTimerSource> m_timers;
};

void LocalPdfTextTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_pdf = pdfs::writeTextPdf(m_dir.filePath(u"book.pdf"_s), {u"宇宙洪荒 Qian"_s, QString(), u"寒来暑往"_s});
}

void LocalPdfTextTest::init() { m_timers = std::make_shared<ManualTimerSource>(); }

void LocalPdfTextTest::pagesInOrderWithEmptyTextPages() {
    QList<PdfPageText> pages;
    int checks = 0;
    QFuture<void> done = consume(local_pdf_text::loadLocalPdfText(m_pdf, 1, 3), collectInto(pages),
                                 passingCheckpoint(checks));
    QVERIFY(waitFor(done));
    done.waitForFinished();
    QCOMPARE(pages.size(), 3);
    QCOMPARE(pages[0].number, 1);
    QVERIFY2(pages[0].text.contains(u"宇宙洪荒"_s), qPrintable(pages[0].text));
    QCOMPARE(pages[1], (PdfPageText{2, QString()}));
    QCOMPARE(pages[2].number, 3);
    QVERIFY2(pages[2].text.contains(u"寒来暑往"_s), qPrintable(pages[2].text));
    QCOMPARE(checks, 6);  // before and after every page
    QCOMPARE(m_timers->activeCount(), 0);
    QTRY_COMPARE(PdfEngine::shared().openDocumentCount(), 0);
}

void LocalPdfTextTest::rangeBeyondDocumentFailsBeforeAnyPage() {
    QList<PdfPageText> pages;
    int checks = 0;
    const auto error = failureOf<LibraryException>(
        consume(local_pdf_text::loadLocalPdfText(m_pdf, 2, 4), collectInto(pages), passingCheckpoint(checks)));
    QVERIFY(error);
    QCOMPARE(error->message(), u"PDF 页数与书库记录不一致，请重新导入"_s);
    QVERIFY(pages.isEmpty());
    QTRY_COMPARE(PdfEngine::shared().openDocumentCount(), 0);
}

void LocalPdfTextTest::firstPageAboveLastIsEmpty() {
    QList<PdfPageText> pages;
    int checks = 0;
    QFuture<void> done = consume(local_pdf_text::loadLocalPdfText(m_dir.filePath(u"never opened.pdf"_s), 3, 2),
                                 collectInto(pages), passingCheckpoint(checks));
    QVERIFY(waitFor(done));
    done.waitForFinished();
    QVERIFY(pages.isEmpty());
}

void LocalPdfTextTest::unreadableFile_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("damaged") << pdfs::truncated(m_pdf, m_dir.filePath(u"damaged.pdf"_s));
    QTest::newRow("missing") << m_dir.filePath(u"gone.pdf"_s);
}

void LocalPdfTextTest::unreadableFile() {
    QFETCH(QString, path);
    QList<PdfPageText> pages;
    int checks = 0;
    const auto error = failureOf<LibraryException>(
        consume(local_pdf_text::loadLocalPdfText(path, 1, 1), collectInto(pages), passingCheckpoint(checks)));
    QVERIFY(error);
    QCOMPARE(error->message(), u"PDF 文字暂时无法读取，请重试或重新导入原文件"_s);
}

void LocalPdfTextTest::handlerStopClosesDocumentWithoutReadingOn() {
    const qint64 readBefore = PdfEngine::shared().pageTextsRead();
    QList<PdfPageText> pages;
    int checks = 0;
    QFuture<void> done = consume(local_pdf_text::loadLocalPdfText(m_pdf, 1, 3), collectInto(pages, false),
                                 passingCheckpoint(checks));
    QVERIFY(waitFor(done));
    done.waitForFinished();
    QCOMPARE(pages.size(), 1);
    QTRY_COMPARE(PdfEngine::shared().openDocumentCount(), 0);
    QCOMPARE(PdfEngine::shared().pageTextsRead() - readBefore, 1);
}

void LocalPdfTextTest::deadlineEndsConsumptionWhileHandlerRuns() {
    QPromise<bool> never;  // the handler's answer that does not come in time
    int handled = 0;
    int checks = 0;
    QFuture<void> done = consume(
        local_pdf_text::loadLocalPdfText(m_pdf, 1, 3),
        [&](const PdfPageText&) {
            ++handled;
            never.start();
            return never.future();
        },
        passingCheckpoint(checks));
    QTRY_COMPARE(handled, 1);

    m_timers->advance(local_pdf_text::kDeadlineMs - 1);
    QCoreApplication::processEvents();
    QVERIFY(!done.isFinished());
    m_timers->advance(1);
    const auto error = failureOf<LibraryException>(done);
    QVERIFY(error);
    QCOMPARE(error->message(), u"PDF 查阅用时较长，请缩小页码范围后重试"_s);
    QCOMPARE(m_timers->activeCount(), 0);
    QTRY_COMPARE(PdfEngine::shared().openDocumentCount(), 0);

    // The late answer is ignored.
    never.addResult(true);
    never.finish();
    QCoreApplication::processEvents();
    QCOMPARE(handled, 1);
}

void LocalPdfTextTest::failingCheckpointEndsConsumptionAtNextTick() {
    auto stream = std::make_shared<SilentStream>();
    int checks = 0;
    bool failing = false;
    std::optional<QPromise<void>> slow;  // a check that is still running
    QFuture<void> done = consume(
        stream, [](const PdfPageText&) { return QtFuture::makeReadyFuture(true); },
        [&]() -> QFuture<void> {
            ++checks;
            if (failing) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(TaskStopped()));
            slow.emplace();
            slow->start();
            return slow->future();
        });

    m_timers->advance(local_pdf_text::kCheckpointIntervalMs);
    QCOMPARE(checks, 1);
    // No second timed check while the first still runs.
    m_timers->advance(local_pdf_text::kCheckpointIntervalMs);
    QCOMPARE(checks, 1);
    QVERIFY(!done.isFinished());

    // The task stops: once the running check has answered, the next tick
    // asks again and ends the consumption with the checkpoint's own failure.
    failing = true;
    slow->finish();
    QTRY_VERIFY((m_timers->advance(local_pdf_text::kCheckpointIntervalMs), checks == 2));
    QVERIFY(failureOf<TaskStopped>(done));
    QVERIFY(stream->cancelled);
    QCOMPARE(m_timers->activeCount(), 0);
}

void LocalPdfTextTest::textBombEndsReadingWithinDeadline() {
    // A page of a few kilobytes that shows four million characters: the
    // engine gives up on it at its deadline instead of reading for minutes.
    PdfEngine::Options options;
    options.deadline = std::chrono::milliseconds(5000);
    PdfEngine engine(options);
    const QString bomb = pdfs::textBomb(m_dir.filePath(u"bomb.pdf"_s), 4'000'000);
    // The helper is started first, so the clock times the reading and not a
    // process start, which a loaded machine can stretch by seconds.
    QFuture<std::shared_ptr<PdfDocument>> warm = engine.open(m_pdf);
    QVERIFY(waitFor(warm));
    QList<PdfPageText> pages;
    int checks = 0;
    QElapsedTimer clock;
    clock.start();
    QFuture<void> done = consume(local_pdf_text::loadLocalPdfText(engine.opener(), bomb, 1, 1), collectInto(pages),
                                 passingCheckpoint(checks));
    const std::optional<LibraryException> error = failureOf<LibraryException>(done);
    QVERIFY(error);
    QCOMPARE(error->message(), u"PDF 查阅用时较长，请缩小页码范围后重试"_s);
    QVERIFY2(clock.elapsed() < 5000 + 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(pages.isEmpty());
}

QIWU_TEST_MAIN(LocalPdfTextTest)
#include "local_pdf_text_test.moc"
