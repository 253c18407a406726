/*
 * Plays scripted turns behind the AgentModel interface. Script::next takes the front turn off the
 * queue and wraps it in a client; the client's turn() records what it was given and posts the
 * playing to the event loop, where the text, the final message and the end are delivered in that
 * order. The small builders above Script::next make the JSON parts and the turns a test queues.
 */
#include "support/scripted_model.h"

#include <QTimer>
#include <stdexcept>

#include "utils/json_util.h"

namespace qiwu::test {

namespace {

// Plays one Turn, delivering every callback from the event loop.
class ScriptedModel : public AgentModel {
public:
    // The script is held by reference and written to by turn() and cancel(), so it must outlive
    // the clients it hands out.
    ScriptedModel(Script& script, Turn turn) : m_script(script), m_turn(std::move(turn)) {}
    // The flag is shared with the timer queued in turn(), so a play still waiting when the client
    // is destroyed finds it false and does nothing.
    ~ScriptedModel() override { *m_alive = false; }

    void turn(const QString& apiKey, const AiModelConfig&, const OrderedJson& messages,
              const QList<AgentToolDefinition>& tools, AgentTurnCallbacks callbacks) override {
        m_script.sent.append(messages);
        QStringList names;
        for (const AgentToolDefinition& tool : tools) names << tool.name;
        m_script.offered.append(names);
        m_script.keys.append(apiKey);
        // A reply replaces any fixed message, and it is worked out here, before the turn is
        // played.
        if (m_turn.reply) m_turn.message = m_turn.reply(messages);
        m_callbacks = std::move(callbacks);
        QTimer::singleShot(0, [this, alive = m_alive] {
            if (*alive) play();
        });
    }

    // Calls are counted even when they change nothing, as after the end or on a second cancel.
    void cancel() override {
        ++m_script.cancels;
        if (m_cancelled || m_ended) return;
        m_cancelled = true;
        // The callbacks are copied into the timer, so the good end arrives even if the client is
        // gone by then.
        QTimer::singleShot(0, [callbacks = m_callbacks] { callbacks.onEnd(nullptr); });
    }

private:
    void play() {
        // Cancelled before its text went out: the end queued by cancel() is the one the caller
        // gets.
        if (m_cancelled) return;
        for (const QString& piece : m_turn.deltas) m_callbacks.onEvent(AgentTextDelta{piece});
        // m_ended stays false here, so a later cancel() can still end the turn.
        if (m_turn.hold) {
            if (m_script.onHeld) m_script.onHeld();
            return;
        }
        // An error wins over a message: the turn then ends with the error and no finished event.
        if (m_turn.message && !m_turn.error) m_callbacks.onEvent(AgentTurnFinished{*m_turn.message, m_turn.usage});
        m_ended = true;
        m_callbacks.onEnd(m_turn.error);
    }

    Script& m_script;
    Turn m_turn;
    AgentTurnCallbacks m_callbacks;
    bool m_cancelled = false;
    bool m_ended = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

OrderedJson textPart(const std::string& t) { return OrderedJson{{"text", t}}; }

OrderedJson callPart(const std::string& ref, const std::string& name, OrderedJson input) {
    OrderedJson request = OrderedJson::object();
    if (!ref.empty()) request["ref"] = ref;
    request["name"] = name;
    request["input"] = std::move(input);
    return OrderedJson{{"toolRequest", std::move(request)}};
}

OrderedJson modelMessage(OrderedJson parts) { return OrderedJson{{"role", "model"}, {"content", std::move(parts)}}; }

Turn answer(const std::string& t, QStringList deltas) {
    Turn turn;
    // Without pieces of its own the answer is sent as one piece holding the whole text.
    turn.deltas = deltas.isEmpty() ? QStringList{QString::fromStdString(t)} : deltas;
    turn.message = modelMessage(OrderedJson::array({textPart(t)}));
    return turn;
}

Turn calls(OrderedJson parts) {
    Turn turn;
    turn.message = modelMessage(std::move(parts));
    return turn;
}

Turn callsFrom(std::function<OrderedJson(const OrderedJson& messages)> parts) {
    Turn turn;
    turn.reply = [parts = std::move(parts)](const OrderedJson& messages) { return modelMessage(parts(messages)); };
    return turn;
}

Turn failing(std::exception_ptr error) {
    Turn turn;
    turn.error = std::move(error);
    return turn;
}

std::unique_ptr<AgentModel> Script::next() {
    ++clients;
    // A client is counted and returned here too; the failure shows up as the end of its turn, not
    // as an exception from next().
    if (turns.empty())
        return std::make_unique<ScriptedModel>(*this, failing(std::make_exception_ptr(std::logic_error("script exhausted"))));
    Turn turn = std::move(turns.front());
    turns.pop_front();
    return std::make_unique<ScriptedModel>(*this, std::move(turn));
}

OrderedJson toolOutput(const OrderedJson& messages, const std::string& ref) {
    for (const OrderedJson& message : messages) {
        if (json_util::valueAt(message, "role") != "tool") continue;
        for (const OrderedJson& part : message.at("content")) {
            const OrderedJson& response = json_util::valueAt(part, "toolResponse");
            if (json_util::valueAt(response, "ref") == ref) return json_util::valueAt(response, "output");
        }
    }
    return nullptr;
}

}  // namespace qiwu::test
