/*
 * Accepts clients on loopback and, unless a connection is black-holed, gives each its own socket
 * to the backend. The client's bytes are cut into whole requests by readRequest, judged one by one
 * in readClient, queued, and written unchanged by pump; the backend's bytes are not parsed, only
 * forwarded or collected while an answer is held. All of it runs in callbacks on the relay's event
 * loop, so nothing is locked. The callbacks hold weak pointers, so late signals do not reach a
 * connection that drop or cutAll has let go.
 */
#include "support/http_relay.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace qiwu::test {

// m_connections owns this record through shared pointers, but the sockets are children of the
// relay: whoever takes a record out of the list must also disconnect and delete both sockets.
struct HttpRelay::Connection {
    QTcpSocket* client = nullptr;   // child of the relay
    QTcpSocket* backend = nullptr;  // child of the relay; null when black-holed
    bool blackHole = false;
    QByteArray input;  // the client's bytes not yet read as a whole request
    RelayedRequest latest;  // the last whole request read from the client
    struct Pending {
        RelayedRequest request;
        QByteArray raw;
        bool held = false;
        bool holdAnswer = false;
    };
    QList<Pending> queue;  // read, not yet passed on
    // Counts for the whole connection, not for one request: from the moment a marked request is
    // passed on until releaseAnswers, what the backend sends here is kept back, an earlier
    // request's late answer included.
    bool answerHeld = false;
    QByteArray answer;  // kept back while answerHeld
    bool backendClosed = false;
    bool backendReached = false;
};

namespace {

// The length of the request at the start of `bytes` and what it says, or 0
// while it is not whole yet.
qsizetype readRequest(const QByteArray& bytes, RelayedRequest* out) {
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0) return 0;
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    // GET /a?x=1 HTTP/1.1 gives the method GET and the target /a?x=1; value() yields empty text
    // for a missing part instead of failing.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    out->method = first.value(0);
    out->target = first.value(1);
    qsizetype length = 0;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") length = value.toLongLong();
        if (name == "transfer-encoding" && value.toLower().contains("chunked")) chunked = true;
    }
    // With the head ending at 50 the body starts at 54, and a Content-Length of 10 makes the
    // request whole at 64 bytes; without that header the length is 0 and it ends at 54. Bytes past
    // the end belong to the next request.
    const qsizetype bodyStart = headEnd + 4;
    if (!chunked) {
        if (bytes.size() < bodyStart + length) return 0;
        out->body = bytes.mid(bodyStart, length);
        return bodyStart + length;
    }
    out->body.clear();
    qsizetype at = bodyStart;
    // Each turn takes a hex size line, that many bytes and their closing line break. For 5, hello,
    // 0 and an empty line, the position moves on by 3, 7, 3 and 2, which is 15 bytes, with only
    // hello kept in the body.
    for (;;) {
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        if (lineEnd < 0) return 0;
        bool ok = false;
        const qsizetype size = bytes.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok) return 0;
        at = lineEnd + 2;
        if (size == 0) {
            const qsizetype trailerEnd = bytes.indexOf("\r\n", at);
            return trailerEnd < 0 ? 0 : trailerEnd + 2;
        }
        if (bytes.size() < at + size + 2) return 0;
        out->body += bytes.mid(at, size);
        at += size + 2;
    }
}

}  // namespace

HttpRelay::HttpRelay(const QUrl& backend) : m_backend(backend) {
    // Port 0 lets the system choose. The number is kept because the server reports 0 once closed,
    // and setRefusing must open the same port again for url() to stay valid.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, &HttpRelay::accept);
}

// The sockets are deleted by QObject's destructor, after this class's members are gone, so their
// signals must be cut off here first.
HttpRelay::~HttpRelay() { cutAll(); }

QUrl HttpRelay::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

void HttpRelay::holdRequests(Match match) { m_holdRequests = std::move(match); }

int HttpRelay::heldRequests() const {
    int n = 0;
    for (const auto& c : m_connections)
        for (const auto& p : c->queue) n += p.held ? 1 : 0;
    return n;
}

void HttpRelay::releaseRequests() {
    m_holdRequests = nullptr;
    const auto connections = m_connections;
    for (const auto& c : connections) {
        for (auto& p : c->queue) p.held = false;
        pump(c);
    }
}

void HttpRelay::holdAnswers(Match match) { m_holdAnswers = std::move(match); }

int HttpRelay::heldAnswers() const {
    int n = 0;
    for (const auto& c : m_connections) n += c->answerHeld ? 1 : 0;
    return n;
}

void HttpRelay::releaseAnswers() {
    m_holdAnswers = nullptr;
    // Works on a copy, since disconnectFromHost can emit disconnected at once, and drop then
    // changes m_connections.
    const auto connections = m_connections;
    for (const auto& c : connections) {
        if (!c->answerHeld) continue;
        c->answerHeld = false;
        c->client->write(c->answer);
        c->answer.clear();
        if (c->backendClosed) c->client->disconnectFromHost();
    }
}

void HttpRelay::failRequests(Match match, int status) {
    m_failRequests = std::move(match);
    m_failStatus = status;
}

void HttpRelay::setBlackHole(bool on) { m_blackHole = on; }

void HttpRelay::silenceOpen(const Match& match) {
    for (const auto& c : std::as_const(m_connections)) {
        if (match && !match(c->latest)) continue;
        c->blackHole = true;
        // Requests held or waiting for the backend would otherwise still be sent by a later pump.
        c->queue.clear();
    }
}

void HttpRelay::setRefusing(bool on) {
    if (on) {
        m_server.close();
    } else if (!m_server.isListening()) {
        m_server.listen(QHostAddress::LocalHost, m_port);
    }
}

void HttpRelay::cutAll() {
    // The list is emptied and the signals are cut before abort, which emits disconnected and would
    // otherwise call drop in the middle of the loop.
    const auto connections = m_connections;
    m_connections.clear();
    for (const auto& c : connections) {
        c->client->disconnect(this);
        c->client->abort();
        c->client->deleteLater();
        if (c->backend) {
            c->backend->disconnect(this);
            c->backend->abort();
            c->backend->deleteLater();
        }
    }
}

int HttpRelay::count(const Match& match) const {
    int n = 0;
    for (const RelayedRequest& r : m_seen) n += match(r) ? 1 : 0;
    return n;
}

int HttpRelay::openConnections() const { return int(m_connections.size()); }

void HttpRelay::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->client = socket;
        socket->setParent(this);
        c->blackHole = m_blackHole;
        m_connections.append(c);
        std::weak_ptr<Connection> weak = c;
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto c = weak.lock()) readClient(c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            if (auto c = weak.lock()) drop(c.get());
        });
        if (c->blackHole) continue;
        c->backend = new QTcpSocket(this);
        // Requests read before this point wait in the queue, as pump does nothing until the
        // backend is connected.
        connect(c->backend, &QTcpSocket::connected, this, [this, weak] {
            if (auto c = weak.lock()) {
                c->backendReached = true;
                pump(c);
            }
        });
        connect(c->backend, &QTcpSocket::readyRead, this, [weak] {
            auto c = weak.lock();
            if (!c) return;
            const QByteArray bytes = c->backend->readAll();
            if (c->blackHole) return;  // silenced
            if (c->answerHeld)
                c->answer += bytes;
            else
                c->client->write(bytes);
        });
        connect(c->backend, &QTcpSocket::disconnected, this, [this, weak] {
            auto c = weak.lock();
            if (!c) return;
            // Remembered so that releaseAnswers can end the client's side after it has handed over
            // the held bytes.
            c->backendClosed = true;
            if (!c->answerHeld && !c->blackHole) c->client->disconnectFromHost();
        });
        connect(c->backend, &QTcpSocket::errorOccurred, this, [this, weak](QAbstractSocket::SocketError) {
            auto c = weak.lock();
            // The backend refused or is gone before it took the connection:
            // the client sees its connection end, as it would without us.
            if (c && !c->backendReached) {
                c->client->abort();
                // abort may already have dropped the connection through the client's disconnected
                // signal; this call then finds nothing to do.
                drop(c.get());
            }
        });
        c->backend->connectToHost(QHostAddress::LocalHost, quint16(m_backend.port()));
    }
}

void HttpRelay::readClient(const std::shared_ptr<Connection>& c) {
    c->input += c->client->readAll();
    // One read can bring several requests or part of one; a partial one stays in input for the
    // next call.
    for (;;) {
        RelayedRequest request;
        const qsizetype length = readRequest(c->input, &request);
        if (length == 0) break;
        Connection::Pending p;
        p.raw = c->input.left(length);
        c->input.remove(0, length);
        p.request = request;
        c->latest = request;
        m_seen.append(request);
        // The callback runs before the checks below, so what it changes, such as silencing this
        // connection or setting a hold, already applies to this request.
        if (m_onRequest) m_onRequest(request);
        if (c->blackHole) continue;
        if (m_failRequests && m_failRequests(request)) {
            // The client sends its next request on this connection only once
            // this one is answered: nothing of the backend's comes between.
            const QByteArray body =
                "{\"code\":" + QByteArray::number(m_failStatus) + ",\"message\":\"relay\",\"data\":{}}";
            // Status 503 gives a body of 40 bytes, and the Content-Length must match it for the
            // client to know where the answer ends on a connection that stays open.
            c->client->write("HTTP/1.1 " + QByteArray::number(m_failStatus) +
                             " Relay\r\nContent-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
            continue;
        }
        p.held = m_holdRequests && m_holdRequests(request);
        p.holdAnswer = m_holdAnswers && m_holdAnswers(request);
        c->queue.append(std::move(p));
    }
    pump(c);
}

void HttpRelay::pump(const std::shared_ptr<Connection>& c) {
    if (!c->backend || c->backend->state() != QAbstractSocket::ConnectedState) return;
    while (!c->queue.isEmpty() && !c->queue.first().held) {
        const Connection::Pending p = c->queue.takeFirst();
        if (p.holdAnswer) c->answerHeld = true;
        c->backend->write(p.raw);
    }
}

void HttpRelay::drop(Connection* c) {
    for (qsizetype i = 0; i < m_connections.size(); ++i) {
        if (m_connections[i].get() != c) continue;
        // takeAt removes the list's reference; keep holds the record alive until both sockets are
        // let go. deleteLater is needed because this can run inside a signal of either socket.
        const std::shared_ptr<Connection> keep = m_connections.takeAt(i);
        keep->client->disconnect(this);
        keep->client->deleteLater();
        if (keep->backend) {
            keep->backend->disconnect(this);
            keep->backend->abort();
            keep->backend->deleteLater();
        }
        return;
    }
}

}  // namespace qiwu::test
