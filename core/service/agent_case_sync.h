// The push of the case changes waiting in the outbox to the backend: one net
// change per case (the first row's "before", the last row's "after"), sent
// under a backend id that is chosen once per case and kept in a mapping row.
// A backend record changed elsewhere meanwhile is settled the same way on
// every device (case_sync_merge.h): field groups changed on one side merge,
// a group changed on both goes to the edit made last (this device's losing
// version stays as an undoable operation, with a note on the case), and an
// edit outweighs a deletion. A record of another author, or one the backend
// refuses as it stands (400), is marked "conflict" and left alone, with a
// note on the case (sync_notice.h); what
// cannot be sent is marked "failed" and tried again. What the backend took
// is written back to the database the push ran on also when its answer
// comes after the account changed (the push then ends), and a push first
// sets aside the cases whose changes wait for another account and brings
// back this account's (cases_set_aside.h). Several cases go
// at once; an unreachable backend stops the push, and it comes back as soon
// as the backend answers another call of its client (the live channel tries
// it every two seconds; an answer that comes while the push's own requests
// are out ends those that have heard nothing, left on a road that is gone,
// and sends the push again at once), or by itself after a delay that doubles
// from 1 s to 5 min: a long time offline costs a try and its few journal
// records every five minutes, not every few seconds.
//
// Thread: UI thread. A push is a chain of asynchronous steps there; pushes of
// one case database and account run one after another, in call order, and a
// push that has not begun yet takes in every flush meanwhile.
// Lifetime: one per build of the shared case store, kept by its hooks; a
// running push keeps its AgentCaseSync alive until it ends.
#pragma once

#include "model/object_db.h"
#include "service/case_store.h"
#include "utils/async_task.h"
#include "utils/json_types.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu {

class PbCallSet;
class PbClient;
class Scheduler;
struct PbListedRecord;

namespace agent_case_sync {

inline constexpr QStringView kRemotePrefix = u"agent.remote.";

// How often a case whose write met another one (the backend refused it as
// no longer what was read) is read and settled again before its change
// waits for a later push or run.
inline constexpr int kSettleAttempts = 5;

// 15 characters of [a-z0-9] from the secure random source, the form of a
// backend record id; the backend accepts it as the id of a new record.
QString newBackendId();

// "agent.remote." + SHA-256 of "<accountScope>/<type>/<id>".
QString remoteKey(const QString& accountScope, QStringView type, qint64 id);

// Whether a backend record agrees with a record body at every key of the
// body: both empty (null or ""); a lunar-input bazi's missing longitude
// against the backend's 0; "date" texts that denote one instant to the
// millisecond; "tags" texts that hold the same tags by the one rule for a
// tag (utils/case_tags.h), as a case read from either has them; else equal
// values. Keys only the backend has are ignored.
bool matches(const OrderedJson& remote, const OrderedJson& body);

// What an update of a backend record sends: the fields of `body` whose
// values differ from `asRead` (the body of the record as this device reads
// it), with `body`'s "editedAt" when any does; empty when none does. A
// field that no side changed is left as its writer wrote it, so a text this
// device reads alike (tags another client joins its own way) is not
// rewritten by an edit of another part.
OrderedJson changedFields(const OrderedJson& asRead, const OrderedJson& body);

// Whether a "conflict" row is tried again by every push: a bazi change of a
// lunar-input case without longitude, which earlier pushes could not match
// against the backend's 0.
bool canRecheckLongitude(const OrderedJson& row);

}  // namespace agent_case_sync

class AgentCaseSync : public std::enable_shared_from_this<AgentCaseSync> {
public:
    // True while the database and the account are still the current ones.
    using CurrentCheck = std::function<bool()>;

    // Requires: made by std::make_shared; `database` holds the case
    // collections and Setting; `accountScope` is the backend user id or
    // "local". An empty check counts as current.
    AgentCaseSync(std::shared_ptr<ObjectDatabase> database, std::shared_ptr<PbClient> client, QString accountScope,
                  CurrentCheck current);

    // Queues one push after the pushes already queued for this database and
    // account. Completes when this push has run; fails only when the push
    // failed outside the handling of a single case (an outbox row that does
    // not decode, a failed read of the outbox). Safe to call any number of
    // times; a later push reads the outbox afresh.
    QFuture<void> flush();

    // The delays of the retries after a push found the backend out of reach:
    // the first, doubled after each further miss up to `max`
    // (kFirstRetryDelay and kMaxRetryDelay; tests change them). A retry also
    // goes as soon as the backend answers another call of the client.
    static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay{300000};
    static void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max);
    // What times the retries; null: the system's. Tests give a manual one.
    // Requires: outlives every retry it was given.
    static void setRetryScheduler(Scheduler* scheduler);

    // Directory + "/" + database name + "/" + account scope.
    QString queueKey() const;
    const QString& accountScope() const { return m_accountScope; }

private:
    struct Row;
    struct Group;
    struct PendingWriteBacks;
    enum class PushOutcome { goOn, stop, unreachable };
    // A backend id kept for a case ahead of its turn, and whether it was
    // drawn then (never sent, so no record can stand under it).
    struct ReservedId {
        QString id;
        bool drawnNow = false;
    };

    // Whether pushing may go on: a signed-in account that is this one, with
    // a valid token, and the current check.
    bool isCurrent() const;
    static async::Task<void> runQueued(std::shared_ptr<AgentCaseSync> self, QFuture<void> previous,
                                       std::shared_ptr<QPromise<void>> settled, QString key, quint64 token);
    // True when the push stopped because the backend could not be reached.
    async::Task<bool> push();
    // `returnedMeanwhile`: the backend answered another call while the push
    // was out; an unreachable push then goes again at once.
    static void scheduleRetry(const QString& key, const std::shared_ptr<AgentCaseSync>& self, bool unreachable,
                              bool returnedMeanwhile);
    // stop: the database or the account changed, the push ends. A failure
    // of sendGroup marks the group "failed" (a recheck stays as it is);
    // unreachable when no answer came.
    async::Task<PushOutcome> pushGroup(const Group& group, std::optional<ReservedId> reserved);
    // One case's net change: the stale test, its backend id (`reserved`, or
    // one kept now), the look at the backend record, then the deletion or
    // the change. False when the database or the account changed on the way.
    async::Task<bool> sendGroup(const Group& group, std::optional<ReservedId> reserved);
    // Keeps the backend ids of the cases of `groups` that are not stale, in
    // one write transaction; none for a stale one.
    QList<std::optional<ReservedId>> reserveBackendIds(const QList<const Group*>& groups) const;
    // Queues what a case that went through leaves here; the queue is
    // written in batches (outbox_write_back::settlePushed), and at the end
    // of the push.
    void queueWriteBack(const Group& group, const QString& backendId, std::optional<CaseModel> settled,
                        const QDateTime& backendTime);
    void flushWriteBacks();
    // Whether the case is no longer as the group's last row left it.
    bool isStale(const Group& group, const std::optional<CaseModel>& local) const;
    bool newerChangeWaits(const Group& group) const;
    // The case's backend id for good (outbox_write_back::reserveBackendIds):
    // its mapping, else its own, else the full sync's reservation, else one
    // drawn now (`drawnNow`); stored before any call.
    QString reserveBackendId(const Group& group, bool* drawnNow) const;
    // The backend record as far as it can be read, or none when there is
    // none (404).
    async::Task<std::optional<PbListedRecord>> fetch(QString type, QString backendId) const;
    // `mine` is the local record, at the version of the group's "after".
    async::Task<bool> sendChange(const Group& group, CaseModel mine, QString backendId,
                                 std::optional<OrderedJson> remote);
    // A deletion that met a record changed elsewhere gives way to it.
    async::Task<bool> sendDeletion(const Group& group, QString backendId, std::optional<OrderedJson> remote);
    // The group's rows go, their receipts say "synced", and a case sent
    // again loses its tombstone. Requires: inside a write transaction.
    void settleRows(const Group& group, const QString& backendId) const;
    // `alsoInside` runs in the same write transaction.
    void mark(const QList<Row>& rows, const QString& status, const std::function<void()>& alsoInside = {}) const;
    // The backend refuses the group's change as it stands: its rows are
    // marked "conflict", and a case changed (not deleted) says so, as it
    // would otherwise pass for sent. A recheck was told before.
    void markRefused(const Group& group) const;
    // A deletion that met a record changed elsewhere: the case comes back
    // here with the backend's content (its local id and creation time those
    // of `lastKnown`, the case as this device last had it), and the user is
    // told.
    bool restoreDeleted(const Group& group, const QString& backendId, const OrderedJson& remote,
                        const OrderedJson& lastKnown);
    // The content of a snapshot as the backend's record body.
    OrderedJson body(const OrderedJson& snapshot) const;

    std::shared_ptr<ObjectDatabase> m_database;
    std::shared_ptr<PbClient> m_client;
    QString m_accountScope;
    CurrentCheck m_current;
    // Write-backs of the running push not yet written.
    std::shared_ptr<PendingWriteBacks> m_pending;
    // The backend calls of the running push, which the backend's return ends
    // when they have heard nothing yet.
    std::shared_ptr<PbCallSet> m_calls;
};

}  // namespace qiwu
