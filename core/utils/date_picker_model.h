// The column models of the birth-date picker: what its year, month and day
// wheels list and what a turned wheel does to the chosen date, once for the
// Gregorian calendar and once for the Chinese lunar calendar; hour and minute
// are plain 00–23 and 00–59. Both follow the calendar engine's civil
// calendar: Julian month lengths before the 1582 reform, and the ten days it
// dropped (1582-10-05 to 10-14) are never offered.
//
// Thread: plain values over the calendar engine (whose year cache is
// locked); one model is used by one caller at a time.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qiwu {

// The moment a picker opens at and the inclusive bounds of its date.
struct DateInitTime {
    QDateTime currentTime;
    QDateTime maxTime;
    QDateTime minTime;
};

// A day of the engine's civil calendar (Julian before 1582-10-15).
struct CivilDate {
    int year = 1;
    int month = 1;
    int day = 1;

    static CivilDate of(const QDate& date) { return {date.year(), date.month(), date.day()}; }
    // The same fields as a QDate; invalid for the Julian-only leap days
    // (29 February of 100, 200, 300, 500 … 1500), which no QDate holds.
    QDate toQDate() const { return QDate(year, month, day); }

    friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

namespace datetime_util {

// The number of the last day of the month as the engine counts: February
// has 29 days in every fourth year before 1582 (Julian) and by the Gregorian
// rule from 1582 on.
int calcDateCount(int year, int month);

// The days of the month a birth date can take: 1 to calcDateCount, without
// the days the reform dropped, and without a day that a record's date-time
// cannot hold (the Julian-only leap days, see CivilDate::toQDate).
QList<int> pickableDays(int year, int month);

}  // namespace datetime_util

namespace date_format {
// The number left-padded with "0" to two characters: 5 gives "05".
QString digits(int value);
}  // namespace date_format

namespace lunar_names {
// 正 二 三 … 十 冬 腊 for the months 1 to 12 (a leap month by its number);
// "" otherwise.
QString monthName(int month);
// 初一 … 初十, 十一 … 十九, 二十, 廿一 … 廿九, 三十 for the days 1 to 30; ""
// otherwise.
QString dayName(int day);
}  // namespace lunar_names

// What both column models share: the row texts of the five wheels, the rows
// chosen now, and the moment that makes up.
class CommonPickerModel {
public:
    virtual ~CommonPickerModel() = default;

    const QStringList& leftList() const { return m_leftList; }
    const QStringList& middleList() const { return m_middleList; }
    const QStringList& rightList() const { return m_rightList; }

    // The row's text, none outside the list (the wheel ends there).
    std::optional<QString> leftStringAtIndex(int index) const;
    std::optional<QString> middleStringAtIndex(int index) const;
    std::optional<QString> rightStringAtIndex(int index) const;
    // "00" to "23" and "00" to "59"; none outside.
    std::optional<QString> hourStringAtIndex(int index) const;
    std::optional<QString> minuteStringAtIndex(int index) const;

    // A wheel row was chosen. Rows outside the list are taken as its nearest
    // end.
    virtual void setLeftIndex(int index) = 0;
    virtual void setMiddleIndex(int index) = 0;
    virtual void setRightIndex(int index) = 0;
    void setHourIndex(int index);
    void setMinuteIndex(int index);

    int currentLeftIndex() const { return m_leftIndex; }
    int currentMiddleIndex() const { return m_middleIndex; }
    int currentRightIndex() const { return m_rightIndex; }
    int currentHourIndex() const { return m_hour; }
    int currentMinuteIndex() const { return m_minute; }

    // The column weights of year, month, day, hour and minute.
    static QList<int> layoutProportions() { return {3, 3, 3, 2, 2}; }

    // The chosen Gregorian (civil) date.
    CivilDate currentDate() const { return m_date; }
    // The chosen date at the chosen hour and minute, local unless the moment
    // the picker opened at was UTC.
    QDateTime finalTime() const;

protected:
    // Takes the time zone kind (local or UTC), hour and minute of `opened`.
    void startAt(const QDateTime& opened);

    CivilDate m_date;
    Qt::TimeSpec m_spec = Qt::LocalTime;
    QStringList m_leftList;
    QStringList m_middleList;
    QStringList m_rightList;
    int m_leftIndex = 0;
    int m_middleIndex = 0;
    int m_rightIndex = 0;
    int m_hour = 0;
    int m_minute = 0;
};

class DatePickerModel : public CommonPickerModel {
public:
    // Opens at `init.currentTime` limited to the bounds.
    // Requires: valid bounds, minTime not after maxTime.
    explicit DatePickerModel(const DateInitTime& init);

    void setLeftIndex(int index) override;
    void setMiddleIndex(int index) override;
    void setRightIndex(int index) override;

private:
    int firstMonth() const;
    int lastMonth() const;
    QList<int> days() const;  // the day numbers of the current month within the bounds
    void limitToBounds();
    void fill();

    CivilDate m_min;
    CivilDate m_max;
    QList<int> m_days;
};

class LunarPickerModel : public CommonPickerModel {
public:
    // A lunar date: month negative for a leap month.
    struct LunarDate {
        int year = 0;
        int month = 1;
        int day = 1;
        friend bool operator==(const LunarDate&, const LunarDate&) = default;
    };

    // Opens at the lunar date of `init.currentTime` limited to the bounds.
    // Requires: valid bounds, minTime not after maxTime, all within the
    // years the calendar engine charts.
    explicit LunarPickerModel(const DateInitTime& init);

    void setLeftIndex(int index) override;
    void setMiddleIndex(int index) override;
    void setRightIndex(int index) override;

    LunarDate currentLunarDate() const { return m_lunar; }
    LunarDate minLunarDate() const { return m_minLunar; }
    LunarDate maxLunarDate() const { return m_maxLunar; }

    // The lunar date of a civil date, and the civil date of a lunar date.
    static LunarDate lunarOf(const CivilDate& date);
    static CivilDate civilOf(const LunarDate& date);

private:
    QList<int> months() const;  // the current lunar year's months within the bounds, in order
    QList<int> days() const;
    // Sets the civil date from the lunar one, then keeps both within the bounds.
    void limitToBounds();
    void fill();

    CivilDate m_min;
    CivilDate m_max;
    LunarDate m_minLunar;
    LunarDate m_maxLunar;
    LunarDate m_lunar;
    QList<int> m_months;
    QList<int> m_days;
};

}  // namespace qiwu
