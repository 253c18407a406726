// The moment an HTTP date names (the Date header of every answer), read in
// the three forms an HTTP recipient must take: the fixed form every current
// server writes ("Wed, 16 Dec 2026 07:57:35 GMT") and the two obsolete ones
// ("Wednesday, 16-Dec-26 07:57:35 GMT", "Wed Dec 16 07:57:35 2026"), all UTC.
//
// Thread: pure functions; any thread.
#pragma once

#include <QByteArrayView>
#include <optional>

namespace qiwu::http_date {

// Milliseconds since the epoch, or none when `text` is no HTTP date in any of
// the three forms (names are case-sensitive, fields have their fixed widths,
// the day exists in its month). `currentYear` places the two-digit year of
// the obsolete "16-Dec-26" form: in the century that puts it at most 50
// years after `currentYear`. A second of 60 (a leap second) is the next
// minute's first.
std::optional<qint64> parse(QByteArrayView text, int currentYear);

}  // namespace qiwu::http_date
