// Lays out top-level destinations by window width: a bottom navigation bar
// below 600, a rail of icons from 600, and from 840 a labelled sidebar that
// the user can collapse into the rail (and expand again). Each form is built
// the first time the width asks for it.
//
// Thread: UI thread. Owns the body and the headers it has made.
#pragma once

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

class QPainter;
class QAbstractButton;

namespace qiwu::ui {

class IconButton;

// Paints a destination's icon into the box in the given colour.
using IconPaint = std::function<void(QPainter&, const QRectF&, const QColor&)>;

struct NavigationDestination {
    IconPaint icon;
    IconPaint selectedIcon;  // empty: the icon serves when selected too
    QString label;
};

class AdaptiveNavigationScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailBreakpoint = 600;
    static constexpr int kSidebarBreakpoint = 840;
    static constexpr int kRailWidth = 88;
    static constexpr int kSidebarWidth = 240;
    static constexpr int kBarHeight = 80;

    enum class Form { bar, rail, sidebar };

    // Makes a form's header (empty: the form has none); called when the form
    // is built.
    using HeaderFactory = std::function<QWidget*()>;

    AdaptiveNavigationScaffold(QList<NavigationDestination> destinations, QWidget* body, HeaderFactory railHeader,
                               HeaderFactory sidebarHeader, QWidget* parent = nullptr);

    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selected; }

    Form form() const { return m_form; }
    bool isSidebarCollapsed() const { return m_collapsed; }
    // The form for a width and collapse flag (the table the layout follows).
    static Form formFor(int width, bool sidebarCollapsed);

    QWidget* body() const { return m_body; }

Q_SIGNALS:
    // A destination was chosen in any of the three forms (also the selected one).
    void destinationSelected(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    void setCollapsed(bool collapsed);
    // Builds a form's panel the first time the width asks for it.
    void ensureForm(Form form);
    void buildBar();
    void buildRail();
    void buildSidebar();
    void addDestinationButton(QAbstractButton* button, int index);

    QList<NavigationDestination> m_destinations;
    QWidget* m_body;
    HeaderFactory m_railHeader;
    HeaderFactory m_sidebarHeader;
    QWidget* m_bar = nullptr;
    QWidget* m_rail = nullptr;
    IconButton* m_expandButton = nullptr;
    QWidget* m_sidebar = nullptr;
    // The destination buttons of the forms built so far, with their indexes.
    QList<std::pair<QAbstractButton*, int>> m_destinationButtons;
    int m_selected = 0;
    bool m_collapsed = false;
    Form m_form = Form::bar;
};

}  // namespace qiwu::ui
