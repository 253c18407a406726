// A Gregorian year and month, used to step dates by whole months.
// Immutable value type; copies may be used on any thread.
#pragma once

#include <QString>

namespace qiwu::calendar {

class SolarMonth {
public:
    // Requires: 1 <= month <= 12.
    SolarMonth(int year, int month) : m_year(year), m_month(month) {}

    int getYear() const { return m_year; }
    int getMonth() const { return m_month; }
    // n months later (earlier when n is negative).
    SolarMonth next(int months) const;
    // "2024-3".
    QString toString() const;

private:
    int m_year;
    int m_month;
};

}  // namespace qiwu::calendar
