/*
 * Writes date-times in the chart's text form and reads them back from a wider set of ISO-8601
 * spellings. Reading checks the shape with one pattern and then the ranges of date, clock and
 * offset, answering none at the first failure.
 */
#include "service/chart_json.h"

#include <QRegularExpression>

namespace qiwu::chart_json {

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives 33 as "0033", -44 as "-0044" and 12345 as "+012345".
QString yearText(int year) {
    if (year >= 0 && year <= 9999) return u"%1"_s.arg(year, 4, 10, QChar(u'0'));
    if (year < 0 && year >= -9999) return u"-%1"_s.arg(-year, 4, 10, QChar(u'0'));
    const QString sign = year < 0 ? u"-"_s : u"+"_s;
    // Widened before qAbs, because the lowest int has no positive counterpart in int.
    return sign + u"%1"_s.arg(qAbs(qint64(year)), 6, 10, QChar(u'0'));
}

}  // namespace

QString formatTime(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    QString out = yearText(d.year());
    out += u"-%1-%2T%3:%4:%5.%6"_s.arg(d.month(), 2, 10, QChar(u'0'))
               .arg(d.day(), 2, 10, QChar(u'0'))
               .arg(t.hour(), 2, 10, QChar(u'0'))
               .arg(t.minute(), 2, 10, QChar(u'0'))
               .arg(t.second(), 2, 10, QChar(u'0'))
               .arg(t.msec(), 3, 10, QChar(u'0'));
    if (time.timeSpec() == Qt::UTC) out += u'Z';
    return out;
}

std::optional<QDateTime> parseTime(QStringView text) {
    // Groups 1 to 3 are the date and 4 to 7 the clock with its fraction. Group 8 is the whole zone
    // part, and 9 to 11 are the offset's sign, hours and minutes, empty for "Z".
    static const QRegularExpression pattern(
        uR"(^([+-]?\d{4,9})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"_s);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    auto has = [&m](int group) { return m.capturedLength(group) > 0; };

    const QDate date(number(1), number(2), number(3));
    if (!date.isValid()) return std::nullopt;
    int msec = 0;
    // Padded on the right, since these are decimal places: ".5" is 500 ms and ".123456" is 123 ms.
    if (has(7)) msec = m.capturedView(7).left(3).toString().leftJustified(3, u'0').toInt();
    const QTime clock(has(4) ? number(4) : 0, has(5) ? number(5) : 0, has(6) ? number(6) : 0, msec);
    if (!clock.isValid()) return std::nullopt;

    if (!has(8)) {
        QDateTime local(date, clock, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    QDateTime utc(date, clock, Qt::UTC);
    if (has(9)) {
        const int hours = number(10);
        const int minutes = has(11) ? number(11) : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        const int offset = (hours * 60 + minutes) * 60;
        // An offset east of UTC is subtracted: 08:00+08:00 moves back 28800 seconds to 00:00Z.
        utc = utc.addSecs(m.capturedView(9) == u"-" ? offset : -offset);
    }
    // A year beyond what a date-time holds (some 292 million years).
    if (!utc.isValid()) return std::nullopt;
    return utc;
}

}  // namespace qiwu::chart_json
