// The life palace (命宫) of a chart from its year stem, month branch and hour
// branch.
//
// Thread: any; pure.
#pragma once

#include <QString>

namespace qiwu::minggong_calculator {

// The life palace as a stem-branch text: month 寅 and hour 子 under year stem
// 甲 give 癸酉.
// Requires: yearStem one of the ten stems, monthBranch and hourBranch two of
// the twelve branches; anything else gives the empty text.
QString calculateMingGong(const QString& yearStem, const QString& monthBranch,
                          const QString& hourBranch);

}  // namespace qiwu::minggong_calculator
