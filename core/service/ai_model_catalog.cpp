/*
 * Asks a provider for its model list and turns the answer into sorted ids. The request's path and
 * key header follow the protocol of the configuration. The reply passes through a chain of
 * futures: the body is read whole, parsed, its reported limits are handed to the preferences, and
 * the ids are picked out. The last step runs on success and failure alike, closes the transport
 * and settles which error the caller sees.
 */
#include "service/ai_model_catalog.h"

#include <QUrl>
#include <algorithm>

#include "service/ai_context_profile.h"
#include "service/ai_model_catalog_internal.h"
#include "service/ai_request_exception.h"
#include "service/ai_transport.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace ai_model_catalog_detail {

QStringList modelIds(const AiModelConfig& config, const QByteArray& body, Preferences& preferences) {
    if (!body.isValidUtf8()) throw NotAModelList();
    const OrderedJson json = json_util::parseOrDiscard(body);
    if (!json.is_object()) throw NotAModelList();
    const OrderedJson& data = json_util::valueAt(json, "data");
    // "models" is looked at only when "data" is missing or null; a "data" of another type that is
    // no list is refused.
    const OrderedJson& entries = data.is_null() ? json_util::valueAt(json, "models") : data;
    if (!entries.is_array()) throw NotAModelList();

    try {
        // Gets the entries unfiltered and before the ids are checked, so limits may be remembered
        // even when the list is refused further down.
        AiContextProfile::rememberCatalog(config, entries, preferences);
    } catch (const AiContextStoreError&) {
        // The list is still worth showing when its limits cannot be kept.
    }

    const bool gemini = config.preset().protocol == AiProtocol::gemini;
    QStringList ids;
    for (const OrderedJson& entry : entries) {
        if (!entry.is_object()) continue;
        if (gemini) {
            const OrderedJson& methods = json_util::valueAt(entry, "supportedGenerationMethods");
            // A Gemini entry without a list of methods is dropped too, as nothing shows that it
            // can generate content.
            const bool generates = methods.is_array() &&
                                   std::find(methods.begin(), methods.end(), "generateContent") != methods.end();
            if (!generates) continue;
        }
        // "name" stands in when "id" is missing or null. An entry that is no object is skipped
        // above, but an object whose id is not text refuses the whole list.
        const OrderedJson& idValue = json_util::valueAt(entry, "id").is_null() ? json_util::valueAt(entry, "name")
                                                                                : json_util::valueAt(entry, "id");
        if (!idValue.is_string()) throw NotAModelList();
        QString id = QString::fromStdString(idValue.get<std::string>());
        // Seven is the length of "models/": "models/abc" becomes "abc", and a bare "models/"
        // becomes empty and is left out.
        if (id.startsWith(u"models/")) id.remove(0, 7);
        if (!id.isEmpty()) ids.append(id);
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first. Capitals sort
    // before small letters: "B" precedes "a".
    std::sort(ids.begin(), ids.end());  // by UTF-16 code units
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Reached for an empty list and also when the filters above left nothing.
    if (ids.isEmpty()) throw AiRequestException(u"未获取到模型，请手动填写模型 ID。"_s);
    return ids;
}

}  // namespace ai_model_catalog_detail

using ai_model_catalog_detail::modelIds;

AiModelCatalog::AiModelCatalog(ClientFactory clientFactory, std::chrono::milliseconds timeout, Preferences& preferences)
    : m_clientFactory(std::move(clientFactory)), m_timeout(timeout), m_preferences(preferences) {}

QFuture<QStringList> AiModelCatalog::fetch(const AiModelConfig& config, const QString& apiKey) const {
    auto transport = std::make_shared<AiTransport>(m_clientFactory(), config, m_timeout);
    const AiProtocol protocol = config.preset().protocol;
    AiHttpRequest request;
    // Only the Anthropic path gets "/v1" here; for the other protocols any version part must
    // already be in the base URL.
    request.url = QUrl(config.baseUrl() + (protocol == AiProtocol::anthropic ? u"/v1"_s : QString()) + u"/models"_s);
    switch (protocol) {
    case AiProtocol::anthropic:
        request.headers = {{"x-api-key", apiKey.toUtf8()}, {"anthropic-version", "2023-06-01"}};
        break;
    case AiProtocol::gemini:
        request.headers = {{"x-goog-api-key", apiKey.toUtf8()}};
        break;
    case AiProtocol::openai:
        request.headers = {{"Authorization", "Bearer " + apiKey.toUtf8()}};
        break;
    }
    // The continuations capture this pointer rather than the catalog, so they depend on the
    // preferences alone outliving the fetch.
    Preferences* preferences = &m_preferences;
    // readWholeBody() returns a future of its own, which unwrap() flattens so that the next step
    // receives the bytes. An exception in any step skips the steps that take a plain value and
    // goes on to the last one.
    return transport->send(std::move(request))
        .then(QtFuture::Launch::Sync, [](const std::shared_ptr<AiHttpResponse>& r) { return readWholeBody(r); })
        .unwrap()
        .then(QtFuture::Launch::Sync,
              [config, preferences](const QByteArray& body) { return modelIds(config, body, *preferences); })
        .then(QtFuture::Launch::Sync, [transport](QFuture<QStringList> done) {
            // Taking the future itself, not its value, makes this step run after a failure as
            // well. The captured shared pointer keeps the transport alive until here, and it is
            // closed before result() can throw.
            transport->close();
            try {
                return done.result();
            } catch (const AiRequestException&) {
                // Request errors already carry a sentence for the user and pass unchanged; this
                // handler must stay ahead of the general one, which would replace it.
                throw;
            } catch (...) {
                throw AiRequestException(u"无法获取模型列表，可使用预设或手动填写模型 ID。"_s);
            }
        });
}

}  // namespace qiwu
