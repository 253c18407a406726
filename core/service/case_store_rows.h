// The setting rows the case store keeps in the case database beside the
// cases: the database instance id, operation receipts, outbox rows,
// tombstones and chart links. The backend push and the full sync read (and
// the push partly rewrites) these rows, so their keys and JSON are built
// only here.
//
// Receipt ("agent.operation." + digest): {"operationId", "inputHash",
// "accountScope", "before", "after", "result"}.
// Outbox ("agent.outbox." + digest): {"operationId", "type", "id", "before",
// "after", "status", "accountScope", "createdAt"}.
// Tombstone ("agent.tombstone." + type + "." + objectId): the account scope.
// Chart link ("ai.chart." + kind + "." + recordId): intValue, the case id.
// Stable chart ("agent.chart." + digest): {"input", "chart"}, both JSON texts:
// the first chart an assistant's cast produced under that operation id.
//
// Thread: any; pure functions and constants.
#pragma once

#include "utils/json_types.h"

#include <QString>
#include <QStringView>

namespace qiwu::case_store_rows {

inline constexpr QStringView kDatabaseInstanceKey = u"agent.database.instance.v1";
inline constexpr QStringView kReceiptPrefix = u"agent.operation.";
inline constexpr QStringView kOutboxPrefix = u"agent.outbox.";
inline constexpr QStringView kTombstonePrefix = u"agent.tombstone.";
inline constexpr QStringView kChartLinkPrefix = u"ai.chart.";
inline constexpr QStringView kStableChartPrefix = u"agent.chart.";

// Operation ids are 1 to 200 UTF-16 code units long.
inline constexpr qsizetype kMaxOperationIdLength = 200;

// SHA-256 of the UTF-8 bytes of the operation id itself, 64 hex digits.
QString operationDigest(const QString& operationId);

// "agent.operation." + digest. Throws CaseStoreException
// "invalid_operation" when the id is empty or longer than 200.
QString receiptKey(const QString& operationId);
// "agent.outbox." + digest, under the same check.
QString outboxKey(const QString& operationId);
QString tombstoneKey(QStringView caseType, const QString& objectId);
QString chartLinkKey(QStringView chartKind, qint64 recordId);
// "agent.chart." + digest, for any operation id.
QString stableChartKey(const QString& operationId);

OrderedJson receiptJson(const QString& operationId, const QString& inputHash, const QString& accountScope,
                        const OrderedJson& before, const OrderedJson& after, const OrderedJson& result);
OrderedJson outboxJson(const QString& operationId, const OrderedJson& type, const OrderedJson& id,
                       const OrderedJson& before, const OrderedJson& after, const QString& accountScope,
                       const QString& createdAt);

}  // namespace qiwu::case_store_rows
