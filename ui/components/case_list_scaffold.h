// The frame of a case list page, shared by the liuyao and bazi lists: an app
// bar whose title is the search field and whose end holds the filter button,
// a floating add button, and a body that shows loading, an error, the empty
// state (tappable, to add) or the cards of the cases. The cards are built as
// they come into view and dropped far out of it; pulling the list down past its top (a drag, or the
// wheel turned up at the top) runs the refresh, with a progress mark until
// it ends.
//
// Thread: UI thread. Owns everything it shows.
#pragma once

#include <QFuture>
#include <QWidget>
#include <exception>
#include <functional>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QLabel;

namespace qiwu::ui {

class AppBar;
class CircularProgressIndicator;
class ClearableTextField;
class IconButton;
class ListEmptyWidget;

class CaseListScaffold : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString searchHint;     // the search field's hint
        QString emptyTitle;     // the empty state
        QString emptySubtitle;
        QString addTooltip;     // the add button's name
        double refreshStrokeWidth = 3;  // the line of the pull-to-refresh mark
    };

    explicit CaseListScaffold(Texts texts, QWidget* parent = nullptr);

    // "搜索(共 " + count + " 条记录)".
    void setCount(qint64 count);

    void showLoading();
    // "Error: " followed by `error`.
    void showError(const QString& error);
    // "Error: " followed by the sentence of the failure that stopped the
    // list (a database error's sentence, never its detail).
    void showError(const std::exception_ptr& error);
    // The list of `count` cards; `build(i)` makes card i when it comes into
    // view. No cards gives the empty state.
    void showItems(int count, std::function<QWidget*(int)> build);

    // Runs when the list is pulled down; the progress mark stays until the
    // future ends. A pull while one runs does nothing.
    void setRefresh(std::function<QFuture<void>()> refresh);
    // Pulls as the user would.
    void refresh();
    bool isRefreshing() const { return m_refreshing; }

    AppBar* appBar() const { return m_appBar; }
    ClearableTextField* searchField() const { return m_search; }
    IconButton* filterButton() const { return m_filter; }
    QWidget* addButton() const { return m_add; }
    QWidget* body() const;  // the widget the body shows now
    ListEmptyWidget* emptyState() const { return m_empty; }
    QLabel* errorText() const { return m_error; }
    QScrollArea* list() const { return m_scroll; }
    // Cards built so far; a card dropped far out of view and built again
    // when it comes back counts again.
    int builtCount() const;

Q_SIGNALS:
    void searchEdited(const QString& text);  // the field's whole text, as typed
    void searchCleared();
    void filterRequested();
    void addRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CardColumn;
    void placeAddButton();

    AppBar* m_appBar;
    ClearableTextField* m_search;
    IconButton* m_filter;
    QWidget* m_add;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QLabel* m_error;
    ListEmptyWidget* m_empty;
    QScrollArea* m_scroll;
    CardColumn* m_items;
    CircularProgressIndicator* m_refreshMark;
    std::function<QFuture<void>()> m_refresh;
    bool m_refreshing = false;
    int m_pull = 0;        // wheel turned up at the top, in eighths of a degree
    int m_dragStartY = -1;
};

}  // namespace qiwu::ui
