/*
 * Builds the tab pages on demand and swaps each into a stack that starts out full of placeholders.
 * Every page is made through screen(), which the constructor calls for the first tab and selectTab
 * calls before it shows one. One index runs through the destinations, m_screens, m_stack and the
 * Tab values, so their orders must stay the same.
 */
#include "main_navi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>

#include "components/adaptive_navigation_scaffold.h"
#include "components/assets.h"
#include "components/divination_tab_icon.h"
#include "components/file_dialog_service.h"
#include "components/material_icon.h"
#include "components/page_content_width.h"
#include "components/theme.h"
#include "pages/bazi_list_page.h"
#include "pages/book_library_page.h"
#include "pages/liuyao_list_page.h"
#include "pages/mine_page.h"
#include "service/diagnostics/diagnostic_log.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// The symbol is fixed here, while the colour arrives with each paint, so one painter serves every
// colour it is asked for.
IconPaint divinationIcon(DivinationTabSymbol symbol) {
    return [symbol](QPainter& p, const QRectF& box, const QColor& color) {
        DivinationIconPainter(symbol, color).paint(p, box);
    };
}

IconPaint glyph(MaterialIcon icon) {
    return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintMaterialIcon(p, box, icon, color); };
}

QLabel* appIcon(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(u"appIcon"_s);
    label->setFixedSize(32, 32);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    // The pixmap is requested in device pixels and then marked with the ratio, so it stays sharp:
    // at 1.5 it is 48 pixels wide but fills the 32 of the label. A null pixmap leaves the label
    // empty at the same size.
    QPixmap pixmap = appIconPixmap((QSize(32, 32) * dpr).width());
    if (!pixmap.isNull()) {
        pixmap.setDevicePixelRatio(dpr);
        label->setPixmap(pixmap);
    }
    return label;
}

// Returned without a parent, so the caller has to take it over.
QWidget* railHeader() {
    auto* header = new QWidget;
    header->setObjectName(u"railHeader"_s);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(appIcon(header));
    return header;
}

QWidget* sidebarHeader() {
    auto* header = new QWidget;
    header->setObjectName(u"sidebarHeader"_s);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(appIcon(header));
    auto* name = new QLabel(u"栖梧"_s, header);
    name->setObjectName(u"sidebarAppName"_s);
    name->setFont(Theme::current().font(TextRole::titleMedium));
    // The stretch gives the name all the width left over, which keeps the icon at the left edge.
    layout->addWidget(name, 1);
    return header;
}

}  // namespace

MainNavigation::MainNavigation(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(u"mainNavigation"_s);

    const QList<NavigationDestination> destinations{
        {divinationIcon(DivinationTabSymbol::coin), {}, u"苍岩六爻"_s},
        {divinationIcon(DivinationTabSymbol::mountains), {}, u"松涧八字"_s},
        {glyph(MaterialIcon::importContacts), glyph(MaterialIcon::menuBook), u"书库"_s},
        {glyph(MaterialIcon::personOutline), glyph(MaterialIcon::person), u"我的"_s},
    };

    m_stack = new QStackedWidget;
    m_stack->setObjectName(u"tabStack"_s);
    // A tab is built once and never rebuilt: a hidden tab keeps its scroll
    // position and typed search text. Until it is built an empty widget
    // holds its place in the stack.
    for (int i = 0; i < destinations.size(); ++i) {
        // A null entry means not built yet; screen() and isBuilt() both test for it.
        m_screens.append(nullptr);
        m_stack->addWidget(new QWidget);
    }
    // This can run before the scaffold exists because screen() touches only m_stack and m_screens;
    // selectTab could not, as it uses m_scaffold.
    screen(m_selected);

    m_scaffold = new AdaptiveNavigationScaffold(destinations, m_stack, railHeader, sidebarHeader, this);
    connect(m_scaffold, &AdaptiveNavigationScaffold::destinationSelected, this, &MainNavigation::selectTab);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scaffold);
}

// Makes a new page on every call and remembers none; screen() does the caching and the range
// check, so the default case is reached only for mineTab.
QWidget* MainNavigation::buildScreen(int index) {
    // Each tab's own page replaces its placeholder here when it is built.
    switch (index) {
    case liuyaoTab: {
        auto* page = new LiuyaoListPage(m_container);
        page->setObjectName(u"liuyaoTabPage"_s);
        return new PageContentWidth(page, kCaseListWidth);
    }
    case baziTab: {
        auto* page = new BaziListPage(m_container);
        page->setObjectName(u"baziTabPage"_s);
        return new PageContentWidth(page, kCaseListWidth);
    }
    case libraryTab: {
        // The library fills the tab; below 600 it reaches down to the bar
        // without a bottom inset of its own.
        return new BookLibraryPage;
    }
    default:
        return new PageContentWidth(new MinePage(m_container, FileDialogService::platform()), kMinePageWidth);
    }
}

QWidget* MainNavigation::screen(int index) {
    if (index < 0 || index >= m_screens.size()) return nullptr;
    if (!m_screens.at(index)) {
        QWidget* placeholder = m_stack->widget(index);
        QWidget* built = buildScreen(index);
        m_screens[index] = built;
        const bool current = m_stack->currentWidget() == placeholder;
        // Inserting at the placeholder's own index pushes it one place on, and removing it brings
        // the later tabs back. For index 2 the stack grows from four widgets to five, with the
        // placeholder at 3, then returns to four with every index as before.
        m_stack->insertWidget(index, built);
        // Taking the current widget out would make its neighbour current.
        if (current) m_stack->setCurrentWidget(built);
        m_stack->removeWidget(placeholder);
        // removeWidget only takes the widget out of the stack without deleting it, so it is freed
        // here.
        delete placeholder;
    }
    return m_screens.at(index);
}

// An index out of range is dropped before anything is logged or changed.
void MainNavigation::selectTab(int index) {
    if (index < 0 || index >= m_screens.size()) return;
    // Built before the stack switches, so the tab never appears as an empty placeholder.
    screen(index);
    DiagnosticLog::instance()->event(DiagnosticEvent::tab, qint64(index));
    m_selected = index;
    // Needed for calls that did not start in the scaffold, so that its selection follows the
    // stack.
    m_scaffold->setSelectedIndex(index);
    m_stack->setCurrentIndex(index);
    // Sent last, so receivers already find selectedIndex() and the stack on the new tab; it is
    // sent again when the shown tab is selected once more.
    Q_EMIT tabChanged(index);
}

}  // namespace qiwu::ui
