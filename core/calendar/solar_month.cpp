/*
 * Steps a year and month by whole months, splitting the count into years and a remainder.
 */
#include "calendar/solar_month.h"

#include <cstdlib>

namespace qiwu::calendar {

SolarMonth SolarMonth::next(int months) const
{
    const int sign = months < 0 ? -1 : 1;
    const int n = std::abs(months);
    int year = m_year + sign * (n / 12);
    int month = m_month + sign * (n % 12);
    // One correction suffices for remainders up to 11: 2024-3 minus 5 gives -2, then 2023-10.
    if (month > 12) {
        month -= 12;
        ++year;
    } else if (month < 1) {
        month += 12;
        --year;
    }
    return SolarMonth(year, month);
}

QString SolarMonth::toString() const
{
    return QString::number(m_year) + u'-' + QString::number(m_month);
}

}  // namespace qiwu::calendar
