// Positions of stems and branches, shared by the bazi calculators. A stem or
// branch is one character; anything else has no position.
//
// Thread: any; pure functions over constant text.
#pragma once

#include <QString>
#include <QStringView>

namespace qiwu::ganzhi_internal {

inline constexpr QStringView kStems = u"甲乙丙丁戊己庚辛壬癸";
inline constexpr QStringView kBranches = u"子丑寅卯辰巳午未申酉戌亥";

// 0..9 for 甲..癸, -1 for anything that is not exactly one stem.
inline int stemIndex(QStringView stem) {
    return stem.size() == 1 ? int(kStems.indexOf(stem.front())) : -1;
}

// 0..11 for 子..亥, -1 for anything that is not exactly one branch.
inline int branchIndex(QStringView branch) {
    return branch.size() == 1 ? int(kBranches.indexOf(branch.front())) : -1;
}

inline QString stemAt(int index) { return kStems.mid(index, 1).toString(); }
inline QString branchAt(int index) { return kBranches.mid(index, 1).toString(); }

}  // namespace qiwu::ganzhi_internal
