// Search through a whole PDF: matches in document order with their page
// ranges, progress while it runs, and results of a dropped search that never
// reach the new one.
#include "service/pdf_text_searcher.h"

#include "support/future_wait.h"
#include "support/test_pdfs.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

// The PDF engine's worker answers these; a loaded machine may take its time.
#define TRY_VERIFY(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, 60000)
#define TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 60000)

class PdfTextSearcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void findsEveryPageInOrder();
    void aNewSearchDropsTheOldOnesPages();
    void aClosedDocumentEndsTheSearch();

private:
    std::shared_ptr<PdfDocument> open();

    QTemporaryDir m_dir;
    QString m_pdf;
    PdfEngine m_engine;
};

void PdfTextSearcherTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_pdf = pdfs::writeTextPdf(m_dir.filePath(u"book.pdf"_s),
                               {u"Qian and QIAN"_s, QString(), u"no match here"_s, u"qian at last"_s});
}

std::shared_ptr<PdfDocument> PdfTextSearcherTest::open() {
    QFuture<std::shared_ptr<PdfDocument>> opened = m_engine.open(m_pdf);
    return waitFor(opened) ? opened.result() : nullptr;
}

void PdfTextSearcherTest::findsEveryPageInOrder() {
    PdfTextSearcher searcher(open());
    QList<int> progress;
    connect(&searcher, &PdfTextSearcher::changed, this, [&] {
        if (searcher.isSearching()) progress.append(searcher.searchingPage());
    });
    searcher.start(u"qian"_s);
    QVERIFY(searcher.isSearching());
    TRY_VERIFY(!searcher.isSearching());
    QCOMPARE(progress, QList<int>({1, 2, 3, 4}));

    QList<int> pages;
    for (const PdfTextMatch& m : searcher.matches()) pages.append(m.page);
    QCOMPARE(pages, QList<int>({0, 0, 3}));
    QVERIFY(searcher.matches()[0].bounds.left() < searcher.matches()[1].bounds.left());
    QCOMPARE(searcher.matchRangeOnPage(0), std::pair(0, 2));
    QCOMPARE(searcher.matchRangeOnPage(1), std::pair(2, 2));
    QCOMPARE(searcher.matchRangeOnPage(3), std::pair(2, 3));

    searcher.reset();
    QVERIFY(searcher.matches().isEmpty());
    QCOMPARE(searcher.searchingPage(), 0);
}

void PdfTextSearcherTest::aNewSearchDropsTheOldOnesPages() {
    std::shared_ptr<PdfDocument> doc = open();
    PdfTextSearcher searcher(doc);
    searcher.start(u"qian"_s);
    searcher.start(u"match"_s);  // the first page of "qian" is already on its way
    TRY_VERIFY(!searcher.isSearching());
    QCOMPARE(searcher.matches().size(), 1);
    QCOMPARE(searcher.matches().first().page, 2);

    searcher.start(u"qian"_s);
    searcher.reset();
    // Once the engine has answered everything asked before, nothing came back.
    QVERIFY(waitFor(doc->pageSize(0)));
    QCoreApplication::processEvents();
    QVERIFY(searcher.matches().isEmpty());
    QVERIFY(!searcher.isSearching());
}

void PdfTextSearcherTest::aClosedDocumentEndsTheSearch() {
    std::shared_ptr<PdfDocument> doc = open();
    PdfTextSearcher searcher(doc);
    QSignalSpy changed(&searcher, &PdfTextSearcher::changed);
    searcher.start(u"qian"_s);
    doc->close();
    TRY_VERIFY(!searcher.isSearching());
    QVERIFY(searcher.matches().size() <= 2);
}

QIWU_TEST_MAIN(PdfTextSearcherTest)
#include "pdf_text_searcher_test.moc"

#undef TRY_VERIFY
#undef TRY_COMPARE
