// How a collection is declared: its name, the record's id member, its
// properties (each one SQL column), its indexes and its upgrade steps. Every
// name here ends up as an SQL identifier, so names are checked when the
// schema is built and only compiled-in schemas ever reach SQL.
//
// Thread: build a schema once (a function-local static) and share it
// read-only; a built schema is immutable and may be read from any thread.
// Lifetime: an open database keeps pointers to the schemas it was opened
// with, so schemas must live for the rest of the process.
#pragma once

#include "model/object_db_value.h"

#include <QString>
#include <functional>
#include <vector>

namespace qiwu {

class ObjectDatabase;
namespace object_db_detail {
class RecordReader;
}

struct PropertyDef {
    QString name;
    PropertyType type = PropertyType::Int;
    bool nullable = false;
    // Type-erased access to the record's member.
    std::function<DbValue(const void* record)> get;
    std::function<void(void* record, const DbValue& value)> set;
};

enum class IndexConflict {
    Fail,     // a put whose value belongs to another record fails with DbError::Kind::Constraint
    Replace,  // a put whose value belongs to another record first deletes that record
};

struct IndexDef {
    QString name;
    QString property;
    bool unique = false;
    IndexConflict onConflict = IndexConflict::Fail;
};

// A full-text index over text and text-list properties: every text of the
// listed properties (each element of a list on its own) is indexed by its
// two-character pieces, so Filter::searchMatches finds the records where one
// of these texts contains a given text without reading every record. The
// database keeps it in step with every write of the collection.
struct SearchIndexDef {
    QString name;
    std::vector<QString> properties;
};

// Runs inside the write transaction of its step; it may use the database's
// collections like any other write.
using UpgradeStep = std::function<void(ObjectDatabase& db)>;

struct UpgradeDef {
    int toVersion = 1;
    UpgradeStep step;
};

class CollectionSchemaBase {
public:
    virtual ~CollectionSchemaBase() = default;

    const QString& name() const { return m_name; }
    // 1 plus nothing until an upgrade step raises it.
    int version() const { return m_version; }
    const std::vector<PropertyDef>& properties() const { return m_properties; }
    const std::vector<IndexDef>& indexes() const { return m_indexes; }
    const std::vector<SearchIndexDef>& searchIndexes() const { return m_searchIndexes; }
    const std::vector<UpgradeDef>& upgrades() const { return m_upgrades; }

    // "id" or a declared property; nullptr when there is none.
    const PropertyDef* findProperty(QStringView name) const;
    const IndexDef* findIndex(QStringView name) const;
    const SearchIndexDef* findSearchIndex(QStringView name) const;

    qint64 idOf(const void* record) const { return *m_idProperty.get(record).getIf<qint64>(); }
    void setId(void* record, qint64 id) const { m_idProperty.set(record, DbValue(id)); }

    // Reads one stored row into a record of the collection's type and drops
    // it. Throws DbError (Corrupt) when the row does not read back.
    virtual void readAndDrop(const object_db_detail::RecordReader& row) const = 0;

protected:
    // Requires: `name` is an identifier (ASCII letters, digits, '_', not
    // starting with a digit), not reserved ("sqlite_...", "qiwu_...").
    explicit CollectionSchemaBase(QString name);

    void setIdAccess(std::function<DbValue(const void*)> get, std::function<void(void*, const DbValue&)> set);
    void addProperty(PropertyDef def);
    void addIndex(IndexDef def);
    void addSearchIndex(SearchIndexDef def);
    void addUpgrade(int toVersion, UpgradeStep step);

private:
    QString m_name;
    int m_version = 1;
    PropertyDef m_idProperty;
    std::vector<PropertyDef> m_properties;
    std::vector<IndexDef> m_indexes;
    std::vector<SearchIndexDef> m_searchIndexes;
    std::vector<UpgradeDef> m_upgrades;
};

// Declares the collection of record type T. T must be default-constructible
// and copyable. Misdeclarations (a bad or repeated name, an index over an
// unknown property or a text list) throw std::invalid_argument when the
// schema is built, which is at first use of its static.
//
//   const CollectionSchema<Setting>& settingSchema() {
//       static const auto schema = CollectionSchema<Setting>(u"Setting"_s, &Setting::id)
//           .property(u"key"_s, &Setting::key)
//           .property(u"intValue"_s, &Setting::intValue)
//           .uniqueIndex(u"key"_s, u"key"_s, IndexConflict::Replace);
//       return schema;
//   }
template <class T>
class CollectionSchema : public CollectionSchemaBase {
public:
    CollectionSchema(QString name, qint64 T::*id) : CollectionSchemaBase(std::move(name)) {
        setIdAccess([id](const void* r) { return DbValue(static_cast<const T*>(r)->*id); },
                    [id](void* r, const DbValue& v) { static_cast<T*>(r)->*id = *v.getIf<qint64>(); });
    }

    // A property stored from and read into a member; its type follows the
    // member's (see DbTraits).
    template <class V>
    CollectionSchema& property(QString name, V T::*member) {
        using Traits = DbTraits<V>;
        addProperty(PropertyDef{
            std::move(name), Traits::kType, Traits::kNullable,
            [member](const void* r) { return Traits::toDb(static_cast<const T*>(r)->*member); },
            [member](void* r, const DbValue& v) { static_cast<T*>(r)->*member = Traits::fromDb(v); }});
        return *this;
    }

    // A property with its own conversion, for members of other types (a list
    // of enumeration values stored by name, say): give the stored type V.
    template <class V>
    CollectionSchema& property(QString name, std::function<V(const T&)> get, std::function<void(T&, V)> set) {
        using Traits = DbTraits<V>;
        addProperty(PropertyDef{
            std::move(name), Traits::kType, Traits::kNullable,
            [get](const void* r) { return Traits::toDb(get(*static_cast<const T*>(r))); },
            [set](void* r, const DbValue& v) { set(*static_cast<T*>(r), Traits::fromDb(v)); }});
        return *this;
    }

    void readAndDrop(const object_db_detail::RecordReader& row) const override;

    // A non-unique index (the engine's value and hash indexes are both this).
    CollectionSchema& index(QString name, QString property) {
        addIndex(IndexDef{std::move(name), std::move(property), false, IndexConflict::Fail});
        return *this;
    }

    CollectionSchema& uniqueIndex(QString name, QString property, IndexConflict onConflict) {
        addIndex(IndexDef{std::move(name), std::move(property), true, onConflict});
        return *this;
    }

    // A full-text index (see SearchIndexDef) over text or text-list
    // properties. Its name shares the namespace of the plain indexes.
    CollectionSchema& searchIndex(QString name, std::vector<QString> properties) {
        addSearchIndex(SearchIndexDef{std::move(name), std::move(properties)});
        return *this;
    }

    // Raises the collection's version to `toVersion`. Opening a file whose
    // collection is older runs every later step in order, each in one write
    // transaction that first adds the columns and indexes the file lacks.
    // Requires: steps are declared in increasing order of version, starting at 2.
    CollectionSchema& upgrade(int toVersion, UpgradeStep step = {}) {
        addUpgrade(toVersion, std::move(step));
        return *this;
    }
};

}  // namespace qiwu
