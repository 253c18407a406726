#include "model/bazi_collection.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// What another writer may have left in a row must not make the record
// unreadable or feed an impossible number to the chart: a longitude that is
// no finite number and a gender beyond the integer range read as absent.
std::optional<double> storedLongitude(const Bazi& b) { return b.longitude; }
void readLongitude(Bazi& b, std::optional<double> v) {
    b.longitude = v && std::isfinite(*v) ? v : std::nullopt;
}

qint64 storedGender(const Bazi& b) { return b.gender; }
void readGender(Bazi& b, qint64 v) {
    const bool fits = v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    b.gender = fits ? int(v) : std::numeric_limits<int>::min();
}

}  // namespace

// The tags are searched by element conditions rather than an index: the
// engine indexes single values, not text lists.
const CollectionSchema<Bazi>& baziSchema() {
    static const auto schema = CollectionSchema<Bazi>(u"Bazi"_s, &Bazi::id)
                                   .property(u"createdAt"_s, &Bazi::createdAt)
                                   .property(u"date"_s, &Bazi::date)
                                   .property(u"editedAt"_s, &Bazi::editedAt)
                                   .property<qint64>(u"gender"_s,
                                                     std::function<qint64(const Bazi&)>(&storedGender),
                                                     std::function<void(Bazi&, qint64)>(&readGender))
                                   .property(u"isLunar"_s, &Bazi::isLunar)
                                   .property(u"isSolar"_s, &Bazi::isSolar)
                                   .property<std::optional<double>>(
                                       u"longitude"_s,
                                       std::function<std::optional<double>(const Bazi&)>(&storedLongitude),
                                       std::function<void(Bazi&, std::optional<double>)>(&readLongitude))
                                   .property(u"name"_s, &Bazi::name)
                                   .property(u"objectId"_s, &Bazi::objectId)
                                   .property(u"region"_s, &Bazi::region)
                                   .property(u"siZhu"_s, &Bazi::siZhu)
                                   .property(u"summary"_s, &Bazi::summary)
                                   .property(u"tags"_s, &Bazi::tags)
                                   .property(u"updatedAt"_s, &Bazi::updatedAt)
                                   .index(u"name"_s, u"name"_s)
                                   .index(u"date"_s, u"date"_s)
                                   .index(u"createdAt"_s, u"createdAt"_s)
                                   .index(u"siZhu"_s, u"siZhu"_s)
                                   // The sync finds the local copy of each backend
                                   // record by it.
                                   .index(u"objectId"_s, u"objectId"_s)
                                   .searchIndex(u"search"_s, {u"name"_s, u"siZhu"_s, u"summary"_s, u"tags"_s})
                                   // Version 2 brings the search index; opening an
                                   // older file builds it from the stored cases.
                                   // Version 3 brings the objectId index,
                                   // version 4 the edit times (none in
                                   // the records stored before).
                                   .upgrade(2)
                                   .upgrade(3)
                                   .upgrade(4);
    return schema;
}

BaziCollection bazis(ObjectDatabase& db) { return db.collection(baziSchema()); }

Filter BaziQueryFilter::nameContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"name"_s, text, cs);
}
Filter BaziQueryFilter::siZhuContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"siZhu"_s, text, cs);
}

}  // namespace qiwu
