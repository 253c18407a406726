// What the user configures for the assistant's language model: the wire
// protocols, the reasoning levels, the nine built-in providers, one
// provider's model settings with their validation, and the settings of all
// providers as they are stored. Every model request is made with a validated
// AiModelConfig, whose base address is the one canonical form that key slots
// and token-budget routes are derived from.
//
// Thread: any; all values are immutable and the preset table is a constant.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "utils/json_types.h"

namespace qiwu {

// A configuration the user can correct: carries the one sentence the
// settings page and the chat show unchanged.
class AiConfigFormatError : public std::exception {
public:
    explicit AiConfigFormatError(QString message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A state the program cannot go on from (an unknown provider id, a failed
// write of the settings); no user sentence, callers show their own.
class AiConfigStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The wire protocol of a provider. `openai` is the OpenAI-compatible
// chat-completions interface (the provider "openai" itself is served over its
// Responses interface).
enum class AiProtocol { openai, anthropic, gemini };

// "openai", "anthropic" or "gemini".
QString aiProtocolName(AiProtocol protocol);

// The requested reasoning depth, in the order the settings page lists them.
enum class AiReasoningEffort { unspecified, none, low, medium, high, max };

// The stored name: "unspecified", "none", "low", "medium", "high", "max".
QString aiReasoningEffortName(AiReasoningEffort effort);
// What the settings page and the chat show: "默认", "关闭", "低", "中", "高", "最高".
QString aiReasoningEffortLabel(AiReasoningEffort effort);
// The wire value: none for `unspecified` (nothing is sent), else the name.
std::optional<QString> aiReasoningEffortParameter(AiReasoningEffort effort);
// The level with that exact name, or none.
std::optional<AiReasoningEffort> aiReasoningEffortByName(QStringView name);

class AiModelConfig;

// One built-in provider.
struct AiProviderPreset {
    QString id;       // stored in configs and settings
    QString name;     // shown in lists, messages and labels
    QString baseUrl;  // official base address; "" for "custom"
    QStringList models;  // first = default; empty for "custom"
    AiProtocol protocol = AiProtocol::openai;
    std::optional<QString> apiKeyUrl;  // the provider console's key page

    // The levels this provider accepts; always starts with `unspecified`.
    QList<AiReasoningEffort> supportedEfforts() const;
    // The provider's first model at its official address, not validated (the
    // custom default has neither address nor model).
    AiModelConfig defaultConfig() const;
};

// The nine presets, in the order of the settings page's provider list.
const QList<AiProviderPreset>& aiProviderPresets();

// One provider's model settings.
class AiModelConfig {
public:
    AiModelConfig(QString providerId, QString baseUrl, QString model, std::optional<qint64> contextWindow,
                  AiReasoningEffort reasoningEffort);

    const QString& providerId() const { return m_providerId; }
    const QString& baseUrl() const { return m_baseUrl; }
    const QString& model() const { return m_model; }
    std::optional<qint64> contextWindow() const { return m_contextWindow; }
    AiReasoningEffort reasoningEffort() const { return m_reasoningEffort; }

    // The first preset with this provider id; AiConfigStateError when none.
    const AiProviderPreset& preset() const;

    // The checked copy with the canonical base address and the trimmed model
    // id. Fails with AiConfigFormatError (the level, the context window, the
    // model id, the address, the Gemini address) or AiConfigStateError (an
    // unknown provider).
    AiModelConfig validated() const;

    // A validated copy at another level.
    AiModelConfig withReasoningEffort(AiReasoningEffort effort) const;

    // The secure-storage slot of this provider's API key at this base
    // address: "vek.ai.deepseek.api_key" for deepseek at its official
    // address, else "vek.ai.key." + provider id + "." + the base address in
    // URL-safe Base64 without "=". Computed from the address as it stands,
    // so callers pass a validated config.
    QString keySlot() const;

    // The stored object: "providerId", "baseUrl", "model", "contextWindow"
    // only when set, "reasoningEffort" for deepseek or a level other than
    // `unspecified`.
    OrderedJson toJson() const;
    // Reads a stored object and validates it; a missing level is `low` for
    // deepseek and `unspecified` for every other provider. AiConfigFormatError
    // for wrong types or an unknown level name, else what `validated` throws.
    static AiModelConfig fromJson(const OrderedJson& json);

    bool operator==(const AiModelConfig&) const = default;

private:
    QString m_providerId;
    QString m_baseUrl;
    QString m_model;
    std::optional<qint64> m_contextWindow;
    AiReasoningEffort m_reasoningEffort;
};

// The stored settings of all providers: which one is in use, and the configs
// saved so far in the order they were first saved.
class AiSettings {
public:
    using ConfigMap = std::vector<std::pair<QString, AiModelConfig>>;

    explicit AiSettings(QString selectedId = QStringLiteral("deepseek"), ConfigMap configs = {});

    const QString& selectedId() const { return m_selectedId; }
    const ConfigMap& configs() const { return m_configs; }

    // A copy that holds `config` under its provider id (replacing an earlier
    // entry in place, a new provider appended) and selects that provider.
    AiSettings selecting(const AiModelConfig& config) const;
    // The stored config of `id`, else its preset's default config;
    // AiConfigStateError for an id with neither.
    AiModelConfig forProvider(const QString& id) const;
    AiModelConfig selected() const { return forProvider(m_selectedId); }

    OrderedJson toJson() const;
    // Every stored config is validated, and so is the selected provider's
    // config; any failure fails the whole read.
    static AiSettings fromJson(const OrderedJson& json);

    bool operator==(const AiSettings&) const = default;

private:
    QString m_selectedId;
    ConfigMap m_configs;
};

}  // namespace qiwu
