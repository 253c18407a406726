// The layout of one lunar year, computed from new moons and solar terms: fifteen months from
// the month of the previous winter solstice (so every day of the Gregorian year of the same
// number is covered), the leap month, and the exact moments of 31 solar terms around it.
// A LunarYear is immutable and cheap to copy (it shares its layout). fromYear keeps the year
// it built last in a process-wide cache guarded by a mutex, so any thread may call it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "calendar/lunar_month.h"
#include "calendar/solar.h"

namespace qiwu::calendar {

class LunarYear {
public:
    // The layout of lunar year `year`; the cached one when it is the year asked for last,
    // else computed anew (under a millisecond) and cached in place of the previous one.
    static LunarYear fromYear(int year);

    // The keys of the 31 term moments in order, from 大雪 of the previous year ("DA_XUE") to
    // 惊蛰 of the next ("JING_ZHE"); terms that occur twice carry Latin keys the second time.
    // Even positions are jie (节), odd ones zhong qi (中气).
    static const QStringList& jieQiInUse();

    int getYear() const;
    // The leap month (1-12) of this year, 0 when there is none.
    int getLeapMonth() const;
    // The month of this year with that number (negative for the leap month), or none.
    std::optional<LunarMonth> getMonth(int month) const;
    // The 15 months in time order; the first two belong to the previous lunar year.
    const std::vector<LunarMonth>& getMonths() const;
    // Julian days (UTC+8) of the 31 term moments, in the order of jieQiInUse().
    const std::vector<double>& getJieQiJulianDays() const;
    // The same moments as Solar values, to the second.
    const std::vector<Solar>& getJieQiSolars() const;
    QString toString() const;

private:
    struct Layout;
    explicit LunarYear(std::shared_ptr<const Layout> layout) : m_layout(std::move(layout)) {}
    static std::shared_ptr<const Layout> compute(int year);

    std::shared_ptr<const Layout> m_layout;
};

}  // namespace qiwu::calendar
