#include "service/backend/http_date.h"

#include <QDate>
#include <array>
#include <string_view>

namespace qiwu::http_date {
namespace {

constexpr std::array<std::string_view, 7> kHttpDayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kHttpLongDayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kHttpMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The Julian day of 1970-01-01.
constexpr qint64 kHttpEpochJulianDay = 2440588;

// Reads a date text from left to right; every step either takes what it
// expects and moves on, or fails and leaves the position alone.
class HttpDateReader {
public:
    explicit HttpDateReader(QByteArrayView text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }

    bool take(std::string_view word) {
        if (m_text.size() - m_pos < qsizetype(word.size())) return false;
        if (m_text.sliced(m_pos, qsizetype(word.size())) != QByteArrayView(word.data(), qsizetype(word.size())))
            return false;
        m_pos += qsizetype(word.size());
        return true;
    }

    // The index of the name that comes next, taken; none when no name does.
    template <std::size_t N>
    std::optional<int> oneOf(const std::array<std::string_view, N>& names) {
        for (std::size_t i = 0; i < N; ++i)
            if (take(names[i])) return int(i);
        return std::nullopt;
    }

    // Exactly `count` decimal digits.
    std::optional<int> digits(int count) {
        if (m_text.size() - m_pos < count) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        return value;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

struct HttpDateFields {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

bool readMonth(HttpDateReader& r, HttpDateFields& f) {
    const std::optional<int> month = r.oneOf(kHttpMonthNames);
    if (!month) return false;
    f.month = *month + 1;
    return true;
}

// hour ":" minute ":" second, two digits each.
bool readTimeOfDay(HttpDateReader& r, HttpDateFields& f) {
    const std::optional<int> hour = r.digits(2);
    if (!hour || !r.take(":")) return false;
    const std::optional<int> minute = r.digits(2);
    if (!minute || !r.take(":")) return false;
    const std::optional<int> second = r.digits(2);
    if (!second) return false;
    f.hour = *hour;
    f.minute = *minute;
    f.second = *second;
    return true;
}

// After "Wed, ": 16 Dec 2026 07:57:35 GMT
bool readFixdate(HttpDateReader& r, HttpDateFields& f) {
    const std::optional<int> day = r.digits(2);
    if (!day || !r.take(" ") || !readMonth(r, f) || !r.take(" ")) return false;
    const std::optional<int> year = r.digits(4);
    if (!year || !r.take(" ") || !readTimeOfDay(r, f) || !r.take(" GMT")) return false;
    f.day = *day;
    f.year = *year;
    return true;
}

// After "Wednesday, ": 16-Dec-26 07:57:35 GMT
bool readRfc850(HttpDateReader& r, HttpDateFields& f, int currentYear) {
    const std::optional<int> day = r.digits(2);
    if (!day || !r.take("-") || !readMonth(r, f) || !r.take("-")) return false;
    const std::optional<int> yy = r.digits(2);
    if (!yy || !r.take(" ") || !readTimeOfDay(r, f) || !r.take(" GMT")) return false;
    f.day = *day;
    // The year of those two digits nearest to the present without being more
    // than 50 years ahead of it.
    int year = currentYear - currentYear % 100 + *yy;
    if (year > currentYear + 50)
        year -= 100;
    else if (year + 100 <= currentYear + 50)
        year += 100;
    f.year = year;
    return true;
}

// After "Wed ": Dec 16 07:57:35 2026, a one-digit day padded with a space.
bool readAsctime(HttpDateReader& r, HttpDateFields& f) {
    if (!readMonth(r, f) || !r.take(" ")) return false;
    std::optional<int> day = r.take(" ") ? r.digits(1) : r.digits(2);
    if (!day || !r.take(" ") || !readTimeOfDay(r, f) || !r.take(" ")) return false;
    const std::optional<int> year = r.digits(4);
    if (!year) return false;
    f.day = *day;
    f.year = *year;
    return true;
}

std::optional<qint64> momentOf(const HttpDateFields& f) {
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    // QDate refuses a day its month does not have, and the year 0.
    const QDate date(f.year, f.month, f.day);
    if (!date.isValid()) return std::nullopt;
    const qint64 seconds =
        (date.toJulianDay() - kHttpEpochJulianDay) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    return seconds * 1000;
}

}  // namespace

std::optional<qint64> parse(QByteArrayView text, int currentYear) {
    // A field's value carries no surrounding blanks; a lenient peer's may.
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);

    HttpDateFields fields;
    bool read = false;
    // The long day names start with the short ones: they go first.
    HttpDateReader rfc850(text);
    if (rfc850.oneOf(kHttpLongDayNames) && rfc850.take(", ")) {
        read = readRfc850(rfc850, fields, currentYear) && rfc850.atEnd();
    } else {
        HttpDateReader r(text);
        if (!r.oneOf(kHttpDayNames)) return std::nullopt;
        if (r.take(", "))
            read = readFixdate(r, fields) && r.atEnd();
        else if (r.take(" "))
            read = readAsctime(r, fields) && r.atEnd();
    }
    if (!read) return std::nullopt;
    return momentOf(fields);
}

}  // namespace qiwu::http_date
