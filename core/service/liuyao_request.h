// The liuyao request guard: holds the arguments of the assistant's casting
// tool to the user's own words before the chart engine casts. It reads the
// hexagram names, the casting date and time, six line values and the moving
// lines written in the user's message, fills them in where the model left
// them out, refuses the call where the model's values contradict them, and
// allows a random cast only when nothing in the user's words describes the
// chart. It never changes the user's values to fit the model's.
//
// Thread: any. The first call loads the hexagram table if needed; the
// patterns built from its names are compiled once and shared.
#pragma once

#include <QString>
#include <QStringList>

#include "utils/json_types.h"

namespace qiwu {

class LiuyaoRequest {
public:
    // The arguments corrected: reads and writes "originalName",
    // "changedName", "countsBottomToTop", "movingLines", "random" and "time";
    // every other key (such as "question") passes through unchanged.
    // `request` is the user's current message, `previousRequests` the earlier
    // ones, oldest first.
    // Requires: arguments is a JSON object (anything else is read as {}).
    // Throws AiRequestException with the sentence of the first contradiction;
    // GuaTableError when the hexagram table cannot be loaded.
    static OrderedJson constrain(const OrderedJson& arguments, const QString& request,
                                 const QStringList& previousRequests = {});
};

}  // namespace qiwu
