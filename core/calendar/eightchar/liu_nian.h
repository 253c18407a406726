// One flowing year (流年) within a luck period: a Gregorian year and its year pillar.
// Immutable value type; any thread.
#pragma once

#include <QString>

namespace qiwu::calendar {

class DaYun;

class LiuNian {
public:
    int getIndex() const { return m_index; }
    int getYear() const { return m_year; }
    // The birth year's pillar (taken at its 立春) moved along the cycle by year - birth year.
    QString getGanZhi() const;

private:
    friend class DaYun;
    LiuNian(int index, int year, int cycleIndex) : m_index(index), m_year(year), m_cycleIndex(cycleIndex) {}

    int m_index;
    int m_year;
    // Position of this year's pillar in the sixty-cycle.
    int m_cycleIndex;
};

}  // namespace qiwu::calendar
