// The record of one qimen (奇门) case. Nothing casts or shows one: records
// arrive through the sync or inside an imported database file and are kept,
// counted, synchronised and cleared.
//
// Thread: a plain value; copies share nothing.
#pragma once

#include "model/object_db_value.h"
#include "utils/json_types.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace qiwu {

struct Qimen {
    qint64 id = kAutoIncrement;  // storing the record assigns the next free id
    std::optional<QDateTime> date;        // local clock time
    std::optional<QDateTime> randomDate;  // the case's second moment, local clock time
    std::optional<QString> question;
    std::optional<QString> summary;
    std::optional<QStringList> tags;  // none differs from an empty list
    std::optional<QDateTime> createdAt;
    std::optional<QString> objectId;  // backend record id once synchronised
    std::optional<QDateTime> updatedAt;

    friend bool operator==(const Qimen&, const Qimen&) = default;

    // The body of a backend record: exactly "date" and "randomDate" (UTC,
    // ISO-8601 with milliseconds and "Z", or null), "question", "summary",
    // "tags" (all tags joined by ",", empty ones included; null without a
    // list), in this order.
    OrderedJson toJson() const;
};

}  // namespace qiwu
