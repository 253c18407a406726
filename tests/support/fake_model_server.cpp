/*
 * Accepts TLS connections on localhost, reads one HTTP/1.1 request from each and lets
 * routeFakeRequest answer it through the FakeExchange calls that Connection implements.
 * FakeModelServer::accept wraps a handshaken socket in a Connection, which buffers input until
 * head and body are complete, records the request and routes it. The route answers whole with
 * respond, or calls startStream and then sends pieces by hand, by socket drain or by timer, or
 * stalls. Connections run on signals in the server's thread; the request log and its switch are
 * behind a mutex, so another thread can use them.
 */
#include "support/fake_model_server.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace qiwu::test {
namespace {

// Queue size at which pump stops asking for pieces. It is checked before a piece is written, so
// the queue can pass 262144 bytes by up to one framed piece.
constexpr qint64 kWriteHighWater = 256 * 1024;

// A code without a case still yields a well-formed status line: 418 becomes "HTTP/1.1 418 Status".
QByteArray reasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// One client connection: reads one request, hands it to the routes and
// writes what they answer. Every answer closes the connection, so no state
// outlives a request.
class Connection : public QObject, public FakeExchange {
public:
    Connection(QSslSocket* socket, std::function<void(const FakeRequest&)> record, QObject* parent)
        : QObject(parent), m_socket(socket), m_record(std::move(record)) {
        // Takes the socket over from the server, so that it is destroyed together with this
        // object.
        socket->setParent(this);
        // Streamed pieces go out as written, as a provider's event stream does,
        // not held back for the previous one's acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QSslSocket::readyRead, this, &Connection::onReadyRead);
        // Deferred deletion, because the signal comes from the socket, a child that must outlive
        // its own emission.
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QSslSocket::bytesWritten, this, &Connection::pump);
        // Bytes may have arrived before readyRead was connected, and no further signal would
        // announce them.
        onReadyRead();
    }

    void respond(int status, const QByteArray& contentType, const QByteArray& body,
                 const QList<std::pair<QByteArray, QByteArray>>& headers) override {
        QList<std::pair<QByteArray, QByteArray>> all = headers;
        all.emplaceBack("Content-Type", contentType);
        all.emplaceBack("Content-Length", QByteArray::number(body.size()));
        writeHead(status, all);
        m_socket->write(body);
        finish();
    }

    // Leaves the body open: with no Content-Length, the client learns where it ends from the
    // zero-size chunk that endStream writes.
    void startStream(int status, const QByteArray& contentType,
                     const QList<std::pair<QByteArray, QByteArray>>& headers) override {
        QList<std::pair<QByteArray, QByteArray>> all = headers;
        if (!contentType.isEmpty()) all.emplaceBack("Content-Type", contentType);
        all.emplaceBack("Transfer-Encoding", "chunked");
        all.emplaceBack("Cache-Control", "no-cache");
        writeHead(status, all);
    }

    // Frames a piece as its size in hexadecimal, CRLF, the bytes, CRLF: 26 bytes follow "1a". An
    // empty piece is dropped, because a zero size would end the body early.
    void writeChunk(const QByteArray& piece) override {
        if (piece.isEmpty()) return;
        m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    }

    void endStream() override {
        m_socket->write("0\r\n\r\n");
        finish();
    }

    void streamWhileDrained(std::function<QByteArray()> next) override {
        m_drained = std::move(next);
        pump();
    }

    void streamPaced(int ms, std::function<QByteArray()> next) override {
        m_paced = std::move(next);
        // Owned by the connection, so the ticking ends with it when a client leaves early.
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        // An interval of 0 would fire on every pass of the event loop, so 0 becomes 1. The first
        // piece leaves after one interval, not at once.
        timer->setInterval(std::max(1, ms));
        connect(timer, &QTimer::timeout, this, [this, timer] {
            const QByteArray piece = m_paced();
            if (piece.isEmpty()) {
                timer->stop();
                endStream();
            } else {
                writeChunk(piece);
                m_socket->flush();
            }
        });
        timer->start();
    }

    void stall() override {}

private:
    // Runs again on each arrival and parses from the start until the request is whole. For "POST
    // /a HTTP/1.1" with the one header "Content-Length: 5", headEnd is 35, so it waits for 35 + 4
    // + 5 = 44 bytes. Without a Content-Length the body is taken as empty.
    void onReadyRead() {
        if (m_handled) return;
        m_input += m_socket->readAll();
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        FakeRequest request;
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length") length = value.toLongLong();
        }
        if (m_input.size() < headEnd + 4 + length) return;
        request.body = m_input.mid(headEnd + 4, length);
        // Set before routing, so later input cannot dispatch a second request on this connection.
        m_handled = true;
        m_input.clear();
        // Recorded before the answer starts, so a client that has its answer finds the request in
        // the log.
        m_record(request);
        routeFakeRequest(request, *this);
    }

    void writeHead(int status, const QList<std::pair<QByteArray, QByteArray>>& headers) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) + "\r\n";
        for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
    }

    // Called once by streamWhileDrained and then on each bytesWritten, which resumes the loop
    // after the queue has filled up.
    void pump() {
        if (!m_drained || m_finished) return;
        while (m_socket->bytesToWrite() < kWriteHighWater) {
            const QByteArray piece = m_drained();
            if (piece.isEmpty()) {
                // Cleared before endStream, whose own writes bring further bytesWritten signals;
                // they must not ask the source again.
                m_drained = nullptr;
                endStream();
                return;
            }
            writeChunk(piece);
        }
    }

    // disconnectFromHost closes only after the queued bytes are written, so the end of an answer
    // is not cut off.
    void finish() {
        m_finished = true;
        m_socket->disconnectFromHost();
    }

    QSslSocket* m_socket;
    std::function<void(const FakeRequest&)> m_record;
    std::function<QByteArray()> m_drained;  // the pieces of streamWhileDrained
    std::function<QByteArray()> m_paced;    // the pieces of streamPaced
    QByteArray m_input;
    bool m_handled = false;
    bool m_finished = false;
};

// An unreadable file gives empty bytes, which leave the certificate chain empty or the key null
// and so m_ready false.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Returns the first match; a missing header and one with an empty value look the same.
QByteArray FakeRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return {};
}

QString FakeScript::path() const {
    nlohmann::ordered_json script = nlohmann::ordered_json::object();
    script["status"] = status;
    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    for (const auto& [name, value] : headers) head[name.toStdString()] = value.toStdString();
    script["headers"] = head;
    nlohmann::ordered_json body = nlohmann::ordered_json::array();
    // Base64 lets a chunk hold arbitrary bytes, even half a UTF-8 character, which dump would
    // reject in a JSON string.
    for (const QByteArray& chunk : chunks) body.push_back(chunk.toBase64().toStdString());
    script["chunks"] = body;
    script["stallBeforeHeaders"] = stallBeforeHeaders;
    script["stallAfterChunks"] = stallAfterChunks;
    // The URL alphabet has no "/", so the script stays a single path segment.
    const QByteArray encoded = QByteArray::fromStdString(script.dump())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("/script/") + QString::fromLatin1(encoded);
}

// The key must be an EC key in PEM; another kind parses as null and leaves the server not ready.
// QSslServer is a child, so it moves along when this object is moved to a thread.
FakeModelServer::FakeModelServer(const QString& certFile, const QString& keyFile, QObject* parent)
    : QObject(parent), m_server(new QSslServer(this)) {
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readFile(certFile), QSsl::Pem);
    const QSslKey key(readFile(keyFile), QSsl::Ec, QSsl::Pem);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
    if (!chain.isEmpty()) tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    m_server->setSslConfiguration(tls);
    m_ready = !chain.isEmpty() && !key.isNull();
    // A TLS connection joins the queue only once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeModelServer::accept);
}

FakeModelServer::~FakeModelServer() = default;

bool FakeModelServer::listen(quint16 port) { return m_ready && m_server->listen(QHostAddress::LocalHost, port); }

quint16 FakeModelServer::port() const { return m_server->serverPort(); }

QString FakeModelServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }

// Returns a copy made under the lock, so the caller can walk it while the server's thread appends.
QList<FakeRequest> FakeModelServer::requests() const {
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void FakeModelServer::record(const FakeRequest& request) {
    QMutexLocker lock(&m_mutex);
    if (!m_recording) return;
    m_requests.append(request);
}

void FakeModelServer::accept() {
    // One signal may stand for several queued connections, so the queue is emptied each time.
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket) continue;
        new Connection(socket, [this](const FakeRequest& r) { record(r); }, this);
    }
}

}  // namespace qiwu::test
