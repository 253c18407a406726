// UTC time texts as case snapshots, receipts and outbox rows carry them:
// ISO-8601 extended form with milliseconds, three more digits when the
// microseconds are not zero, and "Z". (Reading such texts, and the local
// clock form of charts, is chart_json::parseTime / formatTime.)
//
// Thread: any; pure functions.
#pragma once

#include <QDateTime>
#include <QString>

namespace qiwu::time_text {

// "2024-03-01T04:05:06.789Z": the moment converted to UTC. Years beyond
// ±9999 are written with a sign and six digits ("+012345").
// Requires: moment.isValid().
QString utcText(const QDateTime& moment);

// The same for microseconds since the Unix epoch; "…06.789123Z" when the
// microseconds are not zero.
QString utcTextFromMicros(qint64 microsSinceEpoch);

// Now, as microseconds since the epoch (the system clock).
qint64 nowMicros();

// Now, as utcTextFromMicros writes it.
QString nowUtcText();

}  // namespace qiwu::time_text
