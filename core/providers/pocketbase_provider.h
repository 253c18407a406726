// The backend client of the application (pbClientProvider) with its
// authentication store kept in the OS credential storage under "pb_auth"
// (moved there once from an earlier version's preference), and the renewal
// of its token: when the client is made, when the application comes back to
// the foreground and every 12 hours, whenever the last renewal of the
// current token ("pb_auth_refresh") is a day old or the token expires within
// a day. The server clock the client learns is kept across starts in the
// preference "pb_server_clock".
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/provider_container.h"
#include "service/backend/pb_client.h"
#include "service/secure_store.h"

#include <QDateTime>
#include <QFuture>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu {

class Preferences;

inline constexpr auto kPbAuthKey = "pb_auth";
inline constexpr auto kPbAuthRefreshKey = "pb_auth_refresh";
inline constexpr auto kUsersCollection = "users";
// The bounds of the server clock's offset (service/backend/server_clock.h).
inline constexpr auto kPbServerClockKey = "pb_server_clock";

// What the client is made with; tests replace it.
struct PbEnvironment {
    QUrl endpoint;                          // empty: offline, signed out, every call fails with status 0
    std::shared_ptr<SecureStore> secrets;   // where "pb_auth" lives
    // "pb_auth_refresh" and the old "pb_auth"; null: the application's store,
    // looked up at each use (it moves when the application folder does).
    Preferences* preferences = nullptr;
    std::function<QDateTime()> now;         // the system clock when empty
    // The steady clock and the boot it counts from (platform/steady_clock.h)
    // when empty.
    std::function<qint64()> steady;
    std::function<QString()> bootId;
    std::chrono::milliseconds refreshTimeout{10000};

    friend bool operator==(const PbEnvironment& a, const PbEnvironment& b) {
        return a.endpoint == b.endpoint && a.secrets == b.secrets && a.preferences == b.preferences;
    }
};

// The build's endpoint (validated), the OS credential storage and the
// application's preferences.
PbEnvironment defaultPbEnvironment();
// The preference store of an environment.
Preferences& preferencesOf(const PbEnvironment& env);

inline const Provider<PbEnvironment> pbEnvironmentProvider([](const Ref&) { return defaultPbEnvironment(); },
                                                           HolderOptions{.name = "pbEnvironmentProvider"});

QFuture<std::shared_ptr<PbClient>> buildPbClient(const Ref& ref);

// Kept alive: one client for the life of the container. A failure to read
// the credential storage starts signed out.
inline const FutureProvider<std::shared_ptr<PbClient>> pbClientProvider(&buildPbClient,
                                                                        HolderOptions{.name = "pbClientProvider"});

// Renews the client's token when due (see the header comment). True when a
// new token was stored. Clears the store when the token is expired or
// malformed, or when the backend answers 401 while the store still holds the
// token the renewal started from; any other failure changes nothing.
QFuture<bool> refreshPocketBaseAuth(PbClient& client, std::function<bool()> isActive,
                                    std::optional<QDateTime> lastRefresh,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The renewal driver of one client: one renewal at a time, the 12-hour
// timer and the foreground listener. Owned by its client.
class PbAuthRefresher : public QObject {
    Q_OBJECT
public:
    PbAuthRefresher(PbClient* client, PbEnvironment env);

    // Renews when due and writes the marker after a renewal. Returns at once
    // (a ready future) while a renewal runs or after dispose().
    QFuture<void> refreshAuth();
    void dispose();
    bool isRefreshing() const { return m_refreshing; }

    // The marker's moment when it belongs to the current token, else none.
    std::optional<QDateTime> lastRefresh() const;

private:
    PbClient* m_client;
    PbEnvironment m_env;
    bool m_refreshing = false;
    bool m_disposed = false;
    QTimer m_timer;
};

// The renewal driver of a client made by pbClientProvider.
PbAuthRefresher* pbAuthRefresher(const PbClient& client);

// The account scope of receipts and outbox rows: the signed-in user's id,
// or "local" when nobody is signed in (or the client is not made yet).
inline constexpr QStringView kLocalAccountScope = u"local";
QString accountScopeOf(const PbAuthStore& store);
QString currentAccountScope(ProviderContainer& container);

}  // namespace qiwu
