// The inner HTTP client under every model-provider transport. It sends over
// QtNetwork with the system's certificate check always on and redirects never
// followed, and it can be closed: closing aborts what it has in flight and
// refuses every later request.
//
// Thread: the thread the client lives on (the UI thread); replies are
// delivered there.
// Lifetime: a borrowed QNetworkAccessManager must outlive the client.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <exception>
#include <memory>
#include <utility>

class QNetworkAccessManager;

namespace qiwu {

// One request as a provider client builds it.
struct AiHttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A failure below the level of an answer: the request was aborted (its
// transport or client was closed), the network failed, or a request body
// could not be prepared. Carries no user sentence; the model client replaces
// it by its own, or ends silently when it was cancelled itself.
class AiHttpError : public std::exception {
public:
    enum class Kind { aborted, network, unreadableBody };

    explicit AiHttpError(Kind kind, QNetworkReply::NetworkError code = QNetworkReply::NoError)
        : m_kind(kind), m_code(code) {}

    Kind kind() const { return m_kind; }
    // The network error for `network`; NoError otherwise.
    QNetworkReply::NetworkError networkError() const { return m_code; }
    const char* what() const noexcept override;

private:
    Kind m_kind;
    QNetworkReply::NetworkError m_code;
};

class AiHttpClient : public QObject {
    Q_OBJECT
public:
    // Sends through `manager` when given (shared connections), else through a
    // network manager of its own.
    explicit AiHttpClient(QNetworkAccessManager* manager = nullptr, QObject* parent = nullptr);
    ~AiHttpClient() override;

    // A client shared by a model turn or fetch and its transport. The last
    // owner lets go from inside a reply's signals, so the client (and the
    // replies its network manager owns) is deleted on the next turn of the
    // event loop rather than under them.
    static std::shared_ptr<AiHttpClient> create(QNetworkAccessManager* manager = nullptr);

    // Starts the request: peer verification against the trusted certificates,
    // no redirect followed. The caller owns the reply.
    // None once the client is closed. Tests override it to reach a fixed
    // official address on a local server.
    virtual QNetworkReply* start(const AiHttpRequest& request);

    // Aborts every request in flight and refuses later ones. Safe to call
    // more than once.
    void close();
    // The reply is no longer this client's to abort: its caller has dropped
    // it and deletes it.
    void release(QNetworkReply* reply) { m_inFlight.removeAll(reply); }
    bool isClosed() const { return m_closed; }

private:
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QList<QPointer<QNetworkReply>> m_inFlight;
    bool m_closed = false;
};

}  // namespace qiwu
