/*
 * Presents one list of destinations as a bar, a rail or a sidebar beside a body widget. Changes of
 * width, of visibility and of the collapse flag all end in relayout(), which picks the form, has
 * its panel built if need be, hides the other panels and gives the body the room left. A click
 * only emits destinationSelected; the highlight moves when the owner calls setSelectedIndex().
 * Buttons of every panel built so far share one list, so that call keeps hidden panels in step
 * too.
 */
#include "components/adaptive_navigation_scaffold.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/icon_button.h"
#include "components/material_icon.h"
#include "components/state_layer.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// Settles a button's height, its indicator and whether it paints its label: the rail paints none
// and gives it as a tooltip instead.
enum class ItemStyle { bar, rail, sidebar };

// One destination in one of the three forms, painted the Material 3 way:
// the selected one sits on a secondary-container indicator.
class DestinationButton : public StateLayer<QAbstractButton> {
public:
    DestinationButton(const NavigationDestination& destination, ItemStyle style, QWidget* parent)
        : StateLayer(parent), m_destination(destination), m_style(style) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setText(destination.label);
        setAccessibleName(destination.label);
        if (style == ItemStyle::rail) setToolTip(destination.label);
        switch (style) {
        case ItemStyle::bar: setMinimumHeight(AdaptiveNavigationScaffold::kBarHeight); break;
        case ItemStyle::rail: setFixedHeight(56); break;
        case ItemStyle::sidebar: setFixedHeight(56); break;
        }
    }

    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }

    // The sidebar's 216 is its 240 less the margins of 12 on each side that buildSidebar() puts
    // round the items.
    QSize sizeHint() const override {
        switch (m_style) {
        case ItemStyle::bar: return {80, AdaptiveNavigationScaffold::kBarHeight};
        case ItemStyle::rail: return {56, 56};
        case ItemStyle::sidebar: return {AdaptiveNavigationScaffold::kSidebarWidth - 24, 56};
        }
        return {};
    }

protected:
    // Round the indicator, where the selected destination shows.
    QPainterPath focusRingPath() const override { return focusRingInside(indicator(), indicatorRadius()); }

    void paintEvent(QPaintEvent*) override {
        const Theme& theme = Theme::current();
        const ColorScheme& c = theme.colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor iconColor = m_selected ? c.onSecondaryContainer : c.onSurfaceVariant;
        const double layer = stateLayerOpacity(isDown());
        const IconPaint& paintIcon =
            m_selected && m_destination.selectedIcon ? m_destination.selectedIcon : m_destination.icon;

        const QRectF indicator = this->indicator();
        QRectF iconBox;
        const double radius = indicatorRadius();
        p.setPen(Qt::NoPen);
        if (m_selected) {
            p.setBrush(c.secondaryContainer);
            p.drawRoundedRect(indicator, radius, radius);
        }
        if (layer > 0) {
            p.setBrush(withOpacity(m_selected ? c.onSecondaryContainer : c.onSurface, layer));
            p.drawRoundedRect(indicator, radius, radius);
        }

        if (m_style == ItemStyle::sidebar) {
            iconBox = QRectF(16, height() / 2.0 - 12, 24, 24);
        } else {
            // In the bar the indicator spans 12 to 44 from the top, so its centre is 28 and the
            // icon spans 16 to 40; the label below starts at 48.
            iconBox = QRectF(indicator.center().x() - 12, indicator.center().y() - 12, 24, 24);
        }
        if (paintIcon) paintIcon(p, iconBox, iconColor);

        if (m_style == ItemStyle::bar) {
            QFont f = theme.font(TextRole::labelMedium);
            if (m_selected) f.setWeight(QFont::Bold);
            p.setFont(f);
            p.setPen(m_selected ? c.onSurface : c.onSurfaceVariant);
            p.drawText(QRectF(0, 48, width(), 20), Qt::AlignHCenter | Qt::AlignTop, m_destination.label);
        } else if (m_style == ItemStyle::sidebar) {
            p.setFont(theme.font(TextRole::labelLarge));
            p.setPen(m_selected ? c.onSecondaryContainer : c.onSurfaceVariant);
            // The text starts at 52, which is the icon's 16 + 24 and a gap of 12; 68 adds 16 kept
            // free on the right. A button 216 wide leaves 148 for the label.
            p.drawText(QRectF(52, 0, width() - 68, height()), Qt::AlignVCenter | Qt::AlignLeft, m_destination.label);
        }
    }

private:
    QRectF indicator() const {
        switch (m_style) {
        case ItemStyle::bar: return QRectF(width() / 2.0 - 32, 12, 64, 32);
        case ItemStyle::rail: return QRectF(width() / 2.0 - 28, height() / 2.0 - 16, 56, 32);
        case ItemStyle::sidebar: return QRectF(rect());
        }
        return {};
    }
    // 16 is half the 32 height of the bar's and rail's indicators, which makes their ends full
    // half circles.
    double indicatorRadius() const { return m_style == ItemStyle::sidebar ? metrics::kRadiusMedium : 16; }

    NavigationDestination m_destination;
    ItemStyle m_style;
    bool m_selected = false;
};

// Holds a pointer to a ColorScheme member instead of a colour, so each paint looks the colour up
// in the theme current at that moment.
class Panel : public QWidget {
public:
    Panel(QColor ColorScheme::*role, QWidget* parent) : QWidget(parent), m_role(role) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::current().colors().*m_role);
    }

private:
    QColor ColorScheme::*m_role;
};

}  // namespace

// The body must not be null, as it is used at once, and becomes a child of the scaffold. The
// header factories are stored here and called when their panel is built.
AdaptiveNavigationScaffold::AdaptiveNavigationScaffold(QList<NavigationDestination> destinations, QWidget* body,
                                                       HeaderFactory railHeader, HeaderFactory sidebarHeader,
                                                       QWidget* parent)
    : QWidget(parent),
      m_destinations(std::move(destinations)),
      m_body(body),
      m_railHeader(std::move(railHeader)),
      m_sidebarHeader(std::move(sidebarHeader)) {
    setObjectName(u"adaptiveNavigationScaffold"_s);
    m_body->setParent(this);
    // Only the form the width asks for is built, when the scaffold is shown: a
    // window opens in one form, and the other two (a scroll area, a dozen
    // buttons and a header among them) would only hold up its first frame.
    relayout();
}

// The button must be a DestinationButton, since the cast is unchecked. Taking the selection from
// m_selected makes a panel built late show the current choice. Each panel names its buttons alike,
// so a search for navDestination0 has to start from one panel to be unambiguous.
void AdaptiveNavigationScaffold::addDestinationButton(QAbstractButton* button, int index) {
    auto* destination = static_cast<DestinationButton*>(button);
    destination->setSelected(index == m_selected);
    m_destinationButtons.append({button, index});
    button->setObjectName(u"navDestination%1"_s.arg(index));
    connect(button, &QAbstractButton::clicked, this, [this, index] { Q_EMIT destinationSelected(index); });
}

// A null pointer means the panel is not built yet. Panels are kept once made, so returning to a
// form costs no rebuild and calls no header factory twice. A panel made while the scaffold is
// visible stays hidden until relayout() shows it.
void AdaptiveNavigationScaffold::ensureForm(Form form) {
    if (form == Form::bar && !m_bar) buildBar();
    if (form == Form::rail && !m_rail) buildRail();
    if (form == Form::sidebar && !m_sidebar) buildSidebar();
}

void AdaptiveNavigationScaffold::buildBar() {
    m_bar = new Panel(&ColorScheme::surfaceContainer, this);
    m_bar->setObjectName(u"navigationBar"_s);
    auto* barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    barLayout->setSpacing(8);
    for (int i = 0; i < m_destinations.size(); ++i) {
        auto* b = new DestinationButton(m_destinations.at(i), ItemStyle::bar, m_bar);
        addDestinationButton(b, i);
        barLayout->addWidget(b, 1);
    }
}

// A margin of 8 around a scrollable column.
void AdaptiveNavigationScaffold::buildRail() {
    m_rail = new Panel(&ColorScheme::surface, this);
    m_rail->setObjectName(u"navigationRail"_s);
    auto* railOuter = new QVBoxLayout(m_rail);
    railOuter->setContentsMargins(8, 8, 8, 8);
    auto* railScroll = new QScrollArea(m_rail);
    // Tab goes to the destinations; the column itself shows no focus.
    railScroll->setFocusPolicy(Qt::NoFocus);
    railScroll->setWidgetResizable(true);
    railScroll->setFrameShape(QFrame::NoFrame);
    railScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    railScroll->viewport()->setAutoFillBackground(false);
    auto* railColumn = new QWidget;
    railColumn->setAutoFillBackground(false);
    auto* railLayout = new QVBoxLayout(railColumn);
    railLayout->setContentsMargins(0, 0, 0, 0);
    railLayout->setSpacing(4);
    // An empty factory and one that returns null both mean no header; the first must be caught, as
    // calling an empty std::function throws.
    if (QWidget* header = m_railHeader ? m_railHeader() : nullptr) {
        railLayout->addWidget(header, 0, Qt::AlignHCenter);
    }
    m_expandButton = new IconButton(MaterialIcon::menu, u"展开侧栏"_s, railColumn);
    m_expandButton->setObjectName(u"expandSidebarButton"_s);
    connect(m_expandButton, &IconButton::clicked, this, [this] { setCollapsed(false); });
    railLayout->addWidget(m_expandButton, 0, Qt::AlignHCenter);
    railLayout->addSpacing(8);
    for (int i = 0; i < m_destinations.size(); ++i) {
        auto* b = new DestinationButton(m_destinations.at(i), ItemStyle::rail, railColumn);
        addDestinationButton(b, i);
        railLayout->addWidget(b);
    }
    railLayout->addStretch(1);
    // Set once the column has its layout, as Qt asks; the scroll area then owns the column, which
    // was made without a parent.
    railScroll->setWidget(railColumn);
    railOuter->addWidget(railScroll);
}

// A flat drawer with the header row and labelled items.
void AdaptiveNavigationScaffold::buildSidebar() {
    m_sidebar = new Panel(&ColorScheme::surfaceContainerLow, this);
    m_sidebar->setObjectName(u"navigationSidebar"_s);
    auto* sideLayout = new QVBoxLayout(m_sidebar);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(0);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 8, 0);
    headerRow->setSpacing(0);
    if (QWidget* header = m_sidebarHeader ? m_sidebarHeader() : nullptr) {
        headerRow->addWidget(header, 1);
    } else {
        headerRow->addStretch(1);
    }
    auto* collapse = new IconButton(MaterialIcon::menuOpen, u"收起侧栏"_s, m_sidebar);
    collapse->setObjectName(u"collapseSidebarButton"_s);
    // This hides the panel the button sits in but does not delete it, so the button outlives its
    // own click.
    connect(collapse, &IconButton::clicked, this, [this] { setCollapsed(true); });
    headerRow->addWidget(collapse);
    sideLayout->addLayout(headerRow);
    sideLayout->addSpacing(8);
    auto* items = new QVBoxLayout;
    items->setContentsMargins(12, 0, 12, 0);
    items->setSpacing(0);
    for (int i = 0; i < m_destinations.size(); ++i) {
        auto* b = new DestinationButton(m_destinations.at(i), ItemStyle::sidebar, m_sidebar);
        addDestinationButton(b, i);
        items->addWidget(b);
    }
    sideLayout->addLayout(items);
    sideLayout->addSpacing(16);
    sideLayout->addStretch(1);
}

// The flag counts only from 840 up: 599 gives the bar and 600 to 839 the rail whatever it says,
// while 840 gives the sidebar, or the rail when collapsed.
AdaptiveNavigationScaffold::Form AdaptiveNavigationScaffold::formFor(int width, bool sidebarCollapsed) {
    if (width < kRailBreakpoint) return Form::bar;
    if (width < kSidebarBreakpoint || sidebarCollapsed) return Form::rail;
    return Form::sidebar;
}

// Emits nothing, so it can be called from a destinationSelected handler without a loop. An index
// that no button has, such as -1, leaves none marked.
void AdaptiveNavigationScaffold::setSelectedIndex(int index) {
    m_selected = index;
    for (const auto& [button, buttonIndex] : std::as_const(m_destinationButtons)) {
        static_cast<DestinationButton*>(button)->setSelected(buttonIndex == index);
    }
}

// The flag outlasts narrow widths: a sidebar collapsed at 1000 is still a rail after the window
// shrank to 500 and grew back.
void AdaptiveNavigationScaffold::setCollapsed(bool collapsed) {
    m_collapsed = collapsed;
    relayout();
}

void AdaptiveNavigationScaffold::relayout() {
    const int w = width();
    const int h = height();
    m_form = formFor(w, m_collapsed);
    // At 700 by 500 the rail takes 88 and the body gets 612 by 500; at 500 by 500 the bar takes
    // the lowest 80 and the body gets 500 by 420.
    const int side = m_form == Form::bar ? 0 : m_form == Form::rail ? kRailWidth : kSidebarWidth;
    const int bottom = m_form == Form::bar ? kBarHeight : 0;

    // A scaffold out of sight builds nothing yet: it learns its width when it
    // is shown.
    if (isVisible()) ensureForm(m_form);
    if (m_bar) m_bar->setVisible(m_form == Form::bar);
    if (m_rail) m_rail->setVisible(m_form == Form::rail);
    if (m_sidebar) m_sidebar->setVisible(m_form == Form::sidebar);
    // The expand button belongs to a collapsed sidebar, which exists only on
    // wide windows; a middle-width rail has nothing to expand into.
    if (m_expandButton) m_expandButton->setVisible(w >= kSidebarBreakpoint);

    if (m_form == Form::bar && m_bar) m_bar->setGeometry(0, h - bottom, w, bottom);
    if (m_form == Form::rail && m_rail) m_rail->setGeometry(0, 0, side, h);
    if (m_form == Form::sidebar && m_sidebar) m_sidebar->setGeometry(0, 0, side, h);
    // A scaffold smaller than its panel would give a negative size: at a height of 60 the bar
    // leaves 60 - 80, which becomes 0.
    m_body->setGeometry(side, 0, std::max(0, w - side), std::max(0, h - bottom));
}

void AdaptiveNavigationScaffold::resizeEvent(QResizeEvent*) { relayout(); }

// Qt marks a widget visible before it sends this event, so the form left unbuilt by the
// constructor and by resizes while hidden is built here, ahead of the first paint.
void AdaptiveNavigationScaffold::showEvent(QShowEvent*) { relayout(); }

void AdaptiveNavigationScaffold::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::current().colors().surface);
}

}  // namespace qiwu::ui
