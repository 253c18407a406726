// Asks a provider which models it offers, for the AI settings page's model
// menu. Every fetch also remembers the context window and token limits the
// provider reports per model, which later size the requests of that route.
// The request goes through the guarded transport with a 20-second limit.
//
// Thread: UI thread; results are delivered there.
// Lifetime: one catalog for the application; each fetch has its own client
// and transport, closed when the fetch ends.
#pragma once

#include <QFuture>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "model/ai_config.h"
#include "service/ai_http_client.h"
#include "utils/preferences.h"

namespace qiwu {

class AiModelCatalog {
public:
    using ClientFactory = std::function<std::shared_ptr<AiHttpClient>()>;

    // `clientFactory` makes the client of each fetch (by default a new one);
    // `preferences` keeps the remembered limits and must outlive the catalog.
    explicit AiModelCatalog(ClientFactory clientFactory = [] { return AiHttpClient::create(); },
                            std::chrono::milliseconds timeout = std::chrono::seconds(20),
                            Preferences& preferences = Preferences::instance());

    // The provider's model ids, sorted by character codes, without
    // duplicates or a leading "models/", never empty; for Gemini only models
    // that generate content. Requires: `config` is validated (its model is not
    // used). Fails with the transport's request errors (status, origin, time-
    // out), with AiRequestException "未获取到模型，请手动填写模型 ID。" for an
    // empty list, and "无法获取模型列表，可使用预设或手动填写模型 ID。" for
    // anything else (network, a body that is not a model list).
    QFuture<QStringList> fetch(const AiModelConfig& config, const QString& apiKey) const;

private:
    ClientFactory m_clientFactory;
    std::chrono::milliseconds m_timeout;
    Preferences& m_preferences;
};

}  // namespace qiwu
