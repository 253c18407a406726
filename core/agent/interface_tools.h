// The tools that reach beyond the chat's text: open a feature page, a chart,
// a saved case or a book of the library; render a chart as a PNG image and
// hand it to the system's share dialog; read and change the reasoning effort
// of the selected model. Pages and files are asked of the chat screen
// through the presentation bridge: with the chat closed a page is skipped
// with a note for the model, while an export or a share fails with a
// sentence asking the user to come back.
//
// Thread: the UI thread, as DomainTools.
#pragma once

#include "utils/json_types.h"

namespace qiwu {

class AiModelConfig;
class DomainTools;

// Registers ui_open_feature, ui_open_chart, ui_open_case, ui_open_book,
// artifacts_render_chart, ui_share_artifact, ai_get_reasoning and
// ai_set_reasoning.
void addInterfaceTools(DomainTools& tools);

// {"provider": the preset's display name, "model", "effort" (the level's
// name, "default" for unspecified), "supportedEfforts" (the levels the preset
// accepts, named the same way)}. Throws AiConfigStateError for a provider id
// without a preset.
OrderedJson reasoningSettings(const AiModelConfig& config);

}  // namespace qiwu
