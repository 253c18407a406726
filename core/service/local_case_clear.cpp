#include "service/local_case_clear.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"
#include "model/setting.h"
#include "service/agent_case_sync.h"
#include "service/case_store_rows.h"
#include "service/cases_set_aside.h"
#include "service/data_sync_internal.h"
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
        // Set aside for another account, with a change that waits for it.
        return int(unsynced.size() + qimen) + cases_set_aside::count(db);
    });
}

void clearAll(ObjectDatabase& db) {
    // Local ids are never handed out again, so nothing kept under one can
    // meet a later case; operation receipts stay, as they always do.
    const QList<QStringView> keptForCases{case_store_rows::kOutboxPrefix, agent_case_sync::kRemotePrefix,
                                  case_store_rows::kTombstonePrefix, data_sync::kUploadPrefix,
                                  data_sync::kDeletedPrefix, cases_set_aside::kPrefix};
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        liuyaos(db).clear();
        bazis(db).clear();
        qimens(db).clear();
        const SettingCollection rows = settings(db);
        for (const QStringView prefix : keptForCases) {
            QList<qint64> ids;
            for (const Setting& row : rows.where(SettingQueryFilter::keyStartsWith(prefix.toString())).findAll())
                ids << row.id;
            rows.removeAll(ids);
        }
    });
}

}  // namespace qiwu::local_case_clear
