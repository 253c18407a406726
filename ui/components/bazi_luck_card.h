// The luck card under a bazi chart: the tab "大运" with the ten luck periods,
// then one tab per period ("0岁", "7岁", …) with its years, flowing year and
// minor luck, what is current today marked. Every luck text explains itself
// on a tap. A period's years are laid out when its tab is first shown.
//
// Thread: UI thread. An immutable view of one chart: the panel builds a new
// card when the chart changes.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <optional>
#include <QWidget>

#include "service/bazi_panel_chart.h"
#include "service/chart_glossary.h"

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qiwu::ui {

class MeaningText;

// The chart texts of the bazi panel and its luck card.
namespace bazi_meaning {

// A chart text matched in the bazi categories 纳音, 长生, 八字名, 十神, 天干,
// 地支, 五行 (in this order), through `lookup` instead of the text when given,
// or explaining exactly `terms` when given.
MeaningText* meaning(const QString& text, const std::optional<QString>& lookup = std::nullopt,
                     const std::optional<QList<GlossaryTerm>>& terms = std::nullopt,
                     const std::optional<QFont>& font = std::nullopt, const std::optional<QColor>& color = std::nullopt);
// A luck text ("(食神)丙寅") explaining its stem-branch seen from the day stem.
MeaningText* luckMeaning(const QString& text, const QString& dayStem, const QString& ganZhi, const QFont& font,
                         const QColor& color);

}  // namespace bazi_meaning

class BaziLuckCard : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kCurrentColor = 0xFFC0392B;  // a current tab or year
    static constexpr QRgb kMarkedRowColor = 0xFFF44336;  // the overview's period of this year
    static constexpr QRgb kNoPeriodColor = 0xFFA9A5B2;  // "-----" before luck starts

    explicit BaziLuckCard(const BaziPanelChart& chart, QWidget* parent = nullptr);

    // "大运" first, then one per period that has years.
    int tabCount() const { return int(m_tabs.size()); }
    QPushButton* tab(int index) const { return m_tabs.value(index); }
    int currentTab() const { return m_current; }
    void setCurrentTab(int index);
    // The view under tab `index` (built when first shown), else null.
    QWidget* page(int index) const { return m_pages.value(index); }
    // The periods the tabs after "大运" stand for.
    const QList<BaziLuckPeriod>& tabPeriods() const { return m_periods; }

private:
    // Fill `view`, already in its place under the tabs.
    void buildOverview(QWidget* view) const;
    void buildYears(const BaziLuckPeriod& period, QWidget* view) const;

    QString m_dayStem;
    QList<BaziLuckPeriod> m_overview;  // the ten periods with a stem-branch
    QList<BaziLuckPeriod> m_periods;
    QList<QPushButton*> m_tabs;
    QList<QWidget*> m_pages;
    QVBoxLayout* m_pageLayout;
    QScrollArea* m_strip;
    int m_current = -1;
};

}  // namespace qiwu::ui
