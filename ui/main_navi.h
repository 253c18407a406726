// The home view of the window: the four tabs 苍岩六爻, 松涧八字, 书库 and 我的,
// kept alive while the user switches between them, laid out by the adaptive
// navigation scaffold. Only the first tab is built with the view, so the
// window's first frame waits for nothing it does not show; the others are
// built when first selected or asked for (the root view builds them once
// its first frame is on screen).
//
// Thread: UI thread. Owns the four tab pages; the container outlives it.
#pragma once

#include <QList>
#include <QWidget>

class QStackedWidget;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class AdaptiveNavigationScaffold;

class MainNavigation : public QWidget {
    Q_OBJECT
public:
    enum Tab { liuyaoTab = 0, baziTab = 1, libraryTab = 2, mineTab = 3 };

    // The content widths of the tabs that do not fill the window.
    static constexpr double kCaseListWidth = 1040;
    static constexpr double kMinePageWidth = 840;

    explicit MainNavigation(ProviderContainer& container, QWidget* parent = nullptr);

    int selectedIndex() const { return m_selected; }
    // Records the `tab` event, then shows the tab (also when it is shown already).
    void selectTab(int index);

    AdaptiveNavigationScaffold* scaffold() const { return m_scaffold; }
    // The body of a tab: the page itself, or the width limiter around it.
    // Builds the tab if it is not built yet; null for an index out of range.
    QWidget* screen(int index);
    int tabCount() const { return int(m_screens.size()); }
    // Whether the tab's body exists yet.
    bool isBuilt(int index) const { return m_screens.value(index) != nullptr; }

Q_SIGNALS:
    void tabChanged(int index);

private:
    QWidget* buildScreen(int index);

    ProviderContainer& m_container;
    AdaptiveNavigationScaffold* m_scaffold;
    QStackedWidget* m_stack;
    QList<QWidget*> m_screens;
    int m_selected = 0;
};

}  // namespace qiwu::ui
