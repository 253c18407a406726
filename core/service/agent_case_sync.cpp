#include "service/agent_case_sync.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/backend/pb_client.h"
#include "service/case_edit_times.h"
#include "service/case_sync_merge.h"
#include "service/case_store.h"
#include "service/case_store_rows.h"
#include "service/cases_set_aside.h"
#include "service/chart_json.h"
#include "service/data_sync.h"
#include "service/data_sync_internal.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/outbox_write_back.h"
#include "service/sync_notice.h"
#include "utils/case_tags.h"
#include "utils/json_util.h"
#include "utils/scheduler.h"

#include <QHash>
#include <QPromise>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QCoreApplication>
#include <QPointer>
#include <deque>
#include <algorithm>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

using json_util::textAt;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;

// An outbox row of the pushing account that is not the JSON object the store
// writes: the push cannot tell which case it holds, so it stops.
class OutboxRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The last push queued under each key (database folder, name and account);
// the token tells whether an entry is still a given push's own.
struct QueueEntry {
    quint64 token = 0;
    QFuture<void> settled;
    // A push that has not begun yet reads the outbox when it does, so a
    // further flush meanwhile is that same push: changes saved in a burst,
    // or while the backend is away, never queue one push each.
    bool started = false;
    std::optional<QFuture<void>> outcome;
};

// After a push that stopped at an unreachable backend, the next one comes by
// itself after a delay that doubles up to the limit, or as soon as the
// backend answers any other call of the client (the live channel tries it
// every two seconds); a push that got through (or found nothing to do) ends
// the series. A return heard while a push is out is the push's own to hear
// (runQueued): it ends the push's requests that wait on a road that will
// never answer them, and the push goes again at once, not after the next,
// longer delay.
struct RetryState {
    QObject* context = nullptr;  // of the retry's call and of the client's connection
    std::optional<Scheduler::CallId> call;  // the retry waiting for its delay
    std::chrono::milliseconds delay{0};
    std::weak_ptr<AgentCaseSync> sync;
    QPointer<PbClient> heardFrom;  // whose return starts the retry at once
};

QHash<QString, RetryState>& retries() {
    static QHash<QString, RetryState> states;
    return states;
}

std::chrono::milliseconds g_firstRetryDelay = AgentCaseSync::kFirstRetryDelay;
std::chrono::milliseconds g_maxRetryDelay = AgentCaseSync::kMaxRetryDelay;
Scheduler* g_retryScheduler = nullptr;  // null: the system's

Scheduler& retryScheduler() { return g_retryScheduler ? *g_retryScheduler : Scheduler::system(); }

// Cases whose backend calls are under way at once in one push.
constexpr qsizetype kPushWindow = 8;

// Cases whose backend ids are kept in one write transaction ahead of their
// turn, and cases written back in one: a write transaction is a flush of the
// file to disk, and one or two per case cost a long push more than its
// requests did.
constexpr qsizetype kWriteBatch = 250;

// A future that finishes on the next turn of the event loop.
QFuture<void> nextLoopTurn() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(0, QCoreApplication::instance(), [promise] { promise->finish(); });
    return promise->future();
}

QHash<QString, QueueEntry>& queues() {
    static QHash<QString, QueueEntry> entries;
    return entries;
}

quint64 nextQueueToken() {
    static quint64 last = 0;
    return ++last;
}

bool isEmptyValue(const OrderedJson& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

// The backend record as the local record of the case it stands for (its id
// and creation time kept), with the backend's edit times.
CaseModel remoteRecord(const QString& type, const OrderedJson& remote, const CaseModel& local) {
    if (type == u"bazi"_s) return data_sync::baziFromRemote(remote, std::get<Bazi>(local));
    return data_sync::liuyaoFromRemote(remote, std::get<Liuyao>(local));
}

CaseModel putRecord(ObjectDatabase& db, const CaseModel& record) {
    return std::visit(
        [&](const auto& r) -> CaseModel {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Bazi>) {
                bazis(db).put(r);
                return *bazis(db).get(r.id);
            } else {
                liuyaos(db).put(r);
                return *liuyaos(db).get(r.id);
            }
        },
        record);
}

}  // namespace

namespace agent_case_sync {

QString newBackendId() {
    static constexpr char16_t kAlphabet[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(15);
    for (int i = 0; i < 15; ++i) id += QChar(kAlphabet[QRandomGenerator::system()->bounded(36)]);
    return id;
}

QString remoteKey(const QString& accountScope, QStringView type, qint64 id) {
    const QString text = accountScope + u'/' + type.toString() + u'/' + QString::number(id);
    return kRemotePrefix.toString() + json_util::sha256Hex(text.toUtf8());
}

bool matches(const OrderedJson& remote, const OrderedJson& body) {
    if (!body.is_object()) return false;
    for (const auto& [key, mine] : body.items()) {
        // When the parts were edited is no content: it travels with it.
        if (key == "editedAt") continue;
        const OrderedJson& theirs = valueAt(remote, key);
        if (isEmptyValue(mine) && isEmptyValue(theirs)) continue;
        if (key == "longitude" && mine.is_null() && theirs.is_number() && theirs == 0) {
            // The backend keeps a missing number as 0; a lunar-input case
            // without true solar time never had a longitude.
            const OrderedJson& isSolar = valueAt(body, "isSolar");
            if (isSolar.is_boolean() && !isSolar.get<bool>()) continue;
        }
        if (key == "date" && mine.is_string() && theirs.is_string()) {
            // The backend may keep more (or fewer) fractional digits than
            // the record's milliseconds: compare instants, below the
            // millisecond floored.
            const std::optional<QDateTime> remoteTime = chart_json::parseTime(toQt(theirs.get<std::string>()));
            if (remoteTime) {
                const std::optional<QDateTime> localTime = chart_json::parseTime(toQt(mine.get<std::string>()));
                if (!localTime || localTime->toMSecsSinceEpoch() != remoteTime->toMSecsSinceEpoch()) return false;
                continue;
            }
        }
        if (key == "tags" && mine.is_string() && theirs.is_string()) {
            // A peer may join tags that hold separators, or empty ones: the
            // case read from its text holds the tags this device reads.
            if (case_tags::clean(toQt(mine.get<std::string>())) != case_tags::clean(toQt(theirs.get<std::string>())))
                return false;
            continue;
        }
        if (theirs != mine) return false;
    }
    return true;
}

OrderedJson changedFields(const OrderedJson& asRead, const OrderedJson& body) {
    OrderedJson changes = OrderedJson::object();
    if (!body.is_object()) return changes;
    for (const auto& [key, value] : body.items()) {
        if (key != "editedAt" && valueAt(asRead, key) != value) changes[key] = value;
    }
    if (!changes.empty() && body.contains("editedAt")) changes["editedAt"] = body["editedAt"];
    return changes;
}

bool canRecheckLongitude(const OrderedJson& row) {
    if (textAt(row, "type") != u"bazi"_s) return false;
    const OrderedJson& after = valueAt(row, "after");
    if (!after.is_object()) return false;
    const OrderedJson& before = valueAt(row, "before");
    const OrderedJson& base = before.is_null() ? after : before;
    if (!base.is_object()) return false;
    const OrderedJson& isSolar = valueAt(base, "isSolar");
    return isSolar.is_boolean() && !isSolar.get<bool>() && valueAt(base, "longitude").is_null();
}

}  // namespace agent_case_sync

// One decoded outbox row.
struct AgentCaseSync::Row {
    qint64 rowId = 0;
    QString key;
    OrderedJson json;
    QString operationId;
    QString status;
    QString createdAt;
};

// The rows of one case, oldest first, and their net change.
struct AgentCaseSync::Group {
    QString type;
    qint64 id = 0;
    QList<Row> rows;
    bool recheck = false;
    OrderedJson before;
    OrderedJson after;
};

// The cases of the running push that went through and wait to be written
// back, with what marking one "failed" needs.
struct AgentCaseSync::PendingWriteBacks {
    QList<outbox_write_back::PushedCase> cases;
    QList<QList<Row>> rows;
    QList<bool> rechecks;
};

AgentCaseSync::AgentCaseSync(std::shared_ptr<ObjectDatabase> database, std::shared_ptr<PbClient> client,
                             QString accountScope, CurrentCheck current)
    : m_database(std::move(database)),
      m_client(std::move(client)),
      m_accountScope(std::move(accountScope)),
      m_current(std::move(current)),
      m_pending(std::make_shared<PendingWriteBacks>()),
      m_calls(std::make_shared<PbCallSet>()) {}

QString AgentCaseSync::queueKey() const {
    return m_database->directory() + u'/' + m_database->name() + u'/' + m_accountScope;
}

QFuture<void> AgentCaseSync::flush() {
    const QString key = queueKey();
    QHash<QString, QueueEntry>& entries = queues();
    const auto previousEntry = entries.constFind(key);
    if (previousEntry != entries.cend() && !previousEntry->started && previousEntry->outcome)
        return *previousEntry->outcome;
    QFuture<void> previous =
        previousEntry == entries.cend() ? QtFuture::makeReadyFuture() : previousEntry->settled;
    auto settled = std::make_shared<QPromise<void>>();
    settled->start();
    const quint64 token = nextQueueToken();
    entries.insert(key, QueueEntry{token, settled->future()});
    std::shared_ptr<AgentCaseSync> self = shared_from_this();
    QFuture<void> outcome = DiagnosticLog::instance()->trace(
        DiagnosticOperation::caseSync,
        [&] { return async::startTask(runQueued(self, previous, settled, key, token)); },
        DiagnosticSpanFields{.database = diagnosticDatabaseFor(m_database->name())});
    if (const auto it = entries.find(key); it != entries.end() && it->token == token) it->outcome = outcome;
    return outcome;
}

void AgentCaseSync::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max) {
    g_firstRetryDelay = first;
    g_maxRetryDelay = max;
}

void AgentCaseSync::setRetryScheduler(Scheduler* scheduler) { g_retryScheduler = scheduler; }

void AgentCaseSync::scheduleRetry(const QString& key, const std::shared_ptr<AgentCaseSync>& self, bool unreachable,
                                  bool returnedMeanwhile) {
    QHash<QString, RetryState>& states = retries();
    if (!unreachable) {
        if (const auto it = states.find(key); it != states.end()) {
            if (it->call) retryScheduler().cancel(*it->call);
            if (it->context) it->context->deleteLater();
            states.erase(it);
        }
        return;
    }
    if (!QCoreApplication::instance()) return;
    RetryState& state = states[key];
    state.sync = self;
    auto retryNow = [key] {
        const auto it = retries().find(key);
        // No retry waits: its push is out, and hears the return itself.
        if (it == retries().end() || !it->call) return;
        retryScheduler().cancel(*it->call);  // nothing when it is the call running now
        it->call.reset();
        if (const std::shared_ptr<AgentCaseSync> sync = it->sync.lock()) sync->flush();
    };
    if (!state.context) state.context = new QObject(QCoreApplication::instance());
    if (returnedMeanwhile) {
        // The backend answered another call while this push waited for its
        // own: the road this push took is gone, not the backend.
        if (state.call) retryScheduler().cancel(*state.call);
        state.call.reset();
        QTimer::singleShot(0, state.context, [weak = std::weak_ptr<AgentCaseSync>(self)] {
            if (const std::shared_ptr<AgentCaseSync> sync = weak.lock()) sync->flush();
        });
        return;
    }
    state.delay = state.delay.count() == 0 ? g_firstRetryDelay : std::min(state.delay * 2, g_maxRetryDelay);
    if (state.heardFrom != self->m_client.get()) {
        if (state.heardFrom) QObject::disconnect(state.heardFrom, nullptr, state.context, nullptr);
        state.heardFrom = self->m_client.get();
        QObject::connect(self->m_client.get(), &PbClient::backendReturned, state.context, retryNow);
    }
    if (state.call) retryScheduler().cancel(*state.call);
    state.call = retryScheduler().callAfter(state.delay, state.context, retryNow);
}

async::Task<void> AgentCaseSync::runQueued(std::shared_ptr<AgentCaseSync> self, QFuture<void> previous,
                                           std::shared_ptr<QPromise<void>> settled, QString key, quint64 token) {
    try {
        co_await async::wait(previous);
    } catch (...) {
        // The previous push's outcome is its own callers' business.
    }
    if (const auto it = queues().find(key); it != queues().end() && it->token == token) it->started = true;
    std::exception_ptr error;
    try {
        // The backend's return, heard while the push is out, says that the
        // road its requests that have heard nothing took is gone: they would
        // wait there for their whole stall limit. They end now, and the push
        // goes again at once. (A write among them may have landed: the next
        // push reads the record first, finds it as written and sends
        // nothing, and a conditional write it does send meets the record as
        // it now stands.)
        bool returned = false;
        QObject hearing;
        QObject::connect(self->m_client.get(), &PbClient::backendReturned, &hearing,
                         [&returned, calls = self->m_calls] {
                             returned = true;
                             calls->abandonUnheard();
                         });
        const bool unreachable = co_await self->push();
        scheduleRetry(key, self, unreachable, returned);
    } catch (...) {
        error = std::current_exception();
    }
    settled->finish();
    QHash<QString, QueueEntry>& entries = queues();
    if (const auto it = entries.find(key); it != entries.end() && it->token == token) entries.erase(it);
    if (error) std::rethrow_exception(error);
}

bool AgentCaseSync::isCurrent() const {
    if (m_accountScope.isEmpty() || m_accountScope == u"local"_s) return false;
    const PbAuthStore& auth = m_client->authStore();
    if (!auth.isValid() || auth.userId() != m_accountScope) return false;
    return !m_current || m_current();
}

OrderedJson AgentCaseSync::body(const OrderedJson& snapshot) const {
    return std::visit([](const auto& record) { return record.toJson(); }, CaseStore::modelFromSnapshot(snapshot));
}

async::Task<bool> AgentCaseSync::push() {
    if (!isCurrent()) co_return false;
    // The cases waiting for another account, and the previous account's
    // others, are put out of this one's way, and this account's own come
    // back, before its rows are read.
    if (const QFuture<void> follow = cases_set_aside::followAccount(*m_database, m_accountScope); !follow.isFinished()) {
        co_await async::wait(follow);
        if (!isCurrent()) co_return false;
    }

    // Every row, in stored order; only this account's rows are pushed, and of
    // the rows left in conflict only those a push can now settle.
    const QList<Setting> stored =
        settings(*m_database)
            .where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString()))
            .findAll();
    QList<Group> groups;
    QHash<QString, qsizetype> groupIndex;
    for (const Setting& setting : stored) {
        const json_util::ParsedJson parsed = json_util::parse(toStd(setting.stringValue.value_or(QString())));
        if (!parsed.ok() || !parsed.value.is_object()) throw OutboxRowError("outbox row is not a JSON object");
        const OrderedJson& json = parsed.value;
        if (textAt(json, "accountScope") != m_accountScope) continue;
        const QString status = textAt(json, "status");
        if (status == u"conflict"_s && !agent_case_sync::canRecheckLongitude(json)) continue;
        const QString type = textAt(json, "type");
        const OrderedJson& id = valueAt(json, "id");
        const QString operationId = textAt(json, "operationId");
        if ((type != u"liuyao"_s && type != u"bazi"_s) || !id.is_number_integer() || operationId.isEmpty())
            throw OutboxRowError("outbox row without type, case id or operation id");
        Row row{setting.id, setting.key, json, operationId, status, textAt(json, "createdAt")};
        const QString groupKey = type + u'/' + QString::number(id.get<qint64>());
        auto found = groupIndex.constFind(groupKey);
        if (found == groupIndex.cend()) {
            found = groupIndex.insert(groupKey, groups.size());
            groups.push_back(Group{type, id.get<qint64>(), {}, false, nullptr, nullptr});
        }
        groups[*found].rows.push_back(std::move(row));
    }

    for (Group& group : groups) {
        std::stable_sort(group.rows.begin(), group.rows.end(),
                         [](const Row& a, const Row& b) { return a.createdAt < b.createdAt; });
        group.recheck = std::any_of(group.rows.cbegin(), group.rows.cend(),
                                    [](const Row& r) { return r.status == u"conflict"_s; });
        group.before = valueAt(group.rows.constFirst().json, "before");
        group.after = valueAt(group.rows.constLast().json, "after");
    }

    // Cases are independent of each other: several go at once, at the pace
    // the backend answers. `groups` stays untouched until the last is back.
    std::deque<QFuture<PushOutcome>> inFlight;
    // One case goes alone until an answer shows the backend is there; an
    // unreachable backend then costs one request per push, not a window full.
    qsizetype window = 1;
    bool stop = false;
    bool unreachable = false;
    std::exception_ptr error;
    auto settleOldest = [&]() -> async::Task<void> {
        QFuture<PushOutcome> oldest = inFlight.front();
        try {
            const PushOutcome outcome = co_await async::wait(oldest);
            if (outcome == PushOutcome::goOn) window = kPushWindow;
            if (outcome == PushOutcome::stop) stop = true;
            if (outcome == PushOutcome::unreachable) unreachable = true;
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        inFlight.pop_front();
    };
    // Backend ids are kept a batch of cases ahead; while the backend has not
    // answered yet, for the one case that goes alone.
    QList<std::optional<ReservedId>> reserved;
    qsizetype reservedFrom = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const Group& group = groups.at(i);
        // Each further case starts from the event loop: a long push never
        // holds the screen, and a change saved meanwhile is seen by that
        // case's stale check.
        if (!inFlight.empty()) co_await async::wait(nextLoopTurn());
        if (stop || unreachable || error || !isCurrent()) break;
        if (i >= reservedFrom + reserved.size()) {
            QList<const Group*> ahead;
            const qsizetype count = std::min(window == 1 ? qsizetype(1) : kWriteBatch, groups.size() - i);
            for (qsizetype k = i; k < i + count; ++k) ahead.push_back(&groups.at(k));
            try {
                reserved = reserveBackendIds(ahead);
            } catch (...) {
                // Each case then keeps its own id on its turn, as alone.
                reserved = QList<std::optional<ReservedId>>(count);
            }
            reservedFrom = i;
        }
        inFlight.push_back(async::startTask(pushGroup(group, reserved.at(i - reservedFrom))));
        while (qsizetype(inFlight.size()) >= window) co_await settleOldest();
    }
    while (!inFlight.empty()) co_await settleOldest();
    try {
        flushWriteBacks();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    if (error) std::rethrow_exception(error);
    co_return unreachable;
}

async::Task<AgentCaseSync::PushOutcome> AgentCaseSync::pushGroup(const Group& group,
                                                                  std::optional<ReservedId> reserved) {
    std::exception_ptr error;
    bool goOn = true;
    // A write that another one crossed since this push read the record is
    // refused by the backend: the case is read and settled again.
    for (int attempt = 1;; ++attempt) {
        error = nullptr;
        try {
            goOn = co_await sendGroup(group, reserved);
        } catch (...) {
            error = std::current_exception();
        }
        // Not again past the account: its case may be set aside by now.
        if (!error || attempt == agent_case_sync::kSettleAttempts || !pbRecordMovedOn(error) || !isCurrent()) break;
        reserved.reset();  // kept in its mapping by now
    }
    if (!error) co_return goOn ? PushOutcome::goOn : PushOutcome::stop;
    // A recheck stays the conflict it was; any other group is tried again by
    // the next push, unless the account or database went away meanwhile.
    if (!group.recheck && isCurrent()) mark(group.rows, u"failed"_s);
    // No answer at all: every further case of the push would fail the same way.
    co_return pbUnanswered(error) ? PushOutcome::unreachable : PushOutcome::goOn;
}

bool AgentCaseSync::isStale(const Group& group, const std::optional<CaseModel>& local) const {
    if (group.after.is_null()) return local.has_value();
    if (!local) return true;
    return CaseStore::versionOf(CaseStore::snapshotOf(*local)) != CaseStore::versionOf(group.after);
}

bool AgentCaseSync::newerChangeWaits(const Group& group) const {
    QSet<QString> own;
    for (const Row& row : group.rows) own.insert(row.operationId);
    const QList<Setting> stored =
        settings(*m_database)
            .where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString()))
            .findAll();
    for (const Setting& setting : stored) {
        const OrderedJson json = json_util::parseOrDiscard(setting.stringValue.value_or(QString()).toUtf8());
        if (!json.is_object()) continue;
        const OrderedJson& id = valueAt(json, "id");
        if (textAt(json, "accountScope") == m_accountScope && textAt(json, "type") == group.type &&
            id.is_number_integer() && id.get<qint64>() == group.id && textAt(json, "status") != u"conflict"_s &&
            !own.contains(textAt(json, "operationId")))
            return true;
    }
    return false;
}

QString AgentCaseSync::reserveBackendId(const Group& group, bool* drawnNow) const {
    const QList<outbox_write_back::BackendId> chosen = outbox_write_back::reserveBackendIds(
        *m_database, m_accountScope, {{group.type, group.id, group.before, group.after}});
    *drawnNow = chosen.constFirst().chosenNow;
    return chosen.constFirst().id;
}

QList<std::optional<AgentCaseSync::ReservedId>> AgentCaseSync::reserveBackendIds(
    const QList<const Group*>& groups) const {
    const CaseStore store(m_database, m_accountScope);
    QList<outbox_write_back::CaseToSend> toSend;
    QList<qsizetype> at;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const Group& group = *groups.at(i);
        // A stale case keeps no id: its turn decides what becomes of it.
        if (isStale(group, store.load(group.type, group.id))) continue;
        toSend.push_back({group.type, group.id, group.before, group.after});
        at.push_back(i);
    }
    QList<std::optional<ReservedId>> out(groups.size());
    const QList<outbox_write_back::BackendId> ids =
        outbox_write_back::reserveBackendIds(*m_database, m_accountScope, toSend);
    for (qsizetype k = 0; k < ids.size(); ++k) out[at.at(k)] = ReservedId{ids.at(k).id, ids.at(k).chosenNow};
    return out;
}

void AgentCaseSync::queueWriteBack(const Group& group, const QString& backendId, std::optional<CaseModel> settled,
                                   const QDateTime& backendTime) {
    QList<outbox_write_back::OutboxRow> rows;
    for (const Row& row : group.rows) rows.push_back({row.key, row.operationId});
    m_pending->cases.push_back(outbox_write_back::PushedCase{group.type, group.id, backendId, group.after,
                                                             std::move(settled), backendTime, std::move(rows), {}});
    m_pending->rows.push_back(group.rows);
    m_pending->rechecks.push_back(group.recheck);
    if (m_pending->cases.size() >= kWriteBatch) flushWriteBacks();
}

void AgentCaseSync::flushWriteBacks() {
    if (m_pending->cases.isEmpty()) return;
    const PendingWriteBacks batch = std::exchange(*m_pending, PendingWriteBacks{});
    // Written also once the account or the database changed: what the
    // backend took is recorded for the account and the database it was sent
    // for. Dropped, it left the case here without its backend id and with
    // its rows, which kept it out of every sync of the next account, shown
    // to it and saved again into its records.
    try {
        outbox_write_back::settlePushed(m_database, m_accountScope, batch.cases);
    } catch (...) {
        // As when a case's own write-back fails: its rows are tried again.
        for (qsizetype i = 0; i < batch.rows.size(); ++i)
            if (!batch.rechecks.at(i) && isCurrent()) mark(batch.rows.at(i), u"failed"_s);
    }
}

async::Task<std::optional<PbListedRecord>> AgentCaseSync::fetch(QString type, QString backendId) const {
    try {
        co_return co_await async::wait(m_client->getOne(type, backendId, m_calls.get()));
    } catch (const PbError& e) {
        if (e.status() != 404) throw;
    }
    co_return std::nullopt;
}

async::Task<bool> AgentCaseSync::sendGroup(const Group& group, std::optional<ReservedId> reserved) {
    // The case must still be as the last row left it; a change after it
    // comes with a newer row (the group waits for it), else the local case
    // was changed past the outbox and the push keeps its hands off.
    const std::optional<CaseModel> local = CaseStore(m_database, m_accountScope).load(group.type, group.id);
    if (isStale(group, local)) {
        if (!newerChangeWaits(group)) mark(group.rows, u"conflict"_s);
        co_return true;
    }

    // One backend id per case for ever, chosen before any call: a create
    // whose answer was lost is found under it by the next push.
    bool drawnNow = reserved && reserved->drawnNow;
    const QString backendId = reserved ? reserved->id : reserveBackendId(group, &drawnNow);
    if (!isCurrent()) co_return false;

    // An id drawn just now was never sent: no record can stand under it, and
    // a creation goes out without asking first.
    std::optional<PbListedRecord> fetched;
    if (!drawnNow || group.after.is_null() || group.recheck) fetched = co_await fetch(group.type, backendId);
    if (!isCurrent()) co_return false;
    // A record the client could read only in part goes on without what it
    // could not read, unless the case is read from that: then it is left
    // alone like any conflict.
    if (fetched && fetched->damaged() && !data_sync::takesReadInPart(group.type, *fetched)) {
        mark(group.rows, u"conflict"_s);
        co_return true;
    }
    std::optional<OrderedJson> remote;
    if (fetched) remote = std::move(fetched->record);

    if (!remote && group.recheck) co_return true;
    if (remote && textAt(*remote, "author") != m_accountScope) {
        markRefused(group);
        co_return true;
    }
    if (group.after.is_null()) co_return co_await sendDeletion(group, backendId, std::move(remote));
    co_return co_await sendChange(group, *local, backendId, std::move(remote));
}

async::Task<bool> AgentCaseSync::sendChange(const Group& group, CaseModel mine, QString backendId,
                                            std::optional<OrderedJson> remote) {
    // What both sides changed since the base is settled the same way on
    // every device (case_sync_merge.h); the result goes up when the backend
    // does not hold it yet.
    std::optional<SettledCase> settled;
    try {
        if (!remote) {
            OrderedJson create = OrderedJson::object();
            create["id"] = toStd(backendId);
            create["author"] = toStd(m_accountScope);
            create.update(backendBody(mine));
            remote = co_await async::wait(m_client->create(group.type, create, m_calls.get()));
        } else {
            const CaseModel theirs = remoteRecord(group.type, *remote, mine);
            settled = settleCaseEdits(group.before.is_object() ? std::optional<CaseSnapshot>(group.before)
                                                               : std::nullopt,
                                      mine, theirs);
            const OrderedJson changes =
                agent_case_sync::changedFields(backendBody(theirs), backendBody(settled->record));
            // Sent only while the record is still as read: a write that
            // landed meanwhile would have its parts put back.
            if (!changes.empty())
                remote = co_await async::wait(m_client->updateIfUnchanged(group.type, backendId, changes,
                                                                          textAt(*remote, "updated"), m_calls.get()));
        }
    } catch (const PbError& e) {
        // The backend refuses the record as it stands, and would refuse it
        // again at every push: most often its id belongs to a record this
        // account cannot see (a case another account synced on this
        // database). The case stays here, left alone like any conflict.
        if (e.status() != 400) throw;
        markRefused(group);
        co_return true;
    }
    // An answer that comes after the account changed is still written back
    // to the database the push ran on: the case takes the backend id of the
    // account it went to and its rows settle, so the next account's sync
    // knows it for that account's. The push ends after it.
    if (!settled || settled->lost.isEmpty()) {
        const CaseModel kept = settled ? settled->record : mine;
        const QDateTime backendTime = agent_case_sync::matches(*remote, backendBody(kept))
                                          ? data_sync::parseBackendTime(textAt(*remote, "updated"))
                                          : QDateTime();
        queueWriteBack(group, backendId, settled ? std::optional<CaseModel>(settled->record) : std::nullopt,
                       backendTime);
        co_return isCurrent();
    }
    // A version of this device that gave way is kept with the case as
    // stored, so this case is written on its own, after those before it.
    flushWriteBacks();
    ObjectDatabase& db = *m_database;
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        const std::optional<CaseModel> now = CaseStore(m_database, m_accountScope).load(group.type, group.id);
        // A change made meanwhile goes with its own row; this one leaves the
        // case to it.
        if (now && CaseStore::versionOf(CaseStore::snapshotOf(*now)) == CaseStore::versionOf(group.after)) {
            CaseModel kept = settled ? settled->record : mine;
            const QDateTime backendTime = agent_case_sync::matches(*remote, backendBody(kept))
                                              ? data_sync::parseBackendTime(textAt(*remote, "updated"))
                                              : QDateTime();
            if (backendTime.isValid())
                kept = withEditTimesNoLaterThan(std::move(kept), backendTime.toMSecsSinceEpoch());
            std::visit(
                [&](auto& record) {
                    record.objectId = backendId;
                    record.updatedAt = backendTime.isValid() ? std::optional<QDateTime>(backendTime)
                                                             : std::visit([](const auto& r) { return r.updatedAt; }, *now);
                },
                kept);
            const CaseSnapshot stored = CaseStore::snapshotOf(putRecord(db, kept));
            cases_set_aside::noteOwner(settings(db), m_accountScope);
            if (settled && !settled->lost.isEmpty())
                sync_notice::keepLostVersion(db, m_accountScope, group.type, group.id, settled->restorable, stored,
                                             textAt(*remote, "updated"));
        }
        settleRows(group, backendId);
    });
    co_return isCurrent();
}

async::Task<bool> AgentCaseSync::sendDeletion(const Group& group, QString backendId,
                                              std::optional<OrderedJson> remote) {
    ObjectDatabase& db = *m_database;
    // An edit outweighs a deletion: a record changed elsewhere since this
    // device's base comes back here.
    if (remote && group.before.is_object() && !agent_case_sync::matches(*remote, body(group.before)))
        co_return restoreDeleted(group, backendId, *remote, group.before);
    if (remote && !group.before.is_object()) {
        // The group made the case, so the record stands under the id this
        // device chose for it before sending (the push's, or the full sync's
        // upload's): a create went through and its answer never came back.
        // The record is this device's own and goes while it holds a version
        // the case had here (what this device may have sent); one another
        // device of the account edited since outweighs the deletion.
        const OrderedJson* lastKnown = nullptr;
        bool sentFromHere = false;
        for (const Row& row : group.rows) {
            for (const char* side : {"before", "after"}) {
                const OrderedJson& version = valueAt(row.json, side);
                if (!version.is_object()) continue;
                lastKnown = &version;
                sentFromHere = sentFromHere || agent_case_sync::matches(*remote, body(version));
            }
        }
        if (!lastKnown) {
            mark(group.rows, u"conflict"_s);
            co_return true;
        }
        if (!sentFromHere) co_return restoreDeleted(group, backendId, *remote, *lastKnown);
    }
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        settings(db).put(Setting{.key = case_store_rows::tombstoneKey(group.type, backendId),
                                 .stringValue = m_accountScope});
        // Which record went: one made anew under the same id by an edit on
        // another device is told apart by its creation time.
        if (remote)
            settings(db).put(Setting{.key = data_sync::deletedKey(group.type, backendId),
                                     .stringValue = textAt(*remote, "created")});
    });
    if (!isCurrent()) co_return false;
    // Deleted only while the record is still as compared: an edit that
    // landed meanwhile is read again and outweighs the deletion.
    if (remote)
        co_await async::wait(
            m_client->removeIfUnchanged(group.type, backendId, textAt(*remote, "updated"), m_calls.get()));
    // Settled here also when the answer came after the account changed.
    queueWriteBack(group, backendId, std::nullopt, QDateTime());
    co_return isCurrent();
}

void AgentCaseSync::settleRows(const Group& group, const QString& backendId) const {
    SettingCollection rows = settings(*m_database);
    if (!group.after.is_null()) rows.deleteByKey(case_store_rows::tombstoneKey(group.type, backendId));
    for (const Row& row : group.rows) {
        rows.deleteByKey(row.key);
        outbox_write_back::setReceiptStatus(rows, row.operationId, u"synced"_s);
    }
}

bool AgentCaseSync::restoreDeleted(const Group& group, const QString& backendId, const OrderedJson& remote,
                                   const OrderedJson& lastKnown) {
    ObjectDatabase& db = *m_database;
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        SettingCollection rows = settings(db);
        // Brought back only while nothing else happened to the case here.
        if (!CaseStore(m_database, m_accountScope).load(group.type, group.id)) {
            CaseModel restored = remoteRecord(group.type, remote, CaseStore::modelFromSnapshot(lastKnown));
            std::visit([&](auto& record) { record.id = group.id; }, restored);
            putRecord(db, restored);
            cases_set_aside::noteOwner(rows, m_accountScope);
            sync_notice::put(db, group.type, group.id, sync_notice::Notice{sync_notice::restoredText(), std::nullopt});
        }
        rows.deleteByKey(case_store_rows::tombstoneKey(group.type, backendId));
        for (const Row& row : group.rows) {
            rows.deleteByKey(row.key);
            outbox_write_back::setReceiptStatus(rows, row.operationId, u"conflict"_s);
        }
    });
    return true;
}

void AgentCaseSync::markRefused(const Group& group) const {
    mark(group.rows, u"conflict"_s, [&] {
        if (group.recheck || group.after.is_null()) return;
        if (!CaseStore(m_database, m_accountScope).load(group.type, group.id)) return;
        sync_notice::put(*m_database, group.type, group.id, sync_notice::Notice{sync_notice::refusedText(), std::nullopt});
    });
}

void AgentCaseSync::mark(const QList<Row>& rows, const QString& status, const std::function<void()>& alsoInside) const {
    ObjectDatabase& db = *m_database;
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        if (alsoInside) alsoInside();
        SettingCollection stored = settings(db);
        for (const Row& row : rows) {
            // A row gone meanwhile (settled by another push, or cleared with
            // the local cases at sign-out) stays gone: brought back, it would
            // hold a case that is not here out of every sync.
            if (!stored.getByKey(row.key)) continue;
            OrderedJson json = row.json;
            json["status"] = toStd(status);
            stored.put(Setting{.id = row.rowId, .key = row.key, .stringValue = toQt(json_util::compactDump(json))});
            outbox_write_back::setReceiptStatus(stored, row.operationId, status);
        }
    });
}

}  // namespace qiwu
