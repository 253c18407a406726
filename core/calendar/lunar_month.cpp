/*
 * Steps from one lunar month to another across the fifteen-month year layouts and formats a month
 * as text. Neighbouring layouts overlap, so a count that runs off one end finds that end month
 * again in the adjoining layout and goes on from there.
 */
#include "calendar/lunar_month.h"

#include <string>
#include <vector>

#include "calendar/calendar_error.h"
#include "calendar/lunar_year.h"
#include "calendar/util/lunar_util.h"

namespace qiwu::calendar {

using namespace Qt::StringLiterals;

namespace {

// Position of the month (year, number) in the list, or `fallback` when it is not there.
std::size_t positionOf(const std::vector<LunarMonth>& months, int year, int month, std::size_t fallback)
{
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (months[i].getYear() == year && months[i].getMonth() == month)
            return i;
    }
    return fallback;
}

}  // namespace

std::optional<LunarMonth> LunarMonth::fromYm(int lunarYear, int month)
{
    return LunarYear::fromYear(lunarYear).getMonth(month);
}

LunarMonth LunarMonth::next(int n) const
{
    if (n == 0) {
        const std::optional<LunarMonth> same = fromYm(m_year, m_month);
        if (!same)
            throw CalendarError("wrong lunar year " + std::to_string(m_year) + " month " + std::to_string(m_month));
        return *same;
    }
    int year = m_year;
    int soughtYear = m_year;
    int soughtMonth = m_month;
    std::size_t p = 0;
    if (n > 0) {
        std::size_t rest = static_cast<std::size_t>(n);
        for (;;) {
            // Held by value so that the months reference stays valid even if another thread
            // replaces the cached year.
            const LunarYear layout = LunarYear::fromYear(year);
            const std::vector<LunarMonth>& months = layout.getMonths();
            p = positionOf(months, soughtYear, soughtMonth, p);
            const std::size_t ahead = months.size() - p - 1;
            // From month 12 at index 13, ahead is 1, so n = 1 leaves rest 0 and month 1 is
            // returned from the next year's layout.
            if (rest < ahead)
                return months[p + rest];
            rest -= ahead;
            soughtYear = months.back().getYear();
            soughtMonth = months.back().getMonth();
            ++year;
        }
    }
    // Widened before negating, because the smallest int has no positive int counterpart.
    std::size_t rest = static_cast<std::size_t>(-static_cast<long long>(n));
    for (;;) {
        const LunarYear layout = LunarYear::fromYear(year);
        const std::vector<LunarMonth>& months = layout.getMonths();
        p = positionOf(months, soughtYear, soughtMonth, p);
        // From month 1 at index 2, n = -3 leaves rest 1 at month 11, the first entry, and the
        // layout before supplies the month ahead of it.
        if (rest <= p)
            return months[p - rest];
        rest -= p;
        soughtYear = months.front().getYear();
        soughtMonth = months.front().getMonth();
        --year;
    }
}

QString LunarMonth::toString() const
{
    const int number = m_month < 0 ? -m_month : m_month;
    return QString::number(m_year) + u"年"_s + (m_month < 0 ? u"闰"_s : QString())
        + LunarUtil::lunarMonthNames()[number] + u"月("_s + QString::number(m_dayCount) + u")天"_s;
}

}  // namespace qiwu::calendar
