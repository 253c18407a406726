/*
 * Keeps, in the settings rows, a notice of what a sync did to an item and, where a local version
 * was replaced, a receipt from which it can be restored. The two are joined by an operation id:
 * keepLostVersion writes the receipt under it and names it in the notice, and bringBack reads it
 * from the notice and hands it to the store's undo. Notices without such an id can be shown and
 * dismissed, but not undone.
 */
#include "service/sync_notice.h"

#include "model/setting.h"
#include "service/case_store.h"
#include "service/case_store_exception.h"
#include "service/case_store_rows.h"
#include "service/diagnostics/diagnostic_database.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::sync_notice {

using json_util::toQt;
using json_util::toStd;

QString lostEditText() {
    return u"另一台设备对此案例的修改较新，已替换本机的修改；如需找回本机的版本，可以撤销这次同步。"_s;
}

QString restoredText() { return u"此案例已在另一台设备上修改，本机的删除未生效，案例已恢复为最新内容。"_s; }

QString refusedText() { return u"云端未接受此案例的修改：修改只保存在本机，没有同步到云端。"_s; }

// Type "x" with id 7 gives "sync.notice.x.7", so an item has one slot for its notice.
QString noticeKey(const QString& type, qint64 id) { return u"sync.notice."_s + type + u'.' + QString::number(id); }

void put(ObjectDatabase& db, const QString& type, qint64 id, const Notice& notice) {
    OrderedJson json = OrderedJson::object();
    json["text"] = toStd(notice.text);
    if (notice.undoOperationId) json["undo"] = toStd(*notice.undoOperationId);
    settings(db).put(Setting{.key = noticeKey(type, id), .stringValue = toQt(json_util::compactDump(json))});
}

// The backend's stamp is part of the operation id: type "x", id 7 and stamp "T1" give
// "sync:x:7:T1", so versions with different stamps get receipts of their own. The receipt and the
// notice are two writes, which stand or fall together only inside a transaction of the caller.
void keepLostVersion(ObjectDatabase& db, const QString& accountScope, const QString& type, qint64 id,
                     const OrderedJson& restorable, const OrderedJson& stored, const QString& backendUpdated) {
    const QString operationId = u"sync:"_s + type + u':' + QString::number(id) + u':' + backendUpdated;
    OrderedJson result = OrderedJson::object();
    result["type"] = toStd(type);
    result["id"] = id;
    result["operationId"] = toStd(operationId);
    result["localCommitted"] = true;
    result["syncStatus"] = "synced";
    // No operation of the store runs under this id, so no input can match
    // its hash: a replay of the id by an operation fails instead of
    // answering with this receipt.
    const QString inputHash = json_util::sha256Hex(QByteArray("syncMerge:") + operationId.toUtf8());
    settings(db).put(Setting{.key = case_store_rows::receiptKey(operationId),
                             .stringValue = toQt(json_util::compactDump(case_store_rows::receiptJson(
                                 operationId, inputHash, accountScope, restorable, stored, result)))});
    put(db, type, id, Notice{lostEditText(), operationId});
}

std::optional<Notice> read(ObjectDatabase& db, const QString& type, qint64 id) {
    const std::optional<Setting> row = settings(db).getByKey(noticeKey(type, id));
    if (!row || !row->stringValue || row->stringValue->isEmpty()) return std::nullopt;
    const OrderedJson json = json_util::parseOrDiscard(row->stringValue->toUtf8());
    // A value that is not a JSON object is taken whole as the notice's text, with nothing to undo.
    if (!json.is_object()) return Notice{*row->stringValue, std::nullopt};
    const QString text = json_util::textAt(json, "text");
    if (text.isEmpty()) return std::nullopt;
    const QString undo = json_util::textAt(json, "undo");
    return Notice{text, undo.isEmpty() ? std::nullopt : std::optional<QString>(undo)};
}

void dismiss(ObjectDatabase& db, const QString& type, qint64 id) {
    const QString key = noticeKey(type, id);
    // Looked up first, so that no write transaction is opened when there is nothing to delete.
    if (!settings(db).getByKey(key)) return;
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { settings(db).deleteByKey(key); });
}

OrderedJson bringBack(CaseStore& store, const QString& type, qint64 id) {
    const std::optional<Notice> notice = read(*store.database(), type, id);
    if (!notice || !notice->undoOperationId) throw CaseStoreException::operationNotFound();
    // One id per kept operation: a second tap answers with the first undo.
    const OrderedJson result = store.undo(u"sync-undo:"_s + *notice->undoOperationId, *notice->undoOperationId);
    // Dismissed only after the undo has succeeded: if it throws, the notice and its operation id
    // stay for another try.
    dismiss(*store.database(), type, id);
    return result;
}

}  // namespace qiwu::sync_notice
