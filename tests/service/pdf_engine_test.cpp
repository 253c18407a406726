// The PDF engine layer over Qt PDF: what an open document answers, how
// opening fails, and that calls after the engine has ended fail instead of
// reaching a gone worker. Hostile files: each one that used to hang or crash
// the program now ends its request within the deadline, and the engine
// answers the next request with a fresh helper.
#include "service/pdf_engine.h"
#include "service/pdf_structure.h"

#include "support/future_wait.h"
#include "support/test_pdfs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <numeric>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#endif

#include "support/test_registry.h"
#include "utils/future_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

template <class T>
std::optional<PdfEngineError::Kind> errorKind(QFuture<T> future) {
    const auto error = failureOf<PdfEngineError>(future);
    return error ? std::optional(error->kind()) : std::nullopt;
}

// Short enough to keep the hostile cases quick, long enough for a helper of
// a sanitizer build to start.
constexpr std::chrono::milliseconds kHostileDeadline{5000};

PdfEngine::Options hostileOptions() {
    PdfEngine::Options options;
    options.deadline = kHostileDeadline;
    return options;
}

// The engine still reads an ordinary document after a hostile one.
void expectAnswers(PdfEngine& engine, const QString& pdf) {
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(pdf);
    QVERIFY(waitFor(opened));
    QFuture<QString> text = opened.result()->pageText(0);
    QVERIFY(waitFor(text));
    QVERIFY(text.result().contains(u"宇宙洪荒"_s));
}

}  // namespace

class PdfEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void openDocumentAnswers();
    void openFails_data();
    void openFails();
    void pageSizesOfARange_data();
    void pageSizesOfARange();
    void callsAfterEngineEndFail();
    void stepsOnItsThreadGoOnWhileTheAskerIsHeld();
    void outlineIsReadAsATree();
    void findTextIsLiteralAndIgnoresCase_data();
    void findTextIsLiteralAndIgnoresCase();
    void pageLinksLeadToPagesAndAddresses();
    void helperWithoutItsStructureModuleStillDraws();
    void outlineAndLinksFollowThePageTree_data();
    void outlineAndLinksFollowThePageTree();
    void pageTreeCycleEndsOpenWithinDeadline();
    void selfReferringOrDeepOutlineIsReadWithinLimits_data();
    void selfReferringOrDeepOutlineIsReadWithinLimits();
    void textBombPageTextEndsWithinDeadline();
    void killedHelperIsReplacedForTheNextRequest();
    void endingEngineDoesNotWaitForABusyHelper();

private:
    QTemporaryDir m_dir;
    QString m_pdf;
};

void PdfEngineTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_pdf = pdfs::writeTextPdf(m_dir.filePath(u"book.pdf"_s), {u"宇宙洪荒"_s, QString(), u"寒来暑往"_s});
}

void PdfEngineTest::openDocumentAnswers() {
    PdfEngine engine;
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(m_pdf);
    QVERIFY(waitFor(opened));
    std::shared_ptr<PdfDocument> doc = opened.result();
    QCOMPARE(doc->pageCount(), 3);
    QCOMPARE(engine.openDocumentCount(), 1);

    QFuture<QSizeF> size = doc->pageSize(2);
    QVERIFY(waitFor(size));
    QCOMPARE(size.result().toSize(), QSize(420, 595));  // A5 in points

    QFuture<QImage> image = doc->render(0, QSize(42, 60));
    QVERIFY(waitFor(image));
    QCOMPARE(image.result().size(), QSize(42, 60));
    QCOMPARE(QColor(image.result().pixel(0, 0)), QColor(Qt::white));  // paper, not transparency

    QFuture<QString> blank = doc->pageText(1);
    QVERIFY(waitFor(blank));
    QCOMPARE(blank.result(), QString());
    QCOMPARE(errorKind(doc->pageText(3)), PdfEngineError::Kind::pageOutOfRange);
    QCOMPARE(errorKind(doc->render(0, QSize())), PdfEngineError::Kind::renderFailed);

    QFuture<void> closed = doc->close();
    QVERIFY(waitFor(closed));
    QCOMPARE(engine.openDocumentCount(), 0);
    QCOMPARE(errorKind(doc->pageText(0)), PdfEngineError::Kind::closed);

    // A handle dropped without close() closes its document too.
    QFuture<std::shared_ptr<PdfDocument>> again = engine.open(m_pdf);
    QVERIFY(waitFor(again));
    again = {};
    QTRY_COMPARE(engine.openDocumentCount(), 0);
}

void PdfEngineTest::openFails_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<PdfEngineError::Kind>("kind");
    QTest::newRow("missing") << m_dir.filePath(u"gone.pdf"_s) << PdfEngineError::Kind::fileNotFound;
    QTest::newRow("damaged") << pdfs::truncated(m_pdf, m_dir.filePath(u"damaged.pdf"_s))
                             << PdfEngineError::Kind::unreadable;
    QTest::newRow("locked") << pdfs::encrypted(m_pdf, m_dir.filePath(u"locked.pdf"_s))
                            << PdfEngineError::Kind::passwordRequired;
}

void PdfEngineTest::openFails() {
    QFETCH(QString, path);
    QFETCH(PdfEngineError::Kind, kind);
    QVERIFY2(!path.isEmpty(), "qpdf is needed to lock a PDF");
    PdfEngine engine;
    QCOMPARE(errorKind(engine.open(path)), kind);
    QCOMPARE(engine.openDocumentCount(), 0);
}

// Four pages of four sizes: 100×200, 200×100, 300×400, 420×595.
void PdfEngineTest::pageSizesOfARange_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QSizeF>>("expected");  // empty with a failure expected
    QTest::addColumn<bool>("fails");
    const QList<QSizeF> all{{100, 200}, {200, 100}, {300, 400}, {420, 595}};
    QTest::newRow("all") << 0 << 4 << all << false;
    QTest::newRow("middle, in order") << 1 << 2 << all.mid(1, 2) << false;
    QTest::newRow("cut at the end") << 2 << 10 << all.mid(2) << false;
    QTest::newRow("from the end: none") << 4 << 3 << QList<QSizeF>() << false;
    QTest::newRow("none asked") << 1 << 0 << QList<QSizeF>() << false;
    QTest::newRow("beyond the end") << 5 << 1 << QList<QSizeF>() << true;
    QTest::newRow("before the start") << -1 << 2 << QList<QSizeF>() << true;
    QTest::newRow("negative count") << 0 << -1 << QList<QSizeF>() << true;
}

void PdfEngineTest::pageSizesOfARange() {
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QList<QSizeF>, expected);
    QFETCH(bool, fails);
    const QString path = pdfs::sizedPdf(m_dir.filePath(u"sized.pdf"_s), {{100, 200}, {200, 100}, {300, 400}, {420, 595}});
    PdfEngine engine;
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(path);
    QVERIFY(waitFor(opened));
    QFuture<QList<QSizeF>> sizes = opened.result()->pageSizes(first, count);
    if (fails) {
        QCOMPARE(errorKind(sizes), PdfEngineError::Kind::pageOutOfRange);
        return;
    }
    QVERIFY(waitFor(sizes));
    QCOMPARE(sizes.result(), expected);
}

void PdfEngineTest::callsAfterEngineEndFail() {
    auto engine = std::make_unique<PdfEngine>();
    const PdfEngine::Opener open = engine->opener();
    QFuture<std::shared_ptr<PdfDocument>> opened = open(m_pdf);
    QVERIFY(waitFor(opened));
    std::shared_ptr<PdfDocument> doc = opened.result();
    opened = {};

    engine.reset();
    QCOMPARE(errorKind(open(m_pdf)), PdfEngineError::Kind::stopped);
    QCOMPARE(errorKind(doc->pageText(0)), PdfEngineError::Kind::stopped);
    doc.reset();  // its close goes nowhere, quietly
}

void PdfEngineTest::stepsOnItsThreadGoOnWhileTheAskerIsHeld() {
    // Steps whose context is the engine's thread (the reader's first ones
    // after an open) run there as its futures finish: the open, then the
    // size of a page asked for from the open's step, with this thread held.
    auto engine = std::make_unique<PdfEngine>();
    QObject* context = engine->threadContext();
    QVERIFY(context && context->thread() != QThread::currentThread());
    struct Seen {
        QSemaphore measured;
        std::atomic<QThread*> ranOn{nullptr};
    };
    auto seen = std::make_shared<Seen>();
    const QFuture<QSizeF> size = future_util::thenUnwrap(
        context, engine->open(m_pdf), [context, seen](const std::shared_ptr<PdfDocument>& doc) {
            return future_util::then(context, doc->pageSize(2), [seen](QSizeF measured) {
                seen->ranOn = QThread::currentThread();
                seen->measured.release();
                return measured;
            });
        });
    QVERIFY(seen->measured.tryAcquire(1, 15000));  // no event of this thread's taken meanwhile
    QCOMPARE(seen->ranOn.load(), context->thread());
    QVERIFY(waitFor(size));
    QCOMPARE(size.result().toSize(), QSize(420, 595));
    const QPointer<QObject> ended(context);
    engine.reset();
    QVERIFY(!ended);
}

void PdfEngineTest::outlineIsReadAsATree() {
    const QList<pdfs::OutlineEntry> entries{
        {u"第一章"_s, 0, {{u"第二节"_s, 2, {}}, {u"附记"_s, -1, {}}}},
        {u"Appendix"_s, 1, {}},
    };
    const QString marked = pdfs::withOutline(m_pdf, m_dir.filePath(u"outline.pdf"_s), entries);
    PdfEngine engine;
    for (const auto& [path, expected] : {std::pair(marked, entries), std::pair(m_pdf, QList<pdfs::OutlineEntry>())}) {
        QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(path);
        QVERIFY(waitFor(opened));
        QFuture<QList<PdfOutlineNode>> outline = opened.result()->outline();
        QVERIFY(waitFor(outline));
        std::function<QList<PdfOutlineNode>(const QList<pdfs::OutlineEntry>&)> nodes =
            [&nodes](const QList<pdfs::OutlineEntry>& list) {
                QList<PdfOutlineNode> out;
                for (const pdfs::OutlineEntry& e : list) out.append({e.title, e.page, nodes(e.children)});
                return out;
            };
        QCOMPARE(outline.result(), nodes(expected));
    }
}

void PdfEngineTest::findTextIsLiteralAndIgnoresCase_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("count");
    QTest::newRow("other case") << u"abc"_s << 4;  // "ABC", "abc" and twice in "abcabc"
    QTest::newRow("no overlap") << u"abca"_s << 1;
    QTest::newRow("pattern characters") << u"(a.b)*"_s << 1;
    QTest::newRow("dot is no wildcard") << u"a.c"_s << 0;
    QTest::newRow("empty") << QString() << 0;
}

void PdfEngineTest::findTextIsLiteralAndIgnoresCase() {
    QFETCH(QString, query);
    QFETCH(int, count);
    const QString pdf = pdfs::writeTextPdf(m_dir.filePath(u"search.pdf"_s), {u"Hello ABC world abc (a.b)* abcabc"_s});
    PdfEngine engine;
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(pdf);
    QVERIFY(waitFor(opened));
    QFuture<QList<PdfTextMatch>> found = opened.result()->findText(0, query);
    QVERIFY(waitFor(found));
    const QList<PdfTextMatch> matches = found.result();
    QCOMPARE(matches.size(), count);
    double previousLeft = -1;
    for (const PdfTextMatch& match : matches) {
        QCOMPARE(match.page, 0);
        // One line, so one band, inside the A5 page, in reading order.
        QCOMPARE(match.fragments.size(), 1);
        QCOMPARE(match.bounds, match.fragments.first());
        QVERIFY(QRectF(0, 0, 420, 595).contains(match.bounds));
        QVERIFY(match.bounds.left() > previousLeft);
        previousLeft = match.bounds.left();
    }
    QCOMPARE(errorKind(opened.result()->findText(1, query)), PdfEngineError::Kind::pageOutOfRange);
}

void PdfEngineTest::pageLinksLeadToPagesAndAddresses() {
    const QString pdf = pdfs::linkedPdf(m_dir.filePath(u"links.pdf"_s),
                                        {{{QRectF(10, 20, 40, 10), 1, {}, {}},
                                          {QRectF(10, 50, 80, 12), -1, "https://example.org/a?b=1", {}},
                                          {QRectF(10, 80, 30, 10), 2, {}, "chapter-3"},
                                          {QRectF(10, 100, 30, 10), 7, {}, {}}},
                                         {},
                                         {}});
    PdfEngine engine;
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(pdf);
    QVERIFY(waitFor(opened));
    QFuture<QList<PdfLink>> links = opened.result()->links(0);
    QVERIFY(waitFor(links));
    // The link to a page the document lacks leads nowhere and is left out.
    const QList<PdfLink> expected{{QRectF(10, 20, 40, 10), 1, {}},
                                  {QRectF(10, 50, 80, 12), -1, u"https://example.org/a?b=1"_s},
                                  {QRectF(10, 80, 30, 10), 2, {}}};
    QCOMPARE(links.result(), expected);
    QFuture<QList<PdfLink>> none = opened.result()->links(1);
    QVERIFY(waitFor(none));
    QVERIFY(none.result().isEmpty());
    QCOMPARE(errorKind(opened.result()->links(3)), PdfEngineError::Kind::pageOutOfRange);
}

// Outlines and links are read by a module beside the helper, loaded on the
// first such request. A helper without it still opens and draws books; only
// those two answers fail, as unreadable.
void PdfEngineTest::helperWithoutItsStructureModuleStillDraws() {
    QTemporaryDir alone;
    QVERIFY(alone.isValid());
    const QString program = alone.filePath(QFileInfo(builtPdfHelper()).fileName());
    QVERIFY(QFile::copy(builtPdfHelper(), program));
    PdfEngine::Options options;
    options.program = program;
    PdfEngine engine(options);
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(m_pdf);
    QVERIFY(waitFor(opened));
    const std::shared_ptr<PdfDocument> doc = opened.result();
    QCOMPARE(errorKind(doc->outline()), PdfEngineError::Kind::unreadable);
    QCOMPARE(errorKind(doc->links(0)), PdfEngineError::Kind::unreadable);
    QFuture<QImage> page = doc->render(0, QSize(210, 297));
    QVERIFY(waitFor(page));
    QCOMPARE(page.result().size(), QSize(210, 297));
    QFuture<QString> text = doc->pageText(2);
    QVERIFY(waitFor(text));
    QCOMPARE(text.result().trimmed(), u"寒来暑往"_s);
    QCOMPARE(engine.helpersStarted(), 1);
}

void PdfEngineTest::outlineAndLinksFollowThePageTree_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("fanout");
    QTest::addColumn<QList<int>>("marked");
    QList<int> every(23);
    std::iota(every.begin(), every.end(), 0);
    std::reverse(every.begin(), every.end());
    QTest::newRow("nested, an empty node first") << 23 << 4 << every;
    // A valid book whose every page object qpdf used to read before the
    // first answer, which took longer than the deadline.
    QTest::newRow("100000 pages in one node") << 100'000 << 100'000 << QList<int>{99'999, 0, 50'000};
}

void PdfEngineTest::outlineAndLinksFollowThePageTree() {
    QFETCH(int, pages);
    QFETCH(int, fanout);
    QFETCH(QList<int>, marked);
    const QString pdf = pdfs::pageTreePdf(m_dir.filePath(u"tree.pdf"_s), pages, fanout, marked);
    // The engine's own deadline is what the answers must keep. A helper
    // built with sanitizers walks the page tree several times slower; there
    // the test is about memory, not time.
    PdfEngine::Options options;
#if defined(QIWU_CHECKED)
    options.deadline = std::chrono::minutes(2);
#endif
    PdfEngine engine(options);
    // Each answer comes, or fails as timed out, by the engine's deadline.
    const std::chrono::milliseconds answered = options.deadline + std::chrono::seconds(30);
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(pdf);
    QVERIFY(waitFor(opened, answered));
    QVERIFY(!errorKind(opened));
    const std::shared_ptr<PdfDocument> doc = opened.result();
    QCOMPARE(doc->pageCount(), pages);
    QFuture<QList<PdfOutlineNode>> outline = doc->outline();
    QVERIFY(waitFor(outline, answered));
    QVERIFY(!errorKind(outline));
    QList<PdfOutlineNode> expected;
    for (int page : std::as_const(marked)) expected.append({u"P%1"_s.arg(page), page, {}});
    QCOMPARE(outline.result(), expected);
    for (int page : std::as_const(marked)) {
        QFuture<QList<PdfLink>> links = doc->links(page);
        QVERIFY(waitFor(links, answered));
        QVERIFY(!errorKind(links));
        QCOMPARE(links.result(), (QList<PdfLink>{{QRectF(10, 240, 50, 50), (page + 1) % pages, {}}}));
    }
    if (!marked.contains(1)) {
        QFuture<QList<PdfLink>> none = doc->links(1);
        QVERIFY(waitFor(none, answered));
        QVERIFY(none.result().isEmpty());
    }
    QCOMPARE(engine.helpersStarted(), 1);
}

void PdfEngineTest::pageTreeCycleEndsOpenWithinDeadline() {
    const QString cycle = pdfs::pageTreeCycle(m_dir.filePath(u"cycle.pdf"_s));
    PdfEngine engine(hostileOptions());
    QElapsedTimer clock;
    clock.start();
    const std::optional<PdfEngineError::Kind> kind = errorKind(engine.open(cycle));
    QVERIFY(kind == PdfEngineError::Kind::timedOut || kind == PdfEngineError::Kind::unreadable);
    QVERIFY2(clock.elapsed() < kHostileDeadline.count() + 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(engine.openDocumentCount(), 0);
    expectAnswers(engine, m_pdf);
}

void PdfEngineTest::selfReferringOrDeepOutlineIsReadWithinLimits_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("depth");
    QTest::newRow("outline cycle") << pdfs::outlineCycle(m_dir.filePath(u"outline-cycle.pdf"_s)) << 1;
    QTest::newRow("100000 levels") << pdfs::deepOutline(m_dir.filePath(u"deep.pdf"_s), 100'000)
                                   << pdf_structure::kMaxOutlineDepth;
}

void PdfEngineTest::selfReferringOrDeepOutlineIsReadWithinLimits() {
    QFETCH(QString, path);
    QFETCH(int, depth);
    // The engine's own deadline: a six-megabyte file on a loaded machine
    // may take a few seconds, and what matters here is that it ends.
    PdfEngine engine;
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(path);
    QVERIFY(waitFor(opened));
    QVERIFY(!errorKind(opened));
    QFuture<QList<PdfOutlineNode>> outline = opened.result()->outline();
    QVERIFY(waitFor(outline));
    QVERIFY(!errorKind(outline));
    // One entry per level, each leading to the one page, down to the limit.
    QList<PdfOutlineNode> level = outline.result();
    int levels = 0;
    while (!level.isEmpty()) {
        QCOMPARE(level.size(), 1);
        QCOMPARE(level.first().page, 0);
        ++levels;
        const QList<PdfOutlineNode> below = level.first().children;
        level = below;
    }
    QCOMPARE(levels, depth);
    QCOMPARE(engine.helpersStarted(), 1);
}

void PdfEngineTest::textBombPageTextEndsWithinDeadline() {
    const QString bomb = pdfs::textBomb(m_dir.filePath(u"bomb.pdf"_s), 4'000'000);
    QVERIFY(QFileInfo(bomb).size() < 16 * 1024);
    PdfEngine engine(hostileOptions());
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(bomb);
    QVERIFY(waitFor(opened));
    QElapsedTimer clock;
    clock.start();
    const std::optional<PdfEngineError::Kind> kind = errorKind(opened.result()->pageText(0));
    // Cut off at the deadline here; a machine fast enough to read it all in
    // time answers it, which is as good.
    const bool cut = kind == PdfEngineError::Kind::timedOut || kind == PdfEngineError::Kind::crashed;
    QVERIFY(cut || !kind);
    QVERIFY2(clock.elapsed() < kHostileDeadline.count() + 2000, qPrintable(QString::number(clock.elapsed())));
    expectAnswers(engine, m_pdf);
    QCOMPARE(engine.helpersStarted(), cut ? 2 : 1);
}

void PdfEngineTest::killedHelperIsReplacedForTheNextRequest() {
#if defined(Q_OS_UNIX)
    PdfEngine engine;
    QFuture<std::shared_ptr<PdfDocument>> opened = engine.open(m_pdf);
    QVERIFY(waitFor(opened));
    const std::shared_ptr<PdfDocument> doc = opened.result();
    const qint64 pid = engine.helperProcessId();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY(!QFileInfo::exists(u"/proc/%1/cmdline"_s.arg(pid)) ||
                pdfs::readAll(u"/proc/%1/stat"_s.arg(pid)).contains(") Z "));
    // The document stays open and is read through a new helper.
    QFuture<QString> text = doc->pageText(2);
    QVERIFY(waitFor(text));
    QCOMPARE(text.result().trimmed(), u"寒来暑往"_s);
    QCOMPARE(engine.helpersStarted(), 2);
    QVERIFY(engine.helperProcessId() != pid);
#else
    QSKIP("kills the helper with a POSIX signal");
#endif
}

void PdfEngineTest::endingEngineDoesNotWaitForABusyHelper() {
    const QString bomb = pdfs::textBomb(m_dir.filePath(u"busy.pdf"_s), 4'000'000);
    PdfEngine::Options options;
    options.deadline = std::chrono::minutes(5);
    auto engine = std::make_unique<PdfEngine>(options);
    QFuture<std::shared_ptr<PdfDocument>> opened = engine->open(bomb);
    QVERIFY(waitFor(opened));
    QFuture<QString> busy = opened.result()->pageText(0);
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    engine.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(errorKind(busy), PdfEngineError::Kind::stopped);
}

QIWU_TEST_MAIN(PdfEngineTest)
#include "pdf_engine_test.moc"
