/*
 * Steps the birth's hour pillar by age, forward or backward.
 */
#include "calendar/eightchar/xiao_yun.h"

#include "calendar/util/lunar_util.h"

namespace qiwu::calendar {

QString XiaoYun::getGanZhi() const
{
    const int age = m_daYunIndex == 0 ? m_index + 1 : m_index + m_daYunStartAge;
    int p = LunarUtil::getJiaZiIndex(m_lunar.getTimeInGanZhi()) + (m_forward ? age : -age);
    // A backward step can pass 甲子: 3 - 5 = -2 becomes 58.
    while (p < 0)
        p += 60;
    return LunarUtil::sixtyCycle()[p % 60];
}

}  // namespace qiwu::calendar
