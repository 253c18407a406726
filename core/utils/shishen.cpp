/*
 * Looks up ten gods in two fixed tables, one for stems and one for branches. The day stem selects
 * a row and the position of the other sign selects the entry, so the order of names within a row
 * is part of the data. Full names can then be shortened through a third table.
 */
#include "utils/shishen.h"

#include "utils/ganzhi_internal.h"

namespace qiwu::shishen {

using namespace Qt::Literals::StringLiterals;
using ganzhi_internal::branchIndex;
using ganzhi_internal::stemIndex;

namespace {

// Names must be parted by exactly one space: a doubled one would yield an empty entry and shift
// the later positions.
QStringList row(const QString& names) { return names.split(u' '); }

}  // namespace

// Wealth follows the classical reading: the controlled element of the same
// polarity as the day stem is 偏财, of the opposite polarity 正财 (甲 sees 戊
// as 偏财 and 己 as 正财), in both tables alike.
const QMap<QString, QStringList>& heavenlyStemsTable() {
    // For 甲, 己 has index 5 and gives 正财. Rows follow a pattern that helps check an edit: 丙 is the
    // 甲 row turned two places right, and 乙 is the 甲 row with each pair swapped.
    static const QMap<QString, QStringList> table{
        {u"甲"_s, row(u"比肩 劫财 食神 伤官 偏财 正财 七杀 正官 枭神 正印"_s)},
        {u"乙"_s, row(u"劫财 比肩 伤官 食神 正财 偏财 正官 七杀 正印 枭神"_s)},
        {u"丙"_s, row(u"枭神 正印 比肩 劫财 食神 伤官 偏财 正财 七杀 正官"_s)},
        {u"丁"_s, row(u"正印 枭神 劫财 比肩 伤官 食神 正财 偏财 正官 七杀"_s)},
        {u"戊"_s, row(u"七杀 正官 枭神 正印 比肩 劫财 食神 伤官 偏财 正财"_s)},
        {u"己"_s, row(u"正官 七杀 正印 枭神 劫财 比肩 伤官 食神 正财 偏财"_s)},
        {u"庚"_s, row(u"偏财 正财 七杀 正官 枭神 正印 比肩 劫财 食神 伤官"_s)},
        {u"辛"_s, row(u"正财 偏财 正官 七杀 正印 枭神 劫财 比肩 伤官 食神"_s)},
        {u"壬"_s, row(u"食神 伤官 偏财 正财 七杀 正官 枭神 正印 比肩 劫财"_s)},
        {u"癸"_s, row(u"伤官 食神 正财 偏财 正官 七杀 正印 枭神 劫财 比肩"_s)},
    };
    return table;
}

const QMap<QString, QStringList>& earthlyBranchesTable() {
    // 子 is 正印 for 甲, as the stem 癸 is, yet 比肩 for 壬, as 壬 itself is; working the rows out from one
    // stem per branch would change results.
    static const QMap<QString, QStringList> table{
        {u"甲"_s, row(u"正印 正财 比肩 劫财 偏财 食神 伤官 正财 七杀 正官 偏财 枭神"_s)},
        {u"乙"_s, row(u"枭神 偏财 劫财 比肩 正财 伤官 食神 偏财 正官 七杀 正财 正印"_s)},
        {u"丙"_s, row(u"七杀 食神 正印 枭神 伤官 劫财 比肩 食神 偏财 正财 伤官 正官"_s)},
        {u"丁"_s, row(u"正官 伤官 枭神 正印 食神 比肩 劫财 伤官 正财 偏财 食神 七杀"_s)},
        {u"戊"_s, row(u"偏财 劫财 七杀 正官 比肩 枭神 正印 劫财 伤官 食神 比肩 正财"_s)},
        {u"己"_s, row(u"正财 比肩 正官 七杀 劫财 正印 枭神 比肩 食神 伤官 劫财 偏财"_s)},
        {u"庚"_s, row(u"伤官 枭神 偏财 正财 正印 正官 七杀 枭神 比肩 劫财 正印 食神"_s)},
        {u"辛"_s, row(u"食神 正印 正财 偏财 枭神 七杀 正官 正印 劫财 比肩 枭神 伤官"_s)},
        {u"壬"_s, row(u"比肩 正官 伤官 食神 七杀 正财 偏财 正官 正印 枭神 七杀 劫财"_s)},
        {u"癸"_s, row(u"劫财 七杀 食神 伤官 正官 偏财 正财 七杀 枭神 正印 正官 比肩"_s)},
    };
    return table;
}

// Neither table above yields 偏印; its entry serves names that come from elsewhere.
const QMap<QString, QString>& SHISHEN_SHORTS() {
    static const QMap<QString, QString> table{
        {u"正财"_s, u"财"_s}, {u"偏财"_s, u"才"_s}, {u"正官"_s, u"官"_s},
        {u"七杀"_s, u"杀"_s}, {u"正印"_s, u"印"_s}, {u"枭神"_s, u"枭"_s},
        {u"比肩"_s, u"比"_s}, {u"劫财"_s, u"劫"_s}, {u"食神"_s, u"食"_s},
        {u"伤官"_s, u"伤"_s}, {u"偏印"_s, u"枭"_s},
    };
    return table;
}

QString calculateShiShenGan(const QString& dayStem, const QString& stem) {
    const auto it = heavenlyStemsTable().constFind(dayStem);
    const int index = stemIndex(stem);
    // The index must be checked before at(), which requires a position inside the list.
    if (it == heavenlyStemsTable().constEnd() || index < 0) return {};
    return it->at(index);
}

QString calculateShiShenZhi(const QString& dayStem, const QString& branch) {
    const auto it = earthlyBranchesTable().constFind(dayStem);
    const int index = branchIndex(branch);
    if (it == earthlyBranchesTable().constEnd() || index < 0) return {};
    return it->at(index);
}

QString getShishenShort(const QString& god) { return SHISHEN_SHORTS().value(god, god); }

}  // namespace qiwu::shishen
