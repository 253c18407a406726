// Values as the object database sees them: the six property types, a tagged
// value that carries one of them (or absence), and the mapping between the
// C++ member types that records use and those values.
//
// Thread: any; everything here is a value.
#pragma once

#include "model/object_db_error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace qiwu {

// The id a record carries before it is first stored: storing it gives the
// record the next free id of its collection.
inline constexpr qint64 kAutoIncrement = std::numeric_limits<qint64>::min();

// Stored as: Bool, Int and DateTime (UTC microseconds since the epoch) as
// SQLite integers, Double as a real, Text as UTF-8 text, TextList as a JSON
// array of strings. An absent value is SQL NULL in every type.
enum class PropertyType { Bool, Int, Double, Text, TextList, DateTime };

class DbValue {
public:
    using Storage = std::variant<std::monostate, bool, qint64, double, QString, QStringList, QDateTime>;

    DbValue() = default;
    DbValue(std::nullopt_t) {}
    DbValue(bool v) : m_value(v) {}
    DbValue(int v) : m_value(qint64(v)) {}
    DbValue(qint64 v) : m_value(v) {}
    DbValue(double v) : m_value(v) {}
    DbValue(const QString& v) : m_value(v) {}
    DbValue(QString&& v) : m_value(std::move(v)) {}
    DbValue(const QStringList& v) : m_value(v) {}
    DbValue(const QDateTime& v) : m_value(v) {}
    // A C string would silently become a bool.
    DbValue(const char*) = delete;
    template <class V>
    DbValue(const std::optional<V>& v) {
        if (v) *this = DbValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    const Storage& storage() const { return m_value; }
    template <class V>
    const V* getIf() const { return std::get_if<V>(&m_value); }

    friend bool operator==(const DbValue&, const DbValue&) = default;

private:
    Storage m_value;
};

// DbTraits<V> maps a record's member type V to a property type and back.
// Supported: bool, qint64, int, double, QString, QStringList, QDateTime, and
// std::optional of each. A required member reads an absent stored value as
// its type's "empty" value: false, the smallest integer of its type, NaN, the
// empty text, the empty list, or the epoch (1970-01-01 00:00 UTC) in local
// time. Date-times are written as UTC and read back as local time.
template <class V>
struct DbTraits;

template <>
struct DbTraits<bool> {
    static constexpr PropertyType kType = PropertyType::Bool;
    static constexpr bool kNullable = false;
    static DbValue toDb(bool v) { return DbValue(v); }
    static bool fromDb(const DbValue& v) { return v.isNull() ? false : std::get<bool>(v.storage()); }
};

template <>
struct DbTraits<qint64> {
    static constexpr PropertyType kType = PropertyType::Int;
    static constexpr bool kNullable = false;
    static DbValue toDb(qint64 v) { return DbValue(v); }
    static qint64 fromDb(const DbValue& v) {
        return v.isNull() ? std::numeric_limits<qint64>::min() : std::get<qint64>(v.storage());
    }
};

template <>
struct DbTraits<int> {
    static constexpr PropertyType kType = PropertyType::Int;
    static constexpr bool kNullable = false;
    static DbValue toDb(int v) { return DbValue(qint64(v)); }
    static int fromDb(const DbValue& v) {
        if (v.isNull()) return std::numeric_limits<int>::min();
        const qint64 n = std::get<qint64>(v.storage());
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            throw DbError(DbError::Kind::Corrupt, 0, "stored integer out of range for a 32-bit property");
        return int(n);
    }
};

template <>
struct DbTraits<double> {
    static constexpr PropertyType kType = PropertyType::Double;
    static constexpr bool kNullable = false;
    // NaN is stored as absent, and absent reads as NaN.
    static DbValue toDb(double v) { return DbValue(v); }
    static double fromDb(const DbValue& v) {
        return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : std::get<double>(v.storage());
    }
};

template <>
struct DbTraits<QString> {
    static constexpr PropertyType kType = PropertyType::Text;
    static constexpr bool kNullable = false;
    static DbValue toDb(const QString& v) { return DbValue(v); }
    static QString fromDb(const DbValue& v) { return v.isNull() ? QString() : std::get<QString>(v.storage()); }
};

template <>
struct DbTraits<QStringList> {
    static constexpr PropertyType kType = PropertyType::TextList;
    static constexpr bool kNullable = false;
    static DbValue toDb(const QStringList& v) { return DbValue(v); }
    static QStringList fromDb(const DbValue& v) {
        return v.isNull() ? QStringList() : std::get<QStringList>(v.storage());
    }
};

template <>
struct DbTraits<QDateTime> {
    static constexpr PropertyType kType = PropertyType::DateTime;
    static constexpr bool kNullable = false;
    static DbValue toDb(const QDateTime& v) { return v.isValid() ? DbValue(v) : DbValue(); }
    static QDateTime fromDb(const DbValue& v) {
        return v.isNull() ? QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime) : std::get<QDateTime>(v.storage());
    }
};

template <class V>
struct DbTraits<std::optional<V>> {
    static constexpr PropertyType kType = DbTraits<V>::kType;
    static constexpr bool kNullable = true;
    static DbValue toDb(const std::optional<V>& v) { return v ? DbTraits<V>::toDb(*v) : DbValue(); }
    static std::optional<V> fromDb(const DbValue& v) {
        if (v.isNull()) return std::nullopt;
        return DbTraits<V>::fromDb(v);
    }
};

}  // namespace qiwu
