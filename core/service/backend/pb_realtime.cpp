#include "service/backend/pb_realtime.h"

#include <QPointer>

#include "service/backend/pb_client.h"
#include "utils/json_util.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {
Q_LOGGING_CATEGORY(lcRealtime, "qiwu.sync.realtime", QtInfoMsg)
}

using json_util::toQt;
using json_util::toStd;

PbRealtime::PbRealtime(PbClient* client, QObject* parent) : QObject(parent), m_client(client) {
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &PbRealtime::connectStream);
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &PbRealtime::onStreamHung);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &PbRealtime::flush);
    connect(m_client, &PbClient::backendReturned, this, &PbRealtime::onBackendReturned);
    m_account = PbAuthStore::accountKey(m_client->authStore().record());
    // A renewal of the same account only submits the topics again with the
    // new token. Another account (or none) gets a connection of its own: the
    // backend keeps answering an old connection under the rights it was
    // opened with, and refuses the new token's topics on it.
    connect(&m_client->authStore(), &PbAuthStore::changed, this, [this] {
        const std::optional<QString> account = PbAuthStore::accountKey(m_client->authStore().record());
        if (account == m_account) {
            scheduleFlush();
            return;
        }
        m_account = account;
        restart();
    });
}

PbRealtime::~PbRealtime() { closeStream(); }

std::chrono::milliseconds PbRealtime::reconnectDelay(int attempt) {
    // The backend's own client waits as long; past the last step, every try
    // is as far from the one before, so a backend that comes back after an
    // outage of any length is found within two seconds.
    static constexpr std::array<int, 7> kSteps{200, 300, 500, 1000, 1200, 1500, 2000};
    const int step = kSteps[size_t(std::clamp(attempt, 0, int(kSteps.size()) - 1))];
    return std::chrono::milliseconds(step - int(QRandomGenerator::global()->bounded(step / 2 + 1)));
}

void PbRealtime::restart() {
    m_reconnect.stop();
    closeStream();
    m_attempt = 0;
    connectStream();
}

void PbRealtime::onBackendReturned() {
    if (m_reconnect.isActive()) {
        m_reconnect.stop();
        connectStream();
    } else if (m_reply && !isConnected()) {
        // Opened while the backend was out of reach, and perhaps lost on the
        // road it took then: a new one finds the backend as the call did.
        restart();
    }
}

void PbRealtime::setStreamLimits(std::chrono::milliseconds naming, std::chrono::milliseconds silence) {
    m_namingLimit = naming;
    m_silenceLimit = silence;
    watchStream();
}

void PbRealtime::watchStream() {
    if (!m_reply) {
        m_watchdog.stop();
        return;
    }
    m_watchdog.start(isConnected() ? m_silenceLimit : m_namingLimit);
}

void PbRealtime::onStreamHung() {
    if (!m_reply) return;
    qCInfo(lcRealtime) << (isConnected() ? "realtime stream silent past its limit" : "realtime stream not named in time");
    m_reply->disconnect(this);
    m_reply->abort();
    onStreamEnded();
}

void PbRealtime::subscribe(const QString& topic, Callback callback) {
    m_callbacks[topic].push_back(std::move(callback));
    scheduleFlush();
}

void PbRealtime::unsubscribe(const QString& topic) {
    if (!m_callbacks.remove(topic)) return;
    scheduleFlush();
}

bool PbRealtime::isSubscribed() const { return isConnected() && !m_inFlight && m_held && *m_held == wanted(); }

PbRealtime::Submission PbRealtime::wanted() const {
    QStringList topics = m_callbacks.keys();
    topics.sort();
    return {std::move(topics), m_client->authStore().token()};
}

void PbRealtime::scheduleFlush() {
    if (std::exchange(m_flushQueued, true)) return;
    QMetaObject::invokeMethod(this, &PbRealtime::flush, Qt::QueuedConnection);
}

void PbRealtime::flush() {
    m_flushQueued = false;
    if (m_callbacks.isEmpty()) {
        m_reconnect.stop();
        closeStream();
        return;
    }
    if (!m_reply) {
        if (!m_reconnect.isActive()) connectStream();
        return;
    }
    // Not named yet: PB_CONNECT submits.
    if (!isConnected() || m_inFlight || m_retry.isActive()) return;
    if (m_held && *m_held == wanted()) return;
    submit();
}

void PbRealtime::connectStream() {
    if (m_reply || m_callbacks.isEmpty()) return;
    if (m_client->endpoint().isEmpty()) return;  // offline: nothing to connect to
    QUrl url = m_client->endpoint();
    url.setPath(url.path() + u"/api/realtime"_s);
    QNetworkRequest request(url);
    m_client->decorate(request);
    request.setRawHeader("Accept", "text/event-stream");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_buffer.clear();
    m_eventName.clear();
    m_eventData.clear();
    forgetConnection();
    m_reply = m_client->network().get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &PbRealtime::onBytes);
    connect(m_reply, &QNetworkReply::finished, this, &PbRealtime::onStreamEnded);
    watchStream();
}

void PbRealtime::forgetConnection() {
    m_clientId.clear();
    m_inFlight.reset();
    m_held.reset();
    m_retry.stop();
    m_retries = 0;
    ++m_stream;
}

void PbRealtime::closeStream() {
    m_watchdog.stop();
    forgetConnection();
    if (!m_reply) return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void PbRealtime::onBytes() {
    if (!m_reply) return;
    m_buffer += m_reply->readAll();
    // One line at a time; an empty line ends an event.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', start);
        if (end < 0) break;
        QByteArray line = m_buffer.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) {
            if (!m_eventData.isEmpty() || !m_eventName.isEmpty()) dispatch(m_eventName, m_eventData);
            m_eventName.clear();
            m_eventData.clear();
            if (!m_reply) return;  // the dispatch closed the stream
        } else if (line.startsWith("event:")) {
            m_eventName = line.mid(6).trimmed();
        } else if (line.startsWith("data:")) {
            if (!m_eventData.isEmpty()) m_eventData += '\n';
            QByteArray part = line.mid(5);
            if (part.startsWith(' ')) part.remove(0, 1);
            m_eventData += part;
        }
    }
    m_buffer.remove(0, start);
    // Bytes before the naming do not count: only the naming shows the
    // backend is at the other end.
    if (isConnected()) watchStream();
}

void PbRealtime::dispatch(const QByteArray& event, const QByteArray& data) {
    const OrderedJson json = json_util::parseOrDiscard(data);
    if (event == "PB_CONNECT") {
        const OrderedJson& id = json_util::valueAt(json, "clientId");
        if (!id.is_string()) return;
        forgetConnection();
        m_clientId = toQt(id.get<std::string>());
        ++m_connections;
        m_attempt = 0;
        m_client->noteAnswered();
        flush();
        return;
    }
    const auto it = m_callbacks.constFind(QString::fromUtf8(event));
    if (it == m_callbacks.cend()) return;
    // Copied: a callback may change the subscriptions.
    const QList<Callback> callbacks = *it;
    for (const Callback& cb : callbacks) cb(json);
}

void PbRealtime::submit() {
    const Submission sent = wanted();
    m_inFlight = sent;
    OrderedJson body = OrderedJson::object();
    body["clientId"] = toStd(m_clientId);
    OrderedJson topics = OrderedJson::array();
    for (const QString& t : sent.topics) topics.push_back(toStd(t));
    body["subscriptions"] = topics;
    // The answer may come after this channel is gone (its client closed).
    // The client finishes its calls' futures on this thread, so the step
    // runs as the answer is taken in.
    QPointer<PbRealtime> self(this);
    m_client->send("POST", u"/api/realtime"_s, {}, body)
        .then(QtFuture::Launch::Sync, [self, stream = m_stream, sent](QFuture<OrderedJson> answer) {
            if (self) self->onSubmitAnswered(stream, sent, answer);
        });
}

void PbRealtime::onSubmitAnswered(quint64 stream, const Submission& sent, QFuture<OrderedJson> answer) {
    // About a connection that is gone: the backend forgets what it held for
    // it, and the current one has submissions of its own.
    if (stream != m_stream) return;
    m_inFlight.reset();
    std::optional<int> failed;  // the failure's status; -1 for one of another kind than PbError
    try {
        answer.waitForFinished();  // finished: rethrows a stored failure
    } catch (const PbError& e) {
        failed = e.status();
    } catch (...) {
        failed = -1;
    }
    if (!failed) {
        m_retries = 0;
        m_held = sent;
        if (sent != wanted()) {
            // The topics or the token changed while it was out.
            flush();
            return;
        }
        // A later submission on the same connection (a new topic, a renewed
        // token) missed nothing. A first connection missed what changed
        // while the streams before it found no backend.
        const bool newConnection = m_accepted != m_connections;
        const bool missed = newConnection && (m_accepted != 0 || m_streamEnded);
        m_accepted = m_connections;
        QPointer<PbRealtime> self(this);
        Q_EMIT subscriptionsSubmitted();
        if (self && newConnection) Q_EMIT connectionAccepted(missed);
        if (self && missed) Q_EMIT reconnected();
        return;
    }
    const int status = *failed;
    qCInfo(lcRealtime) << "realtime subscription failed" << status;
    // The connection the backend knew is gone (404), or it belongs to other
    // rights than the token's (403): start over.
    if (status == 404 || status == 403) {
        if (m_reply) {
            closeStream();
            onStreamEnded();
        }
        return;
    }
    // Any other refusal came before the backend touched the set: it holds
    // what it held, and the same set would be refused again. What changed
    // while it was out (a topic, a renewed token) goes now.
    if (status >= 400 && status < 500 && status != 408 && status != 429) {
        if (sent != wanted()) flush();
        return;
    }
    // No answer, or one that does not tell what the backend did with it.
    m_held.reset();
    m_retry.start(reconnectDelay(m_retries++));
}

void PbRealtime::onStreamEnded() {
    m_watchdog.stop();
    m_streamEnded = true;
    if (m_reply) {
        // A stream that ended before the backend said anything at all found
        // no backend; the client's other calls then know to wait for it.
        if (m_clientId.isEmpty() && !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            m_client->noteUnanswered();
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    forgetConnection();
    Q_EMIT disconnected();
    if (m_callbacks.isEmpty()) return;
    m_reconnect.start(reconnectDelay(m_attempt++));
}

}  // namespace qiwu
