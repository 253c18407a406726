#include "providers/sync_state_provider.h"

#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "providers/qimen_list_provider.h"
#include "service/backend/pb_client.h"
#include "service/backend/pb_realtime.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/json_util.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::data_sync {

namespace {

Q_LOGGING_CATEGORY(lcDriver, "qiwu.sync", QtInfoMsg)

constexpr SyncDataType kAllTypes[] = {SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen};

QString labelOf(SyncDataType type) {
    switch (type) {
    case SyncDataType::liuyao: return u"六爻"_s;
    case SyncDataType::bazi: return u"八字"_s;
    case SyncDataType::qimen: return u"奇门"_s;
    }
    return {};
}

QFuture<void> runSync(ProviderContainer& container, std::optional<SyncDataType> type, bool catchUp);
// A run of `type` (all types when none) whose flags are already up.
QFuture<void> startRun(ProviderContainer& container, std::optional<SyncDataType> type, bool catchUp);

// The per-container table of debounce timers of real-time events, the points
// where the runs of each type left it, the catch-up of the subscribed types
// when the live channel comes back, and the requests refused while their
// type was syncing, each of which a run after the busy one answers.
class LiveSync : public QObject {
public:
    explicit LiveSync(ProviderContainer* container) : QObject(container), m_container(container) {
        setObjectName(u"qiwuLiveSync"_s);
    }
    static LiveSync* of(ProviderContainer& container) {
        if (auto* d = container.findChild<LiveSync*>(u"qiwuLiveSync"_s, Qt::FindDirectChildrenOnly)) return d;
        return new LiveSync(&container);
    }

    void restart(SyncDataType type) {
        QTimer*& timer = m_timers[type];
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        timer = new QTimer(this);
        timer->setSingleShot(true);
        QPointer<ProviderContainer> container = m_container;
        connect(timer, &QTimer::timeout, this, [container, type] {
            if (container) syncData(*container, type);
        });
        timer->start(m_delay);
    }

    // `type` is subscribed on `realtime`, the channel of the container's
    // backend client.
    void follow(PbRealtime& realtime, SyncDataType type) {
        m_subscribed.insert(type);
        if (m_realtime == &realtime) return;
        if (m_realtime) m_realtime->disconnect(this);
        m_realtime = &realtime;
        connect(&realtime, &PbRealtime::connectionAccepted, this, &LiveSync::catchUp);
    }

    // Where a run of `type` on `database` left it.
    void reached(SyncDataType type, const std::optional<SyncPoint>& point, const ObjectDatabase* database) {
        if (!point) {
            m_points.remove(type);
            return;
        }
        m_points.insert(type, KeptPoint{*point, database});
    }
    void forget(SyncDataType type) { m_points.remove(type); }

    // A request for `type` (all types when none) came while a run that
    // covers it was going on; the future ends with the run that answers it.
    QFuture<void> owe(std::optional<SyncDataType> type, bool catchUp) {
        if (!type) {
            if (!m_owedAll) m_owedAll.emplace();
            m_owedAll->full = true;
            return waitOn(m_owedAll->waiting);
        }
        Owed& owed = m_owed[*type];
        owed.begunAtRequest = m_begun.value(*type);
        owed.full = owed.full || !catchUp;
        return waitOn(owed.waiting);
    }

    // A run of `type` begins to read: whatever was asked for before now is
    // answered by it.
    void begins(SyncDataType type) {
        ++m_begun[type];
        m_acceptedAtBegin[type] = m_accepted;
    }

    // The run of `types` has ended. A type with a request its run may have
    // read too early for (it came after the type's run began, or that run
    // never began) keeps its flag and runs once more, from the event loop;
    // the other flags go down. Requests for all types wait until no type
    // syncs, then one all-types run answers them and every other request.
    // The requests the ended run answered end once the flags are as they
    // stay, so that a request made as one of them ends finds them so.
    void runEnded(const QList<SyncDataType>& types) {
        SyncState* flags = m_container->notifier(syncStateProvider);
        if (m_owedAll && std::none_of(std::begin(kAllTypes), std::end(kAllTypes), [&](SyncDataType t) {
                return !types.contains(t) && flags->isSyncing(t);
            })) {
            Waiting waiting = m_owedAll->waiting;
            for (const Owed& owed : std::as_const(m_owed)) waiting << owed.waiting;
            m_owedAll.reset();
            m_owed.clear();
            for (SyncDataType t : kAllTypes) flags->startSync(t);
            qCDebug(lcDriver).noquote() << u"同步期间有新的同步请求，再同步一次所有数据"_s;
            QTimer::singleShot(0, this, [this, waiting] {
                finishWhenDone(startRun(*m_container, std::nullopt, false), waiting);
            });
            return;
        }
        Waiting answered;
        for (SyncDataType t : types) {
            const auto it = m_owed.find(t);
            if (it == m_owed.end()) {
                flags->endSync(t);
                continue;
            }
            const Owed owed = *it;
            m_owed.erase(it);
            if (m_begun.value(t) > owed.begunAtRequest) {
                flags->endSync(t);
                answered << owed.waiting;
                continue;
            }
            qCDebug(lcDriver).noquote() << typeLogName(t) + u" 同步期间有新的同步请求，再同步一次"_s;
            QTimer::singleShot(0, this, [this, t, owed] {
                finishWhenDone(startRun(*m_container, t, !owed.full), owed.waiting);
            });
        }
        for (const auto& done : std::as_const(answered)) done->finish();
    }

    // A run of `type` has ended; `reached` is false when it ended for want
    // of any answer from the backend. Such a run owes what it was to bring:
    // the channel's next connection catches the type up. When the channel
    // is up already on a connection the backend accepted after the run
    // began (its calls went out on a road that was gone, and heard nothing
    // until after the channel came in on a new one), that connection will
    // not come again: the type catches up now, after the run. A catch-up
    // begins after that connection, so one that fails waits for the next.
    void ended(SyncDataType type, bool reached) {
        RunOutcome& outcome = m_outcomes[type];
        ++outcome.ended;
        outcome.reached = reached;
        if (reached || !m_subscribed.contains(type) || !m_realtime || !m_realtime->isConnected()) return;
        if (m_accepted <= m_acceptedAtBegin.value(type)) return;
        qCDebug(lcDriver).noquote() << typeLogName(type) + u" 同步未连上服务而实时连接已恢复，补做同步"_s;
        runSync(*m_container, type, true);
    }
    // An all-types run left `type` out after the run of `after` got no
    // answer: it owes its run as `after` does.
    void skipped(SyncDataType type, SyncDataType after) {
        m_acceptedAtBegin[type] = m_acceptedAtBegin.value(after);
        ended(type, false);
    }
    quint64 endedRuns(SyncDataType type) const { return m_outcomes.value(type).ended; }
    // False only when a run of `type` ended after the first `endedBefore`
    // and the last to end reached no backend.
    bool reachedSince(SyncDataType type, quint64 endedBefore) const {
        const RunOutcome outcome = m_outcomes.value(type);
        return outcome.ended == endedBefore || outcome.reached;
    }

    // The point a catch-up of `type` on `database` starts from, if any.
    std::optional<SyncPoint> pointFor(SyncDataType type, const ObjectDatabase* database) const {
        const auto it = m_points.constFind(type);
        if (it == m_points.cend() || it->database != database) return std::nullopt;
        return it->point;
    }

    std::chrono::milliseconds m_delay{2000};

private:
    struct KeptPoint {
        SyncPoint point;
        const ObjectDatabase* database = nullptr;
    };

    // The live channel's topics were accepted on a new connection. When
    // the backend may have sent events meanwhile that never came (`missed`:
    // the channel was down, or could not reach the backend as it began) and
    // does not replay them, each subscribed type catches up now: what
    // changed since its last run, or a full run when that cannot tell. A
    // type whose first run has not begun yet is left to it: that run lists
    // what there is. A type whose last run found no backend (the start's,
    // while the backend was out of reach) owes that run, whatever the
    // connection missed. A type syncing at this moment catches up once that
    // run is through (runSync).
    void catchUp(bool missed) {
        ++m_accepted;
        for (SyncDataType type : kAllTypes) {
            if (!m_subscribed.contains(type)) continue;
            const RunOutcome outcome = m_outcomes.value(type);
            const bool owed = outcome.ended > 0 && !outcome.reached;
            if (owed) {
                qCDebug(lcDriver).noquote() << typeLogName(type) + u" 上次同步未连上服务，补做同步"_s;
            } else if (missed && m_begun.value(type) > 0) {
                qCDebug(lcDriver).noquote() << typeLogName(type) + u" 实时连接恢复，补做同步"_s;
            } else {
                continue;
            }
            runSync(*m_container, type, true);
        }
    }

    // The futures of the requests waiting for one run, one promise each: a
    // future takes one continuation (a second replaces the first), so
    // requests that share a promise would leave all but one unanswered.
    using Waiting = QList<std::shared_ptr<QPromise<void>>>;

    // A request refused while a run of its type went on: the run after it
    // answers it, and once, however many came meanwhile.
    struct Owed {
        quint64 begunAtRequest = 0;  // m_begun of the type at the latest such request
        bool full = false;           // a full run was asked for, not only a catch-up
        Waiting waiting;
    };

    static QFuture<void> waitOn(Waiting& waiting) {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        waiting << done;
        return done->future();
    }

    // The one continuation of `run`: the requests end as it does.
    static void finishWhenDone(QFuture<void> run, Waiting waiting) {
        if (waiting.isEmpty()) return;
        auto finish = [waiting] {
            for (const auto& done : waiting) done->finish();
        };
        run.then(QtFuture::Launch::Sync, finish).onFailed(finish);
    }

    struct RunOutcome {
        quint64 ended = 0;
        bool reached = true;
    };

    ProviderContainer* m_container;
    QHash<SyncDataType, QTimer*> m_timers;
    QPointer<PbRealtime> m_realtime;
    QSet<SyncDataType> m_subscribed;
    QHash<SyncDataType, KeptPoint> m_points;
    QHash<SyncDataType, quint64> m_begun;  // runs of each type that have begun reading
    quint64 m_accepted = 0;                // connections of the channel whose topics the backend accepted
    QHash<SyncDataType, quint64> m_acceptedAtBegin;  // m_accepted as the type's latest run began
    QHash<SyncDataType, Owed> m_owed;
    std::optional<Owed> m_owedAll;  // an all-types run refused while some type synced
    QHash<SyncDataType, RunOutcome> m_outcomes;
};

// Notes in the table whether the run of `type` reached the backend, as it
// ends and before anything that follows it.
QFuture<void> noteReach(QPointer<ProviderContainer> guard, SyncDataType type, QFuture<void> run) {
    return run
        .then(QtFuture::Launch::Sync,
              [guard, type] {
                  if (guard) LiveSync::of(*guard)->ended(type, true);
              })
        .onFailed([guard, type] {
            const std::exception_ptr error = std::current_exception();
            if (guard) LiveSync::of(*guard)->ended(type, !pbUnanswered(error));
            std::rethrow_exception(error);
        });
}

// One type's run: a catch-up from its point when `catchUp` and there is
// one, the full run when there is none or the catch-up could not tell.
QFuture<void> runOne(QPointer<ProviderContainer> guard, const SyncContext& context, SyncDataType type, bool catchUp) {
    auto fullRun = [context, type] { return syncType(context, type); };
    std::optional<SyncPoint> from;
    if (guard && catchUp) from = LiveSync::of(*guard)->pointFor(type, context.database.get());
    if (!from) return noteReach(guard, type, fullRun());
    return noteReach(guard, type, catchUpType(context, type, *from)
        .then(QtFuture::Launch::Sync,
              [fullRun, type](bool settled) {
                  if (settled) return QtFuture::makeReadyFuture();
                  qCDebug(lcDriver).noquote() << typeLogName(type) + u" 补做同步无法确认，改为完整同步"_s;
                  return fullRun();
              })
        .unwrap());
}

// Runs the types one after the other. A type whose run fails forgets its
// point (what the run left is not known) and the next type goes on: a record
// that one type's listing cannot get past holds back no other type. Once a
// call got no answer at all (pbUnanswered), no further type starts: the
// backend is out of reach, and the run costs one stall limit, not one per
// type. Fails with the first failure, once no type is left to run. A run can
// outlive the container that started it (it holds its client and database),
// so what follows it runs right where it ends, on the UI thread, and looks at
// the container through a guard instead of naming it as the context.
QFuture<void> runTypes(QPointer<ProviderContainer> guard, const SyncContext& context, QList<SyncDataType> types,
                       bool catchUp, std::function<void(SyncDataType)> afterEach,
                       std::exception_ptr firstFailure = nullptr) {
    if (types.isEmpty()) return QtFuture::makeReadyFuture();
    const SyncDataType type = types.takeFirst();
    qCDebug(lcDriver).noquote() << u"开始同步%1数据"_s.arg(labelOf(type));
    if (guard) LiveSync::of(*guard)->begins(type);
    return runOne(guard, context, type, catchUp)
        .then(QtFuture::Launch::Sync,
              [afterEach, type] {
                  qCDebug(lcDriver).noquote() << u"%1数据同步完成"_s.arg(labelOf(type));
                  if (afterEach) afterEach(type);
                  return std::exception_ptr();
              })
        .onFailed([guard, type] {
            if (guard) LiveSync::of(*guard)->forget(type);
            return std::current_exception();
        })
        .then(QtFuture::Launch::Sync,
              [guard, context, types, catchUp, afterEach, firstFailure, type](std::exception_ptr failure) {
                  const std::exception_ptr first = firstFailure ? firstFailure : failure;
                  const bool unanswered = failure && pbUnanswered(failure);
                  const bool last = types.isEmpty() || unanswered;
                  if (unanswered && guard)
                      for (SyncDataType left : types) LiveSync::of(*guard)->skipped(left, type);
                  // The failure the run ends with is logged by its driver.
                  if (failure && !(last && failure == first))
                      qCDebug(lcDriver).noquote()
                          << typeLogName(type) + u" 数据同步失败: "_s + pbFailureText(failure);
                  if (last) return first ? QtFuture::makeExceptionalFuture(first) : QtFuture::makeReadyFuture();
                  return runTypes(guard, context, types, catchUp, afterEach, first);
              })
        .unwrap();
}

}  // namespace

QFuture<void> syncData(std::optional<SyncDataType> type) { return syncData(providerContainer(), type); }

QFuture<void> syncData(ProviderContainer& container, std::optional<SyncDataType> type) {
    return runSync(container, type, false);
}

QFuture<bool> refreshData(ProviderContainer& container, SyncDataType type) {
    QPointer<ProviderContainer> guard(&container);
    const quint64 endedBefore = LiveSync::of(container)->endedRuns(type);
    // The run that answers the request has just ended when this runs: no
    // other run of the type can end in between.
    auto reached = [guard, type, endedBefore] {
        return !guard || LiveSync::of(*guard)->reachedSince(type, endedBefore);
    };
    return syncData(container, type).then(QtFuture::Launch::Sync, reached).onFailed(reached);
}

namespace {

QFuture<void> runSync(ProviderContainer& container, std::optional<SyncDataType> type, bool catchUp) {
    SyncState* flags = container.notifier(syncStateProvider);
    // Test and mark in one step: nothing waits in between. A request refused
    // is remembered: the run going on may have read the backend before what
    // it was asked for, so one more follows it.
    if (type && flags->isSyncing(*type)) {
        qCDebug(lcDriver).noquote() << typeLogName(*type) + u" 正在同步中，跳过重复同步"_s;
        return LiveSync::of(container)->owe(type, catchUp);
    }
    if (!type) {
        for (SyncDataType t : kAllTypes) {
            if (flags->isSyncing(t)) {
                qCDebug(lcDriver).noquote() << u"有数据正在同步中，跳过重复同步"_s;
                return LiveSync::of(container)->owe(std::nullopt, catchUp);
            }
        }
    }
    const QList<SyncDataType> types = type ? QList<SyncDataType>{*type} : QList<SyncDataType>(std::begin(kAllTypes), std::end(kAllTypes));
    for (SyncDataType t : types) flags->startSync(t);
    return startRun(container, type, catchUp);
}

QFuture<void> startRun(ProviderContainer& container, std::optional<SyncDataType> type, bool catchUp) {
    const QList<SyncDataType> types = type ? QList<SyncDataType>{*type} : QList<SyncDataType>(std::begin(kAllTypes), std::end(kAllTypes));
    QPointer<ProviderContainer> guard(&container);
    // The flags this run still holds; each goes through runEnded once.
    auto held = std::make_shared<QList<SyncDataType>>(types);
    auto endFlags = [guard, held](const QList<SyncDataType>& ending) {
        QList<SyncDataType> now;
        for (SyncDataType t : ending)
            if (held->removeOne(t)) now << t;
        if (guard && !now.isEmpty()) LiveSync::of(*guard)->runEnded(now);
    };
    auto clearFlags = [endFlags, types] { endFlags(types); };

    auto span = std::make_shared<DiagnosticSpan>(
        DiagnosticLog::instance()->begin(DiagnosticOperation::cloudSync, {.database = DiagnosticDatabase::cases}));

    // Everything below runs where the future before it ends, on the UI
    // thread; the container may be gone by then, so it is reached through
    // the guard only.
    return container.readFuture(authProvider)
        .then(QtFuture::Launch::Sync,
              [guard, type, types, catchUp, clearFlags, endFlags, span](const AuthState& auth) -> QFuture<void> {
                  if (!auth.isSignedIn() || !guard) {
                      qCDebug(lcDriver).noquote() << u"未登录，跳过数据同步"_s;
                      clearFlags();
                      return QtFuture::makeReadyFuture();
                  }
                  ProviderContainer& c = *guard;
                  auto client = c.readFuture(pbClientProvider);
                  auto database = c.readFuture(isarClientProvider);
                  return client
                      .then(QtFuture::Launch::Sync, [database](const std::shared_ptr<PbClient>& cl) mutable {
                          return database.then([cl](const std::shared_ptr<ObjectDatabase>& db) {
                              return std::make_pair(cl, db);
                          });
                      })
                      .unwrap()
                      .then(QtFuture::Launch::Sync,
                            [guard, type, types, catchUp, clearFlags, endFlags, span](
                                const std::pair<std::shared_ptr<PbClient>, std::shared_ptr<ObjectDatabase>>& pair) {
                                if (!guard) return QtFuture::makeReadyFuture();
                                const ObjectDatabase* madeFor = pair.second.get();
                                SyncContext context{pair.first, pair.second, [guard, madeFor] {
                                                        if (!guard) return false;
                                                        const auto now = guard->read(isarClientProvider);
                                                        return now.hasValue() && !now.hasError() &&
                                                               now.value().get() == madeFor;
                                                    }};
                                context.reached = [guard, madeFor](SyncDataType t, const std::optional<SyncPoint>& point) {
                                    if (guard) LiveSync::of(*guard)->reached(t, point, madeFor);
                                };
                                qCDebug(lcDriver).noquote()
                                    << (type ? typeLogName(*type) + u" 数据同步开始"_s : u"开始同步所有数据"_s);
                                // A single type's flag goes down as its run ends;
                                // an all-types run lowers all three at the end.
                                auto afterEach = [guard, type, endFlags](SyncDataType t) {
                                    if (!guard) return;
                                    if (t == SyncDataType::qimen) {
                                        guard->invalidate(qimenListProvider);
                                        guard->invalidate(qimenCountProvider);
                                    }
                                    if (type) endFlags({t});
                                };
                                return runTypes(guard, context, types, catchUp, afterEach)
                                    .then(QtFuture::Launch::Sync,
                                          [type, clearFlags] {
                                              if (!type) {
                                                  clearFlags();
                                                  qCDebug(lcDriver).noquote() << u"所有数据同步完成"_s;
                                              }
                                          })
                                    .onFailed([type, clearFlags, span] {
                                        qCDebug(lcDriver).noquote()
                                            << (type ? typeLogName(*type) : u"所有类型"_s) + u" 数据同步失败: "_s +
                                                   pbFailureText(std::current_exception());
                                        // Swallowed for the caller, not for the journal.
                                        span->finish(std::current_exception());
                                        clearFlags();
                                    });
                            })
                      .unwrap()
                      .onFailed([clearFlags] {
                          clearFlags();
                          std::rethrow_exception(std::current_exception());
                      });
              })
        .unwrap()
        .onFailed([clearFlags] {
                      clearFlags();
                      std::rethrow_exception(std::current_exception());
                  })
        .then(QtFuture::Launch::Sync, [span] { span->finish(); })
        .onFailed([span] {
            span->finish(std::current_exception());
            std::rethrow_exception(std::current_exception());
        });
}

}  // namespace

void setChangeDebounce(ProviderContainer& container, std::chrono::milliseconds delay) {
    LiveSync::of(container)->m_delay = delay;
}

void subscribeDataChange(ProviderContainer& container, SyncDataType type) {
    QPointer<ProviderContainer> guard(&container);
    LiveSync* debounce = LiveSync::of(container);
    container.readFuture(pbClientProvider)
        .then(debounce,
              [guard, debounce, type](const std::shared_ptr<PbClient>& client) {
                  const QString topic = typeName(type) + u"/*"_s;
                  PbRealtime& realtime = client->realtime();
                  debounce->follow(realtime, type);
                  realtime.unsubscribe(topic);
                  // The client may outlive the container, and its channel
                  // with it (a run in flight holds the client).
                  realtime.subscribe(topic, [debounce = QPointer<LiveSync>(debounce), type](const OrderedJson& event) {
                      if (!debounce) return;
                      // The record's id only: its fields are the user's case.
                      const OrderedJson& action = json_util::valueAt(event, "action");
                      const OrderedJson& id = json_util::valueAt(json_util::valueAt(event, "record"), "id");
                      qCDebug(lcDriver).noquote()
                          << typeName(type) + u" changed action: "_s +
                                 (action.is_string() ? json_util::toQt(action.get<std::string>()) : QString()) +
                                 u", model: "_s + (id.is_string() ? json_util::toQt(id.get<std::string>()) : QString());
                      debounce->restart(type);
                  });
                  Q_UNUSED(guard);
              })
        .onFailed(debounce, [] { qCDebug(lcDriver) << "real-time subscription not made: no backend client"; });
}

}  // namespace qiwu::data_sync
