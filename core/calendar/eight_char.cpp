/*
 * Reads the four pillars of a moment from a Lunar whose indices are already computed, and derives
 * elements, na yin, void branches and fetal origin from them, mostly by table lookup. The day
 * getters choose between two precomputed sets through the sect, while year, month and hour ignore
 * it. The sect lives in the state shared with the Lunar, so one setSect changes the later answers
 * of every copy.
 */
#include "calendar/eight_char.h"

#include "calendar/util/lunar_util.h"

namespace qiwu::calendar {

namespace {

// Splits the pillar after its first character: 甲午 gives 甲 for the stem table and 午 for the branch
// table, joined as 木火.
QString wuXing(const QString& ganZhi)
{
    return LunarUtil::stemElements().value(ganZhi.left(1)) + LunarUtil::branchElements().value(ganZhi.mid(1));
}

QString naYin(const QString& ganZhi)
{
    return LunarUtil::naYinTable().value(ganZhi);
}

}  // namespace

int EightChar::getSect() const
{
    return m_lunar.sect();
}

void EightChar::setSect(int sect)
{
    m_lunar.setSect(sect);
}

bool EightChar::dayTurnsAtMidnight() const
{
    // Only 2 selects the Exact2 day values; any other number falls to those that move on at 23:00.
    return getSect() == 2;
}

QString EightChar::getYear() const { return m_lunar.getYearInGanZhiExact(); }
QString EightChar::getYearGan() const { return m_lunar.getYearGanExact(); }
// Indices count from 0 with 子 as 0, while the name table holds it at 1, hence the + 1.
QString EightChar::getYearZhi() const { return LunarUtil::branchNames()[m_lunar.getYearZhiIndexExact() + 1]; }
QString EightChar::getMonth() const { return m_lunar.getMonthInGanZhiExact(); }
QString EightChar::getMonthGan() const { return m_lunar.getMonthGanExact(); }
QString EightChar::getMonthZhi() const { return m_lunar.getMonthZhiExact(); }

QString EightChar::getDay() const
{
    return dayTurnsAtMidnight() ? m_lunar.getDayInGanZhiExact2() : m_lunar.getDayInGanZhiExact();
}

QString EightChar::getDayGan() const
{
    return dayTurnsAtMidnight() ? m_lunar.getDayGanExact2() : m_lunar.getDayGanExact();
}

QString EightChar::getDayZhi() const
{
    const int index = dayTurnsAtMidnight() ? m_lunar.getDayZhiIndexExact2() : m_lunar.getDayZhiIndexExact();
    return LunarUtil::branchNames()[index + 1];
}

QString EightChar::getTime() const { return m_lunar.getTimeInGanZhi(); }
QString EightChar::getTimeGan() const { return LunarUtil::stemNames()[m_lunar.getTimeGanIndex() + 1]; }
QString EightChar::getTimeZhi() const { return LunarUtil::branchNames()[m_lunar.getTimeZhiIndex() + 1]; }

QString EightChar::getYearWuXing() const { return wuXing(getYear()); }
QString EightChar::getMonthWuXing() const { return wuXing(getMonth()); }
QString EightChar::getDayWuXing() const { return wuXing(getDay()); }
QString EightChar::getTimeWuXing() const { return wuXing(getTime()); }

QString EightChar::getYearNaYin() const { return naYin(getYear()); }
QString EightChar::getMonthNaYin() const { return naYin(getMonth()); }
QString EightChar::getDayNaYin() const { return naYin(getDay()); }
QString EightChar::getTimeNaYin() const { return naYin(getTime()); }

QString EightChar::getDayXunKong() const
{
    return dayTurnsAtMidnight() ? m_lunar.getDayXunKongExact2() : m_lunar.getDayXunKongExact();
}

QString EightChar::getTaiYuan() const
{
    // Both wrap round their cycles: 癸亥 (9, 11) gives stem 10 % 10 = 0 and branch 14 % 12 = 2,
    // which is 甲寅.
    const int stem = (m_lunar.getMonthGanIndexExact() + 1) % 10;
    const int branch = (m_lunar.getMonthZhiIndexExact() + 3) % 12;
    return LunarUtil::stemNames()[stem + 1] + LunarUtil::branchNames()[branch + 1];
}

Yun EightChar::getYun(int gender) const
{
    return Yun(m_lunar, gender);
}

QString EightChar::toString() const
{
    return getYear() + u' ' + getMonth() + u' ' + getDay() + u' ' + getTime();
}

}  // namespace qiwu::calendar
