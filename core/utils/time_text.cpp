#include "utils/time_text.h"

#include <QDate>
#include <QTime>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::time_text {
namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr qint64 kJulianDayOfEpoch = 2440588;  // 1970-01-01

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

QString yearText(int year) {
    if (year >= 0 && year <= 9999) return u"%1"_s.arg(year, 4, 10, QLatin1Char('0'));
    if (year < 0 && year >= -9999) return u"-%1"_s.arg(-year, 4, 10, QLatin1Char('0'));
    return (year < 0 ? u"-"_s : u"+"_s) + u"%1"_s.arg(qAbs(year), 6, 10, QLatin1Char('0'));
}

// The text of a UTC date, clock and sub-second part; `micros` within the
// second, of which only whole milliseconds exist for a QDateTime.
QString fieldsText(const QDate& date, int hour, int minute, int second, int micros) {
    QString text = yearText(date.year()) + u"-%1-%2T%3:%4:%5.%6"_s.arg(date.month(), 2, 10, QLatin1Char('0'))
                                                   .arg(date.day(), 2, 10, QLatin1Char('0'))
                                                   .arg(hour, 2, 10, QLatin1Char('0'))
                                                   .arg(minute, 2, 10, QLatin1Char('0'))
                                                   .arg(second, 2, 10, QLatin1Char('0'))
                                                   .arg(micros / 1000, 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0) text += u"%1"_s.arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text + u'Z';
}

}  // namespace

QString utcTextFromMicros(qint64 micros) {
    const qint64 days = floorDiv(micros, kMicrosPerDay);
    qint64 rest = micros - days * kMicrosPerDay;
    const QDate date = QDate::fromJulianDay(days + kJulianDayOfEpoch);
    const int hour = int(rest / (3600 * kMicrosPerSecond));
    rest -= hour * 3600 * kMicrosPerSecond;
    const int minute = int(rest / (60 * kMicrosPerSecond));
    rest -= minute * 60 * kMicrosPerSecond;
    const int second = int(rest / kMicrosPerSecond);
    return fieldsText(date, hour, minute, second, int(rest - second * kMicrosPerSecond));
}

// From the UTC fields themselves rather than through microseconds: a
// QDateTime reaches far beyond the years that 64-bit microseconds hold, and
// a chart or record may carry such a moment.
QString utcText(const QDateTime& moment) {
    const QDateTime utc = moment.toUTC();
    const QTime clock = utc.time();
    return fieldsText(utc.date(), clock.hour(), clock.minute(), clock.second(), clock.msec() * 1000);
}

qint64 nowMicros() { return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000; }

QString nowUtcText() { return utcTextFromMicros(nowMicros()); }

}  // namespace qiwu::time_text
