#include "service/data_sync.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"
#include "model/setting.h"
#include "platform/steady_clock.h"
#include "service/agent_case_sync.h"
#include "service/backend/pb_client.h"
#include "service/case_store.h"
#include "service/case_edit_times.h"
#include "service/case_store_rows.h"
#include "service/case_sync_merge.h"
#include "service/cases_set_aside.h"
#include "service/data_sync_internal.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/sync_notice.h"
#include "utils/future_util.h"
#include "utils/json_util.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>
#include <QUrlQuery>
#include <atomic>
#include <deque>
#include <source_location>
#include <type_traits>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::data_sync {

namespace {

Q_LOGGING_CATEGORY(lcSync, "qiwu.sync", QtInfoMsg)

using json_util::toQt;
using json_util::toStd;

// Writes that follow backend answers are gathered into one transaction per
// this many records; each record is still tested on its own inside it.
constexpr int kWriteBatch = 250;
// The new records of a listed page (the listing asks for 500 a page, as many
// as PocketBase gives) go in as one page of one write transaction; a backend
// that gives larger pages has them written 1000 at a time.
constexpr int kPageWrite = 1000;
// Their backend ids are looked up this many at a time, one condition each:
// a query's expression and its bound values stay this small whatever a page
// holds (SQLite refuses an expression nested 1000 deep, and builds before
// 3.32 more than 999 bound values).
constexpr qsizetype kIdLookup = 200;

template <class T>
struct Kind;

template <>
struct Kind<Liuyao> {
    static Collection<Liuyao> of(ObjectDatabase& db) { return liuyaos(db); }
    static Filter idIsNull() { return LiuyaoQueryFilter::objectIdIsNull(); }
    static Filter idIsNotNull() { return LiuyaoQueryFilter::objectIdIsNotNull(); }
    static Filter idEqualTo(const QString& id) { return LiuyaoQueryFilter::objectIdEqualTo(id); }
    static Liuyao fromRemote(const OrderedJson& r, const std::optional<Liuyao>& e) { return liuyaoFromRemote(r, e); }
    static constexpr auto label = u"六爻";
};

template <>
struct Kind<Bazi> {
    static Collection<Bazi> of(ObjectDatabase& db) { return bazis(db); }
    static Filter idIsNull() { return BaziQueryFilter::objectIdIsNull(); }
    static Filter idIsNotNull() { return BaziQueryFilter::objectIdIsNotNull(); }
    static Filter idEqualTo(const QString& id) { return BaziQueryFilter::objectIdEqualTo(id); }
    static Bazi fromRemote(const OrderedJson& r, const std::optional<Bazi>& e) { return baziFromRemote(r, e); }
    static constexpr auto label = u"八字";
};

template <>
struct Kind<Qimen> {
    static Collection<Qimen> of(ObjectDatabase& db) { return qimens(db); }
    static Filter idIsNull() { return Filter::isNull(u"objectId"_s); }
    static Filter idIsNotNull() { return Filter::isNotNull(u"objectId"_s); }
    static Filter idEqualTo(const QString& id) { return Filter::equalTo(u"objectId"_s, DbValue(id)); }
    static Qimen fromRemote(const OrderedJson& r, const std::optional<Qimen>& e) { return qimenFromRemote(r, e); }
    static constexpr auto label = u"奇门";
};

// The stored records whose backend id is one of `ids`, looked up kIdLookup
// at a time.
template <class T>
QList<T> findByBackendIds(const Collection<T>& coll, const QStringList& ids) {
    QList<T> found;
    for (qsizetype from = 0; from < ids.size(); from += kIdLookup) {
        std::vector<Filter> wanted;
        for (qsizetype i = from; i < std::min(ids.size(), from + kIdLookup); ++i)
            wanted.push_back(Kind<T>::idEqualTo(ids[i]));
        found += coll.where(Filter::anyOf(std::move(wanted))).findAll();
    }
    return found;
}

QDateTime createdOf(const Liuyao& r) { return r.createdAt; }
QDateTime createdOf(const Bazi& r) { return r.createdAt; }
QDateTime createdOf(const Qimen& r) { return r.createdAt.value_or(QDateTime()); }

// The local time of a record: updatedAt, else createdAt, else the epoch.
qint64 localMs(const auto& r) {
    if (r.updatedAt && r.updatedAt->isValid()) return r.updatedAt->toMSecsSinceEpoch();
    const QDateTime created = createdOf(r);
    return created.isValid() ? created.toMSecsSinceEpoch() : 0;
}

QString textAt(const OrderedJson& json, const char* key) {
    const OrderedJson& v = json_util::valueAt(json, key);
    return v.is_string() ? toQt(v.get<std::string>()) : QString();
}

// The changedSince of a point whose run began when the server's clock read
// at least `serverMs`.
QDateTime changedSinceFrom(const std::optional<qint64>& serverMs) {
    return serverMs ? QDateTime::fromMSecsSinceEpoch(*serverMs - kCatchUpMarginMs, Qt::UTC) : QDateTime();
}

template <class T>
class TypeRun : public QObject {
public:
    static constexpr bool kQimen = std::is_same_v<T, Qimen>;

    TypeRun(SyncContext ctx, SyncDataType type)
        : m_ctx(std::move(ctx)), m_type(type), m_typeName(typeName(type)) {
        m_promise.start();
    }

    QFuture<void> future() { return m_promise.future(); }

    void start() {
        m_userId = m_ctx.client->authStore().userId();
        followAccount();
        QHash<QString, QString> mappings;
        QHash<QString, QString> reservations;
        guard([&] {
            if constexpr (!kQimen) mappings = loadMappings();
            reservations = loadRows(kUploadPrefix.toString());
        });
        if (m_done) return;
        // The local cases are read whole, notes and all, on the sync's pool:
        // an account's text takes long to read.
        ++m_working;
        const bool withoutIds = !mappings.isEmpty() || !reservations.isEmpty();
        const QFuture<std::shared_ptr<LocalRead>> reading =
            future_util::runOnWorker(worker_pools::sync(), [database = m_ctx.database.get(), withoutIds] {
                return TypeRun::readLocal(database, withoutIds);
            });
        future_util::then(this, reading, [this, mappings, reservations](const std::shared_ptr<LocalRead>& read) {
            --m_working;
            if (m_done) return releaseWhenIdle();
            if (read->error) return fail(read->error);
            guard([&] { takeLocal(*read, mappings, reservations); });
            if (!m_done) list();
        });
    }

    // The local records as a run starts: those with a backend id (a full
    // run's removal candidates), and, when the push mapped or an upload
    // reserved ids, those without one, from one state of the database.
    struct LocalRead {
        QList<T> withIds;
        QList<T> withoutIds;
        std::exception_ptr error;
    };

    // Requires: runs on a worker; touches nothing of the run.
    static std::shared_ptr<LocalRead> readLocal(ObjectDatabase* database, bool withoutIds) {
        auto read = std::make_shared<LocalRead>();
        try {
            database->readTxn([&] {
                read->withIds = Kind<T>::of(*database).where(Kind<T>::idIsNotNull()).findAll();
                if (withoutIds) read->withoutIds = Kind<T>::of(*database).where(Kind<T>::idIsNull()).findAll();
            });
        } catch (...) {
            read->error = std::current_exception();
        }
        return read;
    }

    void takeLocal(const LocalRead& read, const QHash<QString, QString>& mappings,
                   const QHash<QString, QString>& reservations) {
        m_candidates = read.withIds;
        for (const T& r : read.withoutIds) {
            // A case the outbox push created under its mapped id but that
            // never took the id is that record's local copy all the same.
            if (const QString mapped = mappedId(mappings, r); !mapped.isEmpty()) {
                m_mapped.insert(r.id, mapped);
                m_candidates.push_back(r);
                continue;
            }
            // So is the record an earlier upload sent under the id it
            // chose, when the answer or its write-back was lost.
            const QString reserved = reservations.value(uploadKey(m_userId, m_typeName, r.id));
            if (!reserved.isEmpty()) m_reserved.insert(reserved, r);
        }
    }

    // The listing: each page is taken in while the backend reads the next.
    void list() {
        m_listingStartMs = platform::steadyClockMs();
        m_serverTimeAtListing = m_ctx.client->serverTimeFloorMs();
        QPointer<TypeRun> self(this);
        m_ctx.client
            ->listPagesPaced(m_typeName,
                             [self](const PbListingPage& page) -> QFuture<bool> {
                                 if (!self || self->m_done) return QtFuture::makeReadyFuture(false);
                                 self->noteListingTime(page);
                                 return self->takePage(page.records);
                             })
            .then(this, [this] { guard([&] { endPull(); }); })
            .onFailed(this, [this] { fail(std::current_exception()); });
    }

    // One page of the listing; resolves once the page is stored, with
    // whether the listing goes on. The listed records that have a local copy
    // are first compared with it on the sync's pool: their notes, up to
    // 50 000 characters each, would hold the UI thread.
    QFuture<bool> takePage(const QList<PbListedRecord>& records) {
        auto taken = std::make_shared<QPromise<bool>>();
        taken->start();
        QFuture<bool> future = taken->future();
        auto stored = [this, taken] {
            if (taken->future().isFinished()) return;
            taken->addResult(!m_done && !m_stopped);
            taken->finish();
        };
        auto pull = [this, records, stored](const std::optional<QSet<QString>>& sameContent) {
            bool handedOn = false;
            guard([&] {
                pullPage(records, stored, sameContent ? &*sameContent : nullptr);
                handedOn = true;
            });
            if (!handedOn) stored();
        };
        guard([&] { beginPull(); });
        if (m_done) {
            stored();
            return future;
        }
        if (kQimen || m_byObjectId.isEmpty()) {
            pull(std::nullopt);
            return future;
        }
        ++m_working;
        const QFuture<std::optional<QSet<QString>>> comparing =
            future_util::runOnWorker(worker_pools::sync(), [records, byObjectId = m_byObjectId] {
                return TypeRun::unchangedOnBothSides(records, byObjectId);
            });
        future_util::then(this, comparing, [this, pull, stored](const std::optional<QSet<QString>>& same) {
            --m_working;
            if (m_done) {
                stored();
                return releaseWhenIdle();
            }
            pull(same);
        });
        return future;
    }

    // The backend ids of the listed records whose content is their local
    // copy's, among those whose time is the copy's (the only ones reconcile
    // compares); none when the comparison failed.
    // Requires: runs on a worker; touches nothing of the run.
    static std::optional<QSet<QString>> unchangedOnBothSides(const QList<PbListedRecord>& remote,
                                                             const QHash<QString, T>& locals) {
        try {
            QSet<QString> same;
            for (const PbListedRecord& listed : remote) {
                const QString rid = textAt(listed.record, "id");
                const auto local = locals.constFind(rid);
                if (local == locals.cend() || !local->objectId) continue;
                const QDateTime remoteTime = parseBackendTime(textAt(listed.record, "updated"));
                if (!remoteTime.isValid() || localMs(*local) != remoteTime.toMSecsSinceEpoch()) continue;
                if (agent_case_sync::matches(listed.record, local->toJson())) same.insert(rid);
            }
            return same;
        } catch (...) {
            // The UI thread compares them itself.
            return std::nullopt;
        }
    }

    // The Date of the listing's first answer, carried back on the steady
    // clock to the moment the listing began, is a least time of the server's
    // then: the Date is cut down to the second and was written before the
    // answer came. One answer to the listing itself is enough, so the first
    // run after a start, whose listing may be the client's first answer, has
    // a point to catch up from.
    void noteListingTime(const PbListingPage& page) {
        if (m_listingDated || !page.dateMs) return;
        m_listingDated = true;
        const qint64 atStart = *page.dateMs - (page.receivedSteadyMs - m_listingStartMs);
        m_serverTimeAtListing = m_serverTimeAtListing ? std::min(*m_serverTimeAtListing, atStart) : atStart;
    }

    // A catch-up's run: `listed` is taken in as a listing's only page would
    // be, against the local copies of those records alone, and the run ends
    // once the calls it queued are through; nothing is uploaded and nothing
    // removed, for the backend's other records were not listed.
    void startWith(const QList<PbListedRecord>& listed) {
        m_partial = true;
        m_userId = m_ctx.client->authStore().userId();
        followAccount();
        guard([&] {
            QStringList ids;
            for (const PbListedRecord& r : listed)
                if (const QString id = textAt(r.record, "id"); !id.isEmpty()) ids << id;
            for (const T& r : findByBackendIds(coll(), ids))
                if (r.objectId && !m_byObjectId.contains(*r.objectId)) m_byObjectId.insert(*r.objectId, r);
            if constexpr (!kQimen) m_pullOutbox = OutboxView::load(db());
            m_pullStarted = true;
            pullPage(listed, [this] {
                if (!m_done) guard([&] { endPull(); });
            });
        });
    }

private:
    Collection<T> coll() const { return Kind<T>::of(*m_ctx.database); }

    // Every setting row under `prefix` with a value: key -> value.
    QHash<QString, QString> loadRows(const QString& prefix) const {
        QHash<QString, QString> found;
        if (m_userId.isEmpty()) return found;
        for (const Setting& row : settings(db()).where(SettingQueryFilter::keyStartsWith(prefix)).findAll())
            if (row.stringValue && !row.stringValue->isEmpty()) found.insert(row.key, *row.stringValue);
        return found;
    }
    // Every remote-id mapping of the outbox push: key -> backend id.
    QHash<QString, QString> loadMappings() const { return loadRows(agent_case_sync::kRemotePrefix.toString()); }
    // The backend id the push chose for a case of the signed-in account, or "".
    QString mappedId(const QHash<QString, QString>& mappings, const T& r) const {
        return mappings.value(agent_case_sync::remoteKey(m_userId, m_typeName, r.id));
    }
    // The backend record a local record stands for: its own backend id, else
    // the one the push mapped it to.
    QString backendIdOf(const T& r) const {
        if (r.objectId) return *r.objectId;
        return m_mapped.value(r.id);
    }
    ObjectDatabase& db() const { return *m_ctx.database; }

    bool current() const {
        if constexpr (kQimen) return true;  // the qimen run goes to its end
        const bool now = accountCurrent() && (!m_ctx.databaseCurrent || m_ctx.databaseCurrent());
        if (!now) m_writable->store(false);
        return now;
    }
    bool accountCurrent() const {
        const PbAuthStore& store = m_ctx.client->authStore();
        return !m_userId.isEmpty() && store.isValid() && store.userId() == m_userId;
    }

    // A write that runs on a worker cannot ask current(): the account and
    // the case database are the UI thread's. It reads m_writable inside its
    // transaction instead, which the UI thread clears once current() fails
    // and as soon as the account changes, before whatever follows the change
    // there (a sign-out's clear of the local cases) can write. A database
    // switched while the write waits for the writer gets the page in the
    // file it left, as a write a moment earlier would have.
    void followAccount() {
        if constexpr (!kQimen)
            connect(&m_ctx.client->authStore(), &PbAuthStore::changed, this, [this] {
                if (!accountCurrent()) m_writable->store(false);
            });
    }

    template <class F>
    void guard(F&& step) {
        try {
            step();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void fail(std::exception_ptr error) {
        if (m_done) return;
        m_done = true;
        m_promise.setException(error);
        m_promise.finish();
        if (m_ctx.reached) m_ctx.reached(m_type, std::nullopt);
        releaseWhenIdle();
    }

    void finish() {
        if (m_done) return;
        std::optional<SyncPoint> point;
        if (m_complete && m_ctx.reached) point = pointReached();
        m_done = true;
        m_promise.finish();
        if (m_ctx.reached) m_ctx.reached(m_type, point);
        releaseWhenIdle();
    }

    // Where the run leaves the type: see SyncPoint. Requires: the removal
    // is through.
    SyncPoint pointReached() const {
        qint64 copied = 0;
        coll().where(Kind<T>::idIsNotNull()).forEachRow({u"objectId"_s}, [&](const RowColumns& row) {
            if (m_remoteIds.contains(QString::fromUtf8(row.utf8(0)))) ++copied;
        });
        return SyncPoint{m_userId, changedSinceFrom(m_serverTimeAtListing), qint64(m_remoteIds.size()) - copied};
    }

    // The run is the context of its backend calls' continuations and of its
    // work on the sync's pool, so it stays until the last of them has come
    // back.
    void releaseWhenIdle() {
        if (m_done && m_inFlight == 0 && m_working == 0) deleteLater();
    }

    void skipMalformed(const QString& id) {
        qCDebug(lcSync).noquote() << u"跳过无法读取的远端%1记录: "_s.arg(QStringView(Kind<T>::label)) + id;
        DiagnosticLog::instance()->event(DiagnosticEvent::syncRecordSkipped,
                                         DiagnosticEventFields{.value = qint64(m_type)});
    }

    // Whether a record the listing could read only in part is taken
    // (takesReadInPart); one that is not is skipped.
    bool takesDamaged(const PbListedRecord& listed, const QString& id) {
        if (!takesReadInPart(m_typeName, listed)) {
            skipMalformed(id);
            return false;
        }
        qCDebug(lcSync).noquote() << u"远端%1记录只读取了一部分: "_s.arg(QStringView(Kind<T>::label)) + id;
        return true;
    }

    // Each write is journaled under the place that asks for it.
    template <class F>
    void writeTxn(F&& body, std::source_location where = std::source_location::current()) {
        DiagnosticTransactions::diagnosticWriteTxn(db(), std::forward<F>(body), where);
    }

    // ---- pull ------------------------------------------------------------

    // One page of the listing: its new records are stored as one page, the
    // records on both sides settled; the calls to the backend wait for the
    // end of the listing (endPull). The pages before a failed listing stay
    // stored, each whole, and the next run goes on from them. `stored` runs
    // once the page's writes are through (the new records' on a worker,
    // storeInserts), or once the run failed after this returned.
    //
    // `sameContent`: the backend ids of the page's records whose content is
    // their local copy's, as compared on a worker; none to compare here.
    void pullPage(const QList<PbListedRecord>& remote, std::function<void()> stored,
                  const QSet<QString>* sameContent = nullptr) {
        for (const PbListedRecord& listed : remote) {
            const QString id = textAt(listed.record, "id");
            if (!id.isEmpty()) m_remoteIds.insert(id);
        }
        beginPull();
        const QHash<QString, T>& byObjectId = m_byObjectId;
        const OutboxView& outbox = m_pullOutbox;

        QList<qsizetype> inserts;  // places in `remote` of the records new here
        QList<Replace> replaces;
        for (qsizetype at = 0; at < remote.size(); ++at) {
            const PbListedRecord& listed = remote.at(at);
            if (!current()) {
                m_stopped = true;
                break;
            }
            const OrderedJson& r = listed.record;
            const QString rid = textAt(r, "id");
            if (rid.isEmpty()) {
                skipMalformed(rid);
                continue;
            }
            if (listed.damaged() && !takesDamaged(listed, rid)) continue;
            if (!kQimen && outbox.holds(db(), m_typeName, std::nullopt, rid)) {
                const QString created = textAt(r, "created");
                if (!outbox.revives(db(), m_typeName, rid, m_userId, created)) continue;
                m_revived.insert(rid, created);
            }
            const auto local = byObjectId.constFind(rid);
            if (const auto reserved = m_reserved.constFind(rid); local == byObjectId.cend() && reserved != m_reserved.cend()) {
                try {
                    adopt(*reserved, r, rid, outbox, replaces);
                } catch (const SyncRecordError&) {
                    skipMalformed(rid);
                }
                continue;
            }
            if (local == byObjectId.cend()) {
                inserts.push_back(at);
                continue;
            }
            if (!kQimen && outbox.holds(db(), m_typeName, local->id, std::nullopt)) continue;
            const QDateTime remoteTime = parseBackendTime(textAt(r, "updated"));
            if (!remoteTime.isValid()) {
                skipMalformed(rid);
                continue;
            }
            try {
                reconcile(*local, r, rid, remoteTime, outbox, replaces, 1,
                          sameContent ? std::optional<bool>(sameContent->contains(rid)) : std::nullopt);
            } catch (const SyncRecordError&) {
                skipMalformed(rid);
            }
        }
        storeInserts(remote, inserts, [this, replaces, stored = std::move(stored)] {
            if (!m_done) guard([&] { storeReplaces(replaces); });
            stored();
        });
    }

    // The local copies by backend id and the outbox, as the pull's first
    // page finds them.
    void beginPull() {
        if (m_pullStarted) return;
        m_pullStarted = true;
        for (const T& r : m_candidates) {
            const QString id = backendIdOf(r);
            if (!id.isEmpty() && !m_byObjectId.contains(id)) m_byObjectId.insert(id, r);
        }
        if constexpr (!kQimen) m_pullOutbox = OutboxView::load(db());
    }

    // The listing is through: the calls the pages queued go out, then the
    // uploads.
    void endPull() {
        m_afterJobs = [this] {
            flushWriteBacks();
            if (m_unanswered) return fail(m_unanswered);
            if (m_partial || (m_stopped && !kQimen)) return finish();
            upload();
        };
        pump();
    }

    // This device's version of a case that the backend holds too, as read
    // now, what is to be stored instead, and the version of this device that
    // gave way, kept to be brought back.
    struct LostVersion {
        OrderedJson restorable;
        QString backendUpdated;
    };
    struct Replace {
        T local;
        T result;
        std::optional<LostVersion> lost;
    };

    // A record an earlier upload created under its reserved id: the local
    // case takes the id, settled with the backend's record as any other.
    void adopt(const T& local, const OrderedJson& remote, const QString& rid, const OutboxView& outbox,
               QList<Replace>& replaces) {
        if (!kQimen && outbox.holds(db(), m_typeName, local.id, std::nullopt)) return;
        m_adopted.insert(local.id);
        const QDateTime remoteTime = parseBackendTime(textAt(remote, "updated"));
        if (!remoteTime.isValid()) return queueUpdate(local, local, rid, std::nullopt);
        reconcile(local, remote, rid, remoteTime, outbox, replaces);
    }

    // A case on both sides. Untouched since the last run on either side
    // (same time, no change while signed out): nothing to do. Otherwise the
    // two versions are settled part by part; the result replaces the local
    // case, and goes up first when the backend does not hold it yet. What
    // this device changed is known from its rows of the scope "local"; a
    // case without such rows has nothing of this device's own to add (every
    // change made here went out through the outbox), so the backend's parts
    // stand, unless the record is one stored before edit times were kept:
    // then the parts that differ go to the later by the times there are.
    // Throws SyncRecordError for a backend record that breaks its type's rules.
    // `attempt` counts the reads of the record in this run (resettle).
    // `sameContent`: whether the remote content is local's, when compared
    // already (takePage); else it is compared here when it matters.
    void reconcile(const T& local, const OrderedJson& remote, const QString& rid, const QDateTime& remoteTime,
                   const OutboxView& outbox, QList<Replace>& replaces, int attempt = 1,
                   std::optional<bool> sameContent = std::nullopt) {
        if constexpr (kQimen) {
            const qint64 mine = localMs(local);
            if (mine < remoteTime.toMSecsSinceEpoch())
                replaces.push_back({local, Kind<T>::fromRemote(remote, local), std::nullopt});
            else if (mine > remoteTime.toMSecsSinceEpoch())
                queueUpdate(local, local, rid, std::nullopt);
        } else {
            const bool changedSignedOut = outbox.hasLocalRows(m_typeName, local.id);
            // Two writes can land in the same millisecond: the time alone
            // does not tell that this copy is the backend's. (The content
            // alone is compared, its edit times not read: most records of a
            // run come here.)
            if (!changedSignedOut && local.objectId && localMs(local) == remoteTime.toMSecsSinceEpoch() &&
                (sameContent ? *sameContent : agent_case_sync::matches(remote, local.toJson())))
                return;
            std::optional<OrderedJson> base = outbox.localBase(m_typeName, local.id);
            if (!changedSignedOut && CaseEditTimes::isKept(local)) base = CaseStore::snapshotOf(local);
            const T theirs = Kind<T>::fromRemote(remote, local);
            const SettledCase settled = settleCaseEdits(base, local, theirs);
            std::optional<LostVersion> lost;
            if (!settled.lost.isEmpty()) lost = LostVersion{settled.restorable, textAt(remote, "updated")};
            const T& result = std::get<T>(settled.record);
            // Only what the result changes goes up: a part no side changed
            // stays on the backend as its writer wrote it.
            OrderedJson changes = agent_case_sync::changedFields(backendBody(theirs), backendBody(result));
            if (changes.empty())
                replaces.push_back({local, result, std::move(lost)});
            else
                queueUpdate(local, result, rid, std::move(lost), std::move(changes), textAt(remote, "updated"),
                            attempt);
        }
    }

    // Stores `result` as the case that was `local` when read, with the note
    // and the kept version when this device's edit gave way, and settles
    // the case's rows of the scope "local": their changes are in the result
    // or kept. Requires: inside a write transaction; `local` checked.
    void storeResult(const OutboxView& outbox, T result, const std::optional<LostVersion>& lost) {
        coll().put(result);
        if constexpr (!kQimen) {
            if (lost)
                sync_notice::keepLostVersion(db(), m_userId, m_typeName, result.id, lost->restorable,
                                             CaseStore::snapshotOf(*coll().get(result.id)), lost->backendUpdated);
            outbox.settle(db(), m_typeName, result.id);
            cases_set_aside::noteOwner(settings(db()), m_userId);
        }
        settings(db()).deleteByKey(uploadKey(m_userId, m_typeName, result.id));
    }

    // Whether `local`, read before a backend call, is still stored as read,
    // with no outbox work of the push on it.
    bool stillAsRead(const T& local, const OutboxView& outbox) const {
        if constexpr (kQimen) {
            return true;
        } else {
            const std::optional<T> stored = coll().get(local.id);
            if (!CaseStore::sameSyncRecord(stored ? std::optional<CaseModel>(*stored) : std::nullopt, local))
                return false;
            return !outbox.holds(db(), m_typeName, local.id, std::nullopt);
        }
    }

    // What storing a page's new records came to.
    struct InsertOutcome {
        QStringList malformed;     // backend ids of records that break their type's rules
        std::exception_ptr error;  // a write failed: nothing of its transaction is stored
    };

    // The records of `remote` at `at`, new here, are made into cases and
    // stored, a page to one write transaction (unless a write of another
    // thread comes meanwhile: insertPage), on the sync's pool: turning
    // the text of many cases into records, writing it and filling the search
    // index with it takes long. `then` runs on the UI thread once they are
    // stored, the run having failed when a write did.
    void storeInserts(const QList<PbListedRecord>& remote, const QList<qsizetype>& at, std::function<void()> then) {
        // What the test inside the transaction would find.
        if (at.isEmpty() || !current()) return then();
        ++m_working;
        const QFuture<InsertOutcome> storing =
            future_util::runOnWorker(worker_pools::sync(), [database = m_ctx.database.get(), remote, at,
                                                            typeName = m_typeName, userId = m_userId,
                                                            revived = m_revived, writable = m_writable] {
                return insertPage(*database, remote, at, typeName, userId, revived, *writable);
            });
        future_util::then(this, storing, [this, then = std::move(then)](const InsertOutcome& outcome) {
            --m_working;
            for (const QString& id : outcome.malformed) skipMalformed(id);
            if (outcome.error) fail(outcome.error);
            then();
            releaseWhenIdle();
        });
    }

    // Requires: runs on a worker; touches nothing of the run but what it is
    // given: `writable` stands for current() (see followAccount).
    static InsertOutcome insertPage(ObjectDatabase& database, const QList<PbListedRecord>& remote,
                                    const QList<qsizetype>& at, const QString& typeName, const QString& userId,
                                    const QHash<QString, QString>& revived, const std::atomic<bool>& writable) {
        InsertOutcome outcome;
        QList<T> inserts;
        for (qsizetype i : at) {
            try {
                inserts.push_back(Kind<T>::fromRemote(remote.at(i).record, std::nullopt));
            } catch (const SyncRecordError&) {
                outcome.malformed << textAt(remote.at(i).record, "id");
            }
        }
        ObjectDatabase& db = database;
        const Collection<T> coll = Kind<T>::of(db);
        try {
            for (qsizetype start = 0; start < inserts.size(); start += kPageWrite) {
                const QList<T> batch = inserts.mid(start, kPageWrite);
                // The page goes in as one transaction, unless another write
                // comes to wait for the writer meanwhile (a case saved on the
                // UI thread): then what is stored is committed, that write
                // goes in, and the rest follows in a transaction of its own,
                // which tests everything afresh.
                qsizetype done = 0;  // records of `batch` stored or left out
                while (done < batch.size()) {
                    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
                        notePageWriteStep({typeName, done, batch.size(), false});
                        if (!kQimen && !writable.load()) {
                            done = batch.size();
                            return;
                        }
                        OutboxView outbox;
                        if constexpr (!kQimen) outbox = OutboxView::load(db);
                        // Two runs never create the same record twice: the
                        // backend ids already stored are looked up again inside.
                        QSet<QString> present;
                        if constexpr (!kQimen) {
                            QStringList ids;
                            for (qsizetype i = done; i < batch.size(); ++i) ids << *batch[i].objectId;
                            for (const T& r : findByBackendIds(coll, ids))
                                if (r.objectId) present.insert(*r.objectId);
                        }
                        // The new cases go in as one page: the search index is
                        // filled for many cases at once rather than case by case.
                        QList<T> page;
                        QList<qsizetype> pageAt;     // the place in `batch` of each record of `page`
                        QList<qsizetype> revivedAt;  // places in `page` of records an edit elsewhere brought back
                        for (qsizetype i = done; i < batch.size(); ++i) {
                            const T& r = batch[i];
                            if (present.contains(*r.objectId)) continue;
                            if (!kQimen && outbox.holds(db, typeName, std::nullopt, r.objectId)) {
                                if (!revived.contains(*r.objectId) ||
                                    !outbox.revives(db, typeName, *r.objectId, userId, revived.value(*r.objectId)))
                                    continue;
                                revivedAt.push_back(page.size());
                            }
                            page.push_back(r);
                            pageAt.push_back(i);
                            present.insert(*r.objectId);
                        }
                        const QList<qint64> ids = coll.putAllYielding(page);
                        if (!kQimen && !ids.isEmpty()) cases_set_aside::noteOwner(settings(db), userId);
                        done = ids.size() < page.size() ? pageAt[ids.size()] : batch.size();
                        for (qsizetype at : revivedAt) {
                            if (at >= ids.size()) break;
                            const QString& objectId = *page[at].objectId;
                            settings(db).deleteByKey(case_store_rows::tombstoneKey(typeName, objectId));
                            settings(db).deleteByKey(deletedKey(typeName, objectId));
                            sync_notice::put(db, typeName, ids[at],
                                             sync_notice::Notice{sync_notice::restoredText(), std::nullopt});
                        }
                    });
                    notePageWriteStep({typeName, done, batch.size(), true});
                }
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    void storeReplaces(const QList<Replace>& replaces) {
        for (qsizetype start = 0; start < replaces.size(); start += kWriteBatch) {
            const auto batch = replaces.mid(start, kWriteBatch);
            writeTxn([&] {
                if (!current()) return;
                OutboxView outbox;
                if constexpr (!kQimen) outbox = OutboxView::load(db());
                for (const Replace& replace : batch) {
                    if (!stillAsRead(replace.local, outbox)) continue;
                    storeResult(outbox, replace.result, replace.lost);
                }
            });
        }
    }

    // ---- backend calls and their write-backs ------------------------------

    // What to store once the backend has answered: `result` (the local
    // record, or the settled case) under the backend's id and time, while
    // `local` is still stored as read.
    struct WriteBack {
        T local;
        T result;
        QString objectId;
        QDateTime updated;
        std::optional<LostVersion> lost;
    };

    struct Job {
        std::function<QFuture<OrderedJson>()> send;
        std::function<void(const OrderedJson&)> done;
        std::function<void(const std::exception_ptr&)> failed;
    };

    // Sends `result` as the new content of the backend record `rid`, or
    // only `changes` of it when given; with `readUpdated` (the record's
    // "updated" as read), only while the record is still as read. An update
    // the backend refused for that, or whose answer holds something else
    // than `result` (a write landed between: a backend without conditional
    // writes takes this one onto it), is settled again from a fresh read
    // (resettle) instead of being taken as the backend's case.
    void queueUpdate(const T& local, const T& result, const QString& rid, std::optional<LostVersion> lost,
                     std::optional<OrderedJson> changes = std::nullopt, const QString& readUpdated = {},
                     int attempt = 1) {
        OrderedJson body;
        if (changes)
            body = std::move(*changes);
        else if constexpr (kQimen)
            body = result.toJson();
        else
            body = backendBody(result);
        QPointer<PbClient> client = m_ctx.client.get();
        m_jobs.push_back(Job{
            [this, client, rid, body, local, readUpdated]() -> QFuture<OrderedJson> {
                if (!kQimen && !current()) return QtFuture::makeReadyFuture(OrderedJson());
                if constexpr (!kQimen) {
                    if (OutboxView::load(db()).holds(db(), m_typeName, local.id, std::nullopt))
                        return QtFuture::makeReadyFuture(OrderedJson());
                }
                if (!kQimen && !readUpdated.isEmpty())
                    return client->updateIfUnchanged(m_typeName, rid, body, readUpdated);
                return client->update(m_typeName, rid, body);
            },
            [this, local, result, rid, lost, attempt](const OrderedJson& answer) {
                if (answer.is_null()) return;  // skipped
                const QDateTime updated = parseBackendTime(textAt(answer, "updated"));
                if (!updated.isValid()) return;
                if constexpr (!kQimen) {
                    if (!agent_case_sync::matches(answer, result.toJson())) return resettle(local, rid, attempt);
                }
                queueWriteBack(WriteBack{local, result, rid, updated,
                                         lost ? std::optional<LostVersion>(LostVersion{lost->restorable,
                                                                                       textAt(answer, "updated")})
                                              : std::nullopt});
            },
            [this, local, rid, attempt](const std::exception_ptr& error) {
                if constexpr (!kQimen) {
                    if (pbRecordMovedOn(error)) return resettle(local, rid, attempt);
                }
                qCDebug(lcSync).noquote() << u"推送本地%1数据到远端失败: "_s.arg(QStringView(Kind<T>::label)) +
                                                 pbFailureText(error);
            }});
    }

    // The backend record `rid` changed after this run read it: it is read
    // again and settled with `local` as at the first read, a few times at
    // most; after that the case waits for the next run, as read.
    void resettle(const T& local, const QString& rid, int attempt) {
        if (attempt >= agent_case_sync::kSettleAttempts) {
            qCDebug(lcSync).noquote() << u"远端%1记录同步期间反复被修改，留待下次同步: "_s.arg(
                                             QStringView(Kind<T>::label)) + rid;
            return;
        }
        QPointer<PbClient> client = m_ctx.client.get();
        m_jobs.push_back(Job{
            [this, client, rid]() -> QFuture<OrderedJson> {
                if (!client || !current()) return QtFuture::makeReadyFuture(OrderedJson());
                // A record read only in part is settled as a listed one is.
                auto readable = [type = m_typeName](const PbListedRecord& listed) {
                    if (listed.damaged() && !takesReadInPart(type, listed)) return OrderedJson();
                    return listed.record;
                };
                return client->getOne(m_typeName, rid).then(QtFuture::Launch::Sync, readable);
            },
            [this, local, rid, attempt](const OrderedJson& remote) {
                if (!remote.is_object() || remote.empty()) return;
                const QDateTime remoteTime = parseBackendTime(textAt(remote, "updated"));
                if (!remoteTime.isValid()) return skipMalformed(rid);
                QList<Replace> replaces;
                try {
                    reconcile(local, remote, rid, remoteTime, OutboxView::load(db()), replaces, attempt + 1);
                } catch (const SyncRecordError&) {
                    return skipMalformed(rid);
                }
                storeReplaces(replaces);
            },
            [this](const std::exception_ptr& error) {
                qCDebug(lcSync).noquote() << u"推送本地%1数据到远端失败: "_s.arg(QStringView(Kind<T>::label)) +
                                                 pbFailureText(error);
            }});
    }

    void upload() {
        const QList<T> locals = coll().where(Kind<T>::idIsNull()).findAll();
        OutboxView outbox;
        QHash<QString, QString> mappings;
        if constexpr (!kQimen) {
            outbox = OutboxView::load(db());
            mappings = loadMappings();
        }
        QList<T> toSend;
        for (const T& u : locals) {
            if (!current()) {
                m_stopped = true;
                break;
            }
            if (!kQimen && outbox.holds(db(), m_typeName, u.id, std::nullopt)) continue;
            // Its record exists under the mapped id (the pull took care of
            // it) or existed there: a new record would be a second copy.
            if (!kQimen && (m_mapped.contains(u.id) || !mappedId(mappings, u).isEmpty())) continue;
            if (m_adopted.contains(u.id)) continue;
            toSend.push_back(u);
        }
        // Each case's backend id is chosen and kept before it is sent, so a
        // create whose answer is lost (a crash, a quit, a dropped connection)
        // is found by the next run instead of being made again. From then on
        // the case may be on this account's records: the database names the
        // account the owner (when it names none yet), so that a deletion
        // while signed out, or another account's sign-in, knows the case for
        // this account's (cases_set_aside.h).
        QHash<qint64, QString> reservedIds;
        if (!toSend.isEmpty()) {
            writeTxn([&] {
                SettingCollection rows = settings(db());
                if constexpr (!kQimen) cases_set_aside::noteOwner(rows, m_userId);
                for (const T& u : toSend) {
                    const QString key = uploadKey(m_userId, m_typeName, u.id);
                    if (const std::optional<Setting> row = rows.getByKey(key);
                        row && row->stringValue && !row->stringValue->isEmpty()) {
                        reservedIds.insert(u.id, *row->stringValue);
                        continue;
                    }
                    const QString id = agent_case_sync::newBackendId();
                    rows.put(Setting{.key = key, .stringValue = id});
                    reservedIds.insert(u.id, id);
                }
            });
        }
        for (const T& u : toSend) {
            QPointer<PbClient> client = m_ctx.client.get();
            m_jobs.push_back(Job{
                [this, client, u, reservedId = reservedIds.value(u.id)]() -> QFuture<OrderedJson> {
                    if (!kQimen && !current()) return QtFuture::makeReadyFuture(OrderedJson());
                    OrderedJson body = OrderedJson::object();
                    body["id"] = toStd(reservedId);
                    // The qimen upload names whoever is signed in at this moment.
                    const QString author = kQimen ? client->authStore().userId() : m_userId;
                    body["author"] = author.isEmpty() ? OrderedJson(nullptr) : OrderedJson(toStd(author));
                    if constexpr (kQimen)
                        body.update(u.toJson());
                    else
                        body.update(backendBody(u));
                    return client->create(m_typeName, body);
                },
                [this, u](const OrderedJson& answer) {
                    if (answer.is_null()) return;
                    const QString id = textAt(answer, "id");
                    const QDateTime updated = parseBackendTime(textAt(answer, "updated"));
                    if (id.isEmpty() || !updated.isValid()) return;
                    m_made.insert(id);
                    queueWriteBack(WriteBack{u, u, id, updated, std::nullopt});
                },
                [this](const std::exception_ptr& error) {
                    qCDebug(lcSync).noquote() << u"上传本地%1数据失败: "_s.arg(QStringView(Kind<T>::label)) +
                                                     pbFailureText(error);
                }});
        }
        m_afterJobs = [this] {
            flushWriteBacks();
            if (m_unanswered) return fail(m_unanswered);
            if (m_stopped) return finish();
            removeGone();
            m_complete = true;
            finish();
        };
        pump();
    }

    void queueWriteBack(WriteBack wb) {
        m_writeBacks.push_back(std::move(wb));
        if (m_writeBacks.size() >= kWriteBatch) flushWriteBacks();
    }

    void flushWriteBacks() {
        if (m_writeBacks.empty()) return;
        const std::vector<WriteBack> batch = std::move(m_writeBacks);
        m_writeBacks.clear();
        writeTxn([&] {
            if (!kQimen && !current()) return;
            OutboxView outbox;
            if constexpr (!kQimen) outbox = OutboxView::load(db());
            for (const WriteBack& wb : batch) {
                if (!stillAsRead(wb.local, outbox)) continue;
                T record = wb.result;
                if constexpr (!kQimen)
                    record = std::get<T>(withEditTimesNoLaterThan(record, wb.updated.toMSecsSinceEpoch()));
                record.objectId = wb.objectId;
                record.updatedAt = wb.updated;
                storeResult(outbox, record, wb.lost);
            }
        });
    }

    void pump() {
        if (m_done) return;
        while (m_inFlight < std::max(1, m_ctx.concurrency) && !m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_inFlight;
            QFuture<OrderedJson> sent;
            try {
                sent = job.send();
            } catch (...) {
                --m_inFlight;
                return fail(std::current_exception());
            }
            sent.then(this,
                      [this, done = job.done](const OrderedJson& answer) {
                          --m_inFlight;
                          if (m_done) return releaseWhenIdle();
                          guard([&] { done(answer); });
                          pump();
                      })
                .onFailed(this, [this, failed = job.failed] {
                    --m_inFlight;
                    if (m_done) return releaseWhenIdle();
                    const std::exception_ptr error = std::current_exception();
                    failed(error);
                    // The calls still queued would each wait as long and
                    // fail the same way: the next run sends them.
                    if (pbUnanswered(error)) {
                        if (!m_unanswered) m_unanswered = error;
                        m_jobs.clear();
                    }
                    pump();
                });
        }
        if (m_inFlight == 0 && m_jobs.empty() && m_afterJobs) {
            auto next = std::move(m_afterJobs);
            m_afterJobs = nullptr;
            guard(next);
        }
    }

    // ---- removal ----------------------------------------------------------

    // A local copy whose backend record the listing did not find goes, unless
    // it changed here while the run went on. That is told by the case itself
    // (as the run read it at its start: content, backend id and update time,
    // CaseStore::sameSyncRecord), never by setting its update time against
    // the run's start: one is the backend's "updated", on the server's clock,
    // or the moment of an edit here, the other this device's clock, and a
    // device clock behind the server's would keep every case changed
    // anywhere within that lag.
    void removeGone() {
        // The qimen run looks at every record with a backend id now,
        // including those it has just uploaded, which stay.
        const QList<T> candidates = kQimen ? coll().where(Kind<T>::idIsNotNull()).findAll() : m_candidates;
        writeTxn([&] {
            OutboxView outbox;
            if constexpr (!kQimen) outbox = OutboxView::load(db());
            for (const T& c : candidates) {
                const QString backendId = backendIdOf(c);
                if (backendId.isEmpty() || m_remoteIds.contains(backendId)) continue;
                if constexpr (kQimen) {
                    if (m_made.contains(backendId)) continue;
                } else {
                    if (!current()) return;
                    const std::optional<T> stored = coll().get(c.id);
                    if (!stored) continue;
                    if (!CaseStore::sameSyncRecord(std::optional<CaseModel>(*stored), c)) {
                        qCDebug(lcSync).noquote() << u"跳过删除本地%1记录: "_s.arg(QStringView(Kind<T>::label)) +
                                                         backendId + u"，因为同步期间有本地修改"_s;
                        continue;
                    }
                    if (outbox.holds(db(), m_typeName, c.id, std::nullopt)) continue;
                    if (outbox.hasLocalRows(m_typeName, c.id)) {
                        // Changed while signed out and never sent anywhere:
                        // the change would be lost with the record.
                        qCDebug(lcSync).noquote() << u"跳过删除本地%1记录: "_s.arg(QStringView(Kind<T>::label)) +
                                                         backendId + u"，因为有未同步的本地修改"_s;
                        continue;
                    }
                }
                coll().remove(c.id);
            }
        });
    }

    SyncContext m_ctx;
    SyncDataType m_type;
    QString m_typeName;
    QPromise<void> m_promise;
    QString m_userId;
    QList<T> m_candidates;
    QHash<qint64, QString> m_mapped;  // local id -> mapped backend id, for records without one
    QHash<QString, T> m_reserved;     // backend id an earlier upload chose -> the record without one
    QSet<qint64> m_adopted;           // local ids found on the backend under their reserved id
    QHash<QString, QString> m_revived;  // backend id deleted here that an edit elsewhere made anew -> its "created"
    QSet<QString> m_remoteIds;
    QSet<QString> m_made;  // backend ids of the records this run uploaded
    bool m_pullStarted = false;
    QHash<QString, T> m_byObjectId;  // local records by the backend id they stand for, read at the first page
    OutboxView m_pullOutbox;
    std::deque<Job> m_jobs;
    std::vector<WriteBack> m_writeBacks;
    std::function<void()> m_afterJobs;
    int m_inFlight = 0;
    int m_working = 0;  // reads and writes of the run on the sync's pool
    bool m_stopped = false;
    // The failure of a call that got no answer: nothing more is sent, and
    // the run fails with it, so that whoever runs the next type knows the
    // backend is out of reach instead of waiting for it once more.
    std::exception_ptr m_unanswered;
    bool m_done = false;
    bool m_partial = false;   // a catch-up's run: the listed records only
    bool m_complete = false;  // went to its end: its point holds
    // Whether writes on a worker may still store (current()); see followAccount.
    std::shared_ptr<std::atomic<bool>> m_writable = std::make_shared<std::atomic<bool>>(true);
    qint64 m_listingStartMs = 0;                  // the steady clock as the listing began
    bool m_listingDated = false;                  // the listing's first Date is in m_serverTimeAtListing
    std::optional<qint64> m_serverTimeAtListing;  // the least the server's clock read as the listing began
};

template <class T>
QFuture<void> runType(const SyncContext& context, SyncDataType type) {
    auto* run = new TypeRun<T>(context, type);
    QFuture<void> future = run->future();
    run->start();
    return future;
}

// A moment as the backend's "updated" texts write it: UTC, milliseconds.
// Only digits and separators, so it can stand quoted in a filter as it is.
QString backendTimeText(const QDateTime& moment) {
    return moment.toUTC().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u'Z';
}

// Whether outbox rows of `type` wait, of any account: the push has changes
// of such cases to make, so the local copies may stand for what the backend
// does not hold yet, or no longer.
bool outboxHolds(ObjectDatabase& db, const QString& type) {
    const QList<Setting> rows =
        settings(db).where(SettingQueryFilter::keyStartsWith(QString::fromLatin1(kOutboxPrefix))).findAll();
    for (const Setting& row : rows) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        if (!json.is_object() || textAt(json, "type") == type) return true;
    }
    return false;
}

// Whether the local copies of `type` still stand where `from` left them, so
// that a count tells what the backend lost: the same account and database,
// no outbox work and no case without a backend id (made here, or an upload
// not through) on either side of it.
template <class T>
bool catchUpHolds(const SyncContext& ctx, const QString& type, const SyncPoint& from) {
    const PbAuthStore& auth = ctx.client->authStore();
    if (from.userId.isEmpty() || !auth.isValid() || auth.userId() != from.userId) return false;
    if (ctx.databaseCurrent && !ctx.databaseCurrent()) return false;
    ObjectDatabase& db = *ctx.database;
    if (Kind<T>::of(db).where(Kind<T>::idIsNull()).count() > 0) return false;
    return !outboxHolds(db, type);
}

// After the changed records were taken in: whether each of them has its
// local copy, and the backend's `total` less the local copies is still the
// point's surplus (nothing deleted, nothing left out).
template <class T>
bool catchUpSettled(const SyncContext& ctx, const QString& type, const SyncPoint& from, const QSet<QString>& listed,
                    qint64 total) {
    if (!catchUpHolds<T>(ctx, type, from)) return false;
    Collection<T> coll = Kind<T>::of(*ctx.database);
    QSet<QString> copied;
    for (const T& r : findByBackendIds(coll, QStringList(listed.cbegin(), listed.cend())))
        if (r.objectId) copied.insert(*r.objectId);
    if (copied.size() != listed.size()) return false;
    return total - coll.where(Kind<T>::idIsNotNull()).count() == from.surplus;
}

template <class T>
QFuture<bool> runCatchUp(const SyncContext& context, SyncDataType type, const SyncPoint& from) {
    const QString name = typeName(type);
    if (!catchUpHolds<T>(context, name, from)) return QtFuture::makeReadyFuture(false);
    const QDateTime changedSince = changedSinceFrom(context.client->serverTimeFloorMs());
    QUrlQuery query;
    if (from.changedSince.isValid())
        query.addQueryItem(u"filter"_s, u"updated >= '"_s + backendTimeText(from.changedSince) + u'\'');
    query.addQueryItem(u"sort"_s, u"-updated"_s);
    query.addQueryItem(u"perPage"_s, QString::number(kCatchUpPage));
    query.addQueryItem(u"skipTotal"_s, u"true"_s);
    // Both go out at once: the count is the backend's as the changes are.
    QFuture<qint64> total = context.client->countRecords(name);
    return context.client->listPage(name, query)
        .then(QtFuture::Launch::Sync,
              [total](PbListingPage page) mutable {
                  return total.then(QtFuture::Launch::Sync, [page = std::move(page)](qint64 count) {
                      return std::make_pair(page, count);
                  });
              })
        .unwrap()
        .then(QtFuture::Launch::Sync,
              [context, type, name, from, changedSince](const std::pair<PbListingPage, qint64>& answer) -> QFuture<bool> {
                  const PbListingPage& page = answer.first;
                  const qint64 count = answer.second;
                  // A page that fills may leave changes out.
                  const qint64 size = page.perPage > 0 ? std::min<qint64>(page.perPage, kCatchUpPage) : kCatchUpPage;
                  if (qint64(page.records.size()) >= size) return QtFuture::makeReadyFuture(false);
                  QSet<QString> listed;
                  for (const PbListedRecord& r : page.records)
                      if (const QString id = textAt(r.record, "id"); !id.isEmpty()) listed.insert(id);
                  // The listed records are taken in as any run takes them;
                  // what they leave is judged here, not told as a point.
                  SyncContext inner = context;
                  inner.reached = nullptr;
                  auto* run = new TypeRun<T>(inner, type);
                  QFuture<void> done = run->future();
                  run->startWith(page.records);
                  return done.then(QtFuture::Launch::Sync, [context, type, name, from, listed, count, changedSince] {
                      if (!catchUpSettled<T>(context, name, from, listed, count)) return false;
                      // Without a server time now, the old point still holds.
                      if (context.reached)
                          context.reached(type, SyncPoint{from.userId,
                                                          changedSince.isValid() ? changedSince : from.changedSince,
                                                          from.surplus});
                      return true;
                  });
              })
        .unwrap();
}

}  // namespace

QFuture<bool> catchUpType(const SyncContext& context, SyncDataType type, const SyncPoint& from) {
    auto start = [context, type, from]() -> QFuture<bool> {
        switch (type) {
        case SyncDataType::liuyao: return runCatchUp<Liuyao>(context, type, from);
        case SyncDataType::bazi: return runCatchUp<Bazi>(context, type, from);
        case SyncDataType::qimen: return runCatchUp<Qimen>(context, type, from);
        }
        return QtFuture::makeReadyFuture(false);
    };
    // The previous account's cases that still leave are out of its way first.
    return future_util::afterFinished(context.client.get(), cases_set_aside::settled(*context.database), start);
}

QFuture<void> syncType(const SyncContext& context, SyncDataType type) {
    auto start = [context, type]() -> QFuture<void> {
        switch (type) {
        case SyncDataType::liuyao: return runType<Liuyao>(context, type);
        case SyncDataType::bazi: return runType<Bazi>(context, type);
        case SyncDataType::qimen: return runType<Qimen>(context, type);
        }
        return QtFuture::makeReadyFuture();
    };
    // Cases whose changes wait for another account, and the previous
    // account's others, are out of the run's way, and this account's own are
    // back, before the run reads a case: a run never takes them for this
    // account's. The qimen run waits for a follow that still runs too.
    const QFuture<void> follow =
        type != SyncDataType::qimen
            ? cases_set_aside::followAccount(*context.database, context.client->authStore().userId())
            : cases_set_aside::settled(*context.database);
    return future_util::afterFinished(context.client.get(), follow, start);
}

}  // namespace qiwu::data_sync
