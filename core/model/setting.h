// One row of the key/value setting collection "Setting", where several
// subsystems keep small state under dotted keys ("theme", "agent.outbox.",
// "profile:" ...), and the typed operations on it. Keys are compared exactly,
// case included.
//
// Thread: as ObjectDatabase. Writes go inside the database's write transaction.
#pragma once

#include "model/object_db.h"

#include <QString>
#include <optional>

namespace qiwu {

struct Setting {
    qint64 id = kAutoIncrement;
    QString key;  // unique; a stored row without a key reads as the empty text
    std::optional<QString> stringValue;
    std::optional<qint64> intValue;
    std::optional<bool> boolValue;

    friend bool operator==(const Setting&, const Setting&) = default;
};

// The collection "Setting": properties key, stringValue, intValue,
// boolValue; a unique index "key" that replaces: putting a row whose key
// belongs to another row first deletes that row.
const CollectionSchema<Setting>& settingSchema();

class SettingCollection : public Collection<Setting> {
public:
    explicit SettingCollection(Collection<Setting> c) : Collection<Setting>(std::move(c)) {}

    // The row with exactly this key, or none.
    std::optional<Setting> getByKey(const QString& key) const;
    // Deletes the row with exactly this key; false when there was none.
    // Requires: inside a write transaction.
    bool deleteByKey(const QString& key) const;
};

// The setting collection of an open database (the case database or the
// memory database).
// Requires: `db` was opened with settingSchema() (else DbError, Misuse).
SettingCollection settings(ObjectDatabase& db);

// Query conditions on the key, both case-sensitive.
struct SettingQueryFilter {
    static Filter keyEqualTo(const QString& key);
    static Filter keyStartsWith(const QString& prefix);
};

}  // namespace qiwu
