// Bazi: the record of one bazi (four pillars) case — the birth data as
// entered, the pillars computed from it, the user's notes and tags, and the
// ids that tie it to its backend record — with its backend JSON form.
//
// Thread: a plain value; copies share nothing.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/object_db_value.h"
#include "utils/field_update.h"
#include "utils/json_types.h"

namespace qiwu {

struct Bazi {
    // The auto-increment marker until first stored, then the local id.
    qint64 id = kAutoIncrement;
    std::optional<QString> name;
    int gender = 1;  // 1 male, 0 female; any other value counts as female
    // The birth moment as local clock time, exactly as entered. A true solar
    // time correction is applied only when the chart is computed.
    std::optional<QDateTime> date;
    // The date was picked on the lunar calendar; `date` is still Gregorian.
    bool isLunar = false;
    // Compute the chart in true solar time from `longitude`.
    bool isSolar = false;
    std::optional<QString> region;
    std::optional<double> longitude;  // degrees, east positive
    std::optional<QString> summary;
    std::optional<QStringList> tags;  // none differs from an empty list
    // When the record was made; never changed by copyWith.
    // Requires: set on every record (a new case takes the current moment).
    QDateTime createdAt;
    // Year, month, day and hour pillars joined by single blanks.
    std::optional<QString> siZhu;
    std::optional<QString> objectId;  // backend record id once synchronised
    std::optional<QDateTime> updatedAt;
    // When each part of the case was last edited, as JSON text (see
    // service/case_edit_times.h); none for a record stored before such
    // times were kept. Never part of the backend body of toJson.
    std::optional<QString> editedAt;

    // Fields copyWith can replace, in declaration order. For id, gender,
    // isLunar and isSolar clearing keeps the current value, as they always
    // hold one; the others are cleared.
    struct Changes {
        FieldUpdate<qint64> id;
        FieldUpdate<QString> name;
        FieldUpdate<int> gender;
        FieldUpdate<QDateTime> date;
        FieldUpdate<bool> isLunar;
        FieldUpdate<bool> isSolar;
        FieldUpdate<QString> region;
        FieldUpdate<double> longitude;
        FieldUpdate<QString> summary;
        FieldUpdate<QStringList> tags;
        FieldUpdate<QString> siZhu;
        FieldUpdate<QString> objectId;
        FieldUpdate<QDateTime> updatedAt;
    };

    // A new case made now: only createdAt set.
    static Bazi create(const QDateTime& createdAt) {
        Bazi b;
        b.createdAt = createdAt;
        return b;
    }

    // A copy with the given fields replaced; createdAt is always kept. A
    // longitude that is not a finite number is stored as none.
    Bazi copyWith(const Changes& changes) const;

    // The body of a backend record: exactly "name", "gender", "date" (UTC,
    // ISO-8601 with milliseconds and "Z"), "isLunar", "isSolar", "region",
    // "longitude", "summary", "tags" (joined by ",", nothing escaped or
    // dropped; null without a list) and "siZhu", in this order.
    OrderedJson toJson() const;

    // The inverse of toJson, for a record made at `createdAt`. Never fails: a
    // key that is missing or holds the wrong type reads as the field's
    // default ("gender" 1, flags false, the rest none); an unparsable "date"
    // reads as none; "tags" is split at every "," with empty pieces kept, and
    // the empty text gives an empty list. (A list holding one empty tag is
    // written as the empty text and so reads back as an empty list.)
    static Bazi fromJson(const OrderedJson& json, const QDateTime& createdAt);

    // name gender date isLunar isSolar longitude summary, blank-separated,
    // "null" for an absent value; for logs and test failures.
    QString toString() const;

    friend bool operator==(const Bazi&, const Bazi&) = default;
};

// Consistent with ==: all fourteen fields, tags element by element.
size_t qHash(const Bazi& bazi, size_t seed = 0) noexcept;

}  // namespace qiwu
