#include "service/ai_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace qiwu {

const char* AiHttpError::what() const noexcept {
    switch (m_kind) {
    case Kind::aborted: return "model request aborted";
    case Kind::network: return "model request failed on the network";
    case Kind::unreadableBody: return "model request body is not a JSON object";
    }
    return "model request failed";
}

AiHttpClient::AiHttpClient(QNetworkAccessManager* manager, QObject* parent) : QObject(parent), m_manager(manager) {
    if (!m_manager) {
        m_ownManager = std::make_unique<QNetworkAccessManager>();
        m_manager = m_ownManager.get();
    }
}

AiHttpClient::~AiHttpClient() { close(); }

std::shared_ptr<AiHttpClient> AiHttpClient::create(QNetworkAccessManager* manager) {
    return std::shared_ptr<AiHttpClient>(new AiHttpClient(manager), [](AiHttpClient* client) {
        client->close();
        client->deleteLater();
    });
}

QNetworkReply* AiHttpClient::start(const AiHttpRequest& request) {
    if (m_closed) return nullptr;
    QNetworkRequest req(request.url);
    // Every provider request must land where the user pointed it; a redirect
    // could carry the key's header elsewhere, so none is followed.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The certificate check cannot be weakened from here: the trusted
    // certificates are the process's defaults, and a peer that fails them
    // ends the request (no sslErrors handler ignores anything).
    QSslConfiguration tls = req.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(tls);
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
    QNetworkReply* reply = request.method == "GET" && request.body.isEmpty()
                               ? m_manager->get(req)
                               : m_manager->sendCustomRequest(req, request.method, request.body);
    m_inFlight.removeAll(nullptr);
    m_inFlight.append(reply);
    return reply;
}

void AiHttpClient::close() {
    m_closed = true;
    const QList<QPointer<QNetworkReply>> inFlight = std::exchange(m_inFlight, {});
    for (const QPointer<QNetworkReply>& reply : inFlight)
        if (reply && reply->isRunning()) reply->abort();
}

}  // namespace qiwu
