#include "calendar/eightchar/da_yun.h"

#include <algorithm>

#include "calendar/util/lunar_util.h"

namespace qiwu::calendar {

QString DaYun::getGanZhi() const
{
    if (m_index == 0)
        return QString();
    // Past sixty periods the cycle comes round again: wrap by whole cycles,
    // so a long list of periods never reads outside the sixty.
    const int p = LunarUtil::getJiaZiIndex(m_lunar.getMonthInGanZhiExact()) + (m_forward ? m_index : -m_index);
    return LunarUtil::sixtyCycle()[((p % 60) + 60) % 60];
}

int DaYun::entryCount(int n) const
{
    return std::max(0, m_index < 1 ? m_endYear - m_startYear + 1 : n);
}

std::vector<XiaoYun> DaYun::getXiaoYunBy(int n) const
{
    std::vector<XiaoYun> list;
    const int count = entryCount(n);
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        list.push_back(XiaoYun(i, m_startYear + i, m_forward, m_index, m_startAge, m_lunar));
    return list;
}

std::vector<LiuNian> DaYun::getLiuNianBy(int n) const
{
    std::vector<LiuNian> list;
    const int count = entryCount(n);
    if (count == 0)
        return list;
    list.reserve(static_cast<std::size_t>(count));
    // The pillar of the birth's Gregorian year, read at the exact moment of its 立春, so a
    // birth before 立春 still starts from its calendar year's pillar.
    const Solar liChun = m_lunar.getJieQiTable()[4].second;
    const int base = LunarUtil::getJiaZiIndex(Lunar::fromSolar(liChun).getYearInGanZhiExact());
    const int shift = m_index > 0 ? m_startAge - 1 : 0;
    for (int i = 0; i < count; ++i)
        list.push_back(LiuNian(i, m_startYear + i, (base + i + shift) % 60));
    return list;
}

}  // namespace qiwu::calendar
