// The reader of one book of the library: its pages one below another from
// the start page on, previous and next page, a page-number dialog, the
// document's outline, search in the book with the matches marked, and the
// reading position saved through the library after every page change (with
// a banner and "重试" when that fails). Two bars stand over the pages and
// step aside while the user reads. On the keyboard: PageDown, PageUp, Space
// and Shift+Space step by the band between the bars, the arrows scroll (left
// and right turn pages while the pages fit the width), Home and End go to the
// first and last page, Ctrl+plus, Ctrl+minus and Ctrl+0 zoom; in the find bar
// Enter and Shift+Enter step through the matches and Escape closes it.
//
// Thread: UI thread. The library must outlive the page. The document is read
// on the PDF engine's worker; every answer that arrives after the page has
// gone is dropped.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "model/library_book.h"
#include "service/pdf_engine.h"
#include "utils/timer_source.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qiwu {
class LocalBookLibrary;
class PdfTextSearcher;
}  // namespace qiwu

namespace qiwu::ui {

class AppBar;
class FrameAnimation;
class IconButton;
class PdfPageView;
class StatusView;
class CircularProgressIndicator;

class PdfReaderPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The page to open at, from 1; none for the book's saved page.
        std::optional<int> initialPage;
        // Runs once the document is shown at the start page.
        std::function<void()> onOpened;
        // Runs once, after the error view was first shown.
        std::function<void()> onOpenFailed;
        // The tooltip of the back button and the label of the error view's
        // button; none for the plain back button and "返回书库".
        QString backLabel;
    };
    // What the reader reaches outside itself.
    struct Collaborators {
        PdfEngine::Opener open;
        std::function<QFuture<QList<PdfOutlineNode>>(const PdfDocument&)> readOutline;
        std::shared_ptr<TimerSource> timers;
        // Where the open's first steps run: the engine's thread
        // (PdfEngine::threadContext); this page's when none is left.
        QPointer<QObject> engineThread;
        // The process-wide PDF engine and Qt's timers.
        static Collaborators defaults();
    };

    static constexpr int kPageGlideMs = 200;
    static constexpr int kSearchDelayMs = 300;
    static constexpr int kBarSlideMs = 180;
    // What an arrow key scrolls, in pixels, and what Ctrl+plus and Ctrl+minus
    // zoom by.
    static constexpr int kArrowStep = 48;
    static constexpr double kKeyZoomStep = 1.25;

    // Starts opening the book's copy at once. Throws std::out_of_range when
    // the initial page lies outside 1 to the book's page count.
    PdfReaderPage(const LibraryBook& book, LocalBookLibrary& library, Options options = {},
                  Collaborators collaborators = Collaborators::defaults(), QWidget* parent = nullptr);
    ~PdfReaderPage() override;

    bool isReady() const { return m_ready; }
    // From 1.
    int currentPage() const { return m_currentPage; }
    int pageCount() const;
    bool isSearchOpen() const { return m_searchOpen; }
    bool isUnsaved() const { return m_unsaved; }
    bool outlineFailed() const { return m_outlineFailed; }
    // True while the bars are meant to be on screen.
    bool topBarShown() const;
    bool bottomBarShown() const;
    // Whether the links of the page (from 0) have been read.
    bool linksRead(int page) const { return m_links.contains(page); }
    // The match in focus, from 0; -1 with none.
    int currentMatch() const { return m_currentMatch; }

    // Goes to the page (from 1), gliding over `durationMs`.
    void goToPage(int page, int durationMs = kPageGlideMs);
    // Centres match `index` in the band between the bars (or the keyboard).
    void goToSearchMatch(int index);
    // Opens or closes the search bar.
    void toggleSearch();

    // The height the on-screen keyboard covers at the page's bottom. The page
    // follows the input method by itself; a platform without one keeps 0.
    void setKeyboardInset(int pixels);

    PdfPageView* pageView() const { return m_view; }
    PdfTextSearcher* searcher() const { return m_searcher; }
    QWidget* topBar() const { return m_top; }
    QWidget* bottomBar() const { return m_bottom; }

Q_SIGNALS:
    // A save of the reading position has answered.
    void progressSaved(bool ok);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The reading keys that the control in focus leaves unused.
    void keyPressEvent(QKeyEvent* event) override;

private:
    class BarSlide;
    struct ViewWidth;

    // The open document and the sizes of the pages around the start page.
    struct Opened {
        std::shared_ptr<PdfDocument> document;
        int firstMeasured = 0;
        QList<QSizeF> sizes;
    };

    void startOpening();
    // Shows the document once it is open, or the error view.
    void open();
    // The document is open and the sizes of its pages from `firstMeasured`
    // on are read.
    void onReady(std::shared_ptr<PdfDocument> document, int firstMeasured, const QList<QSizeF>& sizes);
    void showError();
    void onPageChanged(int page);
    void savePage(int page);
    void onTapped(int page, QPointF pointInPage);
    void readLinks(int page);
    void readOutline();
    void updateBoundaryMargin();
    void onInteraction();
    void onSearchEdited(const QString& text);
    void onSearchChanged();
    void centreMatchLater();
    void showOutline();
    void openPageDialog();
    void leave();
    void paintMatches(QPainter& painter, int page, const QRectF& pageInView);
    bool handleReadingKey(const QKeyEvent* event);
    bool handleSearchKey(const QKeyEvent* event);
    void stepSearch(int direction);
    // The part of the view between the bars (and the keyboard), in view
    // coordinates.
    QRect visibleBand() const;

    bool toolsMustStay() const;
    int topBarHeight() const;
    int bottomBarHeight() const;
    void layoutChildren();
    void updateBars(bool animate = true);
    void updateControls();
    void updateSearchBar();
    void followKeyboard();

    LibraryBook m_book;
    LocalBookLibrary& m_library;
    Options m_options;
    Collaborators m_collaborators;

    // Read on the engine's worker as soon as the view's width is known.
    std::shared_ptr<ViewWidth> m_viewWidth;
    QFuture<Opened> m_opened;
    QFuture<QImage> m_firstDrawing;  // of the start page, asked for right after m_opened
    std::shared_ptr<PdfDocument> m_document;
    PdfTextSearcher* m_searcher = nullptr;
    std::unique_ptr<TimerHandle> m_searchTimer;
    std::optional<QList<PdfOutlineNode>> m_outline;
    std::map<int, QList<PdfLink>> m_links;  // by page from 0, as read
    std::set<int> m_linksAsked;

    bool m_ready = false;
    bool m_searchOpen = false;
    bool m_toolsShown = true;
    bool m_unsaved = false;
    bool m_outlineFailed = false;
    bool m_outlineAsked = false;
    bool m_failureReported = false;
    bool m_wasSearching = false;
    int m_startPage;
    int m_currentPage;
    int m_currentMatch = -1;
    int m_keyboardInset = 0;

    PdfPageView* m_view;
    CircularProgressIndicator* m_loading;
    StatusView* m_error = nullptr;
    QWidget* m_top;
    AppBar* m_appBar;
    IconButton* m_outlineButton;
    IconButton* m_searchButton;
    QWidget* m_banner;
    QWidget* m_searchBar;
    QLineEdit* m_searchEdit;
    QLabel* m_counter;
    IconButton* m_previousMatch;
    IconButton* m_nextMatch;
    QProgressBar* m_searchProgress;
    QLabel* m_searchHint;
    QWidget* m_bottom;
    IconButton* m_previousPage;
    QPushButton* m_pageButton;
    IconButton* m_nextPage;
    std::unique_ptr<BarSlide> m_topSlide;
    std::unique_ptr<BarSlide> m_bottomSlide;
};

}  // namespace qiwu::ui
