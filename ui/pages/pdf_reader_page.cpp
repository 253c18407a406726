/*
 * Shows one PDF book full size, with a top and a bottom bar that slide over the page, and keeps
 * the reading position saved. Opening starts in the constructor as a chain of futures on the
 * engine's side; onReady then hands document, page sizes and first drawing to the view. From there
 * the view reports pages, taps and scrolling by signal, and the handlers update the controls, save
 * progress or toggle the bars. The view counts pages from 0, while m_currentPage, goToPage and the
 * saved record count from 1. Nearly every action checks m_ready first, which stays false until the
 * document is in place.
 */
#include "pages/pdf_reader_page.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "components/app_bar.h"
#include "components/button_variant.h"
#include "components/circular_progress_indicator.h"
#include "components/elided_text.h"
#include "components/frame_animation.h"
#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/pdf_page_view.h"
#include "components/status_view.h"
#include "components/theme.h"
#include "pages/pdf_reader_sheets.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/local_book_library.h"
#include "service/pdf_text_searcher.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// The app bar's height while the top bar has not been laid out yet.
constexpr int kAssumedTopBar = 56;
// The fourth number is the alpha: 0x80 is 128 of 255, about half, so the text under a match still
// shows through the fill.
const QColor kMatchFill(0xFF, 0xEB, 0x3B, 0x80);
const QColor kCurrentMatchFill(0xFF, 0x98, 0x00, 0x99);
const QColor kCurrentMatchEdge(0xE0, 0x78, 0x00);

// The bars lie over the page view, so each needs an opaque ground of its own or the page would
// show between its buttons. The colour is read at every paint, so a repaint picks up the theme
// then in force.
class SurfaceBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::current().colors().surface);
    }
};

}  // namespace

// Slides a bar out over the page's edge and fades it, or brings it back.
class PdfReaderPage::BarSlide {
public:
    // The placed callback runs after each change of progress and is called unchecked, so it must
    // not be empty. The bar itself is moved there, by layoutChildren; this class only holds the
    // progress, the fade and the visibility.
    BarSlide(QWidget* bar, std::shared_ptr<TimerSource> timers, std::function<void()> placed)
        : m_bar(bar), m_animation(std::move(timers)), m_placed(std::move(placed)) {}

    // Where the bar is heading, not where it is: it flips as soon as a slide starts, while
    // progress() is still on its way.
    bool target() const { return m_target; }
    // 1 on screen, 0 out of it.
    double progress() const { return m_progress; }

    // A call that asks for the target already set is dropped if the slide is running or has
    // arrived, so updateBars can call this freely without restarting the motion. A call for the
    // other target takes over from wherever the bar is: turned back at progress 0.4, it goes from
    // 0.4 to 1.
    void setShown(bool shown, bool animate) {
        if (shown == m_target && (m_animation.isRunning() || m_progress == (shown ? 1.0 : 0.0))) return;
        m_target = shown;
        // Shown before the first frame, since setProgress only ever hides the bar and a hidden one
        // would slide in unseen.
        if (shown) m_bar->show();
        const double from = m_progress;
        const double to = shown ? 1.0 : 0.0;
        if (!animate) {
            m_animation.stop();
            setProgress(to);
            return;
        }
        // The start and end are captured by value, as m_progress changes with every frame. Halfway
        // through the time, at t = 0.5, eased is 1 - 0.125 = 0.875, so a bar sliding out from 1 to
        // 0 is already at 0.125.
        m_animation.start(kBarSlideMs, [this, from, to](double t) {
            const double eased = 1 - std::pow(1 - t, 3);  // ease out
            setProgress(from + (to - from) * eased);
        });
    }

private:
    // The opacity effect exists only while the bar is partly faded; at either end it is removed,
    // so a resting bar is painted directly. The callback comes last, so the layout it runs sees
    // the new progress and visibility.
    void setProgress(double progress) {
        m_progress = progress;
        if (progress > 0 && progress < 1) {
            if (!m_effect) {
                // The bar takes ownership in setGraphicsEffect, so m_effect is only a borrowed
                // pointer and must be cleared whenever the bar's effect is.
                m_effect = new QGraphicsOpacityEffect(m_bar);
                m_bar->setGraphicsEffect(m_effect);
            }
            m_effect->setOpacity(progress);
        } else if (m_effect) {
            m_bar->setGraphicsEffect(nullptr);  // deletes it
            m_effect = nullptr;
        }
        // Out of sight it takes no input and leaves the accessibility tree.
        if (progress == 0 && !m_target) m_bar->hide();
        m_placed();
    }

    QWidget* m_bar;
    FrameAnimation m_animation;
    std::function<void()> m_placed;
    QGraphicsOpacityEffect* m_effect = nullptr;
    // The target and the progress start out agreeing that the bar is on screen, so a first request
    // to show it does nothing.
    bool m_target = true;
    double m_progress = 1;
};

// The view's width and pixel ratio as last laid out, for the engine's
// worker; no width until then, nor once the reader is gone.
struct PdfReaderPage::ViewWidth {
    // Both values are written under one lock, so the worker can't pair a new width with an old
    // pixel ratio.
    void set(double width, double pixelRatio) {
        QMutexLocker lock(&m_mutex);
        m_width = width;
        m_pixelRatio = pixelRatio;
    }
    std::pair<double, double> get() const {
        QMutexLocker lock(&m_mutex);
        return {m_width, m_pixelRatio};
    }

private:
    // Mutable so that the const get() can lock it.
    mutable QMutex m_mutex;
    double m_width = 0;
    double m_pixelRatio = 1;
};

namespace {

// The pages measured before the document is shown: the start page and its
// neighbours, from the first of them on.
constexpr int kMeasuredPages = 2 * PdfPageView::kNeighbourPages + 1;

// Turns a page number counted from 1 into an index counted from 0 and steps back by the
// neighbours, not below 0. If there were 2 neighbours, page 10 of 100 would give 7, the index of
// page 8; page 1 would give 0; and page 50 of a 20-page file would count as page 20 and give 17.
int firstMeasured(int startPage, int pageCount) {
    return std::max(0, std::min(startPage, pageCount) - 1 - PdfPageView::kNeighbourPages);
}

}  // namespace

// The opener and the thread context come from the same shared engine, so the steps chained onto an
// opening run where that engine does its work.
PdfReaderPage::Collaborators PdfReaderPage::Collaborators::defaults() {
    PdfEngine& engine = PdfEngine::shared();
    return {engine.opener(), [](const PdfDocument& doc) { return doc.outline(); }, TimerSource::system(),
            engine.threadContext()};
}

// Builds every widget at once, with the controls disabled until the document is ready. The order
// matters: opening starts before the view exists, the slides come after both bars, and the result
// is awaited last.
PdfReaderPage::PdfReaderPage(const LibraryBook& book, LocalBookLibrary& library, Options options,
                             Collaborators collaborators, QWidget* parent)
    : QWidget(parent),
      m_book(book),
      m_library(library),
      m_options(std::move(options)),
      m_collaborators(std::move(collaborators)),
      m_startPage(m_options.initialPage.value_or(book.currentPage)),
      m_currentPage(m_startPage) {
    // Checked before the file is opened or a widget is made. Page numbers run from 1 to the
    // record's page count, so a record with no pages is refused too.
    if (m_startPage < 1 || m_startPage > book.pageCount) throw std::out_of_range("initialPage");
    // Shared with the drawing step on the worker, which may run after this page is gone; the
    // step's own share keeps the struct alive.
    m_viewWidth = std::make_shared<ViewWidth>();
    // The engine opens the file (starting its helper process first) while
    // the controls are built.
    startOpening();
    setObjectName(u"pdfReaderPage"_s);
    const Theme& theme = Theme::current();

    m_view = new PdfPageView(m_collaborators.timers, this);
    // The view calls this with a page index counted from 0, the same counting the searcher's
    // matches use.
    m_view->setPagePainter([this](QPainter& p, int page, const QRectF& rect) { paintMatches(p, page, rect); });
    connect(m_view, &PdfPageView::currentPageChanged, this, &PdfReaderPage::onPageChanged);
    connect(m_view, &PdfPageView::tapped, this, &PdfReaderPage::onTapped);
    // A page's links are read once it is drawn, so they are at hand before
    // the user can tap it.
    connect(m_view, &PdfPageView::pageRendered, this, &PdfReaderPage::readLinks);
    connect(m_view, &PdfPageView::interacted, this, &PdfReaderPage::onInteraction);
    // The reading keys mean what they mean to the reader, not to a scroll area.
    m_view->installEventFilter(this);
    // The start page is drawn at the width the view is laid out at.
    m_view->viewport()->installEventFilter(this);

    m_loading = new CircularProgressIndicator(36, 4, this);
    m_loading->setObjectName(u"readerLoading"_s);

    // The top bar: the app bar, the banner of a failed save, the search bar.
    m_top = new SurfaceBox(this);
    m_top->setObjectName(u"readerTopBar"_s);
    auto* topLayout = new QVBoxLayout(m_top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    m_appBar = new AppBar(QString(), m_top);
    auto* title = new ElidedText(book.title);
    title->setObjectName(u"readerTitle"_s);
    title->setFont(theme.font(TextRole::titleLarge));
    title->setMaxLines(1);
    title->setContentsMargins(metrics::kSpaceMd, 0, metrics::kSpaceMd, 0);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_appBar->setTitleWidget(title);
    // Without a label there is no back button, and the error view's button falls back to its own
    // wording.
    if (!m_options.backLabel.isEmpty()) {
        m_appBar->setShowBackButton(true);
        m_appBar->backButton()->setToolTip(m_options.backLabel);
        m_appBar->backButton()->setAccessibleName(m_options.backLabel);
    }
    m_outlineButton = new IconButton(MaterialIcon::list, u"目录"_s, m_appBar);
    m_outlineButton->setObjectName(u"readerOutlineButton"_s);
    connect(m_outlineButton, &IconButton::clicked, this, &PdfReaderPage::showOutline);
    m_appBar->addAction(m_outlineButton);
    m_searchButton = new IconButton(MaterialIcon::search, u"书内查找"_s, m_appBar);
    m_searchButton->setObjectName(u"readerSearchButton"_s);
    connect(m_searchButton, &IconButton::clicked, this, &PdfReaderPage::toggleSearch);
    m_appBar->addAction(m_searchButton);
    topLayout->addWidget(m_appBar);

    m_banner = new QWidget(m_top);
    m_banner->setObjectName(u"readerUnsavedBanner"_s);
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXs, metrics::kSpaceSm, metrics::kSpaceXs);
    auto* bannerText = new QLabel(u"阅读进度未保存，请检查本机存储空间"_s, m_banner);
    bannerText->setObjectName(u"readerUnsavedText"_s);
    bannerText->setFont(theme.font(TextRole::bodyMedium));
    bannerText->setWordWrap(true);
    bannerLayout->addWidget(bannerText, 1);
    QPushButton* retry = makeButton(u"重试"_s, ButtonVariant::text, m_banner);
    retry->setObjectName(u"readerUnsavedRetry"_s);
    // Retries with the page being read now, not the one whose save failed, so an old position is
    // never written over a newer one.
    connect(retry, &QPushButton::clicked, this, [this] { savePage(m_currentPage); });
    bannerLayout->addWidget(retry);
    m_banner->hide();
    topLayout->addWidget(m_banner);

    m_searchBar = new QWidget(m_top);
    m_searchBar->setObjectName(u"readerSearchBar"_s);
    auto* searchLayout = new QVBoxLayout(m_searchBar);
    searchLayout->setContentsMargins(metrics::kSpaceLg, 0, metrics::kSpaceSm, metrics::kSpaceSm);
    searchLayout->setSpacing(metrics::kSpaceXs);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(0);
    auto* field = new OutlinedTextField(m_searchBar);
    field->setHintText(u"查找书内文字"_s);
    field->setAccessibleName(u"查找书内文字"_s);
    m_searchEdit = field->lineEdit();
    m_searchEdit->setObjectName(u"readerSearchField"_s);
    // textEdited is sent for the user's typing only, so the clear() in toggleSearch does not come
    // back through onSearchEdited.
    connect(m_searchEdit, &QLineEdit::textEdited, this, &PdfReaderPage::onSearchEdited);
    // Enter, Shift+Enter and Escape are the find bar's own keys.
    m_searchEdit->installEventFilter(this);
    searchRow->addWidget(field, 1);
    searchRow->addSpacing(metrics::kSpaceSm);
    m_counter = new QLabel(m_searchBar);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setObjectName(u"readerMatchCounter"_s);
    m_counter->setFont(theme.font(TextRole::labelLarge));
    searchRow->addWidget(m_counter);
    m_previousMatch = new IconButton(MaterialIcon::arrowUpward, u"上一个匹配"_s, m_searchBar);
    m_previousMatch->setObjectName(u"readerPreviousMatch"_s);
    // The index may fall outside the list here; goToSearchMatch ignores such a call, so the arrows
    // do not wrap around.
    connect(m_previousMatch, &IconButton::clicked, this, [this] { goToSearchMatch(m_currentMatch - 1); });
    searchRow->addWidget(m_previousMatch);
    m_nextMatch = new IconButton(MaterialIcon::arrowDownward, u"下一个匹配"_s, m_searchBar);
    m_nextMatch->setObjectName(u"readerNextMatch"_s);
    connect(m_nextMatch, &IconButton::clicked, this, [this] { goToSearchMatch(m_currentMatch + 1); });
    searchRow->addWidget(m_nextMatch);
    searchLayout->addLayout(searchRow);
    m_searchProgress = new QProgressBar(m_searchBar);
    m_searchProgress->setObjectName(u"readerSearchProgress"_s);
    m_searchProgress->setTextVisible(false);
    m_searchProgress->setFixedHeight(4);
    searchLayout->addWidget(m_searchProgress);
    m_searchHint = new QLabel(m_searchBar);
    m_searchHint->setTextFormat(Qt::PlainText);
    m_searchHint->setObjectName(u"readerSearchHint"_s);
    m_searchHint->setFont(theme.font(TextRole::bodySmall));
    m_searchHint->setForegroundRole(QPalette::PlaceholderText);  // on-surface-variant
    m_searchHint->setWordWrap(true);
    searchLayout->addWidget(m_searchHint);
    m_searchBar->hide();
    topLayout->addWidget(m_searchBar);
    // The bars are placed by hand rather than by a layout of the page, so a change in a bar's
    // content reaches layoutChildren through this filter.
    m_top->installEventFilter(this);

    // The bottom bar: previous page, the page button, next page.
    m_bottom = new SurfaceBox(this);
    m_bottom->setObjectName(u"readerBottomBar"_s);
    auto* bottomLayout = new QHBoxLayout(m_bottom);
    bottomLayout->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXs, metrics::kSpaceLg, metrics::kSpaceXs);
    m_previousPage = new IconButton(MaterialIcon::chevronLeft, u"上一页"_s, m_bottom);
    m_previousPage->setObjectName(u"readerPreviousPage"_s);
    // One below or above the range is harmless, as goToPage clamps it.
    connect(m_previousPage, &IconButton::clicked, this, [this] { goToPage(m_currentPage - 1); });
    bottomLayout->addWidget(m_previousPage);
    bottomLayout->addStretch(1);
    m_pageButton = makeButton(QString(), ButtonVariant::text, m_bottom);
    m_pageButton->setObjectName(u"readerPageButton"_s);
    connect(m_pageButton, &QPushButton::clicked, this, &PdfReaderPage::openPageDialog);
    bottomLayout->addWidget(m_pageButton);
    bottomLayout->addStretch(1);
    m_nextPage = new IconButton(MaterialIcon::chevronRight, u"下一页"_s, m_bottom);
    m_nextPage->setObjectName(u"readerNextPage"_s);
    connect(m_nextPage, &IconButton::clicked, this, [this] { goToPage(m_currentPage + 1); });
    bottomLayout->addWidget(m_nextPage);
    m_bottom->installEventFilter(this);

    // Both slides and both bars must exist before the first layoutChildren, which reads the
    // progress of each.
    m_topSlide = std::make_unique<BarSlide>(m_top, m_collaborators.timers, [this] { layoutChildren(); });
    m_bottomSlide = std::make_unique<BarSlide>(m_bottom, m_collaborators.timers, [this] { layoutChildren(); });

    if (QInputMethod* input = QGuiApplication::inputMethod())
        connect(input, &QInputMethod::keyboardRectangleChanged, this, &PdfReaderPage::followKeyboard);

    updateControls();
    layoutChildren();
    // Last, because the handler of the result works on the view, the bars and the slides made
    // above.
    open();
}

// Members of this class go before the child widgets, which the base class deletes, so whatever
// could still call back is cut off here.
PdfReaderPage::~PdfReaderPage() {
    // A start page not yet asked for is not drawn for a reader that is gone.
    m_viewWidth->set(0, 1);
    m_searchTimer.reset();
    // The searcher is a child and outlives this class's members; a change it reported while being
    // deleted would reach a slot that reads them.
    if (m_searcher) m_searcher->disconnect(this);
}

// Until a document is set the record's count stands in, so the page button has a total to show
// from the start. Afterwards the file's own count is used, which may differ.
int PdfReaderPage::pageCount() const { return m_view->pageCount() > 0 ? m_view->pageCount() : m_book.pageCount; }

// Builds two linked futures without waiting: m_opened gives the document with the sizes around the
// start page, and m_firstDrawing follows it with the start page's image. Both lambdas run away
// from this page and so capture values, not this.
void PdfReaderPage::startOpening() {
    QFuture<std::shared_ptr<PdfDocument>> opening;
    try {
        opening = m_collaborators.open(m_library.filePath(m_book));
    } catch (...) {
        // An exception thrown at once, by the path lookup or the opener, is turned into a failed
        // future, so it ends in showError in the same way as a failure that comes later.
        opening = QtFuture::makeExceptionalFuture<std::shared_ptr<PdfDocument>>(std::current_exception());
    }
    // The pages around the start page are measured, and the start page drawn
    // fitted to the view's width, straight after the open on the engine's
    // worker: neither waits for this thread, which is busy showing the
    // window while the helper starts.
    const int startPage = m_startPage;
    // With no engine thread given, the steps run in this object's own context instead.
    QObject* engine = m_collaborators.engineThread ? m_collaborators.engineThread.data() : this;
    m_opened = future_util::thenUnwrap(
        engine, opening, [engine, startPage](const std::shared_ptr<PdfDocument>& document) {
            const int first = firstMeasured(startPage, document->pageCount());
            return future_util::then(engine, document->pageSizes(first, kMeasuredPages),
                                     [document, first](const QList<QSizeF>& sizes) {
                                         return Opened{document, first, sizes};
                                     });
        });
    m_firstDrawing = future_util::thenUnwrap(
        engine, m_opened, [startPage, viewWidth = m_viewWidth](const Opened& opened) {
            // The same clamping as in onReady, and the two must agree: onReady hands this image to
            // the view as the drawing of its own start index. A record at page 120 of a file with
            // 100 pages gives index 99 in both.
            const int start = std::min(startPage, opened.document->pageCount()) - 1;
            // The list begins at the first measured page, so start index 9 with firstMeasured 7
            // reads entry 2. value() returns an empty size when the entry is not there, which the
            // check below catches.
            const QSizeF points = opened.sizes.value(start - opened.firstMeasured);
            const auto [width, pixelRatio] = viewWidth->get();
            // Not laid out yet: the view draws the page itself.
            if (width <= 0 || points.isEmpty()) return QtFuture::makeReadyFuture(QImage());
            // The zoom and pixel size come from the view's own functions, so the image fits what
            // the view will show at that width.
            const double zoom = PdfPageView::fitWidthZoom(width, points.width());
            return opened.document->render(start, PdfPageView::pagePixels(points, zoom, pixelRatio));
        });
}

// One catch serves every step: a failed open, a failed measuring and an exception from onReady all
// end in the log and the error view.
void PdfReaderPage::open() {
    future_util::whenFinished(this, m_opened, [this](const QFuture<Opened>& f) {
        try {
            // Rethrows the failure of the future, if it has one, so nothing below runs without a
            // document.
            const Opened opened = future_util::awaitResult(f);
            // The chain behind it holds the start page's image until let go;
            // the view keeps the image as long as it shows the page.
            m_opened = {};
            onReady(opened.document, opened.firstMeasured, opened.sizes);
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            showError();
        }
    });
}

// Switches the reader from loading to reading. It runs within the try block of open(), so it may
// throw.
void PdfReaderPage::onReady(std::shared_ptr<PdfDocument> document, int firstMeasured, const QList<QSizeF>& sizes) {
    const int start = std::min(m_startPage, document->pageCount()) - 1;
    const QSizeF guess = sizes.value(start - firstMeasured);
    // Thrown before any member is changed, so a file whose start page has no usable size leaves
    // the reader in its loading state for showError to replace.
    if (guess.isEmpty()) throw PdfEngineError(PdfEngineError::Kind::unreadable);
    m_document = std::move(document);
    // The exchange leaves m_firstDrawing empty, so the page keeps no handle on the image once the
    // view has it.
    m_view->setDocument(m_document, m_document->pageCount(), guess, firstMeasured, sizes,
                        {start, std::exchange(m_firstDrawing, {})});
    m_loading->hide();
    if (!m_searcher) {
        m_searcher = new PdfTextSearcher(m_document, this);
        connect(m_searcher, &PdfTextSearcher::changed, this, &PdfReaderPage::onSearchChanged);
    }
    // Set after setDocument, so that page changes the view reports while taking the document are
    // ignored by onPageChanged, and before goToPage, which names the current page to the view only
    // when ready.
    m_ready = true;
    // A copy with fewer pages than its record opens at its last page.
    m_startPage = std::min(m_startPage, m_view->pageCount());
    // Set before the jump, so that the view's report of this same page counts as no change; the
    // save further down is then the only one for opening.
    m_currentPage = m_startPage;
    goToPage(m_startPage, 0);
    updateControls();
    // The keys read the book from the start, unless the user has already put
    // the focus in the reader or something stands over it.
    const Navigator* nav = Navigator::of(this);
    const bool onTop = !nav || Navigator::routeOf(this) == nav->topRoute();
    const QWidget* focus = QApplication::focusWidget();
    // Taking the focus without these checks could pull it away from a dialog above the reader or
    // from a control the user has already chosen.
    if (isVisible() && onTop && !(focus && isAncestorOf(focus))) m_view->setFocus(Qt::OtherFocusReason);
    if (m_options.onOpened) m_options.onOpened();
    // Saved even if the page is the recorded one. For a file that has become shorter, this brings
    // the record down to its last page.
    savePage(m_currentPage);
    // The outline is read once the first page has been drawn (or has failed
    // to): the engine answers one request at a time, and reading the
    // outline first held the page the user opened the book for.
    connect(m_view, &PdfPageView::pageRendered, this, &PdfReaderPage::readOutline, Qt::SingleShotConnection);
}

// Runs once: m_outlineAsked is set before the request, so a second call while the answer is
// pending does nothing. Success fills m_outline and failure sets m_outlineFailed; either one
// enables the outline button.
void PdfReaderPage::readOutline() {
    if (!m_document || m_outlineAsked) return;
    m_outlineAsked = true;
    future_util::whenFinished(this, m_collaborators.readOutline(*m_document),
                              [this](const QFuture<QList<PdfOutlineNode>>& outline) {
                                  try {
                                      m_outline = future_util::awaitResult(outline);
                                  } catch (...) {
                                      DiagnosticLog::instance()->error(DiagnosticErrorSource::platform,
                                                                       std::current_exception());
                                      m_outlineFailed = true;
                                  }
                                  updateControls();
                              });
}

// Replaces the loading indicator with a message and a way back. A second call finds m_error set
// and adds nothing.
void PdfReaderPage::showError() {
    m_loading->hide();
    if (m_error) return;
    m_error = new StatusView(std::nullopt, u"PDF 暂时无法打开"_s, u"请返回后重试，或重新导入原文件"_s,
                             m_options.backLabel.isEmpty() ? u"返回书库"_s : m_options.backLabel,
                             [this] { leave(); }, this);
    m_error->setObjectName(u"readerErrorView"_s);
    // A child made after its parent is on screen stays hidden until shown explicitly.
    m_error->show();
    layoutChildren();
    m_top->raise();
    m_bottom->raise();
    if (!m_failureReported) {
        m_failureReported = true;
        // After the error view has been drawn once.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Queued with the page as context, so the call is dropped if the page is destroyed
                // first.
                if (m_options.onOpenFailed) m_options.onOpenFailed();
            },
            Qt::QueuedConnection);
    }
}

void PdfReaderPage::leave() {
    Navigator* nav = Navigator::of(this);
    // Pops only when this reader is the top route; otherwise the pop would close whatever stands
    // above it.
    if (Route* route = Navigator::routeOf(this); nav && route && route == nav->topRoute()) nav->pop();
}

// Takes a page number from 1 and clamps it, so 0 goes to page 1 and a number past the end goes to
// the last page. Before a document is set it does nothing.
void PdfReaderPage::goToPage(int page, int durationMs) {
    if (m_view->pageCount() == 0) return;
    page = std::clamp(page, 1, m_view->pageCount());
    PdfViewPose pose = m_view->fitWidthPose(page - 1);
    // The page's top just below the top bar.
    pose.offset.ry() -= topBarHeight();
    // The offset was reduced by the bar's height: with a top bar of 56 the page's top edge lands
    // 56 pixels below the view's.
    m_view->goTo(pose, durationMs);
    // m_currentPage is not written here; it follows in onPageChanged when the view reports the
    // change, and the save happens there too.
    if (m_ready) m_view->setCurrentPage(page - 1);
}

// Takes the view's index from 0 and keeps the number from 1. A repeat of the current page is
// dropped, so it causes no further save.
void PdfReaderPage::onPageChanged(int page) {
    if (!m_ready) return;
    const int number = page + 1;
    if (number == m_currentPage) return;
    m_currentPage = number;
    updateControls();
    savePage(number);
}

// Saves without blocking and keeps m_unsaved in step with the latest answer. The banner appears at
// the first failure and goes with the next success; progressSaved is sent for every answer.
void PdfReaderPage::savePage(int page) {
    future_util::whenFinished(this, m_library.saveProgress(m_book.id, page), [this](const QFuture<void>& saved) {
        bool ok = true;
        try {
            future_util::awaitResult(saved);
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            ok = false;
        }
        // True when the outcome matches the state already shown, such as a success with no banner
        // up; then the bars need no work.
        if (m_unsaved == !ok) {
            Q_EMIT progressSaved(ok);
            return;
        }
        m_unsaved = !ok;
        m_banner->setVisible(m_unsaved);
        // m_unsaved is one of the reasons the bars must stay, so a failed save also brings hidden
        // bars back, and the banner with them.
        updateBars();
        Q_EMIT progressSaved(ok);
    });
}

// While this holds, taps and scrolling can't hide the bars. Assistive technology is one of the
// reasons because a hidden bar is out of its reach.
bool PdfReaderPage::toolsMustStay() const { return m_searchOpen || m_unsaved || QAccessible::isActive(); }

bool PdfReaderPage::topBarShown() const { return m_topSlide->target(); }

bool PdfReaderPage::bottomBarShown() const { return m_bottomSlide->target(); }

void PdfReaderPage::updateBoundaryMargin() {
    // Room to centre a match at either end of the book: a view's height at
    // the smallest zoom, in document points, so it scales with the pages.
    const double zoom = m_view->minimumZoom();
    // With a view 800 pixels high and a smallest zoom of 0.5 the margin is 1600 points. With the
    // search closed, or no zoom known yet, there is none.
    m_view->setBoundaryMargin(m_searchOpen && zoom > 0 ? m_view->viewport()->height() / zoom : 0);
}

void PdfReaderPage::readLinks(int page) {
    // The insert succeeds only the first time, so a page drawn again, at another zoom for
    // instance, is not asked for twice. A failed read is not repeated either.
    if (!m_document || !m_linksAsked.insert(page).second) return;
    future_util::whenFinished(this, m_document->links(page), [this, page](const QFuture<QList<PdfLink>>& links) {
        try {
            m_links[page] = future_util::awaitResult(links);
        } catch (...) {
            // A page whose links cannot be read reads on without them.
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
    });
}

// Links come before the bars: the first link whose area holds the point takes the tap, and only a
// tap that hits none toggles the bars. A page whose links have not arrived yet is treated as
// having none.
void PdfReaderPage::onTapped(int page, QPointF pointInPage) {
    if (page >= 0 && m_ready) {
        const auto found = m_links.find(page);
        if (found != m_links.end()) {
            for (const PdfLink& link : found->second) {
                if (!link.area.contains(pointInPage)) continue;
                // A link inside the book goes to its page; a link elsewhere
                // does nothing. Either way the tap was the link's.
                if (link.page >= 0) goToPage(link.page + 1);
                return;
            }
        }
    }
    // A negative page is a tap beside the pages. While the bars must stay, m_toolsShown is left
    // alone, so the user's own choice holds again afterwards.
    if (page < 0 || toolsMustStay()) return;
    m_toolsShown = !m_toolsShown;
    updateBars();
}

// Scrolling or zooming only ever hides the bars; a tap is what brings them back.
void PdfReaderPage::onInteraction() {
    if (!m_ready || !m_toolsShown || toolsMustStay()) return;
    m_toolsShown = false;
    updateBars();
}

// Brings both slides in line with the state, so whoever changes m_toolsShown, m_searchOpen,
// m_unsaved or m_keyboardInset must call it afterwards.
void PdfReaderPage::updateBars(bool animate) {
    const bool shown = m_toolsShown || toolsMustStay();
    animate = animate && QApplication::isEffectEnabled(Qt::UI_General);
    m_topSlide->setShown(shown, animate);
    // The bottom bar gives way while the keyboard covers part of the page, even when the top bar
    // must stay.
    m_bottomSlide->setShown(shown && m_keyboardInset == 0, animate);
    // Needed even if neither slide moved, as the banner or the search bar may have changed the top
    // bar's height.
    layoutChildren();
}

void PdfReaderPage::updateControls() {
    const int pages = pageCount();
    // A failed read enables the button too, as the sheet is where the failure is told.
    m_outlineButton->setEnabled(m_ready && (m_outline.has_value() || m_outlineFailed));
    m_searchButton->setEnabled(m_ready);
    m_searchButton->setMaterialIcon(m_searchOpen ? MaterialIcon::searchOff : MaterialIcon::search);
    m_previousPage->setEnabled(m_ready && m_currentPage > 1);
    m_nextPage->setEnabled(m_ready && m_currentPage < pages);
    m_pageButton->setEnabled(m_ready);
    m_pageButton->setText(u"%1 / %2 页 · 跳页"_s.arg(m_currentPage).arg(pages));
    updateSearchBar();
}

void PdfReaderPage::updateSearchBar() {
    const int count = m_searcher ? int(m_searcher->matches().size()) : 0;
    // The index counts from 0 and -1 means no match: index 2 of 7 reads 3/7, and none reads 0/0.
    m_counter->setText(u"%1/%2"_s.arg(m_currentMatch >= 0 ? m_currentMatch + 1 : 0).arg(count));
    m_previousMatch->setEnabled(m_currentMatch > 0);
    m_nextMatch->setEnabled(m_currentMatch >= 0 && m_currentMatch < count - 1);
    const bool searching = m_searcher && m_searcher->isSearching();
    // The progress line and the hint take turns, so the top bar's height can change when a search
    // starts or ends.
    m_searchProgress->setVisible(searching);
    m_searchHint->setVisible(!searching);
    if (searching) {
        const int page = m_searcher->searchingPage();
        const int pages = m_searcher->pageCount();
        if (page > 0 && pages > 0) {
            m_searchProgress->setRange(0, pages);
            m_searchProgress->setValue(page);
        } else {
            m_searchProgress->setRange(0, 0);  // no measure yet
        }
    }
    // The not-found wording needs a query that isn't blank and an empty result; otherwise the
    // general note is shown.
    const bool hint = m_searchEdit->text().trimmed().isEmpty() || count > 0;
    m_searchHint->setText(hint ? u"支持含文字层的 PDF"_s : u"未找到匹配文字；扫描件可能没有可搜索的文字"_s);
}

// Opening moves the focus to the field; closing undoes the whole search. Either way the bars are
// left showing, so closing the search does not also make the tools vanish.
void PdfReaderPage::toggleSearch() {
    if (!m_ready) return;
    m_searchOpen = !m_searchOpen;
    m_toolsShown = true;
    if (m_searchOpen) {
        m_searchBar->show();
        m_searchEdit->setFocus(Qt::OtherFocusReason);
    } else {
        // The keys go back to reading the book.
        m_view->setFocus(Qt::OtherFocusReason);
        m_searchEdit->clearFocus();
        m_searchTimer.reset();
        // Clearing by code does not reach onSearchEdited, so the pending timer and the searcher
        // are reset here by hand.
        m_searchEdit->clear();
        m_searchBar->hide();
        if (m_searcher) m_searcher->reset();
    }
    // These three read m_searchOpen, so they run after it has changed.
    updateBoundaryMargin();
    updateControls();
    updateBars();
}

// Each edit throws away the old results and the waiting timer and starts the delay anew, so the
// search begins only after a pause in typing. A query of spaces alone starts nothing.
void PdfReaderPage::onSearchEdited(const QString& text) {
    m_searchTimer.reset();
    if (m_searcher) m_searcher->reset();
    const QString query = text.trimmed();
    if (!query.isEmpty()) {
        m_searchTimer = m_collaborators.timers->start(kSearchDelayMs, false, [this, query] {
            if (m_ready && m_searcher) m_searcher->start(query);
        });
    }
    updateSearchBar();
}

// Called as results come in. The first match found becomes the current one and is centred; later
// ones leave the choice alone, so going from 0 to 3 matches selects index 0 and going on to 8
// keeps it. The end of the search centres the current match once more, since the hint then
// replaces the progress line.
void PdfReaderPage::onSearchChanged() {
    const bool searching = m_searcher->isSearching();
    const bool justFinished = m_wasSearching && !searching;
    m_wasSearching = searching;
    const int count = int(m_searcher->matches().size());
    // Without this, an index from an earlier search would stay and the next first match would not
    // be selected.
    if (count == 0) m_currentMatch = -1;
    if (m_currentMatch < 0 && count > 0) {
        m_currentMatch = 0;
        centreMatchLater();
    } else if (justFinished && m_currentMatch >= 0) {
        centreMatchLater();
    }
    updateSearchBar();
    // The highlights are painted with the page, so new matches show only after a repaint.
    m_view->viewport()->update();
}

void PdfReaderPage::centreMatchLater() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the search may have been closed or reset between the posting
            // and this call.
            if (m_searchOpen && m_currentMatch >= 0) goToSearchMatch(m_currentMatch);
        },
        Qt::QueuedConnection);
}

// Makes a match the current one and glides it to the middle of the uncovered part of the view. An
// index outside the list is ignored.
void PdfReaderPage::goToSearchMatch(int index) {
    if (!m_ready || !m_searcher || index < 0 || index >= m_searcher->matches().size()) return;
    m_currentMatch = index;
    updateSearchBar();
    // The bars as they are about to be drawn: the search bar's second line
    // may have just changed.
    layoutChildren();
    const PdfTextMatch& match = m_searcher->matches().at(index);
    // A match may consist of several fragments; the first is centred, and the bounds serve when
    // there are none.
    const QRectF target = match.fragments.isEmpty() ? match.bounds : match.fragments.first();
    // Fragments are measured from their page's corner, so the page's position is added to get a
    // point in the document.
    const QPointF centre = m_view->documentRect(match.page).topLeft() + target.center();
    PdfViewPose pose = m_view->centredPose(centre);
    // The middle of the band between the top bar and the keyboard or the
    // bottom bar.
    const double viewHeight = m_view->viewport()->height();
    const double bottom = m_keyboardInset > 0 ? std::clamp(double(m_keyboardInset), 0.0, viewHeight)
                                              : double(bottomBarHeight());
    // With a view 800 high, a top bar of 100 and a bottom bar of 60, the band's middle is 420
    // against the view's 400, so the offset drops by 20 and the match sits 20 pixels lower. With a
    // keyboard of 300 the middle is 300, and the match sits 100 higher.
    pose.offset.ry() -= (topBarHeight() + viewHeight - bottom) / 2 - viewHeight / 2;
    m_view->setCurrentPage(match.page);
    m_view->goTo(pose, kPageGlideMs);
    m_view->viewport()->update();
}

void PdfReaderPage::paintMatches(QPainter& painter, int page, const QRectF&) {
    if (!m_searcher) return;
    // The range excludes its end, and its indices count through the whole match list, so they
    // compare directly with m_currentMatch.
    const auto [first, end] = m_searcher->matchRangeOnPage(page);
    for (int i = first; i < end; ++i) {
        const bool current = i == m_currentMatch;
        for (const QRectF& fragment : m_searcher->matches().at(i).fragments) {
            // The fragment is in page coordinates, while the painter works in the view's.
            const QRectF rect = m_view->viewRect(page, fragment);
            painter.fillRect(rect, current ? kCurrentMatchFill : kMatchFill);
            if (current) {
                painter.setPen(QPen(kCurrentMatchEdge, 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(rect);
            }
        }
    }
}

void PdfReaderPage::showOutline() {
    if (!m_ready || !(m_outline || m_outlineFailed)) return;
    // The sheet keeps the callback and may still call it when the reader has gone; the guarded
    // pointer is null by then.
    QPointer<PdfReaderPage> self(this);
    pdf_reader::showOutlineSheet(this, m_outline.value_or(QList<PdfOutlineNode>()), m_outlineFailed,
                                 [self](int page) {
                                     if (self && self->m_ready) self->goToPage(page + 1);
                                 });
}

void PdfReaderPage::openPageDialog() {
    if (!m_ready) return;
    Route* route = pdf_reader::showPageNumberDialog(this, m_currentPage, m_view->pageCount());
    if (!route) return;
    connect(route, &Route::finished, this, [this](const QVariant& result) {
        // An invalid result means that no page was chosen. Any number is acceptable here, since
        // goToPage clamps it.
        if (result.isValid() && m_ready) goToPage(result.toInt());
    });
}

// Takes the height covered at the bottom of the page, with negative values counted as none. The
// match is centred again because the free band has changed.
void PdfReaderPage::setKeyboardInset(int pixels) {
    m_keyboardInset = std::max(0, pixels);
    updateBars();
    if (m_searchOpen && m_currentMatch >= 0) centreMatchLater();
}

void PdfReaderPage::followKeyboard() {
    QInputMethod* input = QGuiApplication::inputMethod();
    if (!input || !isVisible()) return;
    // The keyboard's rectangle is given in window coordinates.
    const QRectF keyboard = input->keyboardRectangle();
    const QRect page(mapTo(window(), QPoint(0, 0)), size());
    // With the page's bottom at 899 and the keyboard's top at 600, 299 pixels are covered. A
    // keyboard that starts below the page, or has an empty rectangle, covers none.
    const int covered = keyboard.isEmpty() ? 0 : int(std::max(0.0, page.bottom() - keyboard.top()));
    // Only a real change goes on, as each one lays out the bars and may start a glide.
    if (covered != m_keyboardInset) setKeyboardInset(covered);
}

// The full height even when the bar has slid away, so goToPage puts a page in the same place with
// the tools shown or hidden.
int PdfReaderPage::topBarHeight() const {
    return m_top->height() > 0 ? m_top->height() : kAssumedTopBar;
}

int PdfReaderPage::bottomBarHeight() const { return m_bottom->height(); }

// Places everything by hand from the page's size and the progress of the two slides. It runs on
// each frame of a slide, so it must not start one itself.
void PdfReaderPage::layoutChildren() {
    const int w = width();
    const int h = height();
    m_view->setGeometry(rect());
    m_loading->move((w - m_loading->width()) / 2, (h - m_loading->height()) / 2);
    if (m_error) m_error->setGeometry(rect());
    // The size hints below would otherwise come from the layouts' cache and could miss a banner or
    // search bar just shown or hidden.
    m_top->layout()->invalidate();
    m_bottom->layout()->invalidate();
    const int topHeight = m_top->sizeHint().height();
    // At progress 0.25 a bar 100 pixels high has its top at -75, which leaves 25 in sight.
    m_top->setGeometry(0, int(std::round(-(1 - m_topSlide->progress()) * topHeight)), w, topHeight);
    const int bottomHeight = m_bottom->sizeHint().height();
    // The mirror image at the lower edge: in a page 800 high, a bar of 60 at progress 0.25 starts
    // at 740 + 45 = 785.
    m_bottom->setGeometry(0, h - bottomHeight + int(std::round((1 - m_bottomSlide->progress()) * bottomHeight)), w,
                          bottomHeight);
    // The insets use the full heights whatever the progress, so they do not change from frame to
    // frame while the bars slide.
    m_view->setContentInsets(topHeight, bottomHeight);
    // The error view is created after the bars and would otherwise cover them.
    m_top->raise();
    m_bottom->raise();
}

void PdfReaderPage::resizeEvent(QResizeEvent*) {
    layoutChildren();
    updateBoundaryMargin();
    if (m_searchOpen && m_currentMatch >= 0) centreMatchLater();
}

// Watches the view for reading keys, its viewport for size, the search field for its own keys and
// the bars for changed content. Returning true keeps a handled key from the widget it was meant
// for.
bool PdfReaderPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        m_viewWidth->set(m_view->viewport()->width(), m_view->viewport()->devicePixelRatioF());
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_searchEdit && handleSearchKey(key)) return true;
        if (watched == m_view && handleReadingKey(key)) return true;
    }
    // The top bar grows with the banner and the search bar. Laying the bars
    // out asks their layouts to run again, so a pass is only made for a bar
    // whose height no longer fits its content: any other would ask for the
    // next, and the reader would lay itself out and repaint without end.
    if ((watched == m_top || watched == m_bottom) && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Compared when the queued call runs, not when it was posted, so once one pass has
                // settled the heights, the calls queued behind it do nothing.
                if (m_top->height() != m_top->sizeHint().height() ||
                    m_bottom->height() != m_bottom->sizeHint().height())
                    layoutChildren();
            },
            Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Gets the keys that a focused child, such as a button, left unused. Keys handled in eventFilter
// were stopped there and do not arrive a second time.
void PdfReaderPage::keyPressEvent(QKeyEvent* event) {
    if (handleSearchKey(event) || handleReadingKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Escape works from anywhere in the reader while the search is open; Enter counts only with the
// field focused, so it does not step through matches from elsewhere.
bool PdfReaderPage::handleSearchKey(const QKeyEvent* event) {
    if (!m_searchOpen) return false;
    // The keypad flag is dropped so that the keypad's Enter counts as a plain one.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Escape closes the find bar; only with the bar closed does it leave the
    // reader.
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        toggleSearch();
        return true;
    }
    if (!m_searchEdit->hasFocus() || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)) return false;
    if (modifiers == Qt::NoModifier) stepSearch(1);
    else if (modifiers == Qt::ShiftModifier) stepSearch(-1);
    else return false;
    return true;
}

void PdfReaderPage::stepSearch(int direction) {
    // As the bar's arrows: no step past either end.
    const int next = m_currentMatch + direction;
    // From match 0 a step back gives -1 and is ignored. The first test also covers the case of no
    // match, and it comes before m_searcher is used, since only that searcher's results make the
    // index 0 or more.
    if (m_currentMatch >= 0 && next >= 0 && next < m_searcher->matches().size()) goToSearchMatch(next);
}

// Returns true only for a key it has acted on; with false the key goes on to the focused widget or
// the parent.
bool PdfReaderPage::handleReadingKey(const QKeyEvent* event) {
    if (!m_ready) return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) return false;
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // In the search field the keys that move the text cursor or type stay
    // with the field.
    const bool typing = m_searchEdit->hasFocus();
    // Zooming and page steps go by the part of the page the user can see, not by the whole view
    // behind the bars.
    const QRect band = visibleBand();
    // A tenth of the band stays in sight across a page step, to read on from.
    const double pageStep = std::max(1.0, band.height() * 0.9);
    // These combinations work while the search field has the focus as well, and Shift is not
    // looked at, since on many keyboards it is needed to type a plus.
    if (control) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:  // the plus key without Shift
            m_view->zoomBy(kKeyZoomStep, band.center());
            return true;
        case Qt::Key_Minus:
            // The inverse of the step used for plus, so one press of each cancels out unless a
            // zoom limit stops it.
            m_view->zoomBy(1 / kKeyZoomStep, band.center());
            return true;
        case Qt::Key_0:
            m_view->fitToWidth();
            return true;
        case Qt::Key_Home:
            goToPage(1);
            return true;
        case Qt::Key_End:
            goToPage(pageCount());
            return true;
        default:
            return false;
        }
    }
    switch (event->key()) {
    // Page Up and Page Down are not held back while typing, as a field of one line has no use for
    // them. A band 700 pixels high moves the page by 630.
    case Qt::Key_PageDown:
        m_view->scrollBy({0, pageStep});
        return true;
    case Qt::Key_PageUp:
        m_view->scrollBy({0, -pageStep});
        return true;
    case Qt::Key_Space:
        // While typing, Space has to reach the field as a character.
        if (typing) return false;
        m_view->scrollBy({0, shift ? -pageStep : pageStep});
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (shift) return false;
        m_view->scrollBy({0, event->key() == Qt::Key_Down ? double(kArrowStep) : -double(kArrowStep)});
        return true;
    case Qt::Key_Right:
    case Qt::Key_Left: {
        if (typing || shift) return false;
        const int direction = event->key() == Qt::Key_Right ? 1 : -1;
        // Zoomed wider than the view the arrows pan; fitted they turn pages.
        if (m_view->isWiderThanView()) m_view->scrollBy({double(direction * kArrowStep), 0});
        else goToPage(m_currentPage + direction);
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        if (typing || shift) return false;
        goToPage(event->key() == Qt::Key_Home ? 1 : pageCount());
        return true;
    default:
        return false;
    }
}

// The part of the view free of bars and keyboard. It reads the bars' actual geometry, so during a
// slide only the portion in sight counts.
QRect PdfReaderPage::visibleBand() const {
    const QRect view = m_view->viewport()->rect();
    // bottom() is the last row inside the bar, hence the 1: a bar 100 high with its top at -75 has
    // bottom() 24 and covers 25 rows.
    const int top = m_top->isVisible() ? std::max(0, m_top->geometry().bottom() + 1) : 0;
    int bottom = m_bottom->isVisible() ? std::max(0, height() - m_bottom->geometry().top()) : 0;
    // The larger of the two, not their sum, because the keyboard covers the same lower edge as the
    // bar.
    bottom = std::max(bottom, m_keyboardInset);
    QRect band = view.adjusted(0, top, 0, -bottom);
    // If the bars and the keyboard leave nothing free, the whole view is used, so the zoom centre
    // stays inside it and the page step keeps a useful size.
    return band.height() > 0 ? band : view;
}

}  // namespace qiwu::ui
