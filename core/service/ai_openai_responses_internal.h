// The translations of a Responses turn that its tests reach directly.
//
// Thread: any; pure functions (the input builder awaits the image store).
#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <functional>

#include "service/agent_protocol.h"
#include "utils/async_task.h"
#include "utils/json_types.h"

namespace qiwu::ai_openai_responses_detail {

// Resolves a "vek-image:" url to its data url.
using ImageUrl = std::function<QFuture<QString>(const QString& imageId)>;

// The Responses input items of the message maps, for the model route
// `route`; images are read one after another.
async::Task<OrderedJson> input(OrderedJson messages, QString route, ImageUrl imageUrl);

// The request body, keys in the order the interface documents them.
OrderedJson body(const QString& model, const OrderedJson& input, qint64 maxOutputTokens,
                 const std::optional<QString>& reasoningEffort, const QList<AgentToolDefinition>& tools);

// The model message of a completed response's output items. Throws the
// request errors for a broken function call, an incomplete message or an
// item of another kind.
OrderedJson message(const OrderedJson& output, const QString& route);

// The error to raise for a failed or incomplete response, or an error event.
std::exception_ptr failure(const OrderedJson& map);

}  // namespace qiwu::ai_openai_responses_detail
