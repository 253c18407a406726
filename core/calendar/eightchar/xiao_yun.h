// One year of minor luck (小运) within a luck period.
// Immutable value type; shares the birth Lunar, so it follows that Lunar's one-caller rule.
#pragma once

#include <QString>

#include "calendar/lunar.h"

namespace qiwu::calendar {

class DaYun;

class XiaoYun {
public:
    int getIndex() const { return m_index; }
    int getYear() const { return m_year; }
    bool isForward() const { return m_forward; }
    // The hour pillar of the birth moved along the cycle by the age of this year.
    QString getGanZhi() const;

private:
    friend class DaYun;
    XiaoYun(int index, int year, bool forward, int daYunIndex, int daYunStartAge, Lunar lunar)
        : m_index(index), m_year(year), m_forward(forward), m_daYunIndex(daYunIndex),
          m_daYunStartAge(daYunStartAge), m_lunar(std::move(lunar))
    {
    }

    int m_index;
    int m_year;
    bool m_forward;
    int m_daYunIndex;
    int m_daYunStartAge;
    Lunar m_lunar;
};

}  // namespace qiwu::calendar
