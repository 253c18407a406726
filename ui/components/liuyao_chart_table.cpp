/*
 * Builds two grids whose texts, bars and gaps can be resized together: the chart's lines with
 * their hidden and changed texts, and a block of named stars. Each constructor creates its cells
 * once and registers their unscaled sizes in m_parts. setMetrics() then computes the real sizes
 * from those bases for a given bar width and scale, and refreshes the layouts so that the content
 * can be measured at once. Cells are found again by object name, which makes the names part of the
 * interface.
 */
#include "components/liuyao_chart_table.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <cmath>

#include "components/chart_meaning.h"
#include "components/icon_glyph.h"
#include "components/theme.h"
#include "components/yao_widget.h"
#include "service/liuyao_glossary.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

const QColor kHeadingRed(0xF4, 0x43, 0x36);
const QColor kHiddenGrey(0x75, 0x75, 0x75);  // grey, shade 600

constexpr int kLineSpace = 5;        // between text, bar and marks of a line
constexpr int kMarkIconSize = 14;
constexpr int kMarkRoom = 16;        // a line without 世/应 or moving mark
constexpr int kRoleWidth = 18;       // the chart view's 世/应 cell, before text scaling
constexpr int kHiddenMinWidth = 70;
constexpr int kPanelMarkShift = 4;

// The glossary categories for a text that comes without its own term list. The list is built on
// first use and shared by all cells.
const QStringList& chartCategories() {
    static const QStringList categories{chart_glossary::kLiuqin, chart_glossary::kDizhi, chart_glossary::kLiushen,
                                        chart_glossary::kYaowei,  chart_glossary::kGuaci, chart_glossary::kWuxing};
    return categories;
}

// Makes every layout below `root` measure its items afresh now: a font or
// size set on a widget reaches the layouts above it only through posted
// events, too late for the measuring that fitting does right away.
void refreshLayouts(QWidget* root) {
    // Goes depth first, so each inner layout is invalidated before the one that measures it. Child
    // windows are skipped, as they take no part in this layout.
    for (QObject* child : root->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) refreshLayouts(w);
    }
    if (QLayout* layout = root->layout()) layout->invalidate();
    root->updateGeometry();
}

// A gap made as a widget rather than as layout spacing, so that it scales with the texts and bars.
// It has no parent here and gets one when the layout it is added to belongs to a widget.
QWidget* space(ScaledParts& parts, int width, int height = 1) {
    auto* w = new QWidget;
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    parts.addFixedSize(w, QSize(width, height));
    return w;
}

QHBoxLayout* rowLayout(QWidget* owner) {
    auto* row = new QHBoxLayout(owner);
    // Default margins and spacing would add pixels that do not scale with the rest.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

// The upper then lower trigram name of lines listed bottom first, with the
// yang lines given by `yang`.
QString trigramPair(const QList<LiuyaoChartLine>& bottomFirst, bool (*yang)(YaoType)) {
    QString code;
    // Walks the list from its end, so the top line gives the first character. Five yang lines with
    // a yin line on top, listed bottom first, become "011111"; the first three characters are the
    // upper trigram and the last three the lower.
    for (auto it = bottomFirst.crbegin(); it != bottomFirst.crend(); ++it) code.append(yang(it->type) ? u'1' : u'0');
    return liuyao_glossary::liuyaoOuterInner(code);
}

// The palace trigram at the start of a title such as 乾宫:天风姤 or 乾：…;
// empty when the title does not start so.
QString palaceTrigram(const QString& title) {
    static const QString trigrams = u"乾坤震巽坎离艮兑"_s;
    if (title.isEmpty() || !trigrams.contains(title.front())) return {};
    // For 乾宫:天风姤 the 宫 moves `next` from 1 to 2, where the colon is found, and the result is 乾.
    // For 乾为天 the character at 1 is neither 宫 nor a colon, so the result is empty. Both the ASCII
    // and the full-width colon count.
    qsizetype next = 1;
    if (title.size() > next && title[next] == u'宫') ++next;
    if (title.size() > next && (title[next] == u':' || title[next] == u'：')) return title.left(1);
    return {};
}

}  // namespace

// ---- ScaledParts -----------------------------------------------------------

void ScaledParts::addFont(QLabel* label, const QFont& base) { m_fonts.append({label, base}); }
void ScaledParts::addFixedSize(QWidget* widget, QSize base) { m_sizes.append({widget, QSizeF(base)}); }
// A height of -1 marks an entry that fixes the width only; apply() tests for a negative height and
// leaves that dimension to the layout.
void ScaledParts::addFixedWidth(QWidget* widget, double base) { m_sizes.append({widget, QSizeF(base, -1)}); }
void ScaledParts::addMargins(QWidget* widget, QMargins base) { m_margins.append({widget, base}); }
void ScaledParts::addBar(YaoWidget* bar) { m_bars.append(bar); }

// Computes every size from its stored base and never from the current size, so repeated fitting
// does not pile up rounding errors. A base of 14 at scale 0.8 gives 11.2, rounded to 11, and going
// back to scale 1 gives 14 again. The lists hold plain pointers, so the registered widgets must
// still exist at each call.
void ScaledParts::apply(double lineWidth, double scale) const {
    auto px = [scale](double v) { return int(std::lround(v * scale)); };
    for (const auto& [label, base] : m_fonts) {
        QFont f = base;
        // Base fonts must be sized in pixels: pixelSize() is -1 for a font sized in points, which
        // would end as 1 here. The lower limit also keeps very small scales from passing 0, which
        // Qt rejects.
        f.setPixelSize(std::max(1, px(base.pixelSize())));
        label->setFont(f);
    }
    for (const auto& [widget, base] : m_sizes) {
        if (base.height() < 0) widget->setFixedWidth(px(base.width()));
        else widget->setFixedSize(px(base.width()), px(base.height()));
    }
    for (const auto& [widget, base] : m_margins)
        widget->setContentsMargins(px(base.left()), px(base.top()), px(base.right()), px(base.bottom()));
    // The bar width is passed on unrounded, unlike the sizes above.
    for (YaoWidget* bar : m_bars) bar->setBarWidth(lineWidth * scale);
}

// ---- LiuyaoChartTable ------------------------------------------------------

LiuyaoChartTable::LiuyaoChartTable(const LiuyaoChartTableData& data, LiuyaoTableStyle style, QWidget* parent)
    : FittedChartContent(parent) {
    setObjectName(u"liuyaoChartTable"_s);
    const bool panel = style == LiuyaoTableStyle::panel;
    const Theme& theme = Theme::current();
    const QFont normal = theme.font(TextRole::bodyMedium);
    QFont bold = theme.font(TextRole::titleSmall);
    bold.setWeight(QFont::Bold);
    // Whether there is a changed column is decided by the title alone; a line's own `changed` text
    // is looked at only when the title is there.
    const bool hasChanged = data.changedTitle.has_value();

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(0);
    m_grid->setVerticalSpacing(0);

    // Makes a text cell and registers its font for scaling. `terms` has three cases: nullopt looks
    // the text up by the chart categories, a filled list gives exact terms, and an empty list
    // gives neither terms nor categories.
    auto text = [&](const QString& name, const QString& value, const QFont& font,
                    std::optional<QList<GlossaryTerm>> terms, Qt::Alignment align = Qt::AlignLeft,
                    std::optional<QColor> color = std::nullopt) {
        MeaningTextOptions options;
        options.terms = std::move(terms);
        if (!options.terms) options.categories = chartCategories();
        options.font = font;
        options.color = color;
        options.alignment = align | Qt::AlignVCenter;
        auto* label = new MeaningText(value, options);
        label->setObjectName(name);
        // The object name belongs to the outer MeaningText, but the font has to go to the label
        // inside it.
        m_parts.addFont(label->label(), font);
        return label;
    };
    auto place = [&](QWidget* w, int row, int column, Qt::Alignment align = Qt::AlignLeft) {
        m_grid->addWidget(w, row, column, align | Qt::AlignVCenter);
    };

    // Heading.
    const Qt::Alignment voidAlign = panel ? Qt::AlignRight : Qt::AlignLeft;
    auto* month = text(u"liuyao-heading-month"_s, u'[' + data.month + u"月  "_s + data.day + u"日]"_s, bold,
                       std::nullopt, Qt::AlignLeft, kHeadingRed);
    m_parts.addMargins(month, QMargins(0, 0, 0, 8));
    // The heading shares columns 2 and 3 with the original and changed hexagrams, so it lines up
    // with the titles and lines below it.
    place(month, 0, 2);
    auto* voidCell = text(u"liuyao-heading-void"_s, u"[旬空："_s + data.voidBranches + u']', bold, std::nullopt,
                          voidAlign, kHeadingRed);
    m_parts.addMargins(voidCell, QMargins(0, 0, 0, 8));
    place(voidCell, 0, 3, voidAlign);

    // Titles.
    auto plain = [&](const QString& name, const QString& value, Qt::Alignment align) {
        // Without a parent until place() adds it to the grid, which makes it a child of the table.
        auto* label = new QLabel(value);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(name);
        label->setAlignment(align | Qt::AlignVCenter);
        m_parts.addFont(label, normal);
        return label;
    };
    place(plain(u"liuyao-title-spirits"_s, u"六神"_s, Qt::AlignLeft), 1, 0);
    place(plain(u"liuyao-title-hidden"_s, u"藏伏"_s, Qt::AlignHCenter), 1, 1, Qt::AlignHCenter);
    auto* original = text(u"liuyao-title-original"_s, data.originalTitle, bold, std::nullopt);
    m_parts.addMargins(original, QMargins(0, 4, 0, 4));
    place(original, 1, 2);
    const Qt::Alignment changedAlign = panel ? Qt::AlignRight : Qt::AlignLeft;
    // Placed even without a changed hexagram, with an empty text, so the cell can still be found
    // by name.
    place(text(u"liuyao-title-changed"_s, data.changedTitle.value_or(QString()), bold, std::nullopt, changedAlign), 1, 3,
          changedAlign);

    // Lines, top line first.
    const QString mainPair = trigramPair(data.linesBottomToTop, &isYang);
    // The changed hexagram is not in the data as a pair; it is derived by turning each line into
    // its changed type first. The lambda captures nothing, as it must convert to a plain function
    // pointer.
    const QString changedPair = trigramPair(data.linesBottomToTop, [](YaoType t) { return isYang(changedYaoType(t)); });
    const QString palace = palaceTrigram(data.originalTitle);
    // Hidden lines are looked up in the palace's own hexagram, which has the same trigram above
    // and below, so 乾 becomes 乾乾. A title without a palace leaves both parts empty.
    const QString palacePair = palace + palace;
    for (int index = 0; index < data.linesBottomToTop.size(); ++index) {
        // The data runs bottom to top and the grid top to bottom. With six lines, index 0 takes
        // element 5 and goes to row 2, below the heading and title rows.
        const LiuyaoChartLine& line = data.linesBottomToTop[data.linesBottomToTop.size() - 1 - index];
        const int row = 2 + index;
        // A line without a position gets it from its place in the list: of six lines, index 0 is 6
        // and index 5 is 1. The number also ends the object names, so positions must be unique for
        // cell() to find the right line.
        const int p = line.position > 0 ? line.position : int(data.linesBottomToTop.size()) - index;
        const QString at = QString::number(p);

        auto* spirit = text(u"liuyao-spirit-"_s + at, line.spirit, normal, std::nullopt);
        // These margins of 4 above and below set the space between the lines, as the grid itself
        // has no vertical spacing.
        m_parts.addMargins(spirit, QMargins(0, 4, 0, 4));
        place(spirit, row, 0);

        const QString hiddenText = line.hidden.value_or(QString());
        // The cell is made even when nothing is hidden. The column therefore exists in each row,
        // and setMetrics() keeps it at a minimum width.
        place(text(u"liuyao-hidden-"_s + at, hiddenText, normal,
                   liuyao_glossary::liuyaoLineGlossaryTerms(hiddenText, palacePair, p, false, true), Qt::AlignHCenter,
                   kHiddenGrey),
              row, 1, Qt::AlignHCenter);

        auto* main = new QWidget;
        main->setObjectName(u"liuyao-main-"_s + at);
        QHBoxLayout* mainRow = rowLayout(main);
        mainRow->addWidget(text(u"liuyao-original-"_s + at, line.original, normal,
                                liuyao_glossary::liuyaoLineGlossaryTerms(line.original, mainPair, p)));
        mainRow->addWidget(space(m_parts, kLineSpace));
        // The width of 30 only lasts until setMetrics(), which sets it on all registered bars.
        auto* bar = new YaoWidget(line.type, 30, true);
        bar->setObjectName(u"liuyao-bar-"_s + at);
        m_parts.addBar(bar);
        mainRow->addWidget(bar);
        mainRow->addWidget(space(m_parts, kLineSpace));
        // If both flags were set, 世 would be shown.
        const QString role = line.shi ? u"世"_s : line.ying ? u"应"_s : QString();
        // The chart view builds this cell even with an empty text, because its fixed width does
        // the aligning. The panel builds it only for a real role, at its natural width, and
        // otherwise leaves a gap of 16.
        if (!panel || !role.isEmpty()) {
            auto* roleCell = text(u"liuyao-role-"_s + at, role, normal,
                                  role.isEmpty() ? QList<GlossaryTerm>{} : liuyao_glossary::liuyaoRoleGlossaryTerms(role, p));
            // A fixed cell keeps the moving marks of all rows in one column.
            if (!panel) m_parts.addFixedWidth(roleCell, kRoleWidth * theme.textScale());
            mainRow->addWidget(roleCell);
        } else {
            // This branch is reached only in the panel, on a line without a role.
            mainRow->addWidget(space(m_parts, kMarkRoom));
        }
        if (line.moving()) {
            auto* mark = new QWidget;
            mark->setObjectName(u"liuyao-moving-"_s + at);
            QHBoxLayout* marks = rowLayout(mark);
            if (panel) marks->addWidget(space(m_parts, kPanelMarkShift));
            // A moving line gets a circle if it is laoyang and a cross otherwise, followed by an
            // arrow towards the changed column.
            auto* icon = new IconGlyph(line.type == YaoType::laoyang ? MaterialIcon::radioButtonUnchecked
                                                                    : MaterialIcon::close);
            icon->setObjectName(u"liuyao-moving-icon-"_s + at);
            m_parts.addFixedSize(icon, QSize(kMarkIconSize, kMarkIconSize));
            marks->addWidget(icon);
            auto* arrow = new IconGlyph(MaterialIcon::arrowRightAlt);
            m_parts.addFixedSize(arrow, QSize(kMarkIconSize, kMarkIconSize));
            marks->addWidget(arrow);
            mainRow->addWidget(mark);
        } else {
            // A line that does not move has a gap of 16 here, while the marks take 14 + 14 = 28,
            // plus 4 in the panel.
            mainRow->addWidget(space(m_parts, kMarkRoom));
        }
        place(main, row, 2);

        if (hasChanged) {
            auto* changed = new QWidget;
            changed->setObjectName(u"liuyao-changed-row-"_s + at);
            QHBoxLayout* changedRow = rowLayout(changed);
            // changedYaoType() is applied to lines that do not move as well, so the changed column
            // shows a bar in each row.
            auto* changedBar = new YaoWidget(changedYaoType(line.type), 30, true);
            changedBar->setObjectName(u"liuyao-changed-bar-"_s + at);
            m_parts.addBar(changedBar);
            changedRow->addWidget(changedBar);
            changedRow->addWidget(space(m_parts, kLineSpace));
            const QString changedText = line.changed.value_or(QString());
            changedRow->addWidget(text(u"liuyao-changed-"_s + at, changedText, normal,
                                       liuyao_glossary::liuyaoLineGlossaryTerms(changedText, changedPair, p, true)));
            place(changed, row, 3, changedAlign);
        }
    }

    // The chart view's changed column always takes what is left; the panel's
    // only when it is empty, else the table keeps to its left.
    if (!panel || !hasChanged) {
        // Column 3 takes the spare width here; in the other branch it goes to the empty column 4,
        // and the changed lines stay next to the original ones.
        m_grid->setColumnStretch(3, 1);
    } else {
        m_grid->setColumnStretch(4, 1);
    }
    // Has to follow the last registration: until m_parts is applied, gaps and icons do not have
    // their registered sizes.
    setMetrics(30, 1);
}

// Sizes are applied first and the layouts refreshed last; in the other order a measurement right
// after this call could use cached sizes. The grid's minimum column width is not held by m_parts
// and is scaled here: 70 at scale 0.8 gives 56.
void LiuyaoChartTable::setMetrics(double lineWidth, double scale) {
    m_parts.apply(lineWidth, scale);
    m_grid->setColumnMinimumWidth(1, int(std::lround(kHiddenMinWidth * scale)));
    refreshLayouts(this);
}

// Searches all descendants by object name, for example liuyao-bar-3 for the bar of the third line
// from the bottom, and returns null for a name that is not there.
QWidget* LiuyaoChartTable::cell(const QString& name) const { return findChild<QWidget*>(name); }

// ---- LiuyaoStarGrid --------------------------------------------------------

LiuyaoStarGrid::LiuyaoStarGrid(const QList<XingshaItem>& stars, QWidget* parent) : FittedChartContent(parent) {
    setObjectName(u"liuyaoStarGrid"_s);
    const QFont font = Theme::current().font(TextRole::bodyMedium);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    constexpr int kRows = 3, kColumns = 5;
    // Fills fifteen places row by row: star 7 goes to row 1, column 2. With fewer stars the
    // remaining places get blank cells, and stars from index 15 on get no cell.
    for (int i = 0; i < kRows * kColumns; ++i) {
        const int row = i / kColumns, column = i % kColumns;
        QWidget* cell;
        if (i < stars.size()) {
            const XingshaItem& star = stars[i];
            MeaningTextOptions options;
            // Each star carries its own single term, so its meaning does not depend on a search of
            // the text by category.
            options.terms = QList<GlossaryTerm>{{chart_glossary::kXingsha, star.name, star.text(), QString()}};
            options.font = font;
            auto* item = new MeaningText(star.text(), options);
            m_parts.addFont(item->label(), font);
            cell = item;
        } else {
            cell = new QWidget;  // keeps the row's height and the column's place
        }
        cell->setObjectName(u"liuyao-star-%1-%2"_s.arg(row).arg(column));
        // 8 to the right of every column but the last, 5 above every row but the first.
        m_parts.addMargins(cell, QMargins(0, row > 0 ? 5 : 0, column < kColumns - 1 ? 8 : 0, 0));
        m_grid->addWidget(cell, row, column, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Column 5 lies past the last star column and holds nothing; it takes the spare width and
    // keeps the stars together at the left.
    m_grid->setColumnStretch(kColumns, 1);
    setMetrics(30, 1);
}

void LiuyaoStarGrid::setMetrics(double lineWidth, double scale) {
    // No bars are registered here, so `lineWidth` has no effect on this grid and only `scale`
    // counts.
    m_parts.apply(lineWidth, scale);
    refreshLayouts(this);
}

MeaningText* LiuyaoStarGrid::item(int row, int column) const {
    // The name must match the pattern used in the constructor. Blank cells carry such names too
    // but are plain widgets, so the search by type gives null for them, as it does for a row or
    // column out of range.
    return findChild<MeaningText*>(u"liuyao-star-%1-%2"_s.arg(row).arg(column));
}

}  // namespace qiwu::ui
