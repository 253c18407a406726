// The six spirits (六神) of a cast's lines, set by the day stem.
//
// Thread: any; pure functions.
#pragma once

#include <QString>
#include <QStringView>

namespace qiwu {

class LiuShenCalculator {
public:
    // The spirit of line `position` (1 = bottom) on a day of stem `dayStem`.
    // Throws GuaArgumentError "无效的日干: " + dayStem when dayStem is not one
    // of the ten stems (checked first), and "爻数必须在1到6之间: " + position
    // for a position outside 1 to 6.
    static QString calculateLiuShen(QStringView dayStem, int position);
};

}  // namespace qiwu
