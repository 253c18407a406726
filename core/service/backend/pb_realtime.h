// The backend's real-time channel: one server-sent event stream from
// "/api/realtime" per client. Once the backend names the connection
// (PB_CONNECT) the client submits its topics with the current token, and
// again whenever the topics or the authentication store change, so events
// follow the signed-in account. A lost stream is opened again after a short
// delay (reconnectDelay), at once when another call of the client finds the
// backend back; the delays start over once the backend names a connection.
// A stream on a road that hangs (no end, no refusal: a network change, a
// resume from sleep) counts as lost once the backend has not named it in
// time, or has said nothing past its own idle close; so does a stream not
// yet named when another call finds the backend back.
// The backend does not replay what it sent while no connection was open, so
// every accepted connection after the first is announced (reconnected()) for
// subscribers to fetch what they missed.
//
// Thread: UI thread. Callbacks run there.
// Lifetime: owned by its PbClient.
#pragma once

#include "utils/json_types.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;

namespace qiwu {

class PbClient;

class PbRealtime : public QObject {
    Q_OBJECT
public:
    // The event's data: {"action": ..., "record": {...}} for record topics.
    using Callback = std::function<void(const OrderedJson& event)>;

    PbRealtime(PbClient* client, QObject* parent = nullptr);
    ~PbRealtime() override;

    // Adds a callback for `topic` ("liuyao/*") and (re)submits the topics;
    // opens the stream when it is not open.
    void subscribe(const QString& topic, Callback callback);
    // Removes every callback of `topic` and submits the rest; closes the
    // stream when no topic is left.
    void unsubscribe(const QString& topic);

    QStringList topics() const { return m_callbacks.keys(); }
    // Whether the backend has named the current connection.
    bool isConnected() const { return !m_clientId.isEmpty(); }
    // Whether the backend has accepted the current topics on this connection.
    bool isSubscribed() const { return m_subscribed; }

    // How long a stream may go before the backend names it (PB_CONNECT
    // comes first thing on a sound road), and how long a named one may say
    // nothing: the backend ends a stream idle for five minutes itself, so
    // one silent for longer is on a road that carries nothing any more.
    static constexpr std::chrono::milliseconds kNamingLimit{10000};
    static constexpr std::chrono::milliseconds kSilenceLimit{320000};
    // Tests shorten them; the stream open now is timed afresh from here.
    void setStreamLimits(std::chrono::milliseconds naming, std::chrono::milliseconds silence);

Q_SIGNALS:
    // The topics were accepted by the backend for the current connection.
    void subscriptionsSubmitted();
    // The stream ended; a reconnection is scheduled.
    void disconnected();
    // The topics were accepted on a connection after the first one this
    // channel had accepted: once per such connection, right after its
    // subscriptionsSubmitted(). Changes made while it was down never arrive.
    void reconnected();

private:
    // The wait before the `attempt`-th try (0 for the first) to open a lost
    // stream: 200, 300, 500, 1000, 1200, 1500 ms, then 2000 ms however long
    // the backend stays away, each shortened by up to half at random, so
    // that the devices that lost it together do not come back in one beat.
    static std::chrono::milliseconds reconnectDelay(int attempt);
    void connectStream();
    void closeStream();
    // Closes the stream and opens a new one at once (when topics are left).
    void restart();
    void onBytes();
    void onStreamEnded();
    // The stream went past its limit: it is given up as one that ended.
    void onStreamHung();
    // Times the stream open now against the limit it is under.
    void watchStream();
    // Another call got an answer: a reconnection waiting for its delay
    // goes now.
    void onBackendReturned();
    void dispatch(const QByteArray& event, const QByteArray& data);
    void submit();

    PbClient* m_client;
    QHash<QString, QList<Callback>> m_callbacks;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QByteArray m_eventName;
    QByteArray m_eventData;
    QString m_clientId;
    QTimer m_reconnect;
    QTimer m_watchdog;  // the open stream's naming or silence limit
    std::chrono::milliseconds m_namingLimit = kNamingLimit;
    std::chrono::milliseconds m_silenceLimit = kSilenceLimit;
    int m_attempt = 0;  // tries to open the stream since the backend last named a connection
    quint64 m_submission = 0;
    quint64 m_connections = 0;  // connections the backend has named
    quint64 m_accepted = 0;     // the last of them whose topics it accepted
    bool m_subscribed = false;
    std::optional<QString> m_account;  // the account the stream was opened for
};

}  // namespace qiwu
