// The chat command that changes the reasoning level of the selected provider:
// "/reasoning" followed by one of default, none, low, medium, high, max.
//
// Thread: any; pure function.
#pragma once

#include <QStringView>
#include <optional>

#include "model/ai_config.h"

namespace qiwu {

// The level a "/reasoning" command asks for; "default" gives `unspecified`.
// The trimmed text must be the command, white space and one level word, in
// any letter case, and nothing else; any other text is none (an ordinary
// message).
std::optional<AiReasoningEffort> parseAiReasoningCommand(QStringView text);

}  // namespace qiwu
