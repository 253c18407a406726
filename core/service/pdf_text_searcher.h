// Search of a text through an open PDF, page after page from the first, with
// its matches kept in document order and its progress visible while it
// runs: what the reader's search bar counts, steps through and highlights.
//
// Thread: lives on the UI thread; every call is made there and `changed` is
// emitted there. Each page is searched on the PDF engine's worker, one page
// at a time, so a page the reader wants drawn waits behind at most one page
// of searching.
// Lifetime: holds the document handle; results of a search that was reset or
// replaced meanwhile are dropped when they arrive.
#pragma once

#include "service/pdf_engine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <utility>

namespace qiwu {

class PdfTextSearcher : public QObject {
    Q_OBJECT
public:
    explicit PdfTextSearcher(std::shared_ptr<PdfDocument> document, QObject* parent = nullptr);

    // Drops the results so far and searches `text` from the first page on.
    // An empty text only drops them.
    void start(const QString& text);
    // Drops the results and stops searching.
    void reset();

    // The matches found so far, in page order and within a page left to right.
    const QList<PdfTextMatch>& matches() const { return m_matches; }
    // The indexes [first, end) of the matches on `page` (from 0).
    std::pair<int, int> matchRangeOnPage(int page) const;

    bool isSearching() const { return m_searching; }
    // The page being searched, from 1; 0 while not searching.
    int searchingPage() const { return m_searching ? m_nextPage + 1 : 0; }
    int pageCount() const { return m_document ? m_document->pageCount() : 0; }

Q_SIGNALS:
    // After every page searched, every start and every reset.
    void changed();

private:
    void searchNext(quint64 run);

    std::shared_ptr<PdfDocument> m_document;
    QString m_text;
    QList<PdfTextMatch> m_matches;
    bool m_searching = false;
    int m_nextPage = 0;  // from 0
    quint64 m_run = 0;   // counts starts and resets; a page of an earlier run is dropped
};

}  // namespace qiwu
