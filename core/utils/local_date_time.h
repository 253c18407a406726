// A reading of the local wall clock with microseconds, kept as the clock
// showed it (no time zone), and its ISO-8601 text without zone designator:
// "2024-03-01T08:05:09.123", with three more digits when the microseconds
// are not zero. The book library keeps its import and reading times so.
//
// Thread: a plain value; any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <compare>
#include <optional>

namespace qiwu {

class LocalDateTime {
public:
    LocalDateTime() = default;  // 1970-01-01T00:00:00.000

    // Microseconds since 1970-01-01T00:00 on the clock's own face.
    static LocalDateTime fromClockMicros(qint64 micros);
    // The local clock reading of `moment` (a UTC or offset time is turned
    // into local time first). Requires: moment.isValid().
    static LocalDateTime fromDateTime(const QDateTime& moment);
    // The local clock now, to the microsecond where the system clock has it.
    static LocalDateTime now();

    qint64 clockMicros() const { return m_micros; }
    // The same reading as a Qt local time; microseconds below the millisecond
    // are dropped.
    QDateTime toDateTime() const;

    // "2024-03-01T08:05:09.123" or "2024-03-01T08:05:09.123456".
    QString toIsoText() const;
    // Reads ISO-8601 date-times as Qt does (date alone, minutes without
    // seconds, "Z" or an offset, which are turned into local time) and keeps
    // up to six fraction digits, so every text of the form above reads back
    // exactly. None for other texts and impossible dates.
    static std::optional<LocalDateTime> parse(QStringView text);

    friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;

private:
    qint64 m_micros = 0;
};

}  // namespace qiwu
