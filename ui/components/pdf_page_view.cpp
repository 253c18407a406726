/*
 * Wheel, drag, scroll bar, gesture and glide each become a pose that goes through apply, the one
 * place that writes m_zoom and m_offset; it clamps them, sets the scroll bars, repaints and asks
 * for images. scheduleRender first has the sizes of the pages nearby read, then waits for an early
 * drawing, then starts one page image at a time, and each result calls it again until nothing is
 * left to draw. Callbacks carry the m_generation they began under and return when setDocument has
 * raised it since.
 */
#include "components/pdf_page_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "components/frame_animation.h"
#include "components/state_layer.h"
#include "components/theme.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// Zoom reaches from a quarter of the document's width to four times it.
constexpr double kMinZoomOfFit = 0.25;
constexpr double kMaxZoomOfFit = 4.0;
// One notch of the wheel.
constexpr double kWheelStep = 60;
constexpr double kWheelZoomPerNotch = 1.15;

// Cubic easing over 0 to 1: slow at both ends, with the halves meeting at 0.5. A quarter of the
// time covers 0.0625 of the way, three quarters cover 0.9375.
double easeInOut(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

}  // namespace

// m_animation is built from the member m_timers, since the parameter has been moved from by then.
// This relies on m_timers being declared first in the class.
PdfPageView::PdfPageView(std::shared_ptr<TimerSource> timers, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_timers(std::move(timers)),
      m_animation(std::make_unique<FrameAnimation>(m_timers)) {
    setObjectName(u"pdfPageView"_s);
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went would change the viewport's width, and with it the zoom of a page
    // fitted to that width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the viewport before painting, so paintEvent has to cover all of it,
    // which its first fillRect does.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->setMouseTracking(false);
}

// Defined here because the header only declares FrameAnimation, and the unique_ptr needs the
// complete type to delete it.
PdfPageView::~PdfPageView() = default;

void PdfPageView::setDocument(std::shared_ptr<PdfDocument> document, const QList<QSizeF>& pageSizes) {
    setDocument(std::move(document), int(pageSizes.size()), pageSizes.value(0), 0, pageSizes);
}

void PdfPageView::setDocument(std::shared_ptr<PdfDocument> document, int pageCount, QSizeF guess, int firstMeasured,
                              const QList<QSizeF>& measured, EarlyPageDrawing early) {
    // Results still on their way for the earlier document carry the old number and are dropped
    // when they arrive.
    ++m_generation;
    m_document = std::move(document);
    m_sizes = QList<QSizeF>(std::max(0, pageCount), guess);
    m_measured = QList<bool>(m_sizes.size(), false);
    for (int i = 0; i < measured.size(); ++i) {
        const int page = firstMeasured + i;
        if (page < 0 || page >= m_sizes.size()) continue;
        // An empty size leaves the guess in place, yet the page counts as measured, so it is not
        // asked for again.
        if (!measured[i].isEmpty()) m_sizes[page] = measured[i];
        m_measured[page] = true;
    }
    m_measuring = false;
    m_cache.clear();
    m_failed.clear();
    // A dropped callback returns before it resets this marker or m_measuring. Left as they were,
    // they would keep scheduleRender waiting for a result that no longer counts.
    m_rendering = -1;
    m_early = -1;
    // Before the first pose is applied, which asks for the pages it shows.
    if (early.page >= 0 && early.page < pageCount) takeEarlyDrawing(std::move(early));
    layoutPages();
    // Set before the pose is applied, because clamped and the fitted test both measure against the
    // current page.
    m_current = 0;
    m_fitted = true;
    apply(fitWidthPose(0), false);
}

// Stacks the pages from top to bottom in points. Two pages of 600 x 800 get the tops 8 and 816,
// and the document becomes 616 x 1624, margins included.
void PdfPageView::layoutPages() {
    m_tops.clear();
    m_tops.reserve(m_sizes.size());
    double y = kPageMargin;
    double widest = 0;
    for (const QSizeF& size : std::as_const(m_sizes)) {
        m_tops.append(y);
        y += size.height() + kPageMargin;
        widest = std::max(widest, size.width());
    }
    m_documentSize = QSizeF(widest + 2 * kPageMargin, y);
}

void PdfPageView::takeSizes(int first, const QList<QSizeF>& sizes) {
    // The current page keeps its place on screen (its top as many pixels
    // from the view's top as before) and, when it was fitted to the width,
    // is fitted to its own width. A glide under way ends there at once.
    const bool moving = isMoving();
    const PdfViewPose from = moving ? m_glideTarget : pose();
    const bool fitted = std::abs(from.zoom - fitZoom(m_current)) < 1e-3 * from.zoom;
    // Pose, fitted state and distance are read before any size changes, as they depend on the old
    // layout. With a page top at 816, zoom 2 and offset 1600, the page starts 32 pixels below the
    // view's top. If pages above grow by 100 points, the offset becomes 916 * 2 - 32 = 1800 and
    // the page stays put.
    const double fromPageTop = m_tops[m_current] * from.zoom - from.offset.y();
    bool changed = false;
    for (int i = 0; i < sizes.size() && first + i < pageCount(); ++i) {
        const int page = first + i;
        m_measured[page] = true;
        if (!sizes[i].isEmpty() && sizes[i] != m_sizes[page]) {
            m_sizes[page] = sizes[i];
            changed = true;
        }
    }
    if (!changed) return;
    layoutPages();
    PdfViewPose next = from;
    if (fitted) {
        next.zoom = fitZoom(m_current);
        next.offset.setX(fitWidthPose(m_current).offset.x());
    } else {
        next.offset.setX(from.offset.x() * next.zoom / from.zoom);
    }
    next.offset.setY(m_tops[m_current] * next.zoom - fromPageTop);
    if (moving) {
        goTo(next, 0);
        return;
    }
    apply(next, false);
}

double PdfPageView::fitWidthZoom(double viewWidth, double pageWidth) {
    // A page 600 points wide in a view of 1232 pixels gives 1232 / 616 = 2. The lower bounds of 1
    // keep a view without width from giving zoom 0, by which other methods divide.
    return std::max(1.0, viewWidth) / std::max(1.0, pageWidth + 2 * kPageMargin);
}

QSize PdfPageView::pagePixels(QSizeF points, double zoom, double pixelRatio) {
    const QSizeF shown = points * zoom * pixelRatio;
    double scale = 1;
    // Both sides shrink by the square root of the excess, which keeps the proportions. 600 x 800
    // points at zoom 8 would be 4800 x 6400, about 30.7 million pixels; scaled by 0.72 it becomes
    // 3464 x 4619, close to the limit.
    if (shown.width() * shown.height() > kMaxPagePixels)
        scale = std::sqrt(kMaxPagePixels / (shown.width() * shown.height()));
    return QSize(std::max(1, int(std::lround(shown.width() * scale))),
                 std::max(1, int(std::lround(shown.height() * scale))));
}

double PdfPageView::fitZoom(int page) const {
    if (m_sizes.isEmpty()) return 1;
    return fitWidthZoom(double(viewport()->width()), m_sizes.at(std::clamp(page, 0, pageCount() - 1)).width());
}

// Measured against the widest page, not the current one, so the limits stay the same while the
// reader moves between pages of different widths.
double PdfPageView::minZoom() const {
    return kMinZoomOfFit * std::max(1.0, double(viewport()->width())) / std::max(1.0, m_documentSize.width());
}

double PdfPageView::maxZoom() const {
    return kMaxZoomOfFit * std::max(1.0, double(viewport()->width())) / std::max(1.0, m_documentSize.width());
}

PdfViewPose PdfPageView::fitWidthPose(int page) const {
    if (m_sizes.isEmpty()) return pose();
    const double zoom = fitZoom(page);
    const QRectF rect = documentRect(page);
    // A page narrower than the widest stands centred in the document, so the view has to start at
    // its left margin. In a document 616 wide, a page of 300 starts at 158 and the view at 150
    // times the zoom.
    return {zoom, QPointF((rect.left() - kPageMargin) * zoom, rect.top() * zoom)};
}

PdfViewPose PdfPageView::centredPose(QPointF documentPoint) const {
    return {m_zoom, documentPoint * m_zoom - QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0)};
}

PdfViewPose PdfPageView::clamped(PdfViewPose pose) const {
    // The range is widened to take in the current page's fitting zoom. With a document 616 points
    // wide in a view of 616 pixels the maximum is 4, but a page 100 points wide needs 616 / 116,
    // about 5.3, to fill the width.
    pose.zoom = std::clamp(pose.zoom, std::min(minZoom(), fitZoom(m_current)), std::max(maxZoom(), fitZoom(m_current)));
    const double viewW = viewport()->width();
    const double viewH = viewport()->height();
    const double docW = m_documentSize.width() * pose.zoom;
    const double docH = m_documentSize.height() * pose.zoom;
    double x = pose.offset.x();
    // The offset turns negative here: a document 400 pixels wide in a view of 1000 gets -300 and
    // so starts 300 pixels in.
    if (docW <= viewW)
        x = (docW - viewW) / 2;  // narrower than the view: centred
    else
        x = std::clamp(x, 0.0, docW - viewW);
    const double boundary = m_boundary * pose.zoom;
    const double top = -double(m_insetTop) - boundary;
    // Never above `top`, as std::clamp needs ordered bounds. A document 300 high in a view of 800
    // with a top inset of 50 would give -500; raised to -50, it rests below the top bar.
    const double bottom = std::max(top, docH - viewH + m_insetBottom + boundary);
    return {pose.zoom, QPointF(x, std::clamp(pose.offset.y(), top, bottom))};
}

void PdfPageView::goTo(const PdfViewPose& target, int durationMs) {
    m_animation->stop();
    if (m_sizes.isEmpty()) return;
    const PdfViewPose to = clamped(target);
    if (durationMs <= 0 || to == pose()) {
        apply(to, false);
        scheduleRender();
        return;
    }
    const PdfViewPose from = pose();
    // Kept as asked for, not as clamped: when sizes arrive during the glide, takeSizes starts from
    // this pose and has it clamped against the new layout.
    m_glideTarget = target;
    m_animation->start(
        durationMs,
        [this, from, to](double t) {
            const double e = easeInOut(t);
            // Not counted as the user's move, so the pages passed on the way do not become current
            // one after another. The last callback asks for the images that apply leaves out while
            // the view is moving.
            apply({from.zoom + (to.zoom - from.zoom) * e, from.offset + (to.offset - from.offset) * e}, false);
        },
        [this] { scheduleRender(); });
}

bool PdfPageView::isMoving() const { return m_animation->isRunning(); }

void PdfPageView::apply(const PdfViewPose& target, bool byUser) {
    const PdfViewPose next = clamped(target);
    m_zoom = next.zoom;
    m_offset = next.offset;
    if (byUser) {
        // Compared with the page that was current before this move. followCurrentPage may then
        // change the page, but it leaves the flag alone.
        m_fitted = std::abs(m_zoom - fitZoom(m_current)) < 1e-6 * m_zoom;
        followCurrentPage();
    } else {
        m_fitted = std::abs(m_zoom - fitZoom(m_current)) < 1e-3 * m_zoom;
    }
    syncScrollBars();
    viewport()->update();
    if (!isMoving()) scheduleRender();
}

void PdfPageView::syncScrollBars() {
    // Setting a range or value makes Qt call scrollContentsBy. The flag stops that call from
    // writing the bars' whole pixels back over the fractional offset and from passing for a scroll
    // by the user.
    m_syncing = true;
    const double viewW = viewport()->width();
    const double viewH = viewport()->height();
    const double docW = m_documentSize.width() * m_zoom;
    const double docH = m_documentSize.height() * m_zoom;
    const double boundary = m_boundary * m_zoom;
    // Rounded outwards, so that the whole-number range covers the fractional one: a top of -50.4
    // becomes -51. apply still clamps to the exact bound.
    const int top = int(std::floor(-double(m_insetTop) - boundary));
    const int bottom = std::max(top, int(std::ceil(docH - viewH + m_insetBottom + boundary)));
    verticalScrollBar()->setRange(top, bottom);
    verticalScrollBar()->setPageStep(int(viewH));
    verticalScrollBar()->setSingleStep(int(kWheelStep / 3));
    verticalScrollBar()->setValue(int(std::round(m_offset.y())));
    if (docW <= viewW) {
        horizontalScrollBar()->setRange(0, 0);
    } else {
        horizontalScrollBar()->setRange(0, int(std::ceil(docW - viewW)));
        horizontalScrollBar()->setPageStep(int(viewW));
        horizontalScrollBar()->setValue(int(std::round(m_offset.x())));
    }
    m_syncing = false;
}

void PdfPageView::scrollContentsBy(int, int) {
    if (m_syncing || m_sizes.isEmpty()) return;
    // The scroll bar or its keys moved the view.
    m_animation->stop();
    QPointF offset(m_offset.x(), verticalScrollBar()->value());
    // Without a horizontal range the bar stands at 0, while the real offset may be negative to
    // centre the pages, so the bar's value is used only when it can move.
    if (horizontalScrollBar()->maximum() > 0) offset.setX(horizontalScrollBar()->value());
    apply({m_zoom, offset}, true);
}

void PdfPageView::zoomAround(QPointF viewPoint, double factor) {
    if (m_sizes.isEmpty()) return;
    m_animation->stop();
    // The zoom is limited before the offset is worked out from it. Otherwise zooming on at the
    // limit would shift the view, since the offset would belong to a zoom that was not reached.
    const double zoom = std::clamp(m_zoom * factor, minZoom(), maxZoom());
    const QPointF documentPoint = (m_offset + viewPoint) / m_zoom;
    apply({zoom, documentPoint * zoom - viewPoint}, true);
}

void PdfPageView::scrollBy(QPointF pixels) {
    if (m_sizes.isEmpty()) return;
    m_animation->stop();
    apply({m_zoom, m_offset + pixels}, true);
}

void PdfPageView::zoomBy(double factor, QPointF viewPoint) { zoomAround(viewPoint, factor); }

void PdfPageView::fitToWidth() {
    if (m_sizes.isEmpty()) return;
    m_animation->stop();
    // The document line just under the top inset. With inset 50, offset 350 and zoom 2 it is 200;
    // at a fitting zoom of 1 the offset becomes 200 - 50 = 150, and the line stays under the bar.
    const double anchor = (m_offset.y() + m_insetTop) / m_zoom;
    const PdfViewPose fit = fitWidthPose(m_current);
    apply({fit.zoom, QPointF(fit.offset.x(), anchor * fit.zoom - m_insetTop)}, true);
}

// The half pixel absorbs rounding, so a document fitted exactly to the width does not count as
// wider.
bool PdfPageView::isWiderThanView() const { return m_documentSize.width() * m_zoom > viewport()->width() + 0.5; }

// Changes which page counts as current without moving the view. The wanted pages are centred on
// it, so drawing is looked at again; setting the same page does nothing and sends no signal.
void PdfPageView::setCurrentPage(int page) {
    if (m_sizes.isEmpty()) return;
    page = std::clamp(page, 0, pageCount() - 1);
    if (page == m_current) return;
    m_current = page;
    scheduleRender();
    Q_EMIT currentPageChanged(page);
}

void PdfPageView::followCurrentPage() {
    const auto [first, last] = visiblePages();
    if (first > last) return;
    // The page that takes the most of the view's height.
    const double viewTop = m_offset.y() / m_zoom;
    const double viewBottom = (m_offset.y() + viewport()->height()) / m_zoom;
    int best = first;
    double bestShown = -1;
    for (int page = first; page <= last; ++page) {
        const double shown = std::min(viewBottom, m_tops[page] + m_sizes[page].height()) - std::max(viewTop, m_tops[page]);
        // The small margin lets the earlier page win a tie, so rounding cannot make the current
        // page flip between two that show equally much.
        if (shown > bestShown + 1e-9) {
            best = page;
            bestShown = shown;
        }
    }
    setCurrentPage(best);
}

QRectF PdfPageView::documentRect(int page) const {
    // The null rectangle marks a page that does not exist; viewRect and pagePoint test for it.
    if (page < 0 || page >= pageCount()) return {};
    const QSizeF size = m_sizes[page];
    return {(m_documentSize.width() - size.width()) / 2, m_tops[page], size.width(), size.height()};
}

QRectF PdfPageView::viewRect(int page, const QRectF& inPage) const {
    const QRectF rect = documentRect(page);
    if (rect.isNull()) return {};
    const QRectF part = inPage.isNull() ? QRectF(QPointF(0, 0), rect.size()) : inPage;
    // Points become pixels by the zoom, then the offset is taken off: a page top of 816 at zoom 2
    // and offset 1600 lands at 32. pagePoint runs the same steps backwards.
    return {(rect.topLeft() + part.topLeft()) * m_zoom - m_offset, part.size() * m_zoom};
}

QPointF PdfPageView::pagePoint(int page, QPointF viewPoint) const {
    const QRectF rect = documentRect(page);
    if (rect.isNull() || m_zoom <= 0) return {};
    return (viewPoint + m_offset) / m_zoom - rect.topLeft();
}

int PdfPageView::pageAt(QPointF viewPoint) const {
    const auto [first, last] = visiblePages();
    for (int page = first; page <= last; ++page)
        if (viewRect(page).contains(viewPoint)) return page;
    return -1;
}

// Finds the range by binary search in m_tops, which layoutPages builds in rising order. With a
// document set, it names at least one page even when only a gap is in view.
std::pair<int, int> PdfPageView::visiblePages() const {
    if (m_sizes.isEmpty()) return {0, -1};
    const double viewTop = m_offset.y() / m_zoom;
    const double viewBottom = (m_offset.y() + viewport()->height()) / m_zoom;
    // The first page whose bottom lies below the view's top.
    const auto firstIt = std::upper_bound(m_tops.cbegin(), m_tops.cend(), viewTop);
    int first = std::max(0, int(firstIt - m_tops.cbegin()) - 1);
    // The search gives the last page that starts at or above the view's top, which may already
    // have ended. With pages at 8 to 808 and 816 to 1616, a view from 810 to 812 finds page 0
    // first and moves on to page 1.
    if (m_tops[first] + m_sizes[first].height() < viewTop && first + 1 < pageCount()) ++first;
    const auto lastIt = std::lower_bound(m_tops.cbegin(), m_tops.cend(), viewBottom);
    const int last = std::max(0, int(lastIt - m_tops.cbegin()) - 1);
    // In that same gap the search from below still ends at page 0, so the range is raised to start
    // and end at page 1.
    return {first, std::max(first, last)};
}

void PdfPageView::setContentInsets(int top, int bottom) {
    m_insetTop = top;
    m_insetBottom = bottom;
    // The insets shift the scroll limits, so the present pose is clamped again and the bars get
    // their new range. Before a document is set the values are only stored.
    if (!m_sizes.isEmpty()) apply(pose(), false);
}

double PdfPageView::minimumZoom() const { return std::min(minZoom(), fitZoom(m_current)); }

void PdfPageView::setBoundaryMargin(double points) {
    m_boundary = std::max(0.0, points);
    if (!m_sizes.isEmpty()) apply(pose(), false);
}

void PdfPageView::setPagePainter(PagePainter painter) {
    m_painter = std::move(painter);
    viewport()->update();
}

qint64 PdfPageView::cacheBudgetBytes() const {
    const double ratio = viewport()->devicePixelRatioF();
    // Four views of pixels at four bytes each: a view of 1000 x 800 at pixel ratio 2 gives 4 * 3.2
    // million * 4, or 51.2 million bytes.
    return qint64(kCacheBudgetViews * viewport()->width() * viewport()->height() * ratio * ratio * 4);
}

qint64 PdfPageView::cachedBytes() const {
    qint64 bytes = 0;
    for (const auto& [page, cached] : m_cache) bytes += cached.image.sizeInBytes();
    return bytes;
}

bool PdfPageView::hasSharpImage(int page) const {
    const auto it = m_cache.find(page);
    // Compares the size the image was asked for, not the one it has. An engine that answers with
    // other dimensions is therefore not asked for the same page without end.
    return it != m_cache.end() && it->second.target == targetPixels(page);
}

QSize PdfPageView::targetPixels(int page) const {
    return pagePixels(m_sizes.value(page), m_zoom, viewport()->devicePixelRatioF());
}

QList<int> PdfPageView::wantedPages() const {
    // The current page first, then the others on screen, then the
    // neighbours, nearest first.
    QList<int> pages{m_current};
    const auto [first, last] = visiblePages();
    auto byDistance = [this](int a, int b) { return std::abs(a - m_current) < std::abs(b - m_current); };
    QList<int> shown;
    for (int page = first; page <= last; ++page)
        if (page != m_current) shown.append(page);
    std::stable_sort(shown.begin(), shown.end(), byDistance);
    pages += shown;
    for (int distance = 1; distance <= kNeighbourPages; ++distance)
        for (int page : {m_current + distance, m_current - distance})
            if (page >= 0 && page < pageCount() && !pages.contains(page)) pages.append(page);
    return pages;
}

bool PdfPageView::showsBetweenBars(int page) const {
    const QRectF rect = viewRect(page);
    return !rect.isEmpty() && rect.bottom() > m_insetTop && rect.top() < viewport()->height() - m_insetBottom;
}

QList<int> PdfPageView::keptPages() const {
    const auto [first, last] = visiblePages();
    const qint64 budget = cacheBudgetBytes();
    qint64 used = 0;
    QList<int> kept;
    for (int page : wantedPages()) {
        const QSize pixels = targetPixels(page);
        // Counted at the size the page should have now, so an image left from another zoom weighs
        // as much as the one that will replace it.
        const qint64 bytes = qint64(pixels.width()) * pixels.height() * 4;
        // A page seen only under a bar (the last points of the page before,
        // below the top bar) is kept like a neighbour, as the budget allows:
        // in a wide window its image is tens of megabytes for a strip of
        // margin.
        const bool shown = page == m_current || (page >= first && page <= last && showsBetweenBars(page));
        // Skips the page but goes on, as a smaller one further away may still fit. With 50 MB
        // allowed and 30 used, a page of 30 is left out and a later one of 15 is kept.
        if (!shown && used + bytes > budget) continue;
        kept.append(page);
        used += bytes;
    }
    return kept;
}

bool PdfPageView::measureWanted() {
    if (m_measuring) return true;
    int low = pageCount();
    int high = -1;
    for (int page : wantedPages()) {
        if (isMeasured(page)) continue;
        low = std::min(low, page);
        high = std::max(high, page);
    }
    // One request covers the whole span from low to high, including pages in between that are
    // already measured.
    if (high < 0) return false;
    m_measuring = true;
    const quint64 generation = m_generation;
    future_util::whenFinished(this, m_document->pageSizes(low, high - low + 1),
                              [this, low, high, generation](const QFuture<QList<QSizeF>>& read) {
                                  if (generation != m_generation) return;
                                  // Cleared before takeSizes, because the pose applied there may
                                  // start the next read and set the flag again.
                                  m_measuring = false;
                                  try {
                                      takeSizes(low, future_util::awaitResult(read));
                                  } catch (...) {
                                      // The guesses stand; drawing those pages
                                      // reports what is wrong with them.
                                      DiagnosticLog::instance()->error(DiagnosticErrorSource::platform,
                                                                       std::current_exception());
                                      // Marked as measured although the read failed; otherwise the
                                      // scheduleRender call below would ask for the same pages
                                      // over and over.
                                      for (int page = low; page <= high; ++page) m_measured[page] = true;
                                  }
                                  scheduleRender();
                              });
    return true;
}

void PdfPageView::scheduleRender() {
    if (!m_document || m_rendering >= 0 || viewport()->width() <= 0) return;
    // Pages are drawn at their own size, read first.
    if (measureWanted()) return;
    // A page drawn ahead is the first to come, as the view's own first would.
    if (m_early >= 0) return;
    // Only what the budget keeps: a page drawn only to be dropped again
    // would be drawn over and over. What it no longer keeps goes before the
    // next image comes.
    trimCache();
    for (int page : keptPages()) {
        // A page that failed once is not tried again until another document is set, which clears
        // m_failed.
        if (hasSharpImage(page) || m_failed.count(page)) continue;
        // While the view glides, a page that has any image keeps it until
        // the move ends.
        if (isMoving() && m_cache.count(page)) continue;
        const QSize target = targetPixels(page);
        // One page is on the worker at a time. The next is chosen when this one is done, from the
        // pose the view has by then, so a fast scroll leaves no queue of pages already passed.
        m_rendering = page;
        const quint64 generation = m_generation;
        future_util::whenFinished(this, m_document->render(page, target),
                                  [this, page, target, generation](const QFuture<QImage>& drawn) {
                                      if (generation != m_generation) return;
                                      m_rendering = -1;
                                      try {
                                          // Stored with the size asked for. If the zoom has
                                          // changed meanwhile, the image is shown scaled and the
                                          // scheduleRender call below finds it no longer sharp and
                                          // has it redrawn.
                                          m_cache[page] = {future_util::awaitResult(drawn), target};
                                      } catch (...) {
                                          DiagnosticLog::instance()->error(DiagnosticErrorSource::platform,
                                                                           std::current_exception());
                                          m_failed.insert(page);
                                      }
                                      trimCache();
                                      viewport()->update();
                                      Q_EMIT pageRendered(page);
                                      scheduleRender();
                                  });
        return;
    }
}

void PdfPageView::takeEarlyDrawing(EarlyPageDrawing early) {
    const int page = early.page;
    // Holds back the view's own drawing in scheduleRender, so the page is not drawn twice while
    // its early image is on the way.
    m_early = page;
    const quint64 generation = m_generation;
    future_util::whenFinished(this, early.image, [this, page, generation](const QFuture<QImage>& drawn) {
        if (generation != m_generation) return;
        m_early = -1;
        bool taken = false;
        try {
            QImage image = future_util::awaitResult(drawn);
            // Drawn for a view of another width (or not drawn at all): the
            // page is drawn again at its size.
            if (!image.isNull() && image.size() == targetPixels(page) && !hasSharpImage(page)) {
                m_cache[page] = {std::move(image), targetPixels(page)};
                taken = true;
            }
        } catch (const FutureAbandoned&) {
            // Not drawn: the page is drawn as any other.
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            m_failed.insert(page);
            // A failure takes the same path as an image, with a repaint and pageRendered, just as
            // in scheduleRender.
            taken = true;
        }
        if (taken) {
            trimCache();
            viewport()->update();
            Q_EMIT pageRendered(page);
        }
        // Needed in every outcome: whatever was asked for while m_early was set has been put off
        // until now.
        scheduleRender();
    });
}

void PdfPageView::trimCache() {
    const QList<int> kept = keptPages();
    for (auto it = m_cache.begin(); it != m_cache.end();)
        it = kept.contains(it->first) ? std::next(it) : m_cache.erase(it);
}

void PdfPageView::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), c.surfaceContainer);
    const auto [first, last] = visiblePages();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int page = first; page <= last; ++page) {
        const QRectF rect = viewRect(page);
        p.fillRect(rect.adjusted(-1, -1, 1, 1), withOpacity(c.shadow, 0.12));
        const auto it = m_cache.find(page);
        // An image from another zoom is stretched to the page's rectangle, so a page looks soft
        // for a while rather than blank. White paper stands in when there is no image.
        if (it != m_cache.end())
            p.drawImage(rect, it->second.image);
        else
            p.fillRect(rect, Qt::white);
        if (m_painter) {
            // Pen, clip or transform set by the owner's callback must not carry over to the next
            // page.
            p.save();
            m_painter(p, page, rect);
            p.restore();
        }
    }
    p.end();
    // The reading keys act here: reached with Tab, the view says so as the
    // controls around it do.
    if (m_focusVisible) paintFocusRing(viewport(), focusRingInside(QRectF(viewport()->rect()), 0));
}

void PdfPageView::focusInEvent(QFocusEvent* event) {
    m_focusVisible = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void PdfPageView::focusOutEvent(QFocusEvent* event) {
    m_focusVisible = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void PdfPageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (m_sizes.isEmpty()) return;
    if (m_fitted) {
        // Keep the line at the top of the view where it is, at the new width.
        const double anchor = (m_offset.y() + m_insetTop) / m_zoom;
        const PdfViewPose fit = fitWidthPose(m_current);
        // Works as fitToWidth does, but not as the user's move, so a resize does not change the
        // current page. m_zoom still belongs to the old width when the anchor is taken.
        apply({fit.zoom, QPointF(fit.offset.x(), anchor * fit.zoom - m_insetTop)}, false);
    } else {
        apply(pose(), false);
    }
}

void PdfPageView::wheelEvent(QWheelEvent* event) {
    if (m_sizes.isEmpty()) return;
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        const double notches = event->angleDelta().y() / 120.0;
        // A power, so that notches in and out cancel: two notches give 1.3225, and two back give
        // its inverse. Wheels that report parts of a notch zoom by the matching part.
        if (notches != 0) zoomAround(event->position(), std::pow(kWheelZoomPerNotch, notches));
    } else {
        QPointF delta = event->pixelDelta();
        // Touchpads may report pixels, which are used as they are. Otherwise a notch of 120
        // becomes 60 pixels. Turning up gives a positive delta, which is subtracted to move
        // towards the top.
        if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * kWheelStep;
        if (delta.isNull()) return;
        m_animation->stop();
        apply({m_zoom, m_offset - delta}, true);
    }
    Q_EMIT interacted();
}

void PdfPageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    m_pressed = true;
    m_panning = false;
    m_pressPos = event->position().toPoint();
    m_pressOffset = m_offset;
    event->accept();
}

void PdfPageView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return QAbstractScrollArea::mouseMoveEvent(event);
    const QPoint moved = event->position().toPoint() - m_pressPos;
    // Until the pointer has gone the system's drag distance the press may still be a tap, so the
    // pages stay where they are.
    if (!m_panning && moved.manhattanLength() < QApplication::startDragDistance()) return;
    if (!m_panning) viewport()->setCursor(Qt::ClosedHandCursor);
    m_panning = true;
    m_animation->stop();
    const QPointF before = m_offset;
    // Worked out from the offset at the press, not from the last move. Rounding does not add up,
    // and after a drag past the end the page returns under the pointer where it left it.
    apply({m_zoom, m_pressOffset - QPointF(moved)}, true);
    if (m_offset != before) Q_EMIT interacted();
}

void PdfPageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    m_pressed = false;
    if (m_panning) {
        viewport()->unsetCursor();
        m_panning = false;
        // A press that became a drag ends here and sends no tap.
        return;
    }
    const int page = pageAt(event->position());
    Q_EMIT tapped(page, page < 0 ? QPointF() : pagePoint(page, event->position()));
}

bool PdfPageView::viewportEvent(QEvent* event) {
    // The view pans, zooms and takes taps itself. A kinetic scroller that the
    // application puts on every scroll area would take the press first and,
    // knowing no room above the first page (a top inset, a boundary margin),
    // pull the view to what it takes for the top: the tap would be spent on
    // that move. Refusing to prepare leaves the press, drag and release here.
    if (event->type() == QEvent::ScrollPrepare) {
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports the change in scale since its last event, so 0.1 means a factor
            // of 1.1.
            zoomAround(gesture->position(), 1 + gesture->value());
            Q_EMIT interacted();
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace qiwu::ui
