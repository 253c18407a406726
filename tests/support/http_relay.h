// A relay of the test's own between a client and a backend on loopback: the
// client is pointed at the relay's address, and each HTTP/1.1 request can be
// passed on at once, kept from the backend until released (so two writes
// reach it together), answered late, or swallowed by a connection that is
// accepted and never answered, as a slow, cut or black-holed network does,
// or answered by the relay itself with an error, as a proxy in front of a
// backend it cannot reach does.
//
// Lives on the thread that made it and works while that thread's event loop
// runs (QTRY_*, waitUntil). Requests are read by their Content-Length; a
// connection's requests reach the backend in their order, a held one holding
// those behind it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>

namespace qiwu::test {

struct RelayedRequest {
    QByteArray method;  // "GET", "PATCH", …
    QByteArray target;  // the path with its query, as sent
    QByteArray body;

    // The path without the query.
    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    bool is(const char* verb, const char* pathPart) const { return method == verb && target.contains(pathPart); }
};

class HttpRelay : public QObject {
public:
    using Match = std::function<bool(const RelayedRequest&)>;

    explicit HttpRelay(const QUrl& backend);
    ~HttpRelay() override;

    // "http://127.0.0.1:<port>", the address to give the client.
    QUrl url() const;

    // Requests that match are kept from the backend until released; a
    // request already held stays held when the match changes.
    void holdRequests(Match match);
    int heldRequests() const;
    // Sends every held request on (each to its connection, all in one turn
    // of the event loop) and holds no more.
    void releaseRequests();

    // The answers of matching requests are passed on only once released.
    void holdAnswers(Match match);
    // Requests whose answers are held, answered by the backend or not yet.
    int heldAnswers() const;
    void releaseAnswers();

    // Requests that match never reach the backend: the relay answers each
    // with `status` and a JSON error object, keeping the connection open.
    void failRequests(Match match, int status);

    // While on, a new connection is accepted and nothing it sends is passed
    // on, nor is anything ever answered (no FIN, no RST), until it is cut.
    void setBlackHole(bool on);
    // The open connections whose latest request matches (all without a
    // match) go quiet: nothing more passes on them either way, and none is
    // closed, as on a road that changed under them. Later connections are
    // not touched.
    void silenceOpen(const Match& match = {});
    // While on, connections are refused: nothing listens on the port.
    void setRefusing(bool on);
    // Ends every open connection at once (both sides), held ones with them.
    void cutAll();

    // Every whole request read from a client so far, in order of arrival.
    const QList<RelayedRequest>& seen() const { return m_seen; }
    int count(const Match& match) const;
    // Called for each whole request as it is read, before it is passed on.
    void onRequest(std::function<void(const RelayedRequest&)> callback) { m_onRequest = std::move(callback); }

    // Connections open now, black-holed ones included.
    int openConnections() const;

private:
    struct Connection;
    void accept();
    void readClient(const std::shared_ptr<Connection>& c);
    void pump(const std::shared_ptr<Connection>& c);
    void drop(Connection* c);

    QUrl m_backend;
    QTcpServer m_server;
    quint16 m_port = 0;
    Match m_holdRequests;
    Match m_holdAnswers;
    Match m_failRequests;
    int m_failStatus = 0;
    bool m_blackHole = false;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<RelayedRequest> m_seen;
    std::function<void(const RelayedRequest&)> m_onRequest;
};

}  // namespace qiwu::test
