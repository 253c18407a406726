// Test fixture: a model client that plays scripted turns. Each turn sends
// its text pieces and then its final message (or an error), every callback
// from the event loop as a real client delivers them; a held turn stops after
// its text until it is cancelled. The script records what each turn was sent
// and offered.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/agent_protocol.h"

namespace qiwu::test {

OrderedJson textPart(const std::string& t);
// A tool-request part; an empty ref leaves "ref" out.
OrderedJson callPart(const std::string& ref, const std::string& name, OrderedJson input = OrderedJson::object());
OrderedJson modelMessage(OrderedJson parts);

// One scripted model turn: text pieces, then the final message (or none),
// then the end (an error, or a good end). `reply`, when set, makes the final
// message from the messages the turn was sent (to answer with ids that only
// earlier tool results hold). A held turn stops after its text and waits for
// a cancel.
struct Turn {
    QStringList deltas;
    std::optional<OrderedJson> message;
    std::function<OrderedJson(const OrderedJson& messages)> reply;
    OrderedJson usage = OrderedJson::object();
    std::exception_ptr error;
    bool hold = false;
};

Turn answer(const std::string& t, QStringList deltas = {});
Turn calls(OrderedJson parts);
// A turn whose tool calls are made from what it was sent.
Turn callsFrom(std::function<OrderedJson(const OrderedJson& messages)> parts);
Turn failing(std::exception_ptr error);

struct Script {
    std::deque<Turn> turns;
    QList<OrderedJson> sent;  // the messages of every turn, as sent
    QList<QStringList> offered;
    QStringList keys;
    int clients = 0;
    int cancels = 0;
    std::function<void()> onHeld;  // called when a held turn has sent its text

    // The client of the next turn; one that fails when the script is used up.
    std::unique_ptr<AgentModel> next();
};

// The output of the tool response with this ref in a list of messages; null
// when there is none.
OrderedJson toolOutput(const OrderedJson& messages, const std::string& ref);

}  // namespace qiwu::test
