// The backend's real-time channel: one server-sent event stream from
// "/api/realtime" per client. Once the backend names the connection
// (PB_CONNECT) the client submits its topics with the current token, and
// again whenever the topics or the token change, so events follow the
// signed-in account. Each submission replaces the whole set the backend
// holds, and the backend applies them in the order it handles them, not the
// order they were sent (they travel on several connections), so one is out
// at a time per connection: the changes of one event-loop turn, and those
// made while one is out, go as one set once its answer is in. An answer for
// an older set than the client holds now, a refusal too, sends the current
// one; a failure that does not say the backend refused the set (no answer,
// a server error) sends it again, as the backend may or may not hold it. The
// backend thus ends with the set the client holds.
// A lost stream is opened again after a short delay (reconnectDelay), at
// once when another call of the client finds the backend back; the delays
// start over once the backend names a connection. A stream on a road that
// hangs (no end, no refusal: a network change, a resume from sleep) counts
// as lost once the backend has not named it in time, or has said nothing
// past its own idle close; so does a stream not yet named when another call
// finds the backend back.
// The backend does not replay what it sent while no connection was open, so
// every accepted connection is announced (connectionAccepted()), saying
// whether events may have gone unsent before it: a connection after the first
// this channel had accepted, or the first after streams that found no
// backend (reconnected()), for subscribers to fetch what they missed.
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
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;
template <typename T>
class QFuture;

namespace qiwu {

class PbClient;

class PbRealtime : public QObject {
    Q_OBJECT
public:
    // The event's data: {"action": ..., "record": {...}} for record topics.
    using Callback = std::function<void(const OrderedJson& event)>;

    PbRealtime(PbClient* client, QObject* parent = nullptr);
    ~PbRealtime() override;

    // Adds a callback for `topic` ("liuyao/*"); a new topic is submitted
    // from the event loop, and the stream opened when it is not open.
    void subscribe(const QString& topic, Callback callback);
    // Removes every callback of `topic`; the rest is submitted from the
    // event loop, and the stream closed when no topic is left by then. A
    // topic taken away and back in one turn sends nothing.
    void unsubscribe(const QString& topic);

    QStringList topics() const { return m_callbacks.keys(); }
    // Whether the backend has named the current connection.
    bool isConnected() const { return !m_clientId.isEmpty(); }
    // Whether the backend has accepted, on this connection, the topics and
    // the token the client holds now, and nothing else is on its way there.
    bool isSubscribed() const;

    // How long a stream may go before the backend names it (PB_CONNECT
    // comes first thing on a sound road), and how long a named one may say
    // nothing: the backend ends a stream idle for five minutes itself, so
    // one silent for longer is on a road that carries nothing any more.
    static constexpr std::chrono::milliseconds kNamingLimit{10000};
    static constexpr std::chrono::milliseconds kSilenceLimit{320000};
    // Tests shorten them; the stream open now is timed afresh from here.
    void setStreamLimits(std::chrono::milliseconds naming, std::chrono::milliseconds silence);

Q_SIGNALS:
    // The backend accepted the topics and token the client holds now, on the
    // current connection.
    void subscriptionsSubmitted();
    // The stream ended; a reconnection is scheduled.
    void disconnected();
    // The topics the client holds were accepted on a new connection: once
    // per connection, right after its subscriptionsSubmitted(). `missed`
    // when changes made before it may never arrive: the channel had a
    // connection accepted before this one, or streams ended before it
    // without one (the backend was out of reach as the channel began).
    void connectionAccepted(bool missed);
    // Right after connectionAccepted(true).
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

    // What one submission carries: the topics, sorted, and the token it
    // goes with (the backend takes the account from it).
    struct Submission {
        QStringList topics;
        QString token;
        friend bool operator==(const Submission&, const Submission&) = default;
    };
    // What the client holds now.
    Submission wanted() const;
    // A flush from the event loop, once however often asked in one turn.
    void scheduleFlush();
    // Brings the stream and the backend's set to what the client holds: opens
    // or closes the stream, or submits unless a submission is out (its
    // answer flushes again) or a retry waits.
    void flush();
    void submit();
    void onSubmitAnswered(quint64 stream, const Submission& sent, QFuture<OrderedJson> answer);
    // The connection is gone or new: nothing is known of what the backend
    // holds for it, and answers still out belong to the one before.
    void forgetConnection();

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
    QTimer m_retry;     // sends the set again after a submission that failed without a refusal
    int m_attempt = 0;  // tries to open the stream since the backend last named a connection
    int m_retries = 0;  // submissions on this connection that failed without a refusal in a row
    bool m_flushQueued = false;
    quint64 m_stream = 0;       // bumped with each connection: the answers of an older one are dropped
    std::optional<Submission> m_inFlight;  // the one submission out on this connection
    std::optional<Submission> m_held;      // what the backend holds for this connection, when known
    quint64 m_connections = 0;  // connections the backend has named
    quint64 m_accepted = 0;     // the last of them whose topics it accepted
    bool m_streamEnded = false;  // a stream of this channel has ended (found no backend, or lost it)
    std::optional<QString> m_account;  // the account the stream was opened for
};

}  // namespace qiwu
