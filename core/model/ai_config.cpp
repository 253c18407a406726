/*
 * Turns typed or stored model settings into configs whose address has one spelling, and writes
 * them back as JSON. A fixed preset table gives each provider id its address, models and protocol;
 * `validated` looks the id up there, checks the fields and returns a new config, and both
 * `fromJson` functions pass through it. `keySlot` uses the address exactly as it stands, so it
 * belongs after validation. `AiSettings` keeps configs by provider id and falls back to the
 * preset's default, which is not validated.
 */
#include "model/ai_config.h"

#include <QUrl>
#include <algorithm>
#include <limits>

#include "utils/json_util.h"
#include "utils/white_space.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using json_util::stringText;

namespace {

using E = AiReasoningEffort;

// Official base addresses from each provider's API documentation; every one
// is already in the canonical form validation writes, so it maps to itself.
const QList<AiProviderPreset>& presetTable() {
    // Built on the first call and never changed, so references into it, such as the one `preset`
    // returns, stay valid. Ids are written into stored settings: renaming one makes `preset` throw
    // for configs saved under the old id.
    static const QList<AiProviderPreset> table{
        {u"deepseek"_s, u"DeepSeek"_s, u"https://api.deepseek.com"_s,
         {u"deepseek-flash"_s, u"deepseek-v4-pro"_s}, AiProtocol::openai,
         u"https://platform.deepseek.com/api_keys"_s},
        {u"kimi"_s, u"Kimi（月之暗面）"_s, u"https://api.moonshot.cn/v1"_s,
         {u"kimi-k3"_s, u"kimi-k2.6"_s, u"kimi-k2.7-code-highspeed"_s}, AiProtocol::openai,
         u"https://platform.moonshot.cn/console/api-keys"_s},
        {u"minimax"_s, u"MiniMax"_s, u"https://api.minimaxi.com/v1"_s,
         {u"MiniMax-M3.1-Flash"_s, u"MiniMax-M3"_s, u"MiniMax-M2.7"_s}, AiProtocol::openai,
         u"https://platform.minimaxi.com/user-center/basic-information/interface-key"_s},
        {u"qwen"_s, u"通义千问（阿里云百炼）"_s, u"https://dashscope.aliyuncs.com/compatible-mode/v1"_s,
         {u"qwen-plus"_s, u"qwen-flash"_s, u"qwen-max"_s}, AiProtocol::openai,
         u"https://bailian.console.aliyun.com/?tab=model#/api-key"_s},
        {u"zhipu"_s, u"智谱 GLM"_s, u"https://open.bigmodel.cn/api/paas/v4"_s,
         {u"glm-5.3"_s, u"glm-5.3-flash"_s, u"glm-5.2"_s}, AiProtocol::openai,
         u"https://open.bigmodel.cn/usercenter/apikeys"_s},
        {u"openai"_s, u"OpenAI"_s, u"https://api.openai.com/v1"_s, {u"gpt-5-mini"_s, u"gpt-5.5"_s},
         AiProtocol::openai, u"https://platform.openai.com/api-keys"_s},
        {u"anthropic"_s, u"Anthropic Claude"_s, u"https://api.anthropic.com"_s,
         {u"claude-sonnet-4-6"_s, u"claude-opus-4-6"_s}, AiProtocol::anthropic,
         u"https://console.anthropic.com/settings/keys"_s},
        {u"gemini"_s, u"Google Gemini"_s, u"https://generativelanguage.googleapis.com/v1beta"_s,
         {u"gemini-flash-latest"_s, u"gemini-pro-latest"_s}, AiProtocol::gemini,
         u"https://aistudio.google.com/app/apikey"_s},
        {u"custom"_s, u"自定义（OpenAI 兼容）"_s, QString(), {}, AiProtocol::openai, std::nullopt},
    };
    return table;
}

struct EffortRow {
    E effort;
    QStringView name;
    QStringView label;
};

// Rows must stand in the order of the enumerators, because `effortRow` uses the enum value as the
// index: `low` is 2 and must find the third row. The names are stored, so changing one makes older
// settings fail in `fromJson`.
constexpr EffortRow kEffortRows[] = {
    {E::unspecified, u"unspecified", u"默认"}, {E::none, u"none", u"关闭"}, {E::low, u"low", u"低"},
    {E::medium, u"medium", u"中"},             {E::high, u"high", u"高"},  {E::max, u"max", u"最高"},
};

const EffortRow& effortRow(E effort) { return kEffortRows[static_cast<int>(effort)]; }

// Used for a fresh default config and for a stored one without a level, so both start alike. The
// result has to be in `supportedEfforts` of the same provider, or `validated` would reject the
// default.
E defaultEffortFor(QStringView providerId) { return providerId == u"deepseek" ? E::low : E::unspecified; }

// Stored values of the wrong shape are not something the user typed: they
// fail the read without a sentence of their own.
[[noreturn]] void malformedConfig(const char* what) { throw AiConfigStateError(what); }

// The address as the one canonical text, or none when it may not be used.
std::optional<QString> normalisedAddress(const QString& address) {
    QUrl url(white_space::trimmed(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // Trailing slashes go, and a full chat-completions address pasted from a
    // provider's example is taken back to its base. Repeated until nothing
    // changes: the stored address is validated again on every read, and a
    // form that changed on the second pass would move its key slot and its
    // budget route ("/v1//chat/completions" would store "/v1/", read "/v1").
    static constexpr QStringView kCompletions = u"/chat/completions";
    // Read encoded and set back in StrictMode, so an escape such as "%2F" stays an escape and does
    // not turn into a path separator.
    QString path = url.path(QUrl::FullyEncoded);
    for (bool changed = true; changed;) {
        // Both cuts shorten the path, so an unchanged length means neither applied and the loop
        // ends. "/v1/chat/completions/" loses its slash and the suffix in the first pass, giving
        // "/v1"; the second pass changes nothing.
        const qsizetype before = path.size();
        while (path.endsWith(u'/')) path.chop(1);
        if (path.endsWith(kCompletions)) path.chop(kCompletions.size());
        changed = path.size() != before;
    }
    url.setPath(path, QUrl::StrictMode);
    // 443 is the default port of https; dropping it gives an address typed with ":443" the same
    // text, and so the same key slot, as one without it.
    if (url.port() == 443) url.setPort(-1);
    if (!url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

// `m_message` is declared before `m_utf8` and so is initialised first; the conversion reads the
// member because the parameter has already been moved from.
AiConfigFormatError::AiConfigFormatError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

QString aiProtocolName(AiProtocol protocol) {
    switch (protocol) {
    case AiProtocol::openai: return u"openai"_s;
    case AiProtocol::anthropic: return u"anthropic"_s;
    case AiProtocol::gemini: return u"gemini"_s;
    }
    return {};
}

QString aiReasoningEffortName(AiReasoningEffort effort) { return effortRow(effort).name.toString(); }

QString aiReasoningEffortLabel(AiReasoningEffort effort) { return effortRow(effort).label.toString(); }

// Only `unspecified` yields no value; `none` is a level of its own and yields the text "none".
std::optional<QString> aiReasoningEffortParameter(AiReasoningEffort effort) {
    if (effort == E::unspecified) return std::nullopt;
    return aiReasoningEffortName(effort);
}

std::optional<AiReasoningEffort> aiReasoningEffortByName(QStringView name) {
    for (const EffortRow& row : kEffortRows)
        if (row.name == name) return row.effort;
    return std::nullopt;
}

// `validated` rejects a level outside this list, so `medium` fails for deepseek and `max` for
// openai. A provider not named here takes only `unspecified`.
QList<AiReasoningEffort> AiProviderPreset::supportedEfforts() const {
    if (id == u"deepseek") return {E::unspecified, E::none, E::low, E::high, E::max};
    if (id == u"openai") return {E::unspecified, E::none, E::low, E::medium, E::high};
    if (id == u"custom") return {E::unspecified, E::none, E::low, E::medium, E::high, E::max};
    return {E::unspecified};
}

AiModelConfig AiProviderPreset::defaultConfig() const {
    return AiModelConfig(id, baseUrl, models.isEmpty() ? QString() : models.first(), std::nullopt,
                         defaultEffortFor(id));
}

const QList<AiProviderPreset>& aiProviderPresets() { return presetTable(); }

AiModelConfig::AiModelConfig(QString providerId, QString baseUrl, QString model, std::optional<qint64> contextWindow,
                             AiReasoningEffort reasoningEffort)
    : m_providerId(std::move(providerId)),
      m_baseUrl(std::move(baseUrl)),
      m_model(std::move(model)),
      m_contextWindow(contextWindow),
      m_reasoningEffort(reasoningEffort) {}

const AiProviderPreset& AiModelConfig::preset() const {
    for (const AiProviderPreset& p : presetTable())
        if (p.id == m_providerId) return p;
    throw AiConfigStateError("unknown AI provider id");
}

// The provider is looked up first because the level and Gemini checks need its preset. After that
// the order decides which message appears when several fields are wrong. Validating a result again
// gives the same config, so stored settings can be checked on each read.
AiModelConfig AiModelConfig::validated() const {
    const AiProviderPreset& p = preset();
    if (!p.supportedEfforts().contains(m_reasoningEffort))
        throw AiConfigFormatError(p.name + u" 暂不支持此推理强度，请使用默认或选择支持的档位。"_s);
    if (m_contextWindow && *m_contextWindow < 1024) throw AiConfigFormatError(u"上下文容量至少为 1024 token。"_s);
    const QString model = white_space::trimmed(m_model);
    if (model.isEmpty() || white_space::containsWhiteSpace(model))
        throw AiConfigFormatError(u"请输入有效的模型 ID。"_s);
    const std::optional<QString> address = normalisedAddress(m_baseUrl);
    if (!address)
        throw AiConfigFormatError(u"接口地址须为 HTTPS 地址，不能包含密钥、查询参数或片段。"_s);
    // Compared after normalising, so a trailing slash or ":443" on the official address is still
    // accepted.
    if (p.protocol == AiProtocol::gemini && *address != p.baseUrl)
        throw AiConfigFormatError(u"Gemini 使用官方接口；兼容服务请使用自定义 Provider。"_s);
    return AiModelConfig(m_providerId, *address, model, m_contextWindow, m_reasoningEffort);
}

AiModelConfig AiModelConfig::withReasoningEffort(AiReasoningEffort effort) const {
    return AiModelConfig(m_providerId, m_baseUrl, m_model, m_contextWindow, effort).validated();
}

// The same provider at two addresses has two slots, so a changed address does not find the earlier
// key. For deepseek the comparison is exact: a trailing slash left in place would miss the fixed
// slot.
QString AiModelConfig::keySlot() const {
    // Keys stored before slots followed the address stay where they were.
    if (m_providerId == u"deepseek" && m_baseUrl == preset().baseUrl) return u"vek.ai.deepseek.api_key"_s;
    const QByteArray encoded =
        m_baseUrl.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return u"vek.ai.key."_s + m_providerId + u'.' + QString::fromLatin1(encoded);
}

OrderedJson AiModelConfig::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["providerId"] = m_providerId.toStdString();
    json["baseUrl"] = m_baseUrl.toStdString();
    json["model"] = m_model.toStdString();
    if (m_contextWindow) json["contextWindow"] = *m_contextWindow;
    // deepseek's default level is `low`, so its "默认" must be written out to
    // read back as `unspecified`.
    if (m_providerId == u"deepseek" || m_reasoningEffort != E::unspecified)
        json["reasoningEffort"] = aiReasoningEffortName(m_reasoningEffort).toStdString();
    return json;
}

// Checks shapes first and values last: a wrong JSON type ends in AiConfigStateError through
// `malformedConfig`, while a well-formed but unusable value, such as a window of 100, reaches
// `validated` and gives AiConfigFormatError.
AiModelConfig AiModelConfig::fromJson(const OrderedJson& json) {
    if (!json.is_object()) malformedConfig("AI config is not an object");
    const OrderedJson& providerId = json_util::valueAt(json, "providerId");
    const OrderedJson& baseUrl = json_util::valueAt(json, "baseUrl");
    const OrderedJson& model = json_util::valueAt(json, "model");
    if (!providerId.is_string() || !baseUrl.is_string() || !model.is_string())
        malformedConfig("AI config misses a text field");
    const OrderedJson& window = json_util::valueAt(json, "contextWindow");
    std::optional<qint64> contextWindow;
    if (window.is_number_integer()) {
        // An unsigned number above the qint64 maximum would turn negative in the conversion below,
        // so it is refused first; 9223372036854775808 is one too large. A float such as 2048.0 is
        // refused further down.
        if (window.is_number_unsigned() && window.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            malformedConfig("AI config context window out of range");
        contextWindow = window.get<qint64>();
    } else if (!window.is_null()) {
        malformedConfig("AI config context window is not an integer");
    }
    const QString id = stringText(providerId);
    AiReasoningEffort effort = defaultEffortFor(id);
    const OrderedJson& level = json_util::valueAt(json, "reasoningEffort");
    if (!level.is_null()) {
        const std::optional<AiReasoningEffort> named =
            level.is_string() ? aiReasoningEffortByName(stringText(level)) : std::nullopt;
        if (!named) malformedConfig("AI config names an unknown reasoning level");
        effort = *named;
    }
    return AiModelConfig(id, stringText(baseUrl), stringText(model), contextWindow, effort).validated();
}

AiSettings::AiSettings(QString selectedId, ConfigMap configs)
    : m_selectedId(std::move(selectedId)), m_configs(std::move(configs)) {}

// Takes `config` as given, without validating it. Replacing in place keeps the order of the list:
// with deepseek and kimi stored, a new deepseek config stays first, while openai would go third.
AiSettings AiSettings::selecting(const AiModelConfig& config) const {
    ConfigMap configs = m_configs;
    const auto it = std::find_if(configs.begin(), configs.end(),
                                 [&](const auto& entry) { return entry.first == config.providerId(); });
    if (it != configs.end())
        it->second = config;
    else
        configs.emplace_back(config.providerId(), config);
    return AiSettings(config.providerId(), std::move(configs));
}

// A stored config wins over the preset. The fallback is an unvalidated default, so for `custom`
// the result may have neither address nor model, and a caller must validate it before use.
AiModelConfig AiSettings::forProvider(const QString& id) const {
    for (const auto& [key, config] : m_configs)
        if (key == id) return config;
    for (const AiProviderPreset& p : aiProviderPresets())
        if (p.id == id) return p.defaultConfig();
    throw AiConfigStateError("unknown AI provider id");
}

OrderedJson AiSettings::toJson() const {
    OrderedJson configs = OrderedJson::object();
    for (const auto& [key, config] : m_configs) configs[key.toStdString()] = config.toJson();
    OrderedJson json = OrderedJson::object();
    json["selectedId"] = m_selectedId.toStdString();
    json["configs"] = std::move(configs);
    return json;
}

AiSettings AiSettings::fromJson(const OrderedJson& json) {
    const OrderedJson& selectedId = json_util::valueAt(json, "selectedId");
    const OrderedJson& configs = json_util::valueAt(json, "configs");
    if (!selectedId.is_string() || !configs.is_object()) malformedConfig("AI settings miss selectedId or configs");
    ConfigMap map;
    for (auto it = configs.begin(); it != configs.end(); ++it)
        map.emplace_back(QString::fromStdString(it.key()), AiModelConfig::fromJson(it.value()));
    // Built before the check because `selected` may fall back to a preset: "custom" selected
    // without a stored config yields an empty model, and the read throws.
    AiSettings settings(stringText(selectedId), std::move(map));
    // A selection that could not be used would only fail later, at the first
    // chat turn; refusing it here keeps the failure where it was stored.
    (void)settings.selected().validated();
    return settings;
}

}  // namespace qiwu
