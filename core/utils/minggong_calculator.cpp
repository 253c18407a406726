#include "utils/minggong_calculator.h"

#include <array>

#include "utils/ganzhi_internal.h"

namespace qiwu::minggong_calculator {

using namespace ganzhi_internal;

namespace {

// Year stems pair up (甲己, 乙庚, 丙辛, 丁壬, 戊癸); each pair has the stems of
// the twelve palaces 子..亥. The stem at 寅 starts the cycle; 子 and 丑 repeat
// the stems of 寅 and 卯.
constexpr std::array<QStringView, 5> kPalaceStems{
    u"丙丁丙丁戊己庚辛壬癸甲乙",  // 甲, 己
    u"戊己戊己庚辛壬癸甲乙丙丁",  // 乙, 庚
    u"庚辛庚辛壬癸甲乙丙丁戊己",  // 丙, 辛
    u"壬癸壬癸甲乙丙丁戊己庚辛",  // 丁, 壬
    u"甲乙甲乙丙丁戊己庚辛壬癸",  // 戊, 癸
};

}  // namespace

QString calculateMingGong(const QString& yearStem, const QString& monthBranch,
                          const QString& hourBranch) {
    const int stem = stemIndex(yearStem);
    const int month = branchIndex(monthBranch);
    const int hour = branchIndex(hourBranch);
    if (stem < 0 || month < 0 || hour < 0) return {};

    // Branch numbers count 子 as 1; their sum s lies in 2..24 and the palace
    // number m = 14 - s (or 26 - s from 14 on) always lands in 1..12.
    const int s = (month + 1) + (hour + 1);
    const int m = s < 14 ? 14 - s : 26 - s;
    const int palace = m - 1;
    return kPalaceStems[stem % 5].mid(palace, 1).toString() + branchAt(palace);
}

}  // namespace qiwu::minggong_calculator
