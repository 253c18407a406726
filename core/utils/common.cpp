/*
 * Gathers small helpers that keep no changing state between calls. Random dates run through one
 * range draw, which takes only the years from its two ends and draws the other fields freely. The
 * dark-colour test asks the platform only when the mode leaves the choice to the system.
 */
#include "utils/common.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

#include "platform/brightness.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

bool EmailChecker::isValidEmail(QStringView text) {
    // Built once, on the first call, and then reused. Anchoring makes the pattern cover the whole
    // text, so an address inside a longer text does not match.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        uR"([A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+)"_s));
    return re.match(text).hasMatch();
}

ColorMode colorModeFromSetting(qint64 stored) {
    switch (stored) {
    case 1: return ColorMode::light;
    case 2: return ColorMode::dark;
    default: return ColorMode::system;
    }
}

namespace common {

QDateTime getEndOfTheDay(const QDateTime& date) {
    return QDateTime(date.date(), QTime(23, 59, 59), Qt::LocalTime);
}

QDateTime getRandomDate(QRandomGenerator& rng) {
    const QDate today = QDate::currentDate();
    // Only the years bound the draw, so the first of the month stands in for
    // today's day (29 February has no counterpart in most years).
    const QDateTime start(QDate(today.year() - 30, today.month(), 1), QTime(0, 0), Qt::LocalTime);
    const QDateTime end(QDate(today.year() + 30, today.month(), 1), QTime(0, 0), Qt::LocalTime);
    return getRandomDateInRange(start, end, rng);
}

QDateTime getRandomDateInRange(const QDateTime& start, const QDateTime& end, QRandomGenerator& rng) {
    const int firstYear = std::min(start.date().year(), end.date().year());
    const int lastYear = std::max(start.date().year(), end.date().year());
    // bounded() excludes its limit, so the + 1 lets the last year be drawn: 1990 and 1992 give
    // bounded(3), an offset of 0 to 2. Equal years give bounded(1), which is 0.
    const int year = firstYear + int(rng.bounded(lastYear - firstYear + 1));
    const int month = int(rng.bounded(12)) + 1;
    // Taken from the year and month already drawn, so 29 February can come up only in a leap year.
    const int days = QDate(year, month, 1).daysInMonth();
    const int day = int(rng.bounded(days)) + 1;
    const int hour = int(rng.bounded(24));
    const int minute = int(rng.bounded(60));
    const int second = int(rng.bounded(60));
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

bool isDarkMode(ColorMode mode) {
    switch (mode) {
    case ColorMode::dark: return true;
    case ColorMode::light: return false;
    case ColorMode::system: break;
    }
    return platform::isSystemDark();
}

QString countAndSortCharacters(QStringView text) {
    struct Entry {
        QChar element;
        int count;
    };
    std::array<Entry, 5> entries{{{u'金', 0}, {u'木', 0}, {u'水', 0}, {u'火', 0}, {u'土', 0}}};
    for (QChar ch : text) {
        for (Entry& e : entries) {
            if (e.element == ch) ++e.count;
        }
    }
    // Stability keeps equal counts in the array's order above; a plain sort could swap them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.count < b.count; });
    QString out;
    for (const Entry& e : entries) out += QString::number(e.count) + e.element;
    return out;
}

}  // namespace common
}  // namespace qiwu
