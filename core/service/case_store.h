// The one store through which every saved bazi and liuyao case is read and
// changed: canonical snapshots and content versions, case refs, and
// idempotent operations that write the case, an operation receipt and an
// outbox row in one write transaction (row formats in case_store_rows.h).
//
// Thread: the UI thread. Every operation runs synchronously on the calling
// thread; mutations run inside one write transaction of the case database,
// and transactions run one at a time, so the replay and version tests made
// inside them cannot race. `ensureCurrent` and `onChanged` run on the
// calling thread too.
// Lifetime: a store is made for one case database and one account and is
// replaced, never changed, when either changes. It shares the database and
// never closes it.
#pragma once

#include "model/bazi.h"
#include "model/liuyao.h"
#include "model/object_db.h"
#include "service/case_store_exception.h"
#include "utils/json_types.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <variant>
#include <vector>

namespace qiwu {

class AiChart;

// The map of one saved case's fields under fixed keys, in a fixed order.
using CaseSnapshot = OrderedJson;
// A saved case record: a Bazi or a Liuyao.
using CaseModel = std::variant<Bazi, Liuyao>;

// A snapshot (or a stored receipt) that does not have the form the store
// writes: a missing or mistyped value, an unknown line type. Inside a write
// transaction it aborts the transaction like any failure.
class CaseSnapshotError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One page of searchPage: the filters, all of which a case must pass, and
// the window of the merged, newest-first result.
struct CaseSearchRequest {
    // Bounds on the creation time and on the case's own date (birth or
    // casting moment): the lower one included, the upper one excluded.
    std::optional<QDateTime> createdFrom;
    std::optional<QDateTime> createdTo;
    std::optional<QDateTime> dateFrom;
    std::optional<QDateTime> dateTo;
    // Found in the label, the texts of the chart, the judgement or a tag,
    // ASCII letters without case; trimmed first, empty for no condition.
    QString keyword;
    qint64 limit = 20;   // 1 to 100
    qint64 offset = 0;   // 0 to 10000
    // Each one equal to one of the case's tags, exactly.
    QStringList tags;
    // "liuyao" or "bazi"; none for both.
    std::optional<QString> type;
};

class CaseStore {
public:
    // Fails (throws) when the store's database or account is no longer the
    // current one; the store lets the error pass unchanged.
    using EnsureCurrent = std::function<void()>;
    // Hears the mutation result of each committed change; its failures are
    // ignored.
    using OnChanged = std::function<void(const OrderedJson& result)>;
    // The server's time now, in milliseconds since the epoch: the clock each
    // change stamps the parts of a case it changed with (case_edit_times.h).
    using EditClock = std::function<qint64()>;

    // Requires: `database` was opened with the Liuyao, Bazi and Setting
    // collections; `accountScope` is the signed-in user's id or "local".
    // Empty hooks do nothing; without an edit clock the system clock stamps.
    CaseStore(std::shared_ptr<ObjectDatabase> database, QString accountScope, EnsureCurrent ensureCurrent = {},
              OnChanged onChanged = {}, EditClock editClock = {});

    const std::shared_ptr<ObjectDatabase>& database() const { return m_database; }
    const QString& accountScope() const { return m_accountScope; }
    // Runs the check hook.
    void ensureCurrent() const;
    const EnsureCurrent& ensureCurrentHook() const { return m_ensureCurrent; }
    const OnChanged& onChanged() const { return m_onChanged; }
    const EditClock& editClock() const { return m_editClock; }

    // ---- snapshots, versions, views (no store needed) -------------------

    // Keys of a bazi snapshot: type id label gender date isLunar isSolar
    // region longitude summary tags createdAt siZhu objectId updatedAt; of a
    // liuyao snapshot: type id label date ganZhiDate zhuaGua bianGua yaoList
    // summary tags createdAt objectId updatedAt. Absent values are null;
    // moments are UTC time texts.
    static CaseSnapshot snapshotOf(const Bazi& record);
    static CaseSnapshot snapshotOf(const Liuyao& record);
    static CaseSnapshot snapshotOf(const CaseModel& record);
    // The inverse of snapshotOf: "type" "bazi" gives a Bazi, any other type a
    // Liuyao; times come back as local times. A line list that is no six line
    // names reads back as the damaged case it was written from.
    // Throws CaseSnapshotError when the snapshot breaks the rules.
    static CaseModel modelFromSnapshot(const CaseSnapshot& snapshot);
    // hash() of the snapshot without "updatedAt" and "objectId".
    static QString versionOf(const CaseSnapshot& snapshot);
    // Keys of every object sorted by UTF-16 code units.
    static OrderedJson canonical(const OrderedJson& value);
    // SHA-256 of the canonical JSON text (a text value keeps its quotes).
    static QString hash(const OrderedJson& value);
    // Whether a record read again still is the one read before: same
    // version, backend id and update time. False without a stored record.
    static bool sameSyncRecord(const std::optional<CaseModel>& stored, const CaseModel& expected);
    // The snapshot without "objectId", then "ref" and "version".
    static OrderedJson view(const CaseSnapshot& snapshot, const QString& databaseId);
    // "bazi" or "liuyao".
    static QString caseTypeOf(const CaseModel& record);
    static qint64 caseIdOf(const CaseModel& record);

    // Throws CaseStoreException "invalid_type" unless type is "liuyao" or "bazi".
    static void validateType(const OrderedJson& type);
    // Throws CaseStoreException "invalid_patch" unless the trimmed label is
    // 1 to 200 UTF-16 code units long. Only checks.
    static void validateLabel(const QString& label);

    // ---- the database ----------------------------------------------------

    // The database instance id: 32 lowercase hex digits under the setting
    // "agent.database.instance.v1", made once per database file. Runs
    // ensureCurrent first.
    QString databaseId() const;
    // The instance id of `db`, made when it has none: the case database's
    // opening (isarClient, on a worker at start) asks for it, so a page that
    // opens a case only reads it, whichever long write goes on meanwhile.
    // Throws DbError.
    static QString ensureDatabaseId(ObjectDatabase& db);
    // Checks a ref {"databaseId", "type", "id"} and returns the database id.
    // Throws CaseStoreException "wrong_database", "invalid_ref", "invalid_type".
    QString checkRef(const OrderedJson& ref) const;
    // The stored record of that type ("bazi", else liuyao) and id, or none.
    std::optional<CaseModel> load(QStringView type, qint64 id) const;

    // ---- saving an edited record and watching one ---------------------

    // Saves the editor's record against the snapshot it started from (none
    // for a case never saved) and that base's version; operationId makes a
    // repeat return the first result. A group changed here and in the store
    // to different values fails with CaseEditConflict. `chartRecordId`: the
    // chart a new case was drawn as, linked to the case as create links
    // one, so that the chart stays one case whichever road saves it first;
    // when another road has saved it, the save fails with "conflict".
    // Throws CaseStoreException ("invalid_operation", "invalid_patch",
    // "conflict", "not_found", "operation_conflict"), CaseEditConflict,
    // ensureCurrent's error, DbError.
    OrderedJson saveModel(const CaseModel& model, const std::optional<CaseSnapshot>& editingBase,
                          const std::optional<QString>& expectedVersion, const QString& operationId,
                          std::optional<qint64> chartRecordId = std::nullopt);

    // Calls onValue with the stored record (or none) at once, then after each
    // committed change of that record (none once deleted); a read that fails
    // calls onError instead (or is logged without one).
    // Requires: called on a thread with an event loop; see Watch.
    Watch watchModel(QStringView type, qint64 id, std::function<void(const std::optional<CaseModel>&)> onValue,
                     std::function<void(const DbError&)> onError = {}) const;

    // ---- operations ------------------------------------------------------

    // The case view of a ref. Throws "wrong_database", "invalid_ref",
    // "invalid_type", "not_found".
    OrderedJson get(const OrderedJson& ref) const;
    CaseModel loadModel(const OrderedJson& ref) const;
    // The case a chart of this kind ("bazi" or "liuyao") and record id was
    // saved as (its chart link row), or none when it never was or that case
    // is gone.
    std::optional<CaseModel> chartCase(QStringView kind, qint64 recordId) const;

    // Saves a computed chart as a new case named `label` (bazi name or
    // liuyao question), with its chart link row; a chart saved before gives
    // its case back "unchanged". Throws "invalid_patch", "wrong_database",
    // AiChartError for a chart that cannot become a record.
    OrderedJson create(const AiChart& chart, const QString& label, const QString& operationId);
    // Patches "label", "summary" (with "summaryMode" replace, append or
    // clear) and "tags" of the case at expectedVersion.
    OrderedJson update(const QString& expectedVersion, const QString& operationId, const OrderedJson& patch,
                       const OrderedJson& ref);
    // Deletes the case at expectedVersion (`delete` is a C++ keyword).
    OrderedJson deleteCase(const QString& expectedVersion, const QString& operationId, const OrderedJson& ref);
    // Reverts the operation targetOperationId of this account while its case
    // is still as that operation left it.
    OrderedJson undo(const QString& operationId, const QString& targetOperationId);
    // scope "all", "liuyao" or "bazi": {"databaseId", "scope", "version",
    // "total", "counts": {"liuyao", "bazi"}}.
    OrderedJson previewClear(const QString& scope) const;
    // Removes every case in the preview's scope while they are still the
    // previewed ones; each removed case gets a receipt and outbox row of its own.
    OrderedJson clear(const QString& operationId, const OrderedJson& preview);
    // The stored result of an operation of this account, or none.
    std::optional<OrderedJson> operationResult(const QString& operationId) const;

    // ---- reading many cases (case_store_search.cpp) --------------------

    // One page of the cases that pass every filter, newest first over both
    // types: {"scope", "databaseId", "cases" (case views), "matchedTotal",
    // "returnedCount", "offset", "hasMore", "nextOffset", "statisticsTool"}.
    // Throws "invalid_type", "invalid_query", ensureCurrent's error, DbError.
    OrderedJson searchPage(const CaseSearchRequest& request) const;
    // The statistics of every case of both types, from one consistent state:
    // {"scope", "databaseId", "asOf", "complete", "total", "counts",
    // "liuyao", "bazi"}. Throws ensureCurrent's error, DbError.
    OrderedJson statistics() const;

private:
    // Runs fn in one traced write transaction of the case database; the
    // trace names the operation's own source line.
    OrderedJson writeTxn(const std::function<OrderedJson()>& fn,
                         std::source_location where = std::source_location::current()) const;

    // The stored result of operationId when it ran with this input for this
    // account; none when it never ran. Throws "invalid_operation" for a bad
    // id and "operation_conflict" for other input or another account.
    std::optional<OrderedJson> receipt(const QString& operationId, const OrderedJson& input) const;
    // Writes the receipt and, when `changed`, the tombstone (a synced case
    // left absent) and the outbox row; returns the result with
    // "operationId", "localCommitted" and "syncStatus" added.
    // Requires: inside the operation's write transaction.
    OrderedJson saveReceipt(const QString& operationId, const OrderedJson& input, const OrderedJson& before,
                            const OrderedJson& after, const OrderedJson& result, bool changed = true,
                            const std::optional<QString>& syncStatus = std::nullopt) const;
    CaseModel put(const CaseModel& record) const;
    // Stores the case `row` as this store's change of `before` (none for a
    // new case), its tags by the one rule for a tag (utils/case_tags.h) when
    // they differ from `before`'s (else exactly as stored), its changed parts
    // stamped with the edit clock.
    CaseSnapshot putChange(const CaseSnapshot& row, const std::optional<CaseModel>& before) const;
    void remove(QStringView type, qint64 id) const;
    void notify(const OrderedJson& result) const;
    std::optional<CaseSnapshot> loadSnapshot(QStringView type, qint64 id) const;
    CaseSnapshot requiredSnapshot(const OrderedJson& ref, const QString& expectedVersion) const;
    std::vector<CaseSnapshot> clearSnapshots(const QString& scope) const;

    std::shared_ptr<ObjectDatabase> m_database;
    QString m_accountScope;
    EnsureCurrent m_ensureCurrent;
    OnChanged m_onChanged;
    EditClock m_editClock;
};

}  // namespace qiwu
