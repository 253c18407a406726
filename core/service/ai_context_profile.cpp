/*
 * Works out how many tokens a model route may take in and put out. `rememberCatalog` stores the
 * limits a provider's list reports, `load` fetches them again and drops them once stale, and
 * `resolve` weighs them against the configured and built-in window. The two sides meet through
 * `preferenceKey` alone, so a change to the route text orphans what was stored before.
 * `hardInputTokens` and `compressionTokens` then derive the input budgets from the resolved
 * fields.
 */
#include "service/ai_context_profile.h"

#include <algorithm>
#include <cmath>

#include "service/chart_json.h"
#include "utils/json_util.h"
#include "utils/time_text.h"
#include "utils/white_space.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Being a power of two, the bound converts to double exactly, so the floating-point check in
// `positive` has the same limit as the integer ones.
constexpr qint64 kMaxTokens = qint64(1) << 50;
// 604,800,000 ms. The comparison in `load` is strict, so an entry exactly seven days old is
// already stale.
constexpr qint64 kFreshMs = qint64(7) * 24 * 3600 * 1000;
constexpr qint64 kUnknownReference = 128000;

// Reads `key`, falling back to `otherKey` only when `key` is absent or null.
const OrderedJson& eitherKey(const OrderedJson& object, const char* key, const char* otherKey) {
    // A first key that is present with a wrong type still wins: {"context_length": "x",
    // "context_window": 8000} gives "x", which `positive` then rejects.
    const OrderedJson& first = json_util::valueAt(object, key);
    return first.is_null() ? json_util::valueAt(object, otherKey) : first;
}

// DeepSeek's official models publish a window of one million tokens but its
// model list reports none.
bool isBuiltinDeepSeek(const AiModelConfig& config) {
    static const QString official = [] {
        for (const AiProviderPreset& p : aiProviderPresets())
            if (p.id == u"deepseek") return p.baseUrl;
        return QString();
    }();
    // The address is checked as well as the model, so a model of the same name at another endpoint
    // does not get the built-in window.
    const bool address = config.baseUrl() == official || config.baseUrl() == official + u"/v1"_s;
    return address && (config.model() == u"deepseek-flash" || config.model() == u"deepseek-v4-pro");
}

}  // namespace

QString AiContextProfile::route(const AiModelConfig& config) {
    // Validating first makes `load` and `rememberCatalog` build the key from the validated address
    // rather than from the raw input.
    const AiModelConfig valid = config.validated();
    return aiProtocolName(valid.preset().protocol) + u'|' + valid.baseUrl() + u'|' + valid.model();
}

QString AiContextProfile::preferenceKey(const AiModelConfig& config) {
    return u"vek.ai.context.v1."_s + json_util::sha256Hex(route(config).toUtf8());
}

AiContextProfile AiContextProfile::load(const AiModelConfig& config, const Preferences& preferences,
                                        const QDateTime& now) {
    const QString key = preferenceKey(config);
    OrderedJson remembered;
    // Stays false when nothing is stored, the text is not an object, or the time is missing or
    // cannot be parsed; each of these counts as nothing remembered.
    bool fresh = false;
    if (const std::optional<QString> stored = preferences.getString(key)) {
        remembered = json_util::parseOrDiscard(stored->toUtf8());
        const OrderedJson& at = json_util::valueAt(remembered, "at");
        if (remembered.is_object() && at.is_string()) {
            const std::optional<QDateTime> written = chart_json::parseTime(QString::fromStdString(at.get<std::string>()));
            // A time in the future (a clock set back) still counts as fresh.
            fresh = written && written->msecsTo(now) < kFreshMs;
        }
    }
    // A stale entry is withheld as a whole, its output limit included. The pointer refers to a
    // local, which is enough because `resolve` returns its values by copy.
    return resolve(config, fresh ? &remembered : nullptr);
}

AiContextProfile AiContextProfile::resolve(const AiModelConfig& config, const OrderedJson* remembered) {
    const AiModelConfig valid = config.validated();
    AiContextProfile profile;
    // Read ahead of the window decision because a remembered output limit applies even when the
    // user configured the window.
    const std::optional<qint64> outputLimit =
        remembered ? positive(json_util::valueAt(*remembered, "outputLimit")) : std::nullopt;
    // A configured window also shuts out the remembered input limit, so the two sources are not
    // mixed.
    if (valid.contextWindow()) {
        profile.contextWindow = valid.contextWindow();
        profile.source = u"configured"_s;
    } else if (remembered) {
        profile.contextWindow = positive(json_util::valueAt(*remembered, "contextWindow"));
        profile.inputLimit = positive(json_util::valueAt(*remembered, "inputLimit"));
        if (profile.contextWindow || profile.inputLimit) profile.source = u"catalog"_s;
    }
    // A remembered input limit is enough to keep the built-in window away, even if the list
    // reported no window.
    if (!profile.contextWindow && !profile.inputLimit && isBuiltinDeepSeek(valid)) {
        profile.contextWindow = 1000000;
        profile.source = u"builtin"_s;
    }
    if (profile.source.isEmpty()) profile.source = u"default"_s;

    qint64 output = valid.preset().protocol == AiProtocol::anthropic ? 8192 : 16384;
    if (outputLimit) output = std::min(output, *outputLimit);
    // Output may take at most a quarter of the window: 32000 lowers 16384 to 8000, while 128000
    // leaves it alone. The lower bound of 1 matters for windows under 4, where the division gives
    // 0.
    if (profile.contextWindow) output = std::max<qint64>(1, std::min(output, *profile.contextWindow / 4));
    profile.outputTokens = output;
    return profile;
}

std::optional<qint64> AiContextProfile::positive(const OrderedJson& value) {
    // Unsigned values also count as integers in the JSON library, so this branch has to come
    // first. Comparing before the conversion keeps a value beyond the qint64 range from turning
    // negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<quint64>();
        if (n >= 1 && n <= quint64(kMaxTokens)) return qint64(n);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<qint64>();
        if (n >= 1 && n <= kMaxTokens) return n;
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range is checked before truncation: 0.5 is rejected, 1.9 becomes 1.
        if (std::isfinite(d) && d >= 1 && d <= double(kMaxTokens)) return qint64(d);
    }
    return std::nullopt;
}

std::optional<qint64> AiContextProfile::hardInputTokens() const {
    std::optional<qint64> cap;
    if (contextWindow) cap = *contextWindow - outputTokens;
    if (inputLimit) cap = cap ? std::min(*cap, *inputLimit) : *inputLimit;
    if (!cap) return std::nullopt;
    // With a window of 128000 and 16384 output tokens the cap is 111616. A twentieth would be
    // 5580, so 1024 is taken off and 110592 remains. A cap of 6000 loses 300.
    return std::max<qint64>(1, *cap - std::min<qint64>(*cap / 20, 1024));
}

qint64 AiContextProfile::compressionTokens() const {
    // A window of 1000000 with 16384 output tokens has a hard limit of 982592 and gives 491296.
    // With nothing known, the result is 96000.
    const qint64 hard = hardInputTokens().value_or(kUnknownReference);
    const qint64 reference = contextWindow.value_or(inputLimit.value_or(kUnknownReference));
    // Large models are compacted harder: their window is rarely worth filling.
    return reference >= 512000 ? hard / 2 : hard * 3 / 4;
}

void AiContextProfile::rememberCatalog(const AiModelConfig& config, const OrderedJson& entries,
                                       Preferences& preferences, const QDateTime& now) {
    if (!entries.is_array()) return;
    for (const OrderedJson& entry : entries) {
        if (!entry.is_object()) continue;
        const OrderedJson& idValue = eitherKey(entry, "id", "name");
        if (!idValue.is_string()) continue;
        const QString id = QString::fromStdString(idValue.get<std::string>());
        if (id.isEmpty() || white_space::containsWhiteSpace(id)) continue;
        const std::optional<qint64> window = positive(eitherKey(entry, "context_length", "context_window"));
        const std::optional<qint64> input = positive(eitherKey(entry, "inputTokenLimit", "max_input_tokens"));
        const std::optional<qint64> output = positive(eitherKey(entry, "outputTokenLimit", "max_output_tokens"));
        if (!window && !input && !output) continue;
        // Some lists prefix the id with "models/". It is cut off so that the key matches a config
        // that names the bare model.
        const QString model = id.startsWith(u"models/") ? id.mid(7) : id;
        // "models/" alone names no model; the list drops it too.
        if (model.isEmpty()) continue;
        // Stands for the route the entry belongs to. `preferenceKey` validates it, but the effort
        // is not part of the route and so does not affect the key.
        const AiModelConfig routeConfig(config.providerId(), config.baseUrl(), model, std::nullopt,
                                        config.providerId() == u"deepseek" ? AiReasoningEffort::low
                                                                           : AiReasoningEffort::unspecified);
        // The new object replaces the stored one completely, so a limit that the list no longer
        // reports is forgotten.
        OrderedJson value = OrderedJson::object();
        value["at"] = time_text::utcText(now).toStdString();
        if (window) value["contextWindow"] = *window;
        if (input) value["inputLimit"] = *input;
        if (output) value["outputLimit"] = *output;
        if (!preferences.setString(preferenceKey(routeConfig), QString::fromStdString(json_util::compactDump(value))))
            throw AiContextStoreError("Unable to remember model limits");
    }
}

}  // namespace qiwu
