#include "model/qimen_collection.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

// The tags have no index: the engine indexes single values, not text lists.
const CollectionSchema<Qimen>& qimenSchema() {
    static const auto schema = CollectionSchema<Qimen>(u"Qimen"_s, &Qimen::id)
                                   .property(u"createdAt"_s, &Qimen::createdAt)
                                   .property(u"date"_s, &Qimen::date)
                                   .property(u"objectId"_s, &Qimen::objectId)
                                   .property(u"question"_s, &Qimen::question)
                                   .property(u"randomDate"_s, &Qimen::randomDate)
                                   .property(u"summary"_s, &Qimen::summary)
                                   .property(u"tags"_s, &Qimen::tags)
                                   .property(u"updatedAt"_s, &Qimen::updatedAt)
                                   .index(u"date"_s, u"date"_s)
                                   .index(u"question"_s, u"question"_s)
                                   .index(u"createdAt"_s, u"createdAt"_s)
                                   // The sync finds the local copy of each backend
                                   // record by it; version 2 brings it.
                                   .index(u"objectId"_s, u"objectId"_s)
                                   .upgrade(2);
    return schema;
}

QimenCollection qimens(ObjectDatabase& db) { return db.collection(qimenSchema()); }

}  // namespace qiwu
