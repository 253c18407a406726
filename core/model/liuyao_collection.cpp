#include "model/liuyao_collection.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

const CollectionSchema<Liuyao>& liuyaoSchema() {
    static const auto schema =
        CollectionSchema<Liuyao>(u"Liuyao"_s, &Liuyao::id)
            .property(u"bianGua"_s, &Liuyao::bianGua)
            .property(u"createdAt"_s, &Liuyao::createdAt)
            .property(u"date"_s, &Liuyao::date)
            .property(u"editedAt"_s, &Liuyao::editedAt)
            .property(u"ganZhiDate"_s, &Liuyao::ganZhiDate)
            .property(u"objectId"_s, &Liuyao::objectId)
            .property(u"question"_s, &Liuyao::question)
            .property(u"summary"_s, &Liuyao::summary)
            .property(u"tags"_s, &Liuyao::tags)
            .property(u"updatedAt"_s, &Liuyao::updatedAt)
            // A damaged line list keeps its stored names rather than being
            // repaired, so the case shows as damaged and a write of the
            // record puts the same names back.
            .property<QStringList>(u"yaoList"_s,
                                   std::function<QStringList(const Liuyao&)>(&Liuyao::storedYaoNames),
                                   std::function<void(Liuyao&, QStringList)>(&Liuyao::setStoredYaoNames))
            .property(u"zhuaGua"_s, &Liuyao::zhuaGua)
            .index(u"date"_s, u"date"_s)
            .index(u"question"_s, u"question"_s)
            .index(u"zhuaGua"_s, u"zhuaGua"_s)
            .index(u"bianGua"_s, u"bianGua"_s)
            .index(u"tags"_s, u"tags"_s)
            .index(u"createdAt"_s, u"createdAt"_s)
            // The sync finds the local copy of each backend record by it.
            .index(u"objectId"_s, u"objectId"_s)
            .searchIndex(u"search"_s, {u"question"_s, u"zhuaGua"_s, u"bianGua"_s, u"summary"_s, u"tags"_s})
            // Version 2 brings the search index; opening an older file builds
            // it from the stored cases. Version 3 brings the objectId index,
            // version 4 the edit times (none in the records stored before).
            .upgrade(2)
            .upgrade(3)
            .upgrade(4);
    return schema;
}

LiuyaoCollection liuyaos(ObjectDatabase& db) { return db.collection(liuyaoSchema()); }

Filter LiuyaoQueryFilter::questionContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"question"_s, text, cs);
}
Filter LiuyaoQueryFilter::zhuaGuaContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"zhuaGua"_s, text, cs);
}
Filter LiuyaoQueryFilter::bianGuaContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"bianGua"_s, text, cs);
}

}  // namespace qiwu
