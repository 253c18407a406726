// The reader's view of a PDF: every page one below another on a shaded
// ground, fitted to the width or zoomed, scrolled by wheel, drag, keys and
// scroll bar. Pages are drawn on the PDF engine's worker at the size they are
// shown and kept for the pages on screen and a few around the current one,
// within a budget of a few window areas; the owner paints over each page
// (search marks) through a callback.
//
// Page sizes are read as the pages come near: until then a page takes the
// size given as the first guess, and when a page's own size differs, the
// pages are laid out again with the current page staying where it is on
// screen.
//
// Where the view stands is a pose: the zoom (pixels per point) and the offset
// of the view's top-left corner in the zoomed document, in pixels. Document
// coordinates are points; pages stand `kPageMargin` points apart and from the
// document's edges.
//
// Thread: UI thread. The document handle is shared with its other users;
// rendering goes through it to the engine's worker.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "service/pdf_engine.h"
#include "utils/timer_source.h"

namespace qiwu::ui {

class FrameAnimation;

struct PdfViewPose {
    double zoom = 1;  // pixels per point
    QPointF offset;   // the view's top-left corner in the zoomed document

    friend bool operator==(const PdfViewPose&, const PdfViewPose&) = default;
};

// A drawing of one page asked for before the document was shown. The view
// takes it in place of its own when it arrives at the size the page then
// takes on screen; a drawing of another size, or a null image, is dropped and
// the page drawn as any other. A failure counts as the page's.
struct EarlyPageDrawing {
    int page = -1;  // from 0; -1 for none
    QFuture<QImage> image;
};

class PdfPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double kPageMargin = 8;
    // Pages drawn ahead of and behind the current one.
    static constexpr int kNeighbourPages = 2;
    // No page image is drawn larger than this many pixels; deeper zoom
    // enlarges the image instead.
    static constexpr qint64 kMaxPagePixels = 16'000'000;
    // Page images are kept, nearest to the current page first, while they
    // take no more than this many times the view's own pixels; those on
    // screen between the bars are kept in any case. Bound to the window, a wide one keeps
    // fewer pages ahead instead of more memory.
    static constexpr double kCacheBudgetViews = 4;

    explicit PdfPageView(std::shared_ptr<TimerSource> timers = TimerSource::system(), QWidget* parent = nullptr);
    ~PdfPageView() override;

    // Shows `document`, whose pages have `pageSizes` in points, fitted to the
    // width at its first page. Requires: one size per page, at least one.
    void setDocument(std::shared_ptr<PdfDocument> document, const QList<QSizeF>& pageSizes);
    // Shows `document` of `pageCount` pages, each taken to be `guess` in
    // points until its own size is read; `measured` are the sizes of the
    // pages from `firstMeasured` on, already read. Requires: pageCount ≥ 1,
    // guess not empty.
    void setDocument(std::shared_ptr<PdfDocument> document, int pageCount, QSizeF guess, int firstMeasured = 0,
                     const QList<QSizeF>& measured = {}, EarlyPageDrawing early = {});
    int pageCount() const { return int(m_sizes.size()); }

    // The zoom that fits a page `pageWidth` points wide, with its margins,
    // into a view `viewWidth` pixels wide; and the pixels of the image that
    // shows a page of `points` at `zoom` on a screen of `pixelRatio`. The
    // view draws its pages at these sizes; a drawing asked for elsewhere
    // matches them only when computed by them.
    static double fitWidthZoom(double viewWidth, double pageWidth);
    static QSize pagePixels(QSizeF points, double zoom, double pixelRatio);

    PdfViewPose pose() const { return {m_zoom, m_offset}; }
    // The pose that fits the page's width (with its margins) into the view,
    // with the page's top at the view's top.
    PdfViewPose fitWidthPose(int page) const;
    // The pose at the present zoom that puts `documentPoint` in the middle of
    // the view.
    PdfViewPose centredPose(QPointF documentPoint) const;
    // Moves to `pose` (kept within the scrollable area), gliding over
    // `durationMs` when above 0.
    void goTo(const PdfViewPose& pose, int durationMs = 0);
    bool isMoving() const;

    // Moves the view by `pixels` (positive: down and to the right) as the
    // user's own scroll would: the current page follows.
    void scrollBy(QPointF pixels);
    // Zooms by `factor` about a point of the view, within the zoom limits.
    void zoomBy(double factor, QPointF viewPoint);
    // Back to the current page's width, the line under the top inset staying
    // in place.
    void fitToWidth();
    // Whether the pages are wider than the view, so that they scroll sideways.
    bool isWiderThanView() const;

    // The page's rectangle in the document, and a rectangle given in the
    // page's points in view coordinates.
    QRectF documentRect(int page) const;
    QRectF viewRect(int page, const QRectF& inPage = QRectF()) const;
    // The page under a point of the view; -1 over the ground between pages.
    int pageAt(QPointF viewPoint) const;
    // A point of the view in the page's points, from its top-left corner.
    QPointF pagePoint(int page, QPointF viewPoint) const;
    // The pages on screen, first and last; (0, -1) with none.
    std::pair<int, int> visiblePages() const;

    // The page the reader is on, from 0: the one taking most of the view
    // after the user scrolled or zoomed, or the one set.
    int currentPage() const { return m_current; }
    void setCurrentPage(int page);

    // Room above the first and below the last page, for the bars that stand
    // over the view, and an extra margin at both ends in document points,
    // which grows and shrinks with the zoom like the pages (0 by default).
    void setContentInsets(int top, int bottom);
    void setBoundaryMargin(double points);
    // The smallest zoom the view allows at the current page.
    double minimumZoom() const;
    int topInset() const { return m_insetTop; }

    using PagePainter = std::function<void(QPainter& painter, int page, const QRectF& pageInView)>;
    // Called for every page painted, after its image.
    void setPagePainter(PagePainter painter);

    // The page images kept, and whether a page's image is at the size shown.
    int cachedPageCount() const { return int(m_cache.size()); }
    qint64 cachedBytes() const;
    bool hasSharpImage(int page) const;
    // The bytes of page images the view keeps at most beside those on screen.
    qint64 cacheBudgetBytes() const;
    // Whether the page's own size has been read.
    bool isMeasured(int page) const { return page >= 0 && page < m_measured.size() && m_measured[page]; }

Q_SIGNALS:
    void currentPageChanged(int page);
    // A click without a drag, over a page (from 0) or the ground (-1), and
    // where on that page in its points.
    void tapped(int page, QPointF pointInPage);
    // The user scrolled with the wheel, dragged the pages or zoomed.
    void interacted();
    // A page's image arrived and was drawn into the view.
    void pageRendered(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct CachedPage {
        QImage image;
        QSize target;  // the size it was drawn for
    };

    double fitZoom(int page) const;
    double minZoom() const;
    double maxZoom() const;
    PdfViewPose clamped(PdfViewPose pose) const;
    // Puts the view at `pose`; `byUser` makes the current page follow.
    void apply(const PdfViewPose& pose, bool byUser);
    void syncScrollBars();
    void zoomAround(QPointF viewPoint, double factor);
    void followCurrentPage();
    QSize targetPixels(int page) const;
    QList<int> wantedPages() const;
    // The wanted pages whose images fit in the budget, in the order wanted;
    // the current page and those showing between the bars in any case.
    QList<int> keptPages() const;
    bool showsBetweenBars(int page) const;
    void scheduleRender();
    // Waits for a page drawn before the document was set.
    void takeEarlyDrawing(EarlyPageDrawing early);
    // Reads the sizes of the wanted pages still unmeasured; true while that
    // is under way.
    bool measureWanted();
    // Takes the sizes read from `first` on, laying the pages out again when
    // one differs.
    void takeSizes(int first, const QList<QSizeF>& sizes);
    void layoutPages();
    void trimCache();

    std::shared_ptr<TimerSource> m_timers;
    std::unique_ptr<FrameAnimation> m_animation;
    std::shared_ptr<PdfDocument> m_document;
    quint64 m_generation = 0;  // counts documents; images of an earlier one are dropped
    QList<QSizeF> m_sizes;
    QList<bool> m_measured;  // whether m_sizes holds the page's own size or the guess
    bool m_measuring = false;
    int m_early = -1;  // the page whose early drawing is on its way
    QList<double> m_tops;  // each page's top in the document
    QSizeF m_documentSize;

    double m_zoom = 1;
    QPointF m_offset;
    bool m_fitted = true;  // the zoom follows the view's width
    int m_current = 0;
    int m_insetTop = 0;
    int m_insetBottom = 0;
    double m_boundary = 0;  // points
    bool m_syncing = false;  // scroll bars being set from the pose
    PdfViewPose m_glideTarget;  // where the glide under way ends

    QPoint m_pressPos;
    QPointF m_pressOffset;
    bool m_pressed = false;
    bool m_panning = false;

    PagePainter m_painter;
    std::map<int, CachedPage> m_cache;
    std::set<int> m_failed;  // pages the engine could not draw at their size
    int m_rendering = -1;    // the page on the worker now
    // Reached with the keyboard: the pages carry a focus ring.
    bool m_focusVisible = false;
};

}  // namespace qiwu::ui
