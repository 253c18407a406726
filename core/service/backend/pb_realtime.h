// The backend's real-time channel: one server-sent event stream from
// "/api/realtime" per client. Once the backend names the connection
// (PB_CONNECT) the client submits its topics with the current token, and
// again whenever the topics or the authentication store change, so events
// follow the signed-in account. A lost stream is opened again after a short
// delay (reconnectDelay), at once when another call of the client finds the
// backend back; the delays start over once the backend names a connection.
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
    int m_attempt = 0;  // tries to open the stream since the backend last named a connection
    quint64 m_submission = 0;
    quint64 m_connections = 0;  // connections the backend has named
    quint64 m_accepted = 0;     // the last of them whose topics it accepted
    bool m_subscribed = false;
    std::optional<QString> m_account;  // the account the stream was opened for
};

}  // namespace qiwu
