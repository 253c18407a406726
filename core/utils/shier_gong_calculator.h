// The twelve life stages (长生 … 养) of a stem at a branch. The module keeps
// its historical name "twelve palaces"; its results are life stages.
//
// Thread: any; pure functions over a constant table.
#pragma once

#include <QString>

namespace qiwu::shier_gong_calculator {

// The life stage of `stem` at `branch`, or "未知" when the stem is not one of
// the ten stems or the branch not one of the twelve branches.
QString calculateTwelvePalaces(const QString& stem, const QString& branch);

// The stage name at `index` (0 长生 … 11 养).
// Requires: 0 <= index <= 11; any other index gives the empty text.
QString getPalaceName(int index);

}  // namespace qiwu::shier_gong_calculator
