// The hexagram table of a liuyao chart and the star grid above it, as the
// chart view and the chart panel draw them: a heading with month, day and
// void branches, the titles of the main and changed hexagrams, and one row
// per line (top line first) with spirit, hidden line, relative with branch
// and element, line bar, 世 or 应, moving mark and the changed line. Every
// chart text explains itself on a tap inside a liuyao meaning scope.
//
// Thread: UI thread. Immutable views: their owner builds new ones when the
// chart changes. Both are contents of a FittedLiuyaoChart.
#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <optional>

#include "components/fitted_liuyao_chart.h"
#include "service/liuyao_chart.h"

class QGridLayout;
class QLabel;

namespace qiwu::ui {

class MeaningText;
class YaoWidget;

// What a hexagram table shows.
using LiuyaoChartTableData = LiuyaoChartBoard;

// Where the table stands. The chart view's column of changed lines always
// takes the remaining width and its 世/应 cell has a fixed width; the panel's
// void heading and changed column are right-aligned, its 世/应 cell is as
// wide as its text and its moving marks stand 4 pixels further right.
enum class LiuyaoTableStyle { view, panel };

// Everything a table scales: fonts, fixed sizes, margins and line bars.
class ScaledParts {
public:
    void addFont(QLabel* label, const QFont& base);
    void addFixedSize(QWidget* widget, QSize base);
    void addFixedWidth(QWidget* widget, double base);
    void addMargins(QWidget* widget, QMargins base);
    void addBar(YaoWidget* bar);
    void apply(double lineWidth, double scale) const;

private:
    QList<std::pair<QLabel*, QFont>> m_fonts;
    QList<std::pair<QWidget*, QSizeF>> m_sizes;  // a negative height: width only
    QList<std::pair<QWidget*, QMargins>> m_margins;
    QList<YaoWidget*> m_bars;
};

class LiuyaoChartTable : public FittedChartContent {
    Q_OBJECT
public:
    LiuyaoChartTable(const LiuyaoChartTableData& data, LiuyaoTableStyle style, QWidget* parent = nullptr);

    void setMetrics(double lineWidth, double scale) override;

    // Cells by object name: "liuyao-heading-month", "liuyao-heading-void",
    // "liuyao-title-original", "liuyao-title-changed", and per line position p
    // (1 bottom … 6 top) "liuyao-spirit-p", "liuyao-hidden-p",
    // "liuyao-original-p", "liuyao-bar-p", "liuyao-role-p", "liuyao-moving-p",
    // "liuyao-changed-bar-p", "liuyao-changed-p".
    QWidget* cell(const QString& name) const;

private:
    QGridLayout* m_grid;
    ScaledParts m_parts;
};

// The thirteen stars in a table of 3 rows and 5 columns, filled row by row;
// each item explains its star, titled with the item.
class LiuyaoStarGrid : public FittedChartContent {
    Q_OBJECT
public:
    explicit LiuyaoStarGrid(const QList<XingshaItem>& stars, QWidget* parent = nullptr);

    void setMetrics(double lineWidth, double scale) override;
    // The item of row r and column c (object name "liuyao-star-r-c"), or null
    // for the empty cells past the last item.
    MeaningText* item(int row, int column) const;

private:
    QGridLayout* m_grid;
    ScaledParts m_parts;
};

}  // namespace qiwu::ui
