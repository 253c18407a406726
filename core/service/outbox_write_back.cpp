/*
 * Keeps the local database in step with a push to the backend, before and after sending. Before
 * it, each case gets its id from the first source that holds one, and a mapping row keeps that id;
 * after it, pushed cases are stored with what the backend answered and their outbox rows are
 * removed. Each step does its reads and writes in a single write transaction, and the receipt
 * update runs inside the second one.
 */
#include "service/outbox_write_back.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/agent_case_sync.h"
#include "service/case_edit_times.h"
#include "service/case_store.h"
#include "service/case_store_rows.h"
#include "service/cases_set_aside.h"
#include "service/data_sync_internal.h"
#include "service/diagnostics/diagnostic_database.h"
#include "utils/json_util.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::outbox_write_back {

using json_util::textAt;

QList<BackendId> reserveBackendIds(ObjectDatabase& db, const QString& accountScope, const QList<CaseToSend>& cases) {
    if (cases.isEmpty()) return {};
    return DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        const SettingCollection rows = settings(db);
        QList<BackendId> ids;
        ids.reserve(cases.size());
        for (const CaseToSend& c : cases) {
            const QString key = agent_case_sync::remoteKey(accountScope, c.type, c.id);
            // An empty stored value counts as no mapping. A case listed twice finds here the row
            // its first turn wrote, so both entries get the same id, the second with chosenNow
            // false.
            if (const std::optional<Setting> mapped = rows.getByKey(key);
                mapped && mapped->stringValue && !mapped->stringValue->isEmpty()) {
                ids.push_back(BackendId{*mapped->stringValue, false});
                continue;
            }
            BackendId chosen{textAt(c.after, "objectId"), false};
            // A deletion has a null "after", so its objectId is to be found in "before".
            if (chosen.id.isEmpty()) chosen.id = textAt(c.before, "objectId");
            if (chosen.id.isEmpty()) {
                // The full sync's upload of this account chose one and may
                // have made the record: the case is that record, and the
                // mapping holds its id from now on.
                const QString uploadKey = data_sync::uploadKey(accountScope, c.type, c.id);
                if (const std::optional<Setting> reserved = rows.getByKey(uploadKey);
                    reserved && reserved->stringValue && !reserved->stringValue->isEmpty()) {
                    chosen.id = *reserved->stringValue;
                    rows.deleteByKey(uploadKey);
                }
            }
            // The one branch that sets chosenNow: an id from the other sources may already have a
            // backend record.
            if (chosen.id.isEmpty()) chosen = BackendId{agent_case_sync::newBackendId(), true};
            rows.put(Setting{.key = key, .stringValue = chosen.id});
            ids.push_back(chosen);
        }
        // Either path through the loop pushed one id, so ids[i] belongs to cases[i].
        return ids;
    });
}

void settlePushed(const std::shared_ptr<ObjectDatabase>& database, const QString& accountScope,
                  const QList<PushedCase>& cases) {
    if (cases.isEmpty()) return;
    ObjectDatabase& db = *database;
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        const SettingCollection rows = settings(db);
        const CaseStore store(database, accountScope);
        QList<Liuyao> liuyaoPage;
        QList<Bazi> baziPage;
        QSet<QString> waiting;  // "type/id" of the cases in the pages
        // Both pages and the key set are emptied together, so a key in waiting means the case is
        // still unwritten in a page.
        auto storePages = [&] {
            liuyaos(db).putAll(std::as_const(liuyaoPage));
            bazis(db).putAll(std::as_const(baziPage));
            liuyaoPage.clear();
            baziPage.clear();
            waiting.clear();
        };
        for (const PushedCase& c : cases) {
            if (!c.after.is_null()) {
                const QString caseKey = c.type + u'/' + QString::number(c.id);
                // load() reads the database, not the pages. If liuyao/7 is waiting and comes
                // again, the pages are written first so that the second test sees the first
                // result; liuyao/8 would just join its page.
                if (waiting.contains(caseKey)) storePages();
                std::optional<CaseModel> local = store.load(c.type, c.id);
                // Set aside meanwhile, as another account signed in: the case
                // takes what the push learnt all the same and comes back with it.
                const bool aside = !local && (local = cases_set_aside::caseOf(rows, c.type, c.id));
                if (local && CaseStore::versionOf(CaseStore::snapshotOf(*local)) == CaseStore::versionOf(c.after)) {
                    if (c.beforeStore) c.beforeStore(CaseStore::snapshotOf(*local));
                    CaseModel kept = c.settled ? *c.settled : *local;
                    if (c.backendTime.isValid())
                        kept = withEditTimesNoLaterThan(std::move(kept), c.backendTime.toMSecsSinceEpoch());
                    // Taken from the local case because kept may be the settled record, whose
                    // updatedAt can differ.
                    const std::optional<QDateTime> localUpdated =
                        std::visit([](const auto& r) { return r.updatedAt; }, *local);
                    std::visit(
                        [&](auto& record) {
                            record.objectId = c.backendId;
                            record.updatedAt = c.backendTime.isValid() ? std::optional<QDateTime>(c.backendTime)
                                                                       : localUpdated;
                        },
                        kept);
                    // A set-aside case is kept in the settings rows and replaced there at once, so
                    // it needs no entry in waiting.
                    if (aside) {
                        cases_set_aside::replaceCase(rows, kept);
                    } else {
                        std::visit(
                            [&](auto& record) {
                                // std::visit compiles this body for both record types, so the
                                // branch must be if constexpr: a Bazi does not fit liuyaoPage.
                                if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Bazi>) {
                                    baziPage.push_back(std::move(record));
                                } else {
                                    liuyaoPage.push_back(std::move(record));
                                }
                            },
                            kept);
                        waiting.insert(caseKey);
                        cases_set_aside::noteOwner(rows, accountScope);
                    }
                }
                // Outside the version test: the tombstone goes even when the local case has
                // changed or is gone.
                rows.deleteByKey(case_store_rows::tombstoneKey(c.type, c.backendId));
            }
            for (const OutboxRow& row : c.rows) {
                rows.deleteByKey(row.key);
                setReceiptStatus(rows, row.operationId, u"synced"_s);
            }
        }
        // Writes what the last turns left in the pages; without it those cases would miss their
        // update though their outbox rows are deleted.
        storePages();
    });
}

void setReceiptStatus(const SettingCollection& rows, const QString& operationId, const QString& status) {
    std::optional<Setting> receipt =
        rows.getByKey(case_store_rows::kReceiptPrefix.toString() + case_store_rows::operationDigest(operationId));
    if (!receipt || !receipt->stringValue) return;
    OrderedJson json = json_util::parseOrDiscard(receipt->stringValue->toUtf8());
    if (!json.is_object()) return;
    OrderedJson result = json_util::valueAt(json, "result");
    // With status "synced", {"result":null} becomes {"result":{"syncStatus":"synced"}}; a result
    // that is already an object keeps its other fields.
    if (!result.is_object()) result = OrderedJson::object();
    result["syncStatus"] = json_util::toStd(status);
    json["result"] = std::move(result);
    receipt->stringValue = json_util::toQt(json_util::compactDump(json));
    rows.put(*receipt);
}

}  // namespace qiwu::outbox_write_back
