/*
 * Turns wheel rows into a birth date and back, for a Gregorian and a lunar picker. Opening a model
 * limits the start moment to the bounds, then fill() builds the month and day rows and the chosen
 * indices. Turning the year or month wheel changes one field, fits the day to the new month,
 * limits the date to the bounds and fills again, in that order. Turning the day wheel only picks
 * from the stored day list. The lunar model keeps a lunar and a civil date side by side, and each
 * change must leave both naming the same day.
 */
#include "utils/date_picker_model.h"

#include <algorithm>

#include "calendar/lunar.h"
#include "calendar/lunar_month.h"
#include "calendar/lunar_year.h"
#include "calendar/solar.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace datetime_util {

int calcDateCount(int year, int month) {
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 2: {
        // The engine's calendar is Julian up to 1582-10-04.
        const bool leap = year < 1582 ? (year % 4 == 0)
                                       : ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
        return leap ? 29 : 28;
    }
    default:
        return 30;
    }
}

// October 1582 gives 21 days, 1 to 4 and 15 to 31, so a row number cannot be turned into a day by
// adding 1.
QList<int> pickableDays(int year, int month) {
    QList<int> days;
    const int count = calcDateCount(year, month);
    days.reserve(count);
    for (int d = 1; d <= count; ++d) {
        if (year == 1582 && month == 10 && d >= 5 && d <= 14) continue;  // dropped by the reform
        // For February 1500 the count is 29, but QDate has no such day, so the list ends at 28.
        if (!QDate(year, month, d).isValid()) continue;
        days.append(d);
    }
    return days;
}

}  // namespace datetime_util

namespace date_format {
QString digits(int value) { return QString::number(value).rightJustified(2, u'0'); }
}  // namespace date_format

namespace lunar_names {

QString monthName(int month) {
    static const QStringList names{u"正"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s,
                                   u"七"_s, u"八"_s, u"九"_s, u"十"_s, u"冬"_s, u"腊"_s};
    // The sign only marks a leap month, so -4 gives the same name as 4; LunarPickerModel::fill()
    // adds the leap prefix.
    month = std::abs(month);
    return month >= 1 && month <= 12 ? names[month - 1] : QString();
}

QString dayName(int day) {
    // The empty entry at 0 lets the day number index the list directly.
    static const QStringList names{
        QString(),  u"初一"_s, u"初二"_s, u"初三"_s, u"初四"_s, u"初五"_s, u"初六"_s, u"初七"_s,
        u"初八"_s,  u"初九"_s, u"初十"_s, u"十一"_s, u"十二"_s, u"十三"_s, u"十四"_s, u"十五"_s,
        u"十六"_s,  u"十七"_s, u"十八"_s, u"十九"_s, u"二十"_s, u"廿一"_s, u"廿二"_s, u"廿三"_s,
        u"廿四"_s,  u"廿五"_s, u"廿六"_s, u"廿七"_s, u"廿八"_s, u"廿九"_s, u"三十"_s};
    return day >= 1 && day <= 30 ? names[day] : QString();
}

}  // namespace lunar_names

namespace {

std::optional<QString> at(const QStringList& list, int index) {
    if (index < 0 || index >= list.size()) return std::nullopt;
    return list[index];
}

// The inner max keeps the upper limit at 0 for an empty list, as std::clamp needs a limit not
// below the lower one. The result is then 0, which is no valid row, so callers that index a list
// check for emptiness first.
int clampIndex(int index, qsizetype size) { return std::clamp(index, 0, std::max<int>(0, int(size) - 1)); }

// The day of `days` for a wanted day: itself when offered, else the next one
// offered after it (a day the reform dropped), else the last.
int fitDay(const QList<int>& days, int wanted) {
    // With nothing to choose from, the wanted day comes back unchanged. Otherwise the ascending
    // order of the list matters: in October 1582 a wanted 7 gives 15, and in a 28-day February a
    // wanted 30 gives 28.
    if (days.isEmpty()) return wanted;
    for (int d : days) {
        if (d >= wanted) return d;
    }
    return days.last();
}

QStringList numbered(int first, int last, const QString& unit) {
    QStringList out;
    out.reserve(std::max(0, last - first + 1));
    for (int i = first; i <= last; ++i) out.append(QString::number(i) + unit);
    return out;
}

// The moment limited to the bounds, compared as moments.
QDateTime limited(const QDateTime& time, const DateInitTime& init) {
    // An invalid start moment opens the picker at the lower bound.
    if (!time.isValid() || time < init.minTime) return init.minTime;
    if (time > init.maxTime) return init.maxTime;
    return time;
}

}  // namespace

std::optional<QString> CommonPickerModel::leftStringAtIndex(int index) const { return at(m_leftList, index); }
std::optional<QString> CommonPickerModel::middleStringAtIndex(int index) const { return at(m_middleList, index); }
std::optional<QString> CommonPickerModel::rightStringAtIndex(int index) const { return at(m_rightList, index); }

std::optional<QString> CommonPickerModel::hourStringAtIndex(int index) const {
    if (index < 0 || index > 23) return std::nullopt;
    return date_format::digits(index);
}

std::optional<QString> CommonPickerModel::minuteStringAtIndex(int index) const {
    if (index < 0 || index > 59) return std::nullopt;
    return date_format::digits(index);
}

void CommonPickerModel::setHourIndex(int index) { m_hour = std::clamp(index, 0, 23); }
void CommonPickerModel::setMinuteIndex(int index) { m_minute = std::clamp(index, 0, 59); }

QDateTime CommonPickerModel::finalTime() const {
    // Seconds are not kept, so the result is on the full minute. Any time spec other than UTC
    // gives local time with the same date and clock fields, without conversion.
    return QDateTime(m_date.toQDate(), QTime(m_hour, m_minute), m_spec == Qt::UTC ? Qt::UTC : Qt::LocalTime);
}

void CommonPickerModel::startAt(const QDateTime& opened) {
    m_spec = opened.timeSpec();
    m_date = CivilDate::of(opened.date());
    m_hour = opened.time().hour();
    m_minute = opened.time().minute();
}

// ---- Gregorian -------------------------------------------------------------

DatePickerModel::DatePickerModel(const DateInitTime& init)
    : m_min(CivilDate::of(init.minTime.date())), m_max(CivilDate::of(init.maxTime.date())) {
    startAt(limited(init.currentTime, init));
    m_leftList = numbered(m_min.year, m_max.year, u"年"_s);
    // A date the engine's calendar does not have (a day the reform dropped)
    // moves to the next one it has.
    m_date.day = fitDay(datetime_util::pickableDays(m_date.year, m_date.month), m_date.day);
    // limited() compared moments, while the bounds here are calendar days, and fitDay may have
    // moved the day. This second check puts the date within the bounds by its fields before the
    // rows are built.
    limitToBounds();
    fill();
}

// In the first year the month wheel starts at the lower bound's month, so row 0 is May when the
// bound is in May. fill() and setMiddleIndex() both count rows from here and must agree.
int DatePickerModel::firstMonth() const { return m_date.year == m_min.year ? m_min.month : 1; }
int DatePickerModel::lastMonth() const { return m_date.year == m_max.year ? m_max.month : 12; }

QList<int> DatePickerModel::days() const {
    const bool minMonth = m_date.year == m_min.year && m_date.month == m_min.month;
    const bool maxMonth = m_date.year == m_max.year && m_date.month == m_max.month;
    QList<int> out;
    for (int d : datetime_util::pickableDays(m_date.year, m_date.month)) {
        if (minMonth && d < m_min.day) continue;
        if (maxMonth && d > m_max.day) continue;
        out.append(d);
    }
    return out;
}

void DatePickerModel::limitToBounds() {
    if (m_date < m_min) m_date = m_min;
    if (m_date > m_max) m_date = m_max;
}

// Expects m_date within the bounds. With a lower bound in March, a January date in that year would
// give month row 1 - 3 = -2.
void DatePickerModel::fill() {
    m_middleList = numbered(firstMonth(), lastMonth(), u"月"_s);
    m_days = days();
    m_rightList.clear();
    for (int d : m_days) m_rightList.append(QString::number(d) + u"日"_s);
    m_leftIndex = m_date.year - m_min.year;
    m_middleIndex = m_date.month - firstMonth();
    m_rightIndex = std::max(0, int(m_days.indexOf(m_date.day)));
}

void DatePickerModel::setLeftIndex(int index) {
    // The month may now lie outside the bounds: with a lower bound of 1900-03-10, turning
    // 1950-01-05 to row 0 gives 1900-01-05, which limitToBounds() moves to 1900-03-10.
    m_date.year = m_min.year + clampIndex(index, m_leftList.size());
    // Month and day stay; a day the new year's month lacks (29 February)
    // becomes its last day.
    m_date.day = fitDay(datetime_util::pickableDays(m_date.year, m_date.month),
                        std::min(m_date.day, datetime_util::calcDateCount(m_date.year, m_date.month)));
    limitToBounds();
    fill();
}

void DatePickerModel::setMiddleIndex(int index) {
    // firstMonth() depends on the year, which is unchanged here, so the row has the same base as
    // when the list was filled. From 31 January to February 2023 the day becomes 28.
    m_date.month = firstMonth() + clampIndex(index, m_middleList.size());
    m_date.day = fitDay(datetime_util::pickableDays(m_date.year, m_date.month),
                        std::min(m_date.day, datetime_util::calcDateCount(m_date.year, m_date.month)));
    limitToBounds();
    fill();
}

void DatePickerModel::setRightIndex(int index) {
    if (m_days.isEmpty()) return;
    m_rightIndex = clampIndex(index, m_days.size());
    // The day is read from the list because days can be missing: row 4 of October 1582 is the
    // 15th. Year and month stay, so the other rows need no refill.
    m_date.day = m_days[m_rightIndex];
}

// ---- lunar -----------------------------------------------------------------

LunarPickerModel::LunarDate LunarPickerModel::lunarOf(const CivilDate& date) {
    const calendar::Lunar lunar = calendar::Solar::fromYmdHms(date.year, date.month, date.day, 0, 0, 0).getLunar();
    return {lunar.getYear(), lunar.getMonth(), lunar.getDay()};
}

CivilDate LunarPickerModel::civilOf(const LunarDate& date) {
    const calendar::Solar solar = calendar::Lunar::fromYmdHms(date.year, date.month, date.day, 0, 0).getSolar();
    return {solar.getYear(), solar.getMonth(), solar.getDay()};
}

LunarPickerModel::LunarPickerModel(const DateInitTime& init)
    : m_min(CivilDate::of(init.minTime.date())), m_max(CivilDate::of(init.maxTime.date())) {
    startAt(limited(init.currentTime, init));
    m_date.day = fitDay(datetime_util::pickableDays(m_date.year, m_date.month), m_date.day);
    // Both lunar bounds must be set before fill(), since months(), days() and the year row read
    // them. The year wheel runs over lunar years: a lower bound of 1990-01-01 makes it start at
    // 1989.
    m_minLunar = lunarOf(m_min);
    m_maxLunar = lunarOf(m_max);
    m_lunar = lunarOf(m_date);
    m_leftList = numbered(m_minLunar.year, m_maxLunar.year, u"年"_s);
    fill();
}

QList<int> LunarPickerModel::months() const {
    QList<int> out;
    const calendar::LunarYear layout = calendar::LunarYear::fromYear(m_lunar.year);
    // The layout also holds the last months of the year before and the first
    // of the year after; only this year's count, in calendar order (a leap
    // month right after its namesake).
    for (const calendar::LunarMonth& month : layout.getMonths()) {
        if (month.getYear() == m_lunar.year) out.append(month.getMonth());
    }
    if (m_lunar.year == m_minLunar.year) {
        const qsizetype first = out.indexOf(m_minLunar.month);
        // Position 0 needs no cut, and -1, not found, leaves the list whole. If the bound is the
        // leap second month of 2023, stored as -2, the ordinary second month before it is cut.
        if (first > 0) out = out.mid(first);
    }
    if (m_lunar.year == m_maxLunar.year) {
        // Searched again after the cut above, because positions have shifted when both bounds fall
        // in one lunar year. The bound's own month is kept.
        const qsizetype last = out.indexOf(m_maxLunar.month);
        if (last >= 0) out = out.first(last + 1);
    }
    return out;
}

QList<int> LunarPickerModel::days() const {
    const std::optional<calendar::LunarMonth> month = calendar::LunarMonth::fromYm(m_lunar.year, m_lunar.month);
    if (!month) return {};
    const bool minMonth = m_lunar.year == m_minLunar.year && m_lunar.month == m_minLunar.month;
    const bool maxMonth = m_lunar.year == m_maxLunar.year && m_lunar.month == m_maxLunar.month;
    const int first = minMonth ? m_minLunar.day : 1;
    const int last = maxMonth ? m_maxLunar.day : month->getDayCount();
    QList<int> out;
    for (int d = first; d <= last; ++d) {
        // Before the reform a lunar day may fall on a Julian leap day that no
        // record date holds; it is left out like on the Gregorian wheel.
        if (m_lunar.year < 1583) {
            // Day 1 is the month's first Julian day itself, hence the - 1.
            const calendar::Solar solar = calendar::Solar::fromJulianDay(month->getFirstJulianDay() + d - 1);
            if (!CivilDate{solar.getYear(), solar.getMonth(), solar.getDay()}.toQDate().isValid()) continue;
        }
        out.append(d);
    }
    return out;
}

void LunarPickerModel::limitToBounds() {
    m_date = civilOf(m_lunar);
    // The bounds are compared as civil dates because lunar month numbers do not sort by time: leap
    // month -2 follows month 2 but is the smaller number. Both forms are replaced together so that
    // they still name one day.
    if (m_date < m_min) {
        m_date = m_min;
        m_lunar = m_minLunar;
    } else if (m_date > m_max) {
        m_date = m_max;
        m_lunar = m_maxLunar;
    }
}

void LunarPickerModel::fill() {
    m_months = months();
    m_middleList.clear();
    for (int month : m_months) {
        m_middleList.append((month < 0 ? u"闰"_s : QString()) + lunar_names::monthName(month) + u"月"_s);
    }
    m_days = days();
    // The wanted day may have been left out of the list. The civil date is then worked out again
    // from the moved lunar day, before the row indices are taken.
    if (!m_days.isEmpty() && !m_days.contains(m_lunar.day)) {
        m_lunar.day = fitDay(m_days, m_lunar.day);
        m_date = civilOf(m_lunar);
    }
    m_rightList.clear();
    for (int d : m_days) m_rightList.append(lunar_names::dayName(d));
    m_leftIndex = m_lunar.year - m_minLunar.year;
    m_middleIndex = std::max(0, int(m_months.indexOf(m_lunar.month)));
    m_rightIndex = std::max(0, int(m_days.indexOf(m_lunar.day)));
}

void LunarPickerModel::setLeftIndex(int index) {
    m_lunar.year = m_minLunar.year + clampIndex(index, m_leftList.size());
    // A leap month becomes the ordinary month of its number, which every
    // year has.
    m_lunar.month = std::abs(m_lunar.month);
    if (const auto month = calendar::LunarMonth::fromYm(m_lunar.year, m_lunar.month)) {
        // A lunar month's length varies, so day 30 becomes 29 in a shorter month. This comes
        // before limitToBounds(), which converts the lunar date to a civil one.
        m_lunar.day = std::min(m_lunar.day, month->getDayCount());
    }
    limitToBounds();
    fill();
}

void LunarPickerModel::setMiddleIndex(int index) {
    if (m_months.isEmpty()) return;
    // The months are listed in calendar order, leap months counted, so row i
    // is the month i places after the first.
    m_lunar.month = m_months[clampIndex(index, m_months.size())];
    if (const auto month = calendar::LunarMonth::fromYm(m_lunar.year, m_lunar.month)) {
        m_lunar.day = std::min(m_lunar.day, month->getDayCount());
    }
    limitToBounds();
    fill();
}

void LunarPickerModel::setRightIndex(int index) {
    if (m_days.isEmpty()) return;
    m_rightIndex = clampIndex(index, m_days.size());
    m_lunar.day = m_days[m_rightIndex];
    // The day wheel skips limitToBounds(), which otherwise does this conversion, so the civil date
    // is updated here; without it currentDate() and finalTime() would keep the previous day.
    m_date = civilOf(m_lunar);
}

}  // namespace qiwu
