/*
 * Checks the declarations of a collection as they are made and keeps them for lookup by name. Each
 * add method validates first and stores last, so a refused declaration throws
 * std::invalid_argument and leaves the lists as they were. Index declarations look up the
 * properties they name, so those properties must be declared before them. The id property is held
 * apart from the declared ones, but findProperty returns it like the others.
 */
#include "model/object_db_schema.h"

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Names become SQL identifiers; admitting only these characters means no
// schema, however written, can change what a statement does.
bool isIdentifier(const QString& name) {
    if (name.isEmpty() || name.size() > 64) return false;
    if (name.front().isDigit()) return false;
    // Unicode letters and digits are refused too: "key_2" passes, "ключ" does not.
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok) return false;
    }
    return true;
}

[[noreturn]] void reject(const QString& what, const QString& name) {
    throw std::invalid_argument((what + u": "_s + name).toStdString());
}

}  // namespace

CollectionSchemaBase::CollectionSchemaBase(QString name) : m_name(std::move(name)) {
    // The checks read m_name because the parameter has already been moved from.
    if (!isIdentifier(m_name) || m_name.startsWith(u"sqlite_"_s, Qt::CaseInsensitive) ||
        m_name.startsWith(u"qiwu_"_s, Qt::CaseInsensitive))
        reject(u"invalid collection name"_s, m_name);
}

void CollectionSchemaBase::setIdAccess(std::function<DbValue(const void*)> get,
                                       std::function<void(void*, const DbValue&)> set) {
    m_idProperty = PropertyDef{u"id"_s, PropertyType::Int, false, std::move(get), std::move(set)};
}

// The result points into the vector, so a later addProperty may leave it dangling.
const PropertyDef* CollectionSchemaBase::findProperty(QStringView name) const {
    if (name == u"id") return &m_idProperty;
    for (const PropertyDef& p : m_properties)
        if (p.name == name) return &p;
    return nullptr;
}

const IndexDef* CollectionSchemaBase::findIndex(QStringView name) const {
    for (const IndexDef& i : m_indexes)
        if (i.name == name) return &i;
    return nullptr;
}

void CollectionSchemaBase::addProperty(PropertyDef def) {
    // Since findProperty also knows "id", declaring a property of that name fails as a repeat.
    if (!isIdentifier(def.name) || findProperty(def.name)) reject(u"invalid or repeated property"_s, def.name);
    m_properties.push_back(std::move(def));
}

const SearchIndexDef* CollectionSchemaBase::findSearchIndex(QStringView name) const {
    for (const SearchIndexDef& i : m_searchIndexes)
        if (i.name == name) return &i;
    return nullptr;
}

void CollectionSchemaBase::addIndex(IndexDef def) {
    if (!isIdentifier(def.name) || findIndex(def.name) || findSearchIndex(def.name))
        reject(u"invalid or repeated index"_s, def.name);
    const PropertyDef* p = findProperty(def.property);
    // findProperty finds "id" as well, so it has to be refused by name here.
    if (!p || p->name == u"id"_s) reject(u"index over unknown property"_s, def.property);
    // Only the unique form is refused; a plain index over a text list is accepted.
    if (p->type == PropertyType::TextList && def.unique) reject(u"unique index over a text list"_s, def.property);
    m_indexes.push_back(std::move(def));
}

void CollectionSchemaBase::addSearchIndex(SearchIndexDef def) {
    if (!isIdentifier(def.name) || findIndex(def.name) || findSearchIndex(def.name))
        reject(u"invalid or repeated index"_s, def.name);
    if (def.properties.empty()) reject(u"search index without properties"_s, def.name);
    for (const QString& name : def.properties) {
        const PropertyDef* p = findProperty(name);
        // This also turns away "id", whose type is Int.
        if (!p || (p->type != PropertyType::Text && p->type != PropertyType::TextList))
            reject(u"search index over a property that holds no text"_s, name);
    }
    m_searchIndexes.push_back(std::move(def));
}

void CollectionSchemaBase::addUpgrade(int toVersion, UpgradeStep step) {
    // The version starts at 1, so the first step must be 2 and the next 3; declaring 4 right after
    // 2 throws.
    if (toVersion != m_version + 1) reject(u"upgrade steps must raise the version by one"_s, QString::number(toVersion));
    m_version = toVersion;
    m_upgrades.push_back(UpgradeDef{toVersion, std::move(step)});
}

}  // namespace qiwu
