// The luck (运) of a chart for a gender: its direction and the start of luck (起运), counted
// from the birth to the next or previous jie at three days to a year, one day to four months
// and one two-hour period to ten days; and the luck periods from there.
// Immutable value type; shares the birth Lunar, so it follows that Lunar's one-caller rule.
#pragma once

#include <vector>

#include "calendar/eightchar/da_yun.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"

namespace qiwu::calendar {

class Yun {
public:
    // gender 1 is male, any other value female. Luck runs forward for a yang year stem and a
    // male or a yin year stem and a female, backward otherwise.
    Yun(const Lunar& lunar, int gender);

    // Years, months and days (hours are always 0) from birth to the start of luck.
    int getStartYear() const { return m_startYear; }
    int getStartMonth() const { return m_startMonth; }
    int getStartDay() const { return m_startDay; }
    int getStartHour() const { return m_startHour; }
    bool isForward() const { return m_forward; }
    const Lunar& getLunar() const { return m_lunar; }

    // The birth moment stepped by the start of luck.
    Solar getStartSolar() const;
    // The first n luck periods, index 0 to n - 1 (callers ask for 11).
    std::vector<DaYun> getDaYunBy(int n) const;

private:
    bool m_forward;
    int m_startYear = 0;
    int m_startMonth = 0;
    int m_startDay = 0;
    int m_startHour = 0;
    Lunar m_lunar;
};

}  // namespace qiwu::calendar
