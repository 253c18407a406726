/*
 * Converts between solar moments and lunar dates and works out the stem and branch indices of
 * year, month, day and hour. Both factories find the lunar date and the term layout of the
 * moment's Gregorian year, then hand them to build, which computes each index once. The getters
 * only turn those stored indices into names, while the jie searches walk the stored term moments.
 * Copies share one state, in which only the sect changes after build.
 */
#include "calendar/lunar.h"

#include <optional>
#include <string>

#include "calendar/calendar_error.h"
#include "calendar/eight_char.h"
#include "calendar/util/lunar_util.h"
#include "calendar/util/solar_util.h"

namespace qiwu::calendar {

using namespace Qt::StringLiterals;

namespace {

// Positions in LunarYear::jieQiInUse().
constexpr int kLiChun = 4;
constexpr int kLiChunNextYear = 28;
// Positions run from 0 to 30; the even ones are the jie that bound the pillar months, which is why
// the loops over jie step by 2.
constexpr int kTermCount = 31;

// Remainder in 0 to m - 1 for a negative a as well: -1 modulo 10 is 9, where % alone gives -1. m
// must be positive.
int floorMod(int a, int m)
{
    const int r = a % m;
    return r < 0 ? r + m : r;
}

// Orders by calendar date alone, ignoring the clock; build relies on this for the ByLiChun year,
// which turns at the start of the day of 立春.
int compareDate(const Solar& a, const Solar& b)
{
    if (a.getYear() != b.getYear())
        return a.getYear() < b.getYear() ? -1 : 1;
    if (a.getMonth() != b.getMonth())
        return a.getMonth() < b.getMonth() ? -1 : 1;
    if (a.getDay() != b.getDay())
        return a.getDay() < b.getDay() ? -1 : 1;
    return 0;
}

QString stem(int index)
{
    return LunarUtil::stemNames()[index + 1];
}

QString branch(int index)
{
    return LunarUtil::branchNames()[index + 1];
}

// The cycle name of a stem and a branch of the same polarity (every pillar is one).
QString pillar(int stemIndex, int branchIndex)
{
    // This is the one number below 60 that leaves stemIndex modulo 10 and branchIndex modulo 12:
    // 癸亥 (9, 11) gives 54 - 55 = -1, hence 59.
    return LunarUtil::sixtyCycle()[floorMod(6 * stemIndex - 5 * branchIndex, 60)];
}

// Keys that name a term a second time (the next year's) carry Latin names; the jie walk and
// the JieQi values use the Chinese name.
QString termName(int position)
{
    // Built once, on the first call, and from a copy, so jieQiInUse keeps its own keys for
    // getJieQiTable.
    static const QStringList names = [] {
        QStringList list = LunarYear::jieQiInUse();
        list[0] = u"大雪"_s;
        list[25] = u"冬至"_s;
        list[26] = u"小寒"_s;
        list[27] = u"大寒"_s;
        list[28] = u"立春"_s;
        list[29] = u"雨水"_s;
        list[30] = u"惊蛰"_s;
        return list;
    }();
    return names[position];
}

}  // namespace

// Everything a Lunar knows, held through a shared pointer. build fills the indices before handing
// it out; the getters rely on them staying as they are.
struct Lunar::State {
    State(int y, int m, int d, const Solar& s, LunarYear l)
        : year(y), month(m), day(d), hour(s.getHour()), minute(s.getMinute()), solar(s), layout(std::move(l))
    {
    }

    int year;
    int month;
    int day;
    int hour;
    int minute;
    Solar solar;
    // Source of the term moments: the layout of the Gregorian year of `solar`.
    LunarYear layout;
    // Stem indices run 0 to 9 from 甲, branch indices 0 to 11 from 子. For years, Exact turns at the
    // moment of 立春 and ByLiChun at the start of its date; for days, Exact turns at 23:00 and
    // Exact2 at midnight.
    int yearGanIndexExact = 0;
    int yearZhiIndexExact = 0;
    int yearGanIndexByLiChun = 0;
    int yearZhiIndexByLiChun = 0;
    int monthGanIndexExact = 0;
    int monthZhiIndexExact = 0;
    int dayGanIndexExact = 0;
    int dayZhiIndexExact = 0;
    int dayGanIndexExact2 = 0;
    int dayZhiIndexExact2 = 0;
    int timeGanIndex = 0;
    int timeZhiIndex = 0;
    int weekIndex = 0;
    // The EightChar's sect; 2 until a caller sets it (callers set 1: the day turns at 23:00).
    int sect = 2;
};

Lunar Lunar::fromSolar(const Solar& solar)
{
    const LunarYear layout = LunarYear::fromYear(solar.getYear());
    for (const LunarMonth& m : layout.getMonths()) {
        const Solar first = Solar::fromJulianDay(m.getFirstJulianDay());
        const int days = SolarUtil::getDaysBetween(first.getYear(), first.getMonth(), first.getDay(),
                                                   solar.getYear(), solar.getMonth(), solar.getDay());
        // days counts from the month's first day, so 0 is lunar day 1, and a value equal to the
        // month's length already belongs to the next month.
        if (days >= 0 && days < m.getDayCount())
            return build(m.getYear(), m.getMonth(), days + 1, solar, layout);
    }
    // The layout starts before 1 January and ends after 31 December of its year.
    throw CalendarError("no lunar month for solar " + solar.toYmd().toStdString());
}

Lunar Lunar::fromYmdHms(int lunarYear, int lunarMonth, int lunarDay, int hour, int minute)
{
    const LunarYear layout = LunarYear::fromYear(lunarYear);
    const std::optional<LunarMonth> month = layout.getMonth(lunarMonth);
    if (!month)
        throw CalendarError("wrong lunar year " + std::to_string(lunarYear) + " month " + std::to_string(lunarMonth));
    if (lunarDay < 1)
        throw CalendarError("lunar day must bigger than 0");
    if (lunarDay > month->getDayCount())
        throw CalendarError("only " + std::to_string(month->getDayCount()) + " days in lunar year "
                            + std::to_string(lunarYear) + " month " + std::to_string(lunarMonth));
    // The month's first day is lunar day 1, hence the - 1. Only the date of this moment is used;
    // the caller's hour and minute replace its clock, with seconds 0.
    const Solar noon = Solar::fromJulianDay(month->getFirstJulianDay() + lunarDay - 1);
    const Solar solar = Solar::fromYmdHms(noon.getYear(), noon.getMonth(), noon.getDay(), hour, minute, 0);
    // The term table always comes from the layout of the Gregorian year of the moment.
    const LunarYear terms = solar.getYear() == lunarYear ? layout : LunarYear::fromYear(solar.getYear());
    return build(lunarYear, lunarMonth, lunarDay, solar, terms);
}

// Expects the lunar date to match the date of solar, and layout to be that of solar's Gregorian
// year. The order inside matters: the month stem needs the exact year stem, and the hour stem
// needs the 23:00 day stem.
Lunar Lunar::build(int year, int month, int day, const Solar& solar, const LunarYear& layout)
{
    auto state = std::make_shared<State>(year, month, day, solar, layout);
    State& s = *state;
    const std::vector<Solar>& terms = layout.getJieQiSolars();

    // Year: the base of the lunar year, moved by one where the year pillar and the lunar new
    // year disagree, i.e. between the new year's day and 立春.
    const int baseGan = floorMod(year - 4, 10);
    const int baseZhi = floorMod(year - 4, 12);
    int exactOffset = 0;
    int byLiChunOffset = 0;
    Solar liChun = terms[kLiChun];
    // The year tests below need the 立春 that falls in solar's own Gregorian year, so the later
    // position is used when position 4 lies in another year.
    if (liChun.getYear() != solar.getYear())
        liChun = terms[kLiChunNextYear];
    // The lunar year can begin before 立春: 2023-01-25 is already in lunar 2023, yet its pillar is
    // still 壬寅, that of 2022, hence -1.
    if (year == solar.getYear()) {
        if (compareDate(solar, liChun) < 0)
            byLiChunOffset = -1;
        if (solar < liChun)
            exactOffset = -1;
    } else if (year < solar.getYear()) {
        // In lunar 2023, on 2024-02-04 at 10:00 with 立春 at 16:26:53, the date test gives 1 and the
        // moment test 0: 甲辰 by date, still 癸卯 exactly.
        if (compareDate(solar, liChun) >= 0)
            byLiChunOffset = 1;
        if (solar >= liChun)
            exactOffset = 1;
    }
    s.yearGanIndexExact = floorMod(baseGan + exactOffset, 10);
    s.yearZhiIndexExact = floorMod(baseZhi + exactOffset, 12);
    s.yearGanIndexByLiChun = floorMod(baseGan + byLiChunOffset, 10);
    s.yearZhiIndexByLiChun = floorMod(baseZhi + byLiChunOffset, 12);

    // Month: count the jie passed; k is 0 from 立春 to 惊蛰, negative for the months of the
    // previous year's end. Those months take their stems from the previous year's 寅 month.
    int k = -3;
    // Starting at solar itself makes the first lower bound true, so a moment before position 0
    // stops at once with k = -3.
    const Solar* previous = &solar;
    for (int i = 0; i < kTermCount; i += 2) {
        if (solar >= *previous && solar < terms[i])
            break;
        // From 立春 (position 4) to 惊蛰 (position 6), positions 0, 2 and 4 have each added 1, so k
        // ends at 0.
        ++k;
        previous = &terms[i];
    }
    // o is the stem of a 寅 month. Before 立春 the exact year stem is still the earlier year's, so 1
    // is added to reach the coming 寅 month, and k steps back from there. January 2024 after 小寒:
    // stem 9, k = -1, o = 2, month stem (9 + 2) % 10 = 1, 乙.
    const int o = (((s.yearGanIndexExact + (k < 0 ? 1 : 0)) % 5 + 1) * 2) % 10;
    s.monthGanIndexExact = ((k < 0 ? k + 10 : k) + o) % 10;
    // 寅 is branch 2, so k = 0 lands on it; k = 10, after 大雪 in December, gives 12 % 12 = 0, 子.
    s.monthZhiIndexExact = ((k < 0 ? k + 12 : k) + 2) % 12;

    // Day: the cycle counted from a day whose Julian day at noon, less 11, is 0 modulo 60.
    const int noonJulianDay = static_cast<int>(
        Solar::fromYmdHms(solar.getYear(), solar.getMonth(), solar.getDay(), 12, 0, 0).getJulianDay());
    // At noon the Julian day is a whole number, so the cast loses nothing. 2000-01-01 has 2451545,
    // so n = 2451534, which leaves 4 and 6: 戊午.
    const int n = noonJulianDay - 11;
    s.dayGanIndexExact2 = floorMod(n, 10);
    s.dayZhiIndexExact2 = floorMod(n, 12);
    // The last hour already belongs to the next day's pillar under the 23:00 rule, while the
    // Exact2 pair stays on the calendar day.
    if (s.hour == 23) {
        s.dayGanIndexExact = (s.dayGanIndexExact2 + 1) % 10;
        s.dayZhiIndexExact = (s.dayZhiIndexExact2 + 1) % 12;
    } else {
        s.dayGanIndexExact = s.dayGanIndexExact2;
        s.dayZhiIndexExact = s.dayZhiIndexExact2;
    }

    // Hour: 23:00-00:59 is 子, 01:00-02:59 丑, ...; the stem follows the 23:00 day stem.
    s.timeZhiIndex = (s.hour + 1) / 2 % 12;
    // The 子 hour's stem repeats every five days, and each later period moves one stem on. On a 戊
    // day (4) at 10:00 the branch is 5, so the stem is (8 + 5) % 10 = 3: 丁巳.
    s.timeGanIndex = ((s.dayGanIndexExact % 5) * 2 + s.timeZhiIndex) % 10;
    s.weekIndex = solar.getWeek();
    return Lunar(std::move(state));
}

int Lunar::getYear() const { return m_state->year; }
int Lunar::getMonth() const { return m_state->month; }
int Lunar::getDay() const { return m_state->day; }
int Lunar::getHour() const { return m_state->hour; }
int Lunar::getMinute() const { return m_state->minute; }
const Solar& Lunar::getSolar() const { return m_state->solar; }

int Lunar::getYearGanIndexExact() const { return m_state->yearGanIndexExact; }
int Lunar::getYearZhiIndexExact() const { return m_state->yearZhiIndexExact; }
int Lunar::getYearGanIndexByLiChun() const { return m_state->yearGanIndexByLiChun; }
int Lunar::getYearZhiIndexByLiChun() const { return m_state->yearZhiIndexByLiChun; }
int Lunar::getMonthGanIndexExact() const { return m_state->monthGanIndexExact; }
int Lunar::getMonthZhiIndexExact() const { return m_state->monthZhiIndexExact; }
int Lunar::getDayGanIndexExact() const { return m_state->dayGanIndexExact; }
int Lunar::getDayZhiIndexExact() const { return m_state->dayZhiIndexExact; }
int Lunar::getDayGanIndexExact2() const { return m_state->dayGanIndexExact2; }
int Lunar::getDayZhiIndexExact2() const { return m_state->dayZhiIndexExact2; }
int Lunar::getTimeGanIndex() const { return m_state->timeGanIndex; }
int Lunar::getTimeZhiIndex() const { return m_state->timeZhiIndex; }
int Lunar::getWeekIndex() const { return m_state->weekIndex; }

QString Lunar::getYearGanExact() const { return stem(m_state->yearGanIndexExact); }
QString Lunar::getYearGanByLiChun() const { return stem(m_state->yearGanIndexByLiChun); }
QString Lunar::getMonthGanExact() const { return stem(m_state->monthGanIndexExact); }
QString Lunar::getDayGanExact() const { return stem(m_state->dayGanIndexExact); }
QString Lunar::getDayGanExact2() const { return stem(m_state->dayGanIndexExact2); }
QString Lunar::getDayZhiExact() const { return branch(m_state->dayZhiIndexExact); }
QString Lunar::getMonthZhiExact() const { return branch(m_state->monthZhiIndexExact); }

QString Lunar::getYearInGanZhiExact() const
{
    return pillar(m_state->yearGanIndexExact, m_state->yearZhiIndexExact);
}

QString Lunar::getYearInGanZhiByLiChun() const
{
    return pillar(m_state->yearGanIndexByLiChun, m_state->yearZhiIndexByLiChun);
}

QString Lunar::getMonthInGanZhiExact() const
{
    return pillar(m_state->monthGanIndexExact, m_state->monthZhiIndexExact);
}

QString Lunar::getDayInGanZhiExact() const
{
    return pillar(m_state->dayGanIndexExact, m_state->dayZhiIndexExact);
}

QString Lunar::getDayInGanZhiExact2() const
{
    return pillar(m_state->dayGanIndexExact2, m_state->dayZhiIndexExact2);
}

QString Lunar::getTimeInGanZhi() const
{
    return pillar(m_state->timeGanIndex, m_state->timeZhiIndex);
}

QString Lunar::getYearInChinese() const
{
    const QString digits = QString::number(m_state->year);
    QString text;
    // The year is read digit by digit, not as a quantity; a character that is no digit, such as a
    // minus sign, passes through unchanged.
    for (const QChar c : digits)
        text += c.isDigit() ? LunarUtil::numberNames()[c.digitValue()] : QString(c);
    return text;
}

QString Lunar::getMonthInChinese() const
{
    // A negative month is a leap month: -4 takes the name at 4 with 闰 in front.
    const int month = m_state->month;
    return (month < 0 ? u"闰"_s : QString()) + LunarUtil::lunarMonthNames()[month < 0 ? -month : month];
}

QString Lunar::getWeekInChinese() const
{
    return LunarUtil::weekNames()[m_state->weekIndex];
}

const Solar& Lunar::jieQiSolar(int i) const
{
    // The index must lie within the layout; the loops here pass 0 to kTermCount - 1, so the layout
    // must hold at least that many moments.
    Q_ASSERT(i >= 0 && std::size_t(i) < m_state->layout.getJieQiSolars().size());
    return m_state->layout.getJieQiSolars()[i];
}

JieQi Lunar::getNextJie() const
{
    // Only the jie, at the even positions, take part; the first of equal moments wins.
    int best = -1;
    for (int i = 0; i < kTermCount; i += 2) {
        const Solar& t = jieQiSolar(i);
        // Strictly later: a birth exactly on a jie gets the following one here and that very one
        // from getPrevJie.
        if (t > m_state->solar && (best < 0 || t < jieQiSolar(best)))
            best = i;
    }
    if (best < 0)
        throw CalendarError("no next jie for solar " + m_state->solar.toYmdHms().toStdString());
    return JieQi(termName(best), jieQiSolar(best));
}

JieQi Lunar::getPrevJie() const
{
    int best = -1;
    for (int i = 0; i < kTermCount; i += 2) {
        const Solar& t = jieQiSolar(i);
        // A jie at this very moment counts as passed, just as in build's month walk, so the month
        // pillar and the backward count of luck turn together.
        if (t <= m_state->solar && (best < 0 || t > jieQiSolar(best)))
            best = i;
    }
    if (best < 0)
        throw CalendarError("no previous jie for solar " + m_state->solar.toYmdHms().toStdString());
    return JieQi(termName(best), jieQiSolar(best));
}

QList<QPair<QString, Solar>> Lunar::getJieQiTable() const
{
    QList<QPair<QString, Solar>> table;
    table.reserve(kTermCount);
    // Keys stay as jieQiInUse gives them, without termName's renaming, and the order must hold:
    // DaYun takes 立春 from position 4.
    for (int i = 0; i < kTermCount; ++i)
        table.append({LunarYear::jieQiInUse()[i], jieQiSolar(i)});
    return table;
}

int Lunar::sect() const
{
    return m_state->sect;
}

// Can be const because it changes the shared state and not the pointer to it; copies of this Lunar
// see the new sect too.
void Lunar::setSect(int sect) const
{
    m_state->sect = sect;
}

EightChar Lunar::getEightChar() const
{
    return EightChar(*this);
}

QString Lunar::getDayXunKongExact() const
{
    return LunarUtil::getXunKong(getDayInGanZhiExact());
}

QString Lunar::getDayXunKongExact2() const
{
    return LunarUtil::getXunKong(getDayInGanZhiExact2());
}

QString Lunar::toString() const
{
    return getYearInChinese() + u"年"_s + getMonthInChinese() + u"月"_s + LunarUtil::lunarDayNames()[m_state->day];
}

}  // namespace qiwu::calendar
