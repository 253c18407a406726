#include "service/local_case_clear.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"
#include "model/setting.h"
#include "service/diagnostics/diagnostic_database.h"
#include "utils/json_util.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::local_case_clear {

int unsyncedCount(ObjectDatabase& db) {
    return db.readTxn([&] {
        QSet<QString> unsynced;
        for (const Liuyao& r : liuyaos(db).where(LiuyaoQueryFilter::objectIdIsNull()).findAll())
            unsynced.insert(u"liuyao/"_s + QString::number(r.id));
        for (const Bazi& r : bazis(db).where(BaziQueryFilter::objectIdIsNull()).findAll())
            unsynced.insert(u"bazi/"_s + QString::number(r.id));
        const qint64 qimen = qimens(db).where(Filter::isNull(u"objectId"_s)).count();
        for (const Setting& row : settings(db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll()) {
            const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
            const OrderedJson& type = json_util::valueAt(json, "type");
            const OrderedJson& id = json_util::valueAt(json, "id");
            const OrderedJson& after = json_util::valueAt(json, "after");
            // A removal waiting for the push loses nothing locally.
            if (!type.is_string() || !id.is_number_integer() || after.is_null()) continue;
            const QString key = json_util::toQt(type.get<std::string>()) + u'/' + QString::number(id.get<qint64>());
            const bool stored = type.get<std::string>() == "bazi" ? bazis(db).get(id.get<qint64>()).has_value()
                                                                  : liuyaos(db).get(id.get<qint64>()).has_value();
            if (stored) unsynced.insert(key);
        }
        return int(unsynced.size() + qimen);
    });
}

void clearAll(ObjectDatabase& db) {
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        liuyaos(db).clear();
        bazis(db).clear();
        qimens(db).clear();
    });
}

}  // namespace qiwu::local_case_clear
