// One luck period (大运): ten years from the start of luck on, or, for index 0, the years
// from birth to the start of luck, with its minor lucks and flowing years.
// Immutable value type; shares the birth Lunar, so it follows that Lunar's one-caller rule.
#pragma once

#include <vector>

#include <QString>

#include "calendar/eightchar/liu_nian.h"
#include "calendar/eightchar/xiao_yun.h"
#include "calendar/lunar.h"

namespace qiwu::calendar {

class Yun;

class DaYun {
public:
    // Gregorian years, and ages counted with the birth year as age 1.
    int getStartYear() const { return m_startYear; }
    int getEndYear() const { return m_endYear; }
    int getStartAge() const { return m_startAge; }
    int getEndAge() const { return m_endAge; }
    // 0 (before luck starts) to 10.
    int getIndex() const { return m_index; }
    const Lunar& getLunar() const { return m_lunar; }

    // The month pillar of the birth moved along the cycle by the index; "" for index 0.
    QString getGanZhi() const;
    // n entries for a period of index 1 or more; for index 0 one per year of its span (none
    // when luck starts in the birth year), whatever n is.
    std::vector<XiaoYun> getXiaoYunBy(int n) const;
    std::vector<LiuNian> getLiuNianBy(int n) const;
    std::vector<XiaoYun> getXiaoYun() const { return getXiaoYunBy(10); }
    std::vector<LiuNian> getLiuNian() const { return getLiuNianBy(10); }

private:
    friend class Yun;
    DaYun(int index, int startYear, int endYear, int startAge, int endAge, bool forward, Lunar lunar)
        : m_index(index), m_startYear(startYear), m_endYear(endYear), m_startAge(startAge), m_endAge(endAge),
          m_forward(forward), m_lunar(std::move(lunar))
    {
    }
    int entryCount(int n) const;

    int m_index;
    int m_startYear;
    int m_endYear;
    int m_startAge;
    int m_endAge;
    bool m_forward;
    Lunar m_lunar;
};

}  // namespace qiwu::calendar
