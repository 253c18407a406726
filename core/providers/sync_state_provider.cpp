#include "providers/sync_state_provider.h"

#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "providers/qimen_list_provider.h"
#include "service/backend/pb_realtime.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/json_util.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QTimer>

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

// The per-container table of debounce timers of real-time events, the points
// where the runs of each type left it, and the catch-up of the subscribed
// types when the live channel comes back.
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
        connect(&realtime, &PbRealtime::reconnected, this, &LiveSync::catchUp);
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

    // The backend does not replay the changes it sent while the channel was
    // down, so each subscribed type catches up now: what changed since its
    // last run, or a full run when that cannot tell.
    void catchUp() {
        SyncState* flags = m_container->notifier(syncStateProvider);
        for (SyncDataType type : kAllTypes) {
            if (!m_subscribed.contains(type)) continue;
            qCDebug(lcDriver).noquote() << typeLogName(type) + u" 实时连接恢复，补做同步"_s;
            // A run going on now may have listed the collection before the
            // missed changes reached the backend: one more follows it, and
            // only one however often the channel comes back meanwhile.
            if (flags->isSyncing(type)) owe(type);
            else runSync(*m_container, type, true);
        }
    }

    void owe(SyncDataType type) {
        m_owed.insert(type);
        if (m_watchingFlags) return;
        m_watchingFlags = true;
        m_container->watch(syncStateProvider, this, [this](const SyncStateData& state) {
            for (SyncDataType t : kAllTypes) {
                if (!m_owed.contains(t) || state.isSyncing(t)) continue;
                m_owed.remove(t);
                // From the event loop, not inside the flags' notification. A
                // run that another caller starts first has listed after the
                // channel came back, and this one then stands down.
                QTimer::singleShot(0, this, [this, t] { runSync(*m_container, t, true); });
            }
        });
    }

    ProviderContainer* m_container;
    QHash<SyncDataType, QTimer*> m_timers;
    QPointer<PbRealtime> m_realtime;
    QSet<SyncDataType> m_subscribed;
    QSet<SyncDataType> m_owed;
    QHash<SyncDataType, KeptPoint> m_points;
    bool m_watchingFlags = false;
};

// One type's run: a catch-up from its point when `catchUp` and there is
// one, the full run when there is none or the catch-up could not tell.
QFuture<void> runOne(QPointer<ProviderContainer> guard, const SyncContext& context, SyncDataType type, bool catchUp) {
    auto fullRun = [context, type] { return syncType(context, type); };
    std::optional<SyncPoint> from;
    if (guard && catchUp) from = LiveSync::of(*guard)->pointFor(type, context.database.get());
    if (!from) return fullRun();
    return catchUpType(context, type, *from)
        .then(QtFuture::Launch::Sync,
              [fullRun, type](bool settled) {
                  if (settled) return QtFuture::makeReadyFuture();
                  qCDebug(lcDriver).noquote() << typeLogName(type) + u" 补做同步无法确认，改为完整同步"_s;
                  return fullRun();
              })
        .unwrap();
}

// Runs the types one after the other; ends at the first failure. A run can
// outlive the container that started it (it holds its client and database),
// so what follows it runs right where it ends, on the UI thread, and looks at
// the container through a guard instead of naming it as the context.
QFuture<void> runTypes(QPointer<ProviderContainer> guard, const SyncContext& context, QList<SyncDataType> types,
                       bool catchUp, std::function<void(SyncDataType)> afterEach) {
    if (types.isEmpty()) return QtFuture::makeReadyFuture();
    const SyncDataType type = types.takeFirst();
    qCDebug(lcDriver).noquote() << u"开始同步%1数据"_s.arg(labelOf(type));
    return runOne(guard, context, type, catchUp)
        .then(QtFuture::Launch::Sync,
              [guard, context, types, catchUp, afterEach, type] {
                  qCDebug(lcDriver).noquote() << u"%1数据同步完成"_s.arg(labelOf(type));
                  if (afterEach) afterEach(type);
                  return runTypes(guard, context, types, catchUp, afterEach);
              })
        .unwrap();
}

}  // namespace

QFuture<void> syncData(std::optional<SyncDataType> type) { return syncData(providerContainer(), type); }

QFuture<void> syncData(ProviderContainer& container, std::optional<SyncDataType> type) {
    return runSync(container, type, false);
}

namespace {

QFuture<void> runSync(ProviderContainer& container, std::optional<SyncDataType> type, bool catchUp) {
    SyncState* flags = container.notifier(syncStateProvider);
    // Test and mark in one step: nothing waits in between.
    if (type && flags->isSyncing(*type)) {
        qCDebug(lcDriver).noquote() << typeLogName(*type) + u" 正在同步中，跳过重复同步"_s;
        return QtFuture::makeReadyFuture();
    }
    if (!type) {
        for (SyncDataType t : kAllTypes) {
            if (flags->isSyncing(t)) {
                qCDebug(lcDriver).noquote() << u"有数据正在同步中，跳过重复同步"_s;
                return QtFuture::makeReadyFuture();
            }
        }
    }
    const QList<SyncDataType> types = type ? QList<SyncDataType>{*type} : QList<SyncDataType>(std::begin(kAllTypes), std::end(kAllTypes));
    for (SyncDataType t : types) flags->startSync(t);

    QPointer<ProviderContainer> guard(&container);
    auto clearFlags = [guard, types] {
        if (!guard) return;
        SyncState* f = guard->notifier(syncStateProvider);
        for (SyncDataType t : types) f->endSync(t);
    };

    auto span = std::make_shared<DiagnosticSpan>(
        DiagnosticLog::instance()->begin(DiagnosticOperation::cloudSync, {.database = DiagnosticDatabase::cases}));

    // Everything below runs where the future before it ends, on the UI
    // thread; the container may be gone by then, so it is reached through
    // the guard only.
    return container.readFuture(authProvider)
        .then(QtFuture::Launch::Sync,
              [guard, type, types, catchUp, clearFlags](const AuthState& auth) -> QFuture<void> {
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
                            [guard, type, types, catchUp, clearFlags](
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
                                auto afterEach = [guard, type](SyncDataType t) {
                                    if (!guard) return;
                                    if (t == SyncDataType::qimen) {
                                        guard->invalidate(qimenListProvider);
                                        guard->invalidate(qimenCountProvider);
                                    }
                                    if (type) guard->notifier(syncStateProvider)->endSync(t);
                                };
                                return runTypes(guard, context, types, catchUp, afterEach)
                                    .then(QtFuture::Launch::Sync,
                                          [type, clearFlags] {
                                              if (!type) {
                                                  clearFlags();
                                                  qCDebug(lcDriver).noquote() << u"所有数据同步完成"_s;
                                              }
                                          })
                                    .onFailed([guard, type, types, clearFlags] {
                                        qCDebug(lcDriver).noquote()
                                            << (type ? typeLogName(*type) : u"所有类型"_s) + u" 数据同步失败: "_s +
                                                   pbFailureText(std::current_exception());
                                        // What a failed run leaves is not known.
                                        if (guard)
                                            for (SyncDataType t : types) LiveSync::of(*guard)->forget(t);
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
                  realtime.subscribe(topic, [debounce, type](const OrderedJson& event) {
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
