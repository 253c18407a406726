#include "providers/pocketbase_provider.h"

#include "platform/steady_clock.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/atomic_file.h"
#include "utils/backend_endpoint.h"
#include "utils/json_util.h"
#include "utils/preferences.h"
#include "utils/time_text.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>
#include <cmath>
#include <cstdlib>
#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

Q_LOGGING_CATEGORY(lcAccount, "qiwu.account", QtInfoMsg)

constexpr std::chrono::hours kRefreshPeriod{12};
constexpr qint64 kDaySeconds = 24 * 60 * 60;

QString tokenDigest(const QString& token) { return json_util::sha256Hex(token.toUtf8()); }

// Writes of "pb_auth", one after the other in the order of the changes, so
// the stored text always ends as the last state.
class PbAuthPersistence : public QObject {
public:
    PbAuthPersistence(PbAuthStore* store, std::shared_ptr<SecureStore> secrets, QObject* parent)
        : QObject(parent), m_store(store), m_secrets(std::move(secrets)) {
        connect(store, &PbAuthStore::changed, this, [this] {
            m_pending.push_back(m_store->persistedText());
            if (!m_writing) writeNext();
        });
    }

private:
    void writeNext() {
        if (m_pending.empty() || !m_secrets) {
            m_writing = false;
            return;
        }
        m_writing = true;
        const QString text = m_pending.front();
        m_pending.pop_front();
        QPointer<PbAuthPersistence> self(this);
        // The storage may answer after the client is gone: what follows runs
        // where the write ends (the UI thread) and checks for itself.
        m_secrets->write(QString::fromLatin1(kPbAuthKey), text)
            .then(QtFuture::Launch::Sync, [self] {
                if (self) self->writeNext();
            })
            .onFailed([self] {
                qCWarning(lcAccount) << "storing the sign-in failed";
                if (self) self->writeNext();
            });
    }

    PbAuthStore* m_store;
    std::shared_ptr<SecureStore> m_secrets;
    std::deque<QString> m_pending;
    bool m_writing = false;
};

// A failed preference write leaves the old value on disk: said in the
// account log and recorded by type and place.
void recordFailedPreferenceWrite(const char* what) {
    qCWarning(lcAccount) << what;
    DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::make_exception_ptr(FileWriteError()));
}

// The server clock's bounds outlive the program ("pb_server_clock": {"low",
// "high", "at"} against the wall clock, and "steady": the same against the
// steady clock with the "boot" it counts from), so that a case edited offline
// right after a start is stamped on the server's clock too. A start in the
// same boot takes the steady ones, which hold whatever the wall clock did
// since the last answer (set while that run was offline, or between the
// runs); a start in another boot, or where boots have no name, takes the
// wall clock's. Written when the offset against the wall clock moves by 5 ms
// or more (an answer moved the offset in use, or the wall clock was set
// before it) or the bounds narrow to half their written width, and at a
// start that took the steady ones, so that the wall clock's catch up with a
// set made meanwhile; a write that fails is tried again at the next change.
class ServerClockPersistence : public QObject {
public:
    ServerClockPersistence(PbClient* client, const PbEnvironment& env) : QObject(client), m_client(client), m_env(env) {
        const std::optional<QJsonObject> kept = preferencesOf(env).getObject(QString::fromLatin1(kPbServerClockKey));
        // A value that does not read, or bounds out of any plausible range
        // (the clock refuses them), count as none kept.
        const std::optional<ServerClock::Bounds> wall = kept ? keptBounds(*kept) : std::nullopt;
        const QJsonObject steady = kept ? kept->value(u"steady"_s).toObject() : QJsonObject();
        const std::optional<ServerClock::Bounds> steadyBounds = keptBounds(steady);
        const QString boot = bootId();
        if (steadyBounds && !boot.isEmpty() && steady.value(u"boot"_s).toString() == boot &&
            client->serverClock().restoreSteady(*steadyBounds)) {
            keep();
        } else if (wall) {
            client->serverClock().restore(*wall);
        }
        if (!m_written) m_written = client->serverClock().bounds();
        connect(client, &PbClient::serverClockChanged, this, &ServerClockPersistence::keep);
    }

    // Once the client's holder is gone its preferences may be gone too,
    // while an answer still on its way can move the clock.
    void stop() { disconnect(m_client, nullptr, this, nullptr); }

private:
    QString bootId() const { return m_env.bootId ? m_env.bootId() : platform::bootId(); }

    // A kept number as whole milliseconds; none for a text, a missing value
    // or a number beyond what the double that was written holds exactly
    // (a damaged file may hold 1e300 or 9.22e18).
    static std::optional<qint64> keptMs(const QJsonValue& value) {
        if (!value.isDouble()) return std::nullopt;
        const double ms = value.toDouble();
        constexpr double kExact = 9007199254740992.0;  // 2^53
        if (!(std::fabs(ms) <= kExact)) return std::nullopt;  // NaN too
        return qint64(ms);
    }
    static std::optional<ServerClock::Bounds> keptBounds(const QJsonObject& object) {
        const std::optional<qint64> low = keptMs(object.value(u"low"_s));
        const std::optional<qint64> high = keptMs(object.value(u"high"_s));
        const std::optional<qint64> at = keptMs(object.value(u"at"_s));
        if (!low || !high || !at) return std::nullopt;
        return ServerClock::Bounds{*low, *high, *at};
    }
    static QJsonObject boundsObject(const ServerClock::Bounds& bounds) {
        return QJsonObject{{u"low"_s, double(bounds.low)}, {u"high"_s, double(bounds.high)}, {u"at"_s, double(bounds.atMs)}};
    }

    void keep() {
        const std::optional<ServerClock::Bounds> bounds = m_client->serverClock().bounds();
        const std::optional<ServerClock::Bounds> steady = m_client->serverClock().steadyBounds();
        if (!bounds || !steady) return;
        if (m_written) {
            const qint64 moved = std::llabs((bounds->low + bounds->high) - (m_written->low + m_written->high)) / 2;
            const bool narrowed = 2 * (bounds->high - bounds->low) <= m_written->high - m_written->low;
            if (moved < 5 && !narrowed) return;
        }
        QJsonObject object = boundsObject(*bounds);
        QJsonObject steadyObject = boundsObject(*steady);
        steadyObject.insert(u"boot"_s, bootId());
        object.insert(u"steady"_s, steadyObject);
        if (!preferencesOf(m_env).setObject(QString::fromLatin1(kPbServerClockKey), object)) {
            recordFailedPreferenceWrite("storing the server clock failed");
            return;
        }
        m_written = bounds;
    }

    PbClient* m_client;
    PbEnvironment m_env;
    std::optional<ServerClock::Bounds> m_written;
};

// The plain-text sign-in an earlier version kept as a preference goes once
// the credential storage holds the text. A removal that fails is tried once
// more and recorded; the next start tries again, so the token does not stay
// in the preferences unnoticed.
void dropPlainTextAuth(const PbEnvironment& env) {
    Preferences& prefs = preferencesOf(env);
    const QString key = QString::fromLatin1(kPbAuthKey);
    if (!prefs.getString(key)) return;
    if (prefs.remove(key) || prefs.remove(key)) return;
    recordFailedPreferenceWrite("removing the plain-text sign-in preference failed");
}

// The persisted text: the credential storage's, else (once) the preference
// an earlier version left, moved into the storage. Nothing is moved once the
// client's holder is gone (`active` false): its preferences may be gone too.
QFuture<QString> loadPersistedAuth(const PbEnvironment& env, QObject* context, std::function<bool()> active) {
    // Without a backend nobody can be signed in: an offline build never asks
    // the credential storage, and whatever waits on the account (the case
    // store's scope) is ready at once.
    if (!env.secrets || env.endpoint.isEmpty()) return QtFuture::makeReadyFuture(QString());
    std::shared_ptr<SecureStore> secrets = env.secrets;
    return secrets->read(QString::fromLatin1(kPbAuthKey))
        .then(context,
              [secrets, env, context, active](const std::optional<QString>& stored) -> QFuture<QString> {
                  if (stored) {
                      // A removal that failed at an earlier start.
                      if (active()) dropPlainTextAuth(env);
                      return QtFuture::makeReadyFuture(*stored);
                  }
                  if (!active()) return QtFuture::makeReadyFuture(QString());
                  const std::optional<QString> old = preferencesOf(env).getString(QString::fromLatin1(kPbAuthKey));
                  if (!old || old->isEmpty()) return QtFuture::makeReadyFuture(QString());
                  const QString text = *old;
                  // The preference goes only once the storage holds the text.
                  return secrets->write(QString::fromLatin1(kPbAuthKey), text)
                      .then(context,
                            [env, text, active] {
                                if (active()) dropPlainTextAuth(env);
                                return text;
                            })
                      .onFailed(context, [text] {
                          qCWarning(lcAccount) << "moving the sign-in to the credential storage failed";
                          return text;
                      });
              })
        .unwrap()
        .onFailed(context, [] {
            qCWarning(lcAccount) << "reading the sign-in from the credential storage failed";
            return QString();
        });
}

}  // namespace

PbEnvironment defaultPbEnvironment() {
    return PbEnvironment{.endpoint = backend_endpoint::validated(backend_endpoint::fromBuild()),
                         .secrets = applicationSecureStore(),
                         .preferences = nullptr};
}

Preferences& preferencesOf(const PbEnvironment& env) {
    return env.preferences ? *env.preferences : Preferences::instance();
}

QString accountScopeOf(const PbAuthStore& store) {
    const QString id = store.userId();
    return store.isValid() && !id.isEmpty() ? id : kLocalAccountScope.toString();
}

QString currentAccountScope(ProviderContainer& container) {
    const AsyncValue<std::shared_ptr<PbClient>> client = container.read(pbClientProvider);
    if (!client.hasValue() || client.hasError() || !client.value()) return kLocalAccountScope.toString();
    return accountScopeOf(client.value()->authStore());
}

QFuture<std::shared_ptr<PbClient>> buildPbClient(const Ref& ref) {
    const PbEnvironment env = ref.watch(pbEnvironmentProvider);
    auto store = std::make_shared<PbAuthStore>(env.now);
    auto client = PbClient::makeShared(env.endpoint, store, env.steady);
    auto* clockKeeper = new ServerClockPersistence(client.get(), env);
    auto* refresher = new PbAuthRefresher(client.get(), env);
    auto disposed = std::make_shared<bool>(false);
    ref.onDispose([guard = QPointer<PbAuthRefresher>(refresher), keeper = QPointer<ServerClockPersistence>(clockKeeper),
                   disposed] {
        *disposed = true;
        if (guard) guard->dispose();
        if (keeper) keeper->stop();
    });
    return loadPersistedAuth(env, client.get(), [disposed] { return !*disposed; })
        .then(client.get(), [client, store, env, refresher](const QString& text) {
            store->restore(text);
            new PbAuthPersistence(store.get(), env.secrets, client.get());
            refresher->refreshAuth();
            return client;
        });
}

PbAuthRefresher* pbAuthRefresher(const PbClient& client) { return client.findChild<PbAuthRefresher*>(); }

PbAuthRefresher::PbAuthRefresher(PbClient* client, PbEnvironment env)
    : QObject(client), m_client(client), m_env(std::move(env)) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshAuth();
        });
    }
    m_timer.setInterval(kRefreshPeriod);
    connect(&m_timer, &QTimer::timeout, this, [this] { refreshAuth(); });
    m_timer.start();
}

void PbAuthRefresher::dispose() {
    m_disposed = true;
    m_timer.stop();
    if (auto* app = QCoreApplication::instance()) app->disconnect(this);
}

std::optional<QDateTime> PbAuthRefresher::lastRefresh() const {
    if (m_disposed) return std::nullopt;
    const std::optional<QStringList> marker = preferencesOf(m_env).getStringList(QString::fromLatin1(kPbAuthRefreshKey));
    if (!marker || marker->size() != 2 || marker->at(0) != tokenDigest(m_client->authStore().token()))
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(marker->at(1), Qt::ISODateWithMs);
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

QFuture<void> PbAuthRefresher::refreshAuth() {
    if (m_refreshing || m_disposed) return QtFuture::makeReadyFuture();
    m_refreshing = true;
    QPointer<PbAuthRefresher> self(this);
    QFuture<bool> renewal;
    try {
        renewal = refreshPocketBaseAuth(*m_client, [self] { return self && !self->m_disposed; }, lastRefresh(),
                                        m_env.refreshTimeout);
    } catch (...) {
        m_refreshing = false;
        throw;
    }
    return renewal
        .then(QtFuture::Launch::Sync,
              [self](bool renewed) {
                  if (!self) return;
                  if (renewed && !self->m_disposed) {
                      const QDateTime now = self->m_client->authStore().now();
                      // Without the marker the next start renews once more than needed.
                      if (!preferencesOf(self->m_env).setStringList(
                              QString::fromLatin1(kPbAuthRefreshKey),
                              {tokenDigest(self->m_client->authStore().token()), time_text::utcText(now)}))
                          recordFailedPreferenceWrite("storing the renewal time failed");
                  }
                  self->m_refreshing = false;
              })
        .onFailed([self] {
            if (self) self->m_refreshing = false;
            std::rethrow_exception(std::current_exception());
        });
}

QFuture<bool> refreshPocketBaseAuth(PbClient& client, std::function<bool()> isActive,
                                    std::optional<QDateTime> lastRefresh, std::chrono::milliseconds timeout) {
    if (!isActive()) return QtFuture::makeReadyFuture(false);
    PbAuthStore& store = client.authStore();
    const QString token = store.token();
    if (token.isEmpty()) return QtFuture::makeReadyFuture(false);
    if (!store.isValid()) {
        store.clear();
        return QtFuture::makeReadyFuture(false);
    }
    const QDateTime now = store.now();
    const qint64 expiry = PbAuthStore::tokenExpiry(token).value_or(0);
    const bool due = !lastRefresh || *lastRefresh > now || lastRefresh->secsTo(now) >= kDaySeconds ||
                     expiry - now.toSecsSinceEpoch() <= kDaySeconds;
    if (!due) return QtFuture::makeReadyFuture(false);

    // A client of its own, so that a renewal that ends after a sign-out or a
    // sign-in as someone else cannot overwrite the newer state.
    std::shared_ptr<PbAuthStore> mainStore = client.authStorePtr();
    auto ownStore = std::make_shared<PbAuthStore>([mainStore] { return mainStore->now(); });
    ownStore->save(token, store.record());
    auto renewer = PbClient::makeShared(client.endpoint(), ownStore);
    QPointer<PbClient> main(&client);
    // The answer may come after the client is gone: what follows runs where
    // the call ends (the UI thread) and reaches the client through `main`.
    return renewer->authRefresh(QString::fromLatin1(kUsersCollection), timeout)
        .then(QtFuture::Launch::Sync,
              [main, token, isActive, renewer](const OrderedJson& answer) {
                  const OrderedJson& newToken = json_util::valueAt(answer, "token");
                  const OrderedJson& record = json_util::valueAt(answer, "record");
                  if (!main || !isActive() || main->authStore().token() != token || !newToken.is_string())
                      return false;
                  main->authStore().save(json_util::toQt(newToken.get<std::string>()),
                                         record.is_object() ? std::optional<OrderedJson>(record) : std::nullopt);
                  return true;
              })
        .onFailed([main, token, isActive](const PbError& e) {
                      if (e.status() == 401 && main && isActive() && main->authStore().token() == token)
                          main->authStore().clear();
                      qCDebug(lcAccount).noquote() << u"PocketBase token refresh failed (%1)"_s.arg(e.status());
                      return false;
                  })
        .onFailed([] {
            qCDebug(lcAccount).noquote() << u"PocketBase token refresh failed"_s;
            return false;
        });
}

}  // namespace qiwu
