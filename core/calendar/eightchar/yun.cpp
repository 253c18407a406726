/*
 * Turns the gap between the birth and the neighbouring jie into a start of luck, then lays out the
 * luck periods from it. The constructor fixes direction and offset once; getStartSolar applies the
 * offset to the birth, and getDaYunBy takes only the year of that result.
 */
#include "calendar/eightchar/yun.h"

#include <cmath>

#include "calendar/jie_qi.h"

namespace qiwu::calendar {

namespace {

// The two-hour period of a moment for counting luck: the 23 o'clock hour counts as 亥, the
// last period of its own day, not as the next day's 子.
int periodOf(const Solar& s)
{
    if (s.getHour() == 23)
        return 11;
    return (s.getHour() + 1) / 2;
}

int floorDiv(int a, int b)
{
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}

}  // namespace

Yun::Yun(const Lunar& lunar, int gender) : m_lunar(lunar)
{
    const bool yang = lunar.getYearGanIndexExact() % 2 == 0;
    const bool male = gender == 1;
    m_forward = (yang && male) || (!yang && !male);

    const Solar birth = lunar.getSolar();
    const Solar start = m_forward ? birth : lunar.getPrevJie().getSolar();
    const Solar end = m_forward ? lunar.getNextJie().getSolar() : birth;

    int hours = periodOf(end) - periodOf(start);
    int days = end.subtract(start);
    // Borrow a day when the end's period is the earlier one: 22:00 to 01:00 gives 1 - 11 = -10, so
    // 2 periods and one day less.
    if (hours < 0) {
        hours += 12;
        days -= 1;
    }
    // Ten days per period, thirty to a month: 10 days and 4 periods give 40 + 1 = 41 months, so 3
    // years, 5 months and 10 days.
    const int monthsFromHours = floorDiv(hours * 10, 30);
    const int totalMonths = days * 4 + monthsFromHours;
    m_startYear = floorDiv(totalMonths, 12);
    m_startMonth = totalMonths - 12 * m_startYear;
    m_startDay = hours * 10 - 30 * monthsFromHours;
    m_startHour = 0;
}

Solar Yun::getStartSolar() const
{
    return m_lunar.getSolar()
        .nextYear(m_startYear)
        .nextMonth(m_startMonth)
        .nextDay(m_startDay)
        .nextHour(m_startHour);
}

std::vector<DaYun> Yun::getDaYunBy(int n) const
{
    std::vector<DaYun> periods;
    if (n <= 0)
        return periods;
    periods.reserve(static_cast<std::size_t>(n));
    const int birthYear = m_lunar.getSolar().getYear();
    const int startYear = getStartSolar().getYear();
    for (int i = 0; i < n; ++i) {
        // If luck starts in the birth year, this period ends the year before birth, and DaYun
        // reads that as no entries.
        if (i == 0) {
            periods.push_back(DaYun(0, birthYear, startYear - 1, 1, startYear - birthYear, m_forward, m_lunar));
        } else {
            const int from = startYear + 10 * (i - 1);
            const int age = from - birthYear + 1;
            periods.push_back(DaYun(i, from, from + 9, age, age + 9, m_forward, m_lunar));
        }
    }
    return periods;
}

}  // namespace qiwu::calendar
