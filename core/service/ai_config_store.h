// Where the AI settings of all providers are kept: one JSON text in the
// preference store under "vek.ai.settings.v1". Reads it anew on every load
// and keeps no state of its own.
//
// Thread: UI thread (the preference store itself is safe on any thread).
// Lifetime: the store refers to `preferences`, which must outlive it.
#pragma once

#include "model/ai_config.h"
#include "utils/preferences.h"

namespace qiwu {

class AiConfigStore {
public:
    static constexpr QStringView kPreferenceKey = u"vek.ai.settings.v1";

    explicit AiConfigStore(Preferences& preferences = Preferences::instance()) : m_preferences(preferences) {}

    // The stored settings, or deepseek selected with no configs when nothing
    // is stored. A stored text that is not a JSON object, has fields of the
    // wrong type or holds a config that fails validation fails the load
    // (AiConfigStateError or AiConfigFormatError); nothing is repaired.
    AiSettings load() const;

    // Stores the validated `config` as its provider's config and selects that
    // provider. Fails like `load` while the stored value cannot be read, with
    // the config's validation error, and with AiConfigStateError "Unable to
    // save AI settings" when the preference cannot be written (what was
    // stored before stays).
    void save(const AiModelConfig& config);

private:
    Preferences& m_preferences;
};

}  // namespace qiwu
