#include "service/case_editor_session.h"

#include "service/case_edit_merge.h"
#include "service/chart_engine.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/async_task.h"
#include "utils/time_text.h"

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

struct CaseEditorSession::State {
    std::optional<CaseSnapshot> base;
    bool onStoredCase = false;  // opened on a stored record, not a new cast
    QDateTime openedAt;
    CaseStoreFuture store;
    QFuture<std::optional<CaseBinding>> binding;
    std::optional<qint64> chartRecordId;  // a case never saved: its chart's
    std::optional<CaseSnapshot> handed;   // what went to the assistant with that chart
    CaseStorePointer handedTo;            // the store it went through, which the assistant saves into
    bool chartSaved = false;              // the assistant saved it: the base is that case
    // A case never saved that the session is on now (the assistant saved
    // its chart, or the session's own save made it): the account of the
    // store that found or saved that case.
    QString caseAccount;
    std::optional<QString> madeKey;  // the key of the session's save that made the case
    std::optional<QString> saveKey;
    std::optional<QString> saveOperationId;
    std::optional<QString> deleteOperationId;
    std::optional<CaseSnapshot> lastSaved;  // what the latest save through the session stored
};

namespace {

using State = CaseEditorSession::State;

// Microseconds since the epoch for an operation id, rising strictly within
// the process: two ids made in one microsecond would otherwise be one id for
// two different saves, and the second would be refused as a changed repeat.
qint64 operationMicros() {
    static std::atomic<qint64> last{0};
    const qint64 now = time_text::nowMicros();
    qint64 previous = last.load();
    for (;;) {
        const qint64 next = std::max(now, previous + 1);
        if (last.compare_exchange_weak(previous, next)) return next;
    }
}

std::optional<CaseBinding> capture(const CaseStorePointer& store) {
    try {
        return CaseBinding{store->accountScope(), store->databaseId(), store->database()->name()};
    } catch (...) {
        // Not reported here: the first save or delete says "wrong_context".
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        return std::nullopt;
    }
}

// The binding must name this store's database, and for a session opened on
// a stored case its account too: that case is the account's, and another
// account's store must not write it. A new cast belongs to no stored case:
// begun before a sign-in landed, it is saved for the account signed in now,
// as any new case (and a case the assistant saved from it is found through
// the current store, which lists only what is this account's). Reading the
// database id first runs the store's ensureCurrent, whose error passes.
// Once a cast is saved for an account (by the assistant, or by the
// session's own save), it is that account's case, as one opened stored
// would be (one saved signed out goes to the next account, as every case
// made signed out).
async::Task<void> checkBinding(std::shared_ptr<State> d, CaseStorePointer store) {
    const std::optional<CaseBinding> binding = co_await async::wait(d->binding);
    if (!binding || binding->databaseId != store->databaseId() || binding->databaseName != store->database()->name() ||
        (d->onStoredCase && binding->actor != store->accountScope()) ||
        (!d->caseAccount.isEmpty() && d->caseAccount != u"local"_s && d->caseAccount != store->accountScope()))
        throw CaseStoreException::wrongContext();
}

// The key of a save: the base it goes against and the record it stores.
QString saveKeyOf(const std::optional<CaseSnapshot>& base, const CaseModel& record) {
    OrderedJson key = OrderedJson::array();
    key.push_back(base ? *base : OrderedJson(nullptr));
    key.push_back(CaseStore::snapshotOf(record));
    return QString::fromStdString(json_util::compactDump(key));
}

// A case never saved whose chart was handed to the assistant: once the
// assistant has saved that chart, the session is one on that case, based on
// what was handed over, and the case is the account's of `store` (the store
// the chart was handed through, or the one saving now), not of the store the
// page was opened with: the account may have changed since. True when the
// session is (now) on such a case.
bool followSavedChart(State& d, const CaseStore& store) {
    if (d.chartSaved) return true;
    if (d.base || !d.handed || !d.chartRecordId) return false;
    const std::optional<CaseModel> saved =
        store.chartCase(json_util::textAt(*d.handed, "type"), *d.chartRecordId);
    if (!saved) return false;
    const CaseSnapshot stored = CaseStore::snapshotOf(*saved);
    CaseSnapshot base = *d.handed;
    for (const char* key : {"id", "createdAt", "objectId", "updatedAt"}) base[key] = stored[key];
    d.base = std::move(base);
    d.chartSaved = true;
    d.caseAccount = store.accountScope();
    return true;
}

async::Task<OrderedJson> saveTask(std::shared_ptr<State> d, CaseStorePointer store, CaseModel record,
                                  std::optional<CaseSnapshot> editingBase) {
    co_await checkBinding(d, store);
    const bool followed = followSavedChart(*d, *store);
    std::optional<CaseSnapshot> used = editingBase ? editingBase : d->base;
    if (!editingBase && d->madeKey && saveKeyOf(std::nullopt, record) == *d->madeKey) {
        // The save that made the case, repeated as it was: its receipt
        // answers, and nothing is stored again.
        used.reset();
    } else if (followed || d->madeKey) {
        // The editor's record is that stored case now.
        CaseSnapshot mine = CaseStore::snapshotOf(record);
        mine["id"] = (*d->base)["id"];
        mine["createdAt"] = (*d->base)["createdAt"];
        record = CaseStore::modelFromSnapshot(mine);
    }
    const QString keyText = saveKeyOf(used, record);
    if (keyText != d->saveKey) {
        d->saveOperationId = u"editor:"_s + QString::number(operationMicros());
        d->saveKey = keyText;
    }
    const std::optional<QString> expected = used ? std::optional(CaseStore::versionOf(*used)) : std::nullopt;
    // A new case whose chart went to the assistant takes that chart's link.
    const std::optional<qint64> chart = !used && d->handed ? d->chartRecordId : std::nullopt;
    OrderedJson result = store->saveModel(record, used, expected, *d->saveOperationId, chart);
    d->lastSaved = CaseStore::snapshotOf(record);
    if (!d->base) {
        // The session made the case: from now on it is on that stored case,
        // as one opened on it, and the case is the saving account's.
        const OrderedJson& id = json_util::valueAt(result, "id");
        if (const std::optional<CaseModel> made =
                id.is_number_integer() ? store->load(CaseStore::caseTypeOf(record), id.get<qint64>()) : std::nullopt) {
            d->base = CaseStore::snapshotOf(*made);
            d->caseAccount = store->accountScope();
            d->madeKey = keyText;
        }
    }
    co_return result;
}

async::Task<OrderedJson> deleteTask(std::shared_ptr<State> d, CaseStorePointer store) {
    co_await checkBinding(d, store);
    if (!d->base) throw CaseStoreException::caseNotSaved();
    if (!d->deleteOperationId) d->deleteOperationId = u"editor:delete:"_s + QString::number(operationMicros());
    OrderedJson ref = OrderedJson::object();
    ref["databaseId"] = store->databaseId().toStdString();
    ref["type"] = (*d->base)["type"];
    ref["id"] = (*d->base)["id"];
    co_return store->deleteCase(CaseStore::versionOf(*d->base), *d->deleteOperationId, ref);
}

async::Task<void> checkContextTask(std::shared_ptr<State> d, CaseStorePointer store) {
    co_await checkBinding(d, store);
    store->ensureCurrent();
}

}  // namespace

CaseEditorSession::CaseEditorSession(const std::optional<CaseModel>& record, CaseStoreFuture store)
    : d(std::make_shared<State>()) {
    d->openedAt = QDateTime::currentDateTime();
    d->onStoredCase = record.has_value();
    if (record) d->base = CaseStore::snapshotOf(*record);
    else d->chartRecordId = ChartEngine::recordId();
    d->store = store;
    d->binding = store.then(QtFuture::Launch::Sync, [](const CaseStorePointer& s) { return capture(s); })
                     .onFailed([] {
                         DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
                         return std::optional<CaseBinding>();
                     });
}

const std::optional<CaseSnapshot>& CaseEditorSession::base() const { return d->base; }
QDateTime CaseEditorSession::openedAt() const { return d->openedAt; }
QFuture<std::optional<CaseBinding>> CaseEditorSession::binding() const { return d->binding; }
std::optional<QString> CaseEditorSession::saveOperationId() const { return d->saveOperationId; }
std::optional<QString> CaseEditorSession::deleteOperationId() const { return d->deleteOperationId; }

std::optional<QString> CaseEditorSession::expectedVersion() const {
    if (!d->base) return std::nullopt;
    return CaseStore::versionOf(*d->base);
}

QFuture<OrderedJson> CaseEditorSession::save(CaseStorePointer store, CaseModel record,
                                             std::optional<CaseSnapshot> editingBase) {
    return async::startTask(saveTask(d, std::move(store), std::move(record), std::move(editingBase)));
}

QFuture<OrderedJson> CaseEditorSession::deleteCase(CaseStorePointer store) {
    return async::startTask(deleteTask(d, std::move(store)));
}

QFuture<void> CaseEditorSession::checkContext(CaseStorePointer store) {
    return async::startTask(checkContextTask(d, std::move(store)));
}

bool CaseEditorSession::holdsEdits(const CaseModel& current, const std::optional<CaseModel>& unsavedChart) const {
    if (d->handed && !d->chartSaved) {
        try {
            if (d->handedTo) followSavedChart(*d, *d->handedTo);
        } catch (...) {
            // No store, no case to know of: the record holds what it holds.
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
    }
    std::optional<CaseSnapshot> stored = d->lastSaved ? d->lastSaved : d->base;
    if (!stored && unsavedChart) stored = CaseStore::snapshotOf(*unsavedChart);
    if (!stored) return true;
    return !CaseEditMerge::sameContent(*stored, CaseStore::snapshotOf(current));
}

std::optional<qint64> CaseEditorSession::chartRecordId() const { return d->chartRecordId; }

void CaseEditorSession::handOver(const CaseModel& record, const CaseStorePointer& store) {
    if (d->base || !d->chartRecordId || !store) return;
    // Saved meanwhile from an earlier hand-over (into the store it went
    // through): that one stays the base.
    if (d->handed && d->handedTo && followSavedChart(*d, *d->handedTo)) return;
    d->handed = CaseStore::snapshotOf(record);
    d->handedTo = store;
}

std::optional<CaseModel> CaseEditorSession::savedChartCase() const {
    if (!d->handed) return std::nullopt;
    try {
        // Followed through the store it was handed over through.
        const CaseStore* store = d->handedTo.get();
        if (!store || !followSavedChart(*d, *store)) return std::nullopt;
        return store->load(json_util::textAt(*d->base, "type"), (*d->base)["id"].get<qint64>());
    } catch (...) {
        // No store, no case to know of.
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        return std::nullopt;
    }
}

const CaseStoreFuture& CaseEditorSession::store() const { return d->store; }

CaseModel CaseEditorSession::receive(const CaseModel& current, const CaseModel& stored) {
    const CaseSnapshot latest = CaseStore::snapshotOf(stored);
    if (!d->base || !CaseEditMerge::sameRecord(*d->base, latest)) return current;
    const CaseEditMerge merge(*d->base, CaseStore::snapshotOf(current), latest);
    d->base = merge.rebased();
    d->lastSaved.reset();  // the base now says what the store holds
    return CaseStore::modelFromSnapshot(merge.merged());
}

}  // namespace qiwu
