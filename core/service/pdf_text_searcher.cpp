/*
 * Runs a search as a chain of single-page requests: the answer for one page is added to the
 * matches, announced with changed(), and then asks for the next page until the last one is done.
 * Every request carries the run number it was made under, so start and reset end an older chain
 * just by counting up; the request already on its way is left to finish.
 */
#include "service/pdf_text_searcher.h"

#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"

#include <algorithm>

namespace qiwu {

PdfTextSearcher::PdfTextSearcher(std::shared_ptr<PdfDocument> document, QObject* parent)
    : QObject(parent), m_document(std::move(document)) {}

void PdfTextSearcher::start(const QString& text) {
    ++m_run;
    m_text = text;
    m_matches.clear();
    m_nextPage = 0;
    m_searching = !text.isEmpty() && pageCount() > 0;
    Q_EMIT changed();
    if (m_searching) searchNext(m_run);
}

void PdfTextSearcher::reset() {
    ++m_run;
    m_text.clear();
    m_matches.clear();
    m_nextPage = 0;
    m_searching = false;
    Q_EMIT changed();
}

// Two binary searches, which rely on the matches being sorted by page; they are, because pages are
// appended in rising order. With matches on pages 0, 2, 2 and 5, page 2 gives {1, 3} and page 3
// gives the empty range {3, 3}.
std::pair<int, int> PdfTextSearcher::matchRangeOnPage(int page) const {
    const auto byPage = [](const PdfTextMatch& m, int p) { return m.page < p; };
    const auto first = std::lower_bound(m_matches.cbegin(), m_matches.cend(), page, byPage);
    const auto end = std::lower_bound(first, m_matches.cend(), page + 1, byPage);
    return {int(first - m_matches.cbegin()), int(end - m_matches.cbegin())};
}

void PdfTextSearcher::searchNext(quint64 run) {
    future_util::whenFinished(this, m_document->findText(m_nextPage, m_text),
                              [this, run](const QFuture<QList<PdfTextMatch>>& found) {
                                  if (run != m_run) return;
                                  try {
                                      m_matches.append(future_util::awaitResult(found));
                                  } catch (...) {
                                      // A document that can no longer be read
                                      // ends the search with what it found.
                                      DiagnosticLog::instance()->error(DiagnosticErrorSource::platform,
                                                                       std::current_exception());
                                      m_searching = false;
                                      Q_EMIT changed();
                                      return;
                                  }
                                  ++m_nextPage;
                                  m_searching = m_nextPage < pageCount();
                                  Q_EMIT changed();
                                  // A slot of changed() may have called start or reset just now,
                                  // so the run is compared again; otherwise the old chain would
                                  // request a page whose answer is then dropped.
                                  if (m_searching && run == m_run) searchNext(run);
                              });
}

}  // namespace qiwu
