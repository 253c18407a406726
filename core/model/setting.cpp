/*
 * Binds the members of a Setting to stored properties and reaches rows by key. settings() gets the
 * collection with the schema object from settingSchema() and wraps it in the typed accessor.
 */
#include "model/setting.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

const CollectionSchema<Setting>& settingSchema() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const auto schema = CollectionSchema<Setting>(u"Setting"_s, &Setting::id)
                                   .property(u"key"_s, &Setting::key)
                                   .property(u"stringValue"_s, &Setting::stringValue)
                                   .property(u"intValue"_s, &Setting::intValue)
                                   .property(u"boolValue"_s, &Setting::boolValue)
                                   .uniqueIndex(u"key"_s, u"key"_s, IndexConflict::Replace);
    return schema;
}

// The first argument names the index, not the property; its uniqueness means one row at most.
std::optional<Setting> SettingCollection::getByKey(const QString& key) const {
    return getByIndex(u"key"_s, key);
}

bool SettingCollection::deleteByKey(const QString& key) const { return deleteByIndex(u"key"_s, key); }

SettingCollection settings(ObjectDatabase& db) {
    return SettingCollection(db.collection(settingSchema()));
}

Filter SettingQueryFilter::keyEqualTo(const QString& key) { return Filter::equalTo(u"key"_s, key); }

Filter SettingQueryFilter::keyStartsWith(const QString& prefix) { return Filter::startsWith(u"key"_s, prefix); }

}  // namespace qiwu
