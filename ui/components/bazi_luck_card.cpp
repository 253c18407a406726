#include "components/bazi_luck_card.h"

#include <QGridLayout>
#include <algorithm>
#include <cstdlib>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "components/chart_meaning.h"
#include "components/focus_chain.h"
#include "components/theme.h"
#include "service/bazi_glossary.h"
#include "utils/shier_gong_calculator.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace bazi_meaning {

MeaningText* meaning(const QString& text, const std::optional<QString>& lookup,
                     const std::optional<QList<GlossaryTerm>>& terms, const std::optional<QFont>& font,
                     const std::optional<QColor>& color) {
    MeaningTextOptions options;
    options.lookupText = lookup;
    options.terms = terms;
    options.categories = {u"纳音"_s, u"长生"_s, u"八字名"_s, u"十神"_s, u"天干"_s, u"地支"_s, u"五行"_s};
    options.font = font;
    options.color = color;
    return new MeaningText(text, std::move(options));
}

MeaningText* luckMeaning(const QString& text, const QString& dayStem, const QString& ganZhi, const QFont& font,
                         const QColor& color) {
    return meaning(text, std::nullopt, bazi_glossary::baziLuckGlossaryTerms(dayStem, ganZhi), font, color);
}

}  // namespace bazi_meaning

namespace {

QFont styled(bool bold) {
    QFont font = Theme::current().font(TextRole::bodyMedium);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// The current style (#C0392B, bold) or the normal one (body text colour).
QFont luckFont(bool current) { return styled(current); }
QColor luckColor(bool current) {
    return current ? QColor::fromRgba(BaziLuckCard::kCurrentColor) : Theme::current().colors().onSurface;
}

// The tabs scroll only sideways: a sideways turn of the wheel, or a turn
// with Shift held, moves them while they can move that way. A plain turn up
// or down, and a turn they cannot use (all tabs in sight, or already at that
// end), goes on to the page around, so the chart scrolls on with the pointer
// over the tabs.
class TabStrip : public QScrollArea {
protected:
    void wheelEvent(QWheelEvent* event) override {
        QScrollBar* bar = horizontalScrollBar();
        const QPoint delta = event->angleDelta();
        const bool sideways = std::abs(delta.x()) > std::abs(delta.y());
        const bool shifted = event->modifiers() & Qt::ShiftModifier;
        const int step = (sideways ? delta.x() : shifted ? delta.y() : 0) / 2;
        const int target = std::clamp(bar->value() - step, bar->minimum(), bar->maximum());
        if (step == 0 || target == bar->value()) {
            event->ignore();
            return;
        }
        bar->setValue(target);
        event->accept();
    }
};

class TabButton : public QPushButton {
public:
    TabButton(const QString& text, bool current) : QPushButton(text), m_current(current) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        setFont(luckFont(current));
        setMinimumHeight(40);
        restyle();
    }
    void restyle() {
        const ColorScheme& c = Theme::current().colors();
        const QColor text = m_current ? QColor::fromRgba(BaziLuckCard::kCurrentColor)
                                      : (isChecked() ? c.primary : c.onSurfaceVariant);
        // The theme's button style sets a weight of its own: the tab's goes here.
        // A sheet of the widget's own outranks the theme's focus ring, so the
        // tab carries its own: 2 px in the primary colour all round, the
        // padding 2 px less so the label keeps its place.
        setStyleSheet(u"QPushButton { border: none; border-radius: 0; border-bottom: %1; background: transparent; padding: 0 14px; "
                      u"color: %2; font-weight: %3; }"
                      u"QPushButton:focus { border: 2px solid %4; border-bottom: %5; border-radius: 4px; padding: 0 12px; }"_s
                          .arg(isChecked() ? u"3px solid "_s + c.primary.name() : u"3px solid transparent"_s,
                               text.name(), m_current ? u"700"_s : u"400"_s, c.primary.name(),
                               isChecked() ? u"3px solid "_s + c.primary.name() : u"2px solid "_s + c.primary.name()));
    }

private:
    bool m_current;
};

}  // namespace

BaziLuckCard::BaziLuckCard(const BaziPanelChart& chart, QWidget* parent) : QWidget(parent), m_dayStem(chart.dayStem) {
    setObjectName(u"baziLuckCard"_s);
    for (const BaziLuckPeriod& p : chart.periods) {
        if (!p.ganZhi.isEmpty()) m_overview.append(p);
        // The years before luck starts drop out when luck starts in the birth year.
        if (!p.years.isEmpty()) m_periods.append(p);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::kSpaceSm);

    // Made inside their final parents, so no finished tree is moved (and
    // restyled) again.
    m_strip = new TabStrip;
    m_strip->setParent(this);
    m_strip->setObjectName(u"baziLuckTabs"_s);
    // Tab goes to the tabs themselves; the strip shows no focus of its own
    // and follows the focused tab into sight.
    m_strip->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_strip);
    auto* strip = new QWidget(m_strip->viewport());
    auto* tabRow = new QHBoxLayout(strip);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    auto addTab = [&](const QString& text, bool current) {
        auto* button = new TabButton(text, current);
        button->setParent(strip);
        button->setObjectName(u"baziLuckTab-"_s + QString::number(m_tabs.size()));
        const int index = int(m_tabs.size());
        connect(button, &QPushButton::clicked, this, [this, index] { setCurrentTab(index); });
        m_tabs.append(button);
        tabRow->addWidget(button);
    };
    addTab(u"大运"_s, false);
    for (const BaziLuckPeriod& p : m_periods) addTab(QString::number(p.shownAge) + u"岁"_s, p.current);
    tabRow->addStretch(1);
    // The tabs scroll sideways (the wheel turns them too) and start at the left.
    m_strip->setWidget(strip);
    m_strip->setWidgetResizable(true);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->viewport()->setAutoFillBackground(false);
    strip->setAutoFillBackground(false);  // setWidget turned it on
    m_strip->setFixedHeight(strip->sizeHint().height());

    auto* pages = new QWidget(this);
    column->addWidget(pages);
    m_pageLayout = new QVBoxLayout(pages);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < m_tabs.size(); ++i) m_pages.append(nullptr);
    setCurrentTab(0);
}

void BaziLuckCard::setCurrentTab(int index) {
    if (index < 0 || index >= m_tabs.size() || index == m_current) return;
    if (!m_pages[index]) {
        auto* view = new QWidget(m_pageLayout->parentWidget());
        view->setObjectName(u"baziLuckPage-"_s + QString::number(index));
        m_pageLayout->addWidget(view);
        if (index == 0) buildOverview(view);
        else buildYears(m_periods[index - 1], view);
        m_pages[index] = view;
        // Tab goes from the tabs into the years shown under them.
        focus_chain::placeAfter(m_tabs.last(), view);
    }
    // Only the shown view takes room: the card is as tall as its content.
    for (int i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i]) m_pages[i]->setVisible(i == index);
        m_tabs[i]->setChecked(i == index);
        static_cast<TabButton*>(m_tabs[i])->restyle();
    }
    m_current = index;
    m_strip->ensureWidgetVisible(m_tabs[index], 0, 0);
}

void BaziLuckCard::buildOverview(QWidget* view) const {
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(metrics::kSpaceXs);
    grid->setVerticalSpacing(metrics::kSpaceXs);
    const QList<int> widths{5, 4, 4, 2};
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, widths[c]);
    const QFont font = styled(false);
    for (int r = 0; r < m_overview.size(); ++r) {
        const BaziLuckPeriod& p = m_overview[r];
        const QColor color =
            p.containsThisYear ? QColor::fromRgba(kMarkedRowColor) : Theme::current().colors().onSurface;
        QList<QWidget*> cells{
            bazi_meaning::meaning(QString::number(p.startYear) + u"年"_s + QString::number(p.shownAge) + u"岁"_s,
                                  u"大运"_s, std::nullopt, font, color),
            bazi_meaning::luckMeaning(BaziPanelChart::luckText(m_dayStem, p.ganZhi), m_dayStem, p.ganZhi, font, color),
            bazi_meaning::meaning(BaziPanelChart::naYinOf(p.ganZhi), std::nullopt,
                                  QList<GlossaryTerm>{bazi_glossary::baziNayinGlossaryTerm(p.ganZhi)}, font, color),
            bazi_meaning::meaning(shier_gong_calculator::calculateTwelvePalaces(m_dayStem, p.ganZhi.mid(1, 1)),
                                  std::nullopt, std::nullopt, font, color),
        };
        for (int c = 0; c < 4; ++c) {
            cells[c]->setObjectName(u"baziDaYun-%1-%2"_s.arg(r).arg(c));
            grid->addWidget(cells[c], r, c);
        }
    }
}

void BaziLuckCard::buildYears(const BaziLuckPeriod& period, QWidget* view) const {
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(metrics::kSpaceXs);
    grid->setVerticalSpacing(metrics::kSpaceXs);
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    for (int r = 0; r < period.years.size(); ++r) {
        const BaziLuckYear& y = period.years[r];
        QWidget* periodCell;
        if (period.ganZhi.isEmpty()) {
            // Before luck starts there is no period to explain.
            periodCell = bazi_meaning::meaning(u"-----"_s, std::nullopt, QList<GlossaryTerm>{}, styled(false),
                                               QColor::fromRgba(kNoPeriodColor));
        } else {
            periodCell = bazi_meaning::luckMeaning(BaziPanelChart::luckText(m_dayStem, period.ganZhi), m_dayStem,
                                                   period.ganZhi, luckFont(y.periodCurrent), luckColor(y.periodCurrent));
        }
        QList<QWidget*> cells{
            bazi_meaning::meaning(QString::number(y.year) + u"年"_s, u"流年"_s, std::nullopt, luckFont(false),
                                  luckColor(false)),
            periodCell,
            bazi_meaning::luckMeaning(BaziPanelChart::luckText(m_dayStem, y.flowingGanZhi), m_dayStem,
                                      y.flowingGanZhi, luckFont(y.flowingCurrent), luckColor(y.flowingCurrent)),
            bazi_meaning::luckMeaning(BaziPanelChart::luckText(m_dayStem, y.minorGanZhi), m_dayStem, y.minorGanZhi,
                                      luckFont(y.minorCurrent), luckColor(y.minorCurrent)),
        };
        for (int c = 0; c < 4; ++c) {
            cells[c]->setObjectName(u"baziYear-%1-%2"_s.arg(r).arg(c));
            grid->addWidget(cells[c], r, c);
        }
    }
}

}  // namespace qiwu::ui
