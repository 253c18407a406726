// An inner model client that sends every request to a local server instead
// of the address it names: scheme, host and port are replaced by those of
// `target` and its path is put in front, so a provider whose settings only
// accept its official address (Gemini) is answered by the fake provider.
// The transport above it still checks the official origin.
//
// Thread: as AiHttpClient.
#pragma once

#include <QUrl>
#include <memory>

#include "service/ai_http_client.h"

namespace qiwu::test {

class RedirectingHttpClient : public AiHttpClient {
public:
    // `target`: "https://127.0.0.1:PORT/<scenario>".
    static std::shared_ptr<AiHttpClient> create(const QString& target) {
        return std::shared_ptr<AiHttpClient>(new RedirectingHttpClient(QUrl(target)), [](AiHttpClient* client) {
            client->close();
            client->deleteLater();
        });
    }

    QNetworkReply* start(const AiHttpRequest& request) override {
        AiHttpRequest moved = request;
        QUrl url = request.url;
        url.setScheme(m_target.scheme());
        url.setHost(m_target.host());
        url.setPort(m_target.port());
        url.setPath(m_target.path() + request.url.path());
        moved.url = url;
        return AiHttpClient::start(moved);
    }

private:
    explicit RedirectingHttpClient(QUrl target) : m_target(std::move(target)) {}
    QUrl m_target;
};

}  // namespace qiwu::test
