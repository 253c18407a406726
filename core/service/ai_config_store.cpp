/*
 * Reads and writes the AI settings as one JSON text in the preference store, where each save
 * builds on a fresh load.
 */
#include "service/ai_config_store.h"

#include "utils/json_util.h"

namespace qiwu {

AiSettings AiConfigStore::load() const {
    const std::optional<QString> stored = m_preferences.getString(kPreferenceKey.toString());
    if (!stored) return AiSettings();
    const OrderedJson json = json_util::parseOrDiscard(stored->toUtf8());
    if (!json.is_object()) throw AiConfigStateError("stored AI settings are not a JSON object");
    return AiSettings::fromJson(json);
}

void AiConfigStore::save(const AiModelConfig& config) {
    // Loading and validating both come before the write, so an unreadable stored text or a
    // rejected config leaves the preference untouched.
    const AiSettings next = load().selecting(config.validated());
    const QString text = QString::fromStdString(json_util::compactDump(next.toJson()));
    if (!m_preferences.setString(kPreferenceKey.toString(), text))
        throw AiConfigStateError("Unable to save AI settings");
}

}  // namespace qiwu
