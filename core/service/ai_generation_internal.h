// The three adapters of the generation layer and the pieces they share, for
// the layer's own files and its tests.
//
// Thread: as ai_generation.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "service/ai_generation.h"

namespace qiwu::ai_generation_detail {

// The parts of a data url "data:<type>;base64,<data>".
struct DataUrl {
    QString mediaType;
    std::string base64;
};
std::optional<DataUrl> parseDataUrl(const std::string& url);

// The event's data as a JSON object; AiGenerationError otherwise.
OrderedJson eventObject(const QByteArray& data);

// The text of a part's "text" when it is a text, else none.
std::optional<std::string> partText(const OrderedJson& part);

// A conversation as a wire that takes the system text apart wants it.
struct WireConversation {
    std::string system;  // the system messages' texts, a blank line apart
    OrderedJson turns = OrderedJson::array();
};

// The other messages become {"role": `modelRole` or "user", `partsKey`:
// convert(parts)}; one left with nothing to send is dropped, and messages of
// one side in a row make one turn (tool answers after a user message, say),
// as these wires require turns to alternate.
WireConversation wireConversation(const OrderedJson& messages, const char* modelRole, const char* partsKey,
                                  const std::function<OrderedJson(const OrderedJson&)>& convert);

// A tool call's arguments read back: an object from its JSON text (the empty
// text is no arguments); AiRequestException "模型返回的工具调用不完整，请重试。"
// for anything else.
OrderedJson toolArguments(const std::string& text);

// {"toolRequest": {"ref", "name", "input"}}, "ref" left out when empty (the
// run loop names such calls).
OrderedJson toolRequestPart(const std::string& ref, const std::string& name, OrderedJson input);

// A tool call as it streams in: its id, name and argument text in pieces.
struct StreamedCall {
    std::string id;
    std::string name;
    std::string arguments;
};

class ChatCompletionsAdapter final : public AiGenerationAdapter {
public:
    // `deepseek` sends the model's reasoning back with its tool calls, as
    // DeepSeek's thinking mode requires.
    ChatCompletionsAdapter(QString baseUrl, bool deepseek);
    AiHttpRequest request(const AiGenerationRequest& request) const override;
    QString read(const QByteArray& data) override;
    AiGenerationResult result() const override;

private:
    QString m_baseUrl;
    bool m_deepseek;
    bool m_sawChoice = false;
    std::string m_text;
    std::string m_reasoning;
    std::map<qint64, StreamedCall> m_calls;  // by the stream's call index
    OrderedJson m_finish;                     // the last raw finish_reason
    OrderedJson m_usage = OrderedJson::object();
};

class AnthropicMessagesAdapter final : public AiGenerationAdapter {
public:
    explicit AnthropicMessagesAdapter(QString baseUrl);
    AiHttpRequest request(const AiGenerationRequest& request) const override;
    QString read(const QByteArray& data) override;
    bool lastEventCarriedGeneration() const override { return m_carried; }
    AiGenerationResult result() const override;

private:
    struct Block {
        std::string type;  // "text", "tool_use" or another kind (kept out of the message)
        std::string text;
        StreamedCall call;
    };
    QString m_baseUrl;
    bool m_started = false;
    std::map<qint64, Block> m_blocks;  // by content-block index
    std::string m_stopReason;
    OrderedJson m_usage = OrderedJson::object();
    bool m_carried = false;
};

class GeminiAdapter final : public AiGenerationAdapter {
public:
    // Google's own address; the Gemini settings accept no other.
    static constexpr char kOfficialBase[] = "https://generativelanguage.googleapis.com/v1beta";

    AiHttpRequest request(const AiGenerationRequest& request) const override;
    QString read(const QByteArray& data) override;
    AiGenerationResult result() const override;

private:
    bool m_sawCandidate = false;
    std::string m_text;
    OrderedJson m_calls = OrderedJson::array();  // tool request parts, in order
    std::string m_finish;
    std::string m_blockReason;
    OrderedJson m_usage = OrderedJson::object();
};

}  // namespace qiwu::ai_generation_detail
