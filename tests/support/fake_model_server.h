// A fake model provider for tests and benches: an HTTPS server on 127.0.0.1
// (its certificate from the run's throwaway test CA) that answers in the
// providers' published wire formats. It keeps no state between requests:
// the scenario is the first segment of the request path, so one server
// serves every test of a parallel run, and a base address such as
// "https://127.0.0.1:PORT/ok/v1" selects a scenario for everything sent
// under it.
//
// Scenarios (the rest of the path is the provider endpoint):
//   ok/…                  the providers' endpoints: chat-completions stream,
//                         Responses stream, Anthropic Messages stream, Gemini
//                         stream, and the model list of each protocol; while
//                         tools are offered and no tool result is back, the
//                         stream calls the first tool instead
//                         ({"keyword": "用神"}); Gemini refuses a function
//                         call sent back without the signature it gave
//   echo/…                200 with a JSON description of the request:
//                         {"method", "path", "headers" (lower-case names), "body"}
//   stall/…               reads the request and never answers
//   script/<script>/…     answers as the script says (FakeScript::path)
//   bench/<n>/<size>/…    a chat-completions stream of n deltas of `size`
//                         bytes each, as fast as the client reads
//   pace/<n>/<ms>/…       n one-character deltas, one every `ms` ms, each
//                         stamped with its send time ("t", steady-clock ns)
//   repeated-name/…       a chat-completions call of the first offered tool
//                         whose every chunk repeats the call's id and name
//   ping/<ms>/…           an Anthropic answer that gives "你", then only
//                         "ping" events, one every `ms` ms
//   cr/…                  as ok/…, with every line end of the body a lone CR
//
// Thread: the thread the server lives on; it may be moved to a worker thread
// before `listen` (the benches do).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <functional>
#include <utility>

class QSslServer;
class QSslSocket;

namespace qiwu::test {

struct FakeRequest {
    QByteArray method;
    QByteArray path;  // with any query
    QList<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const;
};

// An answer told in the request path: "/script/<base64url of its JSON>".
struct FakeScript {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QList<QByteArray> chunks;  // the body, each piece written on its own
    bool stallBeforeHeaders = false;
    bool stallAfterChunks = false;  // keep the body open after the chunks

    QString path() const;
};

// What a route answers through; one per request.
class FakeExchange {
public:
    virtual ~FakeExchange() = default;
    // A complete answer with a Content-Length.
    virtual void respond(int status, const QByteArray& contentType, const QByteArray& body,
                         const QList<std::pair<QByteArray, QByteArray>>& headers = {}) = 0;
    // A chunked answer whose pieces follow.
    virtual void startStream(int status, const QByteArray& contentType,
                             const QList<std::pair<QByteArray, QByteArray>>& headers = {}) = 0;
    virtual void writeChunk(const QByteArray& piece) = 0;
    virtual void endStream() = 0;
    // Pieces from `next` while the client keeps up; an empty piece ends the stream.
    virtual void streamWhileDrained(std::function<QByteArray()> next) = 0;
    // Pieces from `next`, one every `ms` ms; an empty piece ends the stream.
    virtual void streamPaced(int ms, std::function<QByteArray()> next) = 0;
    // Leaves the client waiting for whatever it waits for now.
    virtual void stall() = 0;
};

// Answers one request; the provider formats live in fake_model_routes.cpp.
void routeFakeRequest(const FakeRequest& request, FakeExchange& exchange);

class FakeModelServer : public QObject {
    Q_OBJECT
public:
    // Serves with the certificate and key in PEM files.
    FakeModelServer(const QString& certFile, const QString& keyFile, QObject* parent = nullptr);
    ~FakeModelServer() override;

    bool isReady() const { return m_ready; }
    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "https://127.0.0.1:PORT".
    QString baseUrl() const;

    // The requests this instance has received, in order. Only for a test's
    // own instance: the shared server's log is everyone's.
    QList<FakeRequest> requests() const;
    // The shared server keeps no log, or a whole run's requests would pile up.
    void setRecording(bool on) {
        QMutexLocker lock(&m_mutex);
        m_recording = on;
    }

private:
    void accept();
    void record(const FakeRequest& request);

    QSslServer* m_server = nullptr;
    bool m_ready = false;
    mutable QMutex m_mutex;
    QList<FakeRequest> m_requests;  // guarded by m_mutex
    bool m_recording = true;        // guarded by m_mutex
};

}  // namespace qiwu::test
