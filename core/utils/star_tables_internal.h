// The star tables that the liuyao and the bazi star lists share: a branch per
// day stem 甲..癸 or per branch 子..亥. Each table exists once, here; the two
// calculators differ only in which stars they show and how they key them.
//
// Thread: any; pure functions over constant text.
#pragma once

#include "utils/ganzhi_internal.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace qiwu::star_tables {

// Keyed by the day stem, one character per stem.
inline constexpr QStringView kLuShen = u"寅卯巳午巳午申酉亥子";  // the bazi list calls it 食禄
inline constexpr QStringView kYangRen = u"卯寅午巳午巳酉申子亥";
inline constexpr QStringView kWenChang = u"巳午申酉申酉亥子寅卯";
// Two branches per stem; 庚 and 辛 share 午寅.
inline constexpr QStringView kGuiRen = u"丑未子申亥酉亥酉丑未子申午寅午寅卯巳卯巳";

// Keyed by the month branch.
inline constexpr QStringView kTianXi = u"未未戌戌戌丑丑丑辰辰辰未";
inline constexpr QStringView kTianYi = u"亥子丑寅卯辰巳午未申酉戌";

// Keyed by a year or day branch. All follow the branch's triad (申子辰,
// 寅午戌, 巳酉丑, 亥卯未), so they repeat every four branches.
inline constexpr QStringView kHuaGai = u"辰丑戌未辰丑戌未辰丑戌未";
inline constexpr QStringView kZaiSha = u"午卯子酉午卯子酉午卯子酉";
inline constexpr QStringView kJieSha = u"巳寅亥申巳寅亥申巳寅亥申";
inline constexpr QStringView kJiangXing = u"子酉午卯子酉午卯子酉午卯";
inline constexpr QStringView kTaoHua = u"酉午卯子酉午卯子酉午卯子";
inline constexpr QStringView kYiMa = u"寅亥申巳寅亥申巳寅亥申巳";

// The table's character for a stem, "" for anything that is not one stem.
inline QString byStem(QStringView table, QStringView stem) {
    const int i = ganzhi_internal::stemIndex(stem);
    return i < 0 ? QString() : table.sliced(i, 1).toString();
}

// The table's character for a branch, "" for anything that is not one branch.
inline QString byBranch(QStringView table, QStringView branch) {
    const int i = ganzhi_internal::branchIndex(branch);
    return i < 0 ? QString() : table.sliced(i, 1).toString();
}

// The two 贵人 branches of a day stem in table order; none for anything else.
inline QStringList guiRen(QStringView dayStem) {
    const int i = ganzhi_internal::stemIndex(dayStem);
    if (i < 0) return {};
    return {kGuiRen.sliced(2 * i, 1).toString(), kGuiRen.sliced(2 * i + 1, 1).toString()};
}

}  // namespace qiwu::star_tables
