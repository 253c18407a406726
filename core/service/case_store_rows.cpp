/*
 * Builds the keys and JSON values of the store's side rows purely from its arguments; writing them
 * is left to the caller. Receipt, outbox and stable chart keys all hash the operation id, so one
 * id leads to all three rows and only the prefix tells them apart. Tombstone and chart link keys
 * keep their parts readable instead.
 */
#include "service/case_store_rows.h"

#include "service/case_store_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::case_store_rows {
namespace {

// Counts UTF-16 units without trimming: 200 units pass, 201 throw, and a single space is accepted.
void checkOperationId(const QString& operationId) {
    if (operationId.isEmpty() || operationId.size() > kMaxOperationIdLength)
        throw CaseStoreException::invalidOperationId();
}

}  // namespace

QString operationDigest(const QString& operationId) { return json_util::sha256Hex(operationId.toUtf8()); }

QString receiptKey(const QString& operationId) {
    // Must run before hashing, because a digest is 64 digits long for any input and would hide an
    // empty or overlong id.
    checkOperationId(operationId);
    return kReceiptPrefix.toString() + operationDigest(operationId);
}

QString outboxKey(const QString& operationId) {
    checkOperationId(operationId);
    return kOutboxPrefix.toString() + operationDigest(operationId);
}

QString tombstoneKey(QStringView caseType, const QString& objectId) {
    return kTombstonePrefix.toString() + caseType.toString() + u'.' + objectId;
}

QString chartLinkKey(QStringView chartKind, qint64 recordId) {
    // The number is plain decimal, so kind "bazi" with record 42 gives "ai.chart.bazi.42".
    return kChartLinkPrefix.toString() + chartKind.toString() + u'.' + QString::number(recordId);
}

QString stableChartKey(const QString& operationId) {
    return kStableChartPrefix.toString() + operationDigest(operationId);
}

OrderedJson receiptJson(const QString& operationId, const QString& inputHash, const QString& accountScope,
                        const OrderedJson& before, const OrderedJson& after, const OrderedJson& result) {
    OrderedJson row = OrderedJson::object();
    row["operationId"] = operationId.toStdString();
    row["inputHash"] = inputHash.toStdString();
    row["accountScope"] = accountScope.toStdString();
    row["before"] = before;
    row["after"] = after;
    row["result"] = result;
    return row;
}

OrderedJson outboxJson(const QString& operationId, const OrderedJson& type, const OrderedJson& id,
                       const OrderedJson& before, const OrderedJson& after, const QString& accountScope,
                       const QString& createdAt) {
    OrderedJson row = OrderedJson::object();
    row["operationId"] = operationId.toStdString();
    row["type"] = type;
    row["id"] = id;
    row["before"] = before;
    row["after"] = after;
    // There is no parameter for the status, so any later state has to be written into the stored
    // row.
    row["status"] = "pending";
    row["accountScope"] = accountScope.toStdString();
    row["createdAt"] = createdAt.toStdString();
    return row;
}

}  // namespace qiwu::case_store_rows
