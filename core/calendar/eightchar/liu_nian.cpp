/*
 * Names the year's pillar from an index DaYun already reduced below 60.
 */
#include "calendar/eightchar/liu_nian.h"

#include "calendar/util/lunar_util.h"

namespace qiwu::calendar {

QString LiuNian::getGanZhi() const
{
    return LunarUtil::sixtyCycle()[m_cycleIndex];
}

}  // namespace qiwu::calendar
