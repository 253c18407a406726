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

#include <QHash>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::local_case_clear {

namespace {

using json_util::textAt;
using json_util::valueAt;

// The setting rows a clear by `accountScope` leaves: those that carry a
// change waiting for another account, by key.
// Requires: inside a transaction of `db`.
QSet<QString> keptForOtherAccounts(ObjectDatabase& db, const QString& accountScope) {
    const SettingCollection rows = settings(db);
    auto othersAccount = [&](const QString& scope) {
        return !scope.isEmpty() && scope != u"local"_s && scope != accountScope;
    };
    QSet<QString> kept;
    // "type/id" -> the account a kept case waits for.
    QHash<QString, QString> waiting;
    QHash<QString, std::pair<QString, qint64>> cases;  // "type/id" -> its type and id
    auto wait = [&](const QString& account, const QString& type, qint64 id) {
        const QString caseKey = type + u'/' + QString::number(id);
        waiting.insert(caseKey, account);
        cases.insert(caseKey, {type, id});
    };
    for (const Setting& row : rows.where(SettingQueryFilter::keyStartsWith(cases_set_aside::kPrefix.toString())).findAll()) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        const QString account = textAt(json, "accountScope");
        const OrderedJson& snapshot = valueAt(json, "case");
        const OrderedJson& id = valueAt(snapshot, "id");
        if (!othersAccount(account) || !id.is_number_integer()) continue;
        kept.insert(row.key);
        wait(account, textAt(snapshot, "type"), id.get<qint64>());
    }
    // A change made signed out to a case set aside for an account is that
    // account's: its rows bring the change to the record when it is back.
    QList<std::pair<QString, QString>> signedOut;  // row key, "type/id"
    for (const Setting& row :
         rows.where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString())).findAll()) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        const QString scope = textAt(json, "accountScope");
        const QString type = textAt(json, "type");
        const OrderedJson& id = valueAt(json, "id");
        if (!id.is_number_integer()) continue;
        if (scope == u"local"_s) {
            signedOut.push_back({row.key, type + u'/' + QString::number(id.get<qint64>())});
        } else if (othersAccount(scope)) {
            kept.insert(row.key);
            wait(scope, type, id.get<qint64>());
        }
    }
    for (const auto& [rowKey, caseKey] : std::as_const(signedOut))
        if (waiting.contains(caseKey)) kept.insert(rowKey);
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        const auto& [type, id] = cases.value(it.key());
        kept.insert(agent_case_sync::remoteKey(*it, type, id));
        kept.insert(data_sync::uploadKey(*it, type, id));
    }
    const QString tombstones = case_store_rows::kTombstonePrefix.toString();
    for (const Setting& row : rows.where(SettingQueryFilter::keyStartsWith(tombstones)).findAll()) {
        if (!othersAccount(row.stringValue.value_or(QString()))) continue;
        kept.insert(row.key);
        // Which record the account deleted, should another device make it anew.
        kept.insert(data_sync::kDeletedPrefix.toString() + row.key.mid(tombstones.size()));
    }
    return kept;
}

}  // namespace

int unsyncedCount(ObjectDatabase& db, const QString& accountScope) {
    return db.readTxn([&] {
        QSet<QString> unsynced;
        for (const Liuyao& r : liuyaos(db).where(LiuyaoQueryFilter::objectIdIsNull()).findAll())
            unsynced.insert(u"liuyao/"_s + QString::number(r.id));
        for (const Bazi& r : bazis(db).where(BaziQueryFilter::objectIdIsNull()).findAll())
            unsynced.insert(u"bazi/"_s + QString::number(r.id));
        const qint64 qimen = qimens(db).where(Filter::isNull(u"objectId"_s)).count();
        for (const Setting& row : settings(db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll()) {
            const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
            const OrderedJson& type = valueAt(json, "type");
            const OrderedJson& id = valueAt(json, "id");
            const OrderedJson& after = valueAt(json, "after");
            // A removal waiting for the push loses nothing locally.
            if (!type.is_string() || !id.is_number_integer() || after.is_null()) continue;
            const QString key = json_util::toQt(type.get<std::string>()) + u'/' + QString::number(id.get<qint64>());
            const bool stored = type.get<std::string>() == "bazi" ? bazis(db).get(id.get<qint64>()).has_value()
                                                                  : liuyaos(db).get(id.get<qint64>()).has_value();
            if (stored) unsynced.insert(key);
        }
        // Set aside with a change that waits, for no other account: the
        // clear takes it.
        const QSet<QString> kept = keptForOtherAccounts(db, accountScope);
        int asideLost = 0;
        for (const Setting& row :
             settings(db).where(SettingQueryFilter::keyStartsWith(cases_set_aside::kPrefix.toString())).findAll())
            if (!kept.contains(row.key)) ++asideLost;
        return int(unsynced.size() + qimen) + asideLost;
    });
}

void clearAll(ObjectDatabase& db, const QString& accountScope) {
    // Local ids are never handed out again, so nothing kept under one can
    // meet a later case; operation receipts stay, as they always do.
    const QList<QStringView> keptForCases{case_store_rows::kOutboxPrefix, agent_case_sync::kRemotePrefix,
                                  case_store_rows::kTombstonePrefix, data_sync::kUploadPrefix,
                                  data_sync::kDeletedPrefix, cases_set_aside::kPrefix};
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        const QSet<QString> kept = keptForOtherAccounts(db, accountScope);
        liuyaos(db).clear();
        bazis(db).clear();
        qimens(db).clear();
        const SettingCollection rows = settings(db);
        for (const QStringView prefix : keptForCases) {
            QList<qint64> ids;
            for (const Setting& row : rows.where(SettingQueryFilter::keyStartsWith(prefix.toString())).findAll())
                if (!kept.contains(row.key)) ids << row.id;
            rows.removeAll(ids);
        }
    });
}

}  // namespace qiwu::local_case_clear
