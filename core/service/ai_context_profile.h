// The token budget of one model route (protocol, base address and model):
// the model's context window and input limit when known, and how many output
// tokens a request asks for. Decided, in this order, by the window the user
// configured, the limits a provider's model list reported (remembered per
// route for 7 days), and a built-in window for DeepSeek's official models.
//
// Thread: UI thread (the preference store itself is safe on any thread).
// A profile is a value computed per use; nothing is cached in memory.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>

#include "model/ai_config.h"
#include "utils/json_types.h"
#include "utils/preferences.h"

namespace qiwu {

// The preference store refused to keep what a model list reported.
class AiContextStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AiContextProfile {
public:
    std::optional<qint64> contextWindow;  // total tokens of the model's context
    std::optional<qint64> inputLimit;     // most input tokens the model accepts
    qint64 outputTokens = 1;              // output tokens to request, at least 1
    // Where the window or input limit came from: "configured", "catalog",
    // "builtin", or "default" when neither is known.
    QString source;

    // "openai|https://api.deepseek.com|deepseek-flash": the preset's protocol
    // name, the validated base address and the model id. Fails with the
    // config's validation error.
    static QString route(const AiModelConfig& config);
    // "vek.ai.context.v1." + the SHA-256 of the route's UTF-8 bytes.
    static QString preferenceKey(const AiModelConfig& config);

    // The profile of the config's route, with the limits remembered for it
    // when they are less than 7 whole days old at `now`. A missing or
    // unreadable remembered value counts as nothing remembered.
    static AiContextProfile load(const AiModelConfig& config, const Preferences& preferences = Preferences::instance(),
                                 const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The profile from the config and an optional remembered object.
    static AiContextProfile resolve(const AiModelConfig& config, const OrderedJson* remembered);

    // A finite number from 1 to 2^50, truncated to an integer; none for
    // anything else (absent, text, zero, negative, infinite, larger).
    static std::optional<qint64> positive(const OrderedJson& value);

    // The input a request may not exceed: the window less the output tokens
    // (or the input limit, or the smaller of both), less a twentieth of it
    // but at most 1024, and at least 1; none when neither is known.
    std::optional<qint64> hardInputTokens() const;
    // The input budget compaction aims at: half the hard limit for models of
    // 512000 tokens or more, else three quarters (of 128000 when unknown).
    qint64 compressionTokens() const;

    // Remembers, per model route, the window and limits each entry of a
    // provider's model list reports ("context_length" or "context_window",
    // "inputTokenLimit" or "max_input_tokens", "outputTokenLimit" or
    // "max_output_tokens"), stamped with `now`. Entries without a usable id
    // or without any limit are skipped. Fails with AiContextStoreError when
    // the preference store refuses a write (earlier entries stay stored).
    static void rememberCatalog(const AiModelConfig& config, const OrderedJson& entries,
                                Preferences& preferences = Preferences::instance(),
                                const QDateTime& now = QDateTime::currentDateTimeUtc());
};

}  // namespace qiwu
