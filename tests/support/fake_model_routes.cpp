// The answers of the fake model provider, in the providers' published wire
// formats: OpenAI-compatible chat completions and the Responses API with
// server-sent events, Anthropic Messages with its event stream, Gemini's
// streamGenerateContent, the model list of each protocol, and their error
// bodies. New scenarios are new branches of routeFakeRequest.
#include "support/fake_model_server.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace qiwu::test {
namespace {

using Json = nlohmann::ordered_json;

// Gives compact JSON with line breaks inside strings escaped, so the result stays on one line. The
// event helpers below depend on that: a raw line break would cut a "data:" field short.
QByteArray dump(const Json& json) { return QByteArray::fromStdString(json.dump()); }

QByteArray sse(const Json& data) { return "data: " + dump(data) + "\n\n"; }

// Adds the event name line that the Responses and Anthropic streams use. Callers repeat the name
// as "type" inside the data, so a client may go by either.
QByteArray namedSse(const char* event, const Json& data) {
    return QByteArray("event: ") + event + "\ndata: " + dump(data) + "\n\n";
}

void respondJson(FakeExchange& x, int status, const Json& body) { x.respond(status, "application/json", dump(body)); }

// Parsing with exceptions off turns a bad body into a discarded value, which is not an object. A
// broken body, a missing model and a model that is not a string thus all give "fake-model".
std::string requestModel(const FakeRequest& r) {
    const Json body = Json::parse(r.body.toStdString(), nullptr, false);
    if (body.is_object() && body.contains("model") && body["model"].is_string()) return body["model"];
    return "fake-model";
}

// The text every streamed answer of the "ok" scenario gives, piece by piece.
const char* const kPieces[] = {"你", "好"};

// Sends a role chunk with empty content, one chunk per text piece, an empty delta with
// finish_reason "stop", then the usage and the [DONE] line. The usage follows the finish reason,
// so a client that stops reading at "stop" misses it.
void chatCompletionsStream(const FakeRequest& r, FakeExchange& x) {
    const std::string model = requestModel(r);
    // A null finish marks a chunk after which the answer goes on; only the closing chunk passes a
    // string.
    auto chunk = [&](Json delta, Json finish) {
        return Json{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                    {"model", model},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    };
    x.startStream(200, "text/event-stream");
    x.writeChunk(sse(chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr)));
    for (const char* piece : kPieces) x.writeChunk(sse(chunk(Json{{"content", piece}}, nullptr)));
    x.writeChunk(sse(chunk(Json::object(), "stop")));
    Json usage = chunk(Json::object(), nullptr);
    // The usage chunk has an empty choices array, so a client must check the array before it takes
    // the first choice. The counts add up: 12 + 2 = 14.
    usage["choices"] = Json::array();
    usage["usage"] = Json{{"prompt_tokens", 12}, {"completion_tokens", 2}, {"total_tokens", 14}};
    x.writeChunk(sse(usage));
    x.writeChunk("data: [DONE]\n\n");
    x.endStream();
}

// Streams the text as deltas and gives it again, whole, in the closing event. A client that
// appends both would show the answer twice.
void responsesStream(const FakeRequest& r, FakeExchange& x) {
    const std::string model = requestModel(r);
    Json response{{"id", "resp_fake"}, {"object", "response"}, {"status", "in_progress"}, {"model", model},
                  {"output", Json::array()}};
    x.startStream(200, "text/event-stream");
    x.writeChunk(namedSse("response.created", Json{{"type", "response.created"}, {"response", response}}));
    std::string text;
    for (const char* piece : kPieces) {
        text += piece;
        x.writeChunk(namedSse("response.output_text.delta",
                              Json{{"type", "response.output_text.delta"}, {"item_id", "msg_fake"},
                                   {"output_index", 0}, {"content_index", 0}, {"delta", piece}}));
    }
    // The same object that opened the stream as "in_progress" with no output is completed in
    // place, so id and model match in the first and last events.
    response["status"] = "completed";
    response["output"] = Json::array({Json{
        {"type", "message"}, {"id", "msg_fake"}, {"status", "completed"}, {"role", "assistant"},
        {"content", Json::array({Json{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}}})}}});
    response["usage"] = Json{{"input_tokens", 12}, {"output_tokens", 2}, {"total_tokens", 14}};
    x.writeChunk(namedSse("response.completed", Json{{"type", "response.completed"}, {"response", response}}));
    x.endStream();
}

// Input usage as Anthropic reports it with a cache hit: 100 new tokens and
// 900 read from the cache at the start, the final count of new input (120)
// in the closing delta.
void anthropicStream(const FakeRequest& r, FakeExchange& x) {
    const std::string model = requestModel(r);
    x.startStream(200, "text/event-stream");
    x.writeChunk(namedSse(
        "message_start",
        Json{{"type", "message_start"},
             {"message", Json{{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"},
                              {"content", Json::array()}, {"model", model}, {"stop_reason", nullptr},
                              {"stop_sequence", nullptr},
                              {"usage", Json{{"input_tokens", 100}, {"cache_creation_input_tokens", 0},
                                             {"cache_read_input_tokens", 900}, {"output_tokens", 1}}}}}}));
    // Text deltas belong to the block with their index, so they must come between the start and
    // stop events of block 0.
    x.writeChunk(namedSse("content_block_start",
                          Json{{"type", "content_block_start"}, {"index", 0},
                               {"content_block", Json{{"type", "text"}, {"text", ""}}}}));
    // Carries no content and sits between the block start and its first delta, so a client has to
    // skip it without ending or resetting the block.
    x.writeChunk(namedSse("ping", Json{{"type", "ping"}}));
    for (const char* piece : kPieces)
        x.writeChunk(namedSse("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0},
                                                          {"delta", Json{{"type", "text_delta"}, {"text", piece}}}}));
    x.writeChunk(namedSse("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}}));
    // These counts replace those of message_start and are not added to them: output ends at 2, not
    // 3, and new input at 120, not 220. The cache count is not repeated, so a client must keep the
    // 900 from the start.
    x.writeChunk(namedSse("message_delta",
                          Json{{"type", "message_delta"},
                               {"delta", Json{{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                               {"usage", Json{{"input_tokens", 120}, {"output_tokens", 2}}}}));
    x.writeChunk(namedSse("message_stop", Json{{"type", "message_stop"}}));
    x.endStream();
}

// These events have no name and there is no closing marker such as [DONE]. The end shows in the
// finishReason of the last chunk, which has an empty text part and the token counts, followed by
// the end of the stream.
void geminiStream(FakeExchange& x) {
    x.startStream(200, "text/event-stream");
    for (const char* piece : kPieces)
        x.writeChunk(sse(Json{{"candidates", Json::array({Json{
                                                 {"content", Json{{"parts", Json::array({Json{{"text", piece}}})},
                                                                  {"role", "model"}}},
                                                 {"index", 0}}})}}));
    x.writeChunk(sse(Json{
        {"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", ""}}})},
                                                          {"role", "model"}}},
                                         {"finishReason", "STOP"}, {"index", 0}}})},
        {"usageMetadata", Json{{"promptTokenCount", 12}, {"candidatesTokenCount", 2}, {"totalTokenCount", 14}}}}));
    x.endStream();
}

// The kind of key header picks the protocol, as the path alone does not tell the lists apart. The
// Gemini header is looked at first, then the Anthropic one; a request with only a bearer token
// gets the OpenAI-compatible list. okScenario has already refused requests without a key.
void modelList(const FakeRequest& r, FakeExchange& x) {
    if (!r.header("x-goog-api-key").isEmpty()) {
        // The second model offers only embedContent and has no output limit, so a client that
        // lists chat models has one entry to leave out.
        respondJson(x, 200,
                    Json{{"models", Json::array({Json{{"name", "models/gemini-flash-latest"},
                                                      {"supportedGenerationMethods",
                                                       Json::array({"generateContent", "countTokens"})},
                                                      {"inputTokenLimit", 1048576},
                                                      {"outputTokenLimit", 65536}},
                                                 Json{{"name", "models/text-embedding-004"},
                                                      {"supportedGenerationMethods", Json::array({"embedContent"})},
                                                      {"inputTokenLimit", 2048}}})}});
    } else if (!r.header("x-api-key").isEmpty()) {
        // The raw request path is compared here, so the list is given only for a path that ends in
        // /v1/models with no query after it.
        if (r.header("anthropic-version") != "2023-06-01" || !r.path.endsWith("/v1/models")) {
            respondJson(x, 400,
                        Json{{"type", "error"},
                             {"error", Json{{"type", "invalid_request_error"},
                                            {"message", "anthropic-version: header is required"}}}});
            return;
        }
        respondJson(x, 200,
                    Json{{"data", Json::array({Json{{"type", "model"}, {"id", "claude-sonnet-4-6"},
                                                    {"display_name", "Claude Sonnet 4.6"},
                                                    {"created_at", "2025-09-29T00:00:00Z"}},
                                               Json{{"type", "model"}, {"id", "claude-opus-4-6"},
                                                    {"display_name", "Claude Opus 4.6"},
                                                    {"created_at", "2025-09-29T00:00:00Z"}}})},
                         {"has_more", false}, {"first_id", "claude-sonnet-4-6"}, {"last_id", "claude-opus-4-6"}});
    } else {
        // Only the first entry has a context_length, so a client must cope with a model whose
        // limit is not given.
        respondJson(x, 200,
                    Json{{"object", "list"},
                         {"data", Json::array({Json{{"id", "fake-chat"}, {"object", "model"}, {"created", 1700000000},
                                                    {"owned_by", "fake"}, {"context_length", 65536}},
                                               Json{{"id", "fake-chat-mini"}, {"object", "model"},
                                                    {"created", 1700000000}, {"owned_by", "fake"}}})}});
    }
}

// A model that uses what it is offered: while a request offers tools and
// holds no tool result yet, the "ok" answer calls the first tool with
// {"keyword": "用神"} (its arguments streamed in two pieces) after a short
// text; once a result is back it answers in text.
const char kToolText[] = "让我查一下。";
// The cut falls between key and value, so neither piece is valid JSON alone. A client must join
// them before parsing, which gives {"keyword":"用神"}.
const char* const kArgumentPieces[] = {"{\"keyword\":", "\"用神\"}"};
// Sent with the Gemini function call and compared byte for byte when the call comes back; it is
// not decoded here.
const char kGeminiSignature[] = "c2lnbmF0dXJl";

// A body that is empty, broken or not an object becomes {}. The helpers below call value() on it,
// which throws on anything but an object.
Json requestBody(const FakeRequest& r) {
    Json body = Json::parse(r.body.toStdString(), nullptr, false);
    return body.is_object() ? body : Json::object();
}

// The first offered tool's name, or "" when none is offered.
std::string offeredTool(const Json& body) {
    // A missing "tools" and one that is null, not an array or empty all count as no tool offered.
    const Json tools = body.value("tools", Json::array());
    if (!tools.is_array() || tools.empty()) return {};
    const Json& first = tools[0];
    // Chat completions wraps the name in "function", Gemini groups its tools in
    // "functionDeclarations", and Responses and Anthropic put the name directly on the tool. For
    // example, {"functionDeclarations":[{"name":"a"},{"name":"b"}]} gives "a".
    if (first.contains("function")) return first["function"].value("name", "");
    if (first.contains("functionDeclarations")) {
        const Json& declarations = first["functionDeclarations"];
        return declarations.empty() ? std::string() : declarations[0].value("name", "");
    }
    return first.value("name", "");
}

// Whether the conversation already holds a tool result, in any protocol's form.
bool hasToolResult(const Json& body) {
    // Chat completions and Anthropic share the "messages" key: the first marks a result by the
    // role "tool", the second by a tool_result block in a user message. Content that is a plain
    // string is passed over. The whole conversation counts, so after one result no further call is
    // made, even for a later question.
    for (const Json& m : body.value("messages", Json::array())) {
        if (m.value("role", "") == "tool") return true;
        if (m.contains("content") && m["content"].is_array())
            for (const Json& block : m["content"])
                if (block.is_object() && block.value("type", "") == "tool_result") return true;
    }
    // Responses lets "input" be a plain string. Looping over that visits the string itself once,
    // and the object check skips it.
    for (const Json& item : body.value("input", Json::array()))
        if (item.is_object() && item.value("type", "") == "function_call_output") return true;
    for (const Json& c : body.value("contents", Json::array()))
        for (const Json& part : c.value("parts", Json::array()))
            if (part.contains("functionResponse")) return true;
    return false;
}

// Sends a short text, then one call spread over two chunks, then the finish reason "tool_calls" in
// place of "stop", with usage and [DONE] as in the text answer.
void chatCompletionsToolCall(const std::string& tool, FakeExchange& x) {
    auto chunk = [](Json delta, Json finish) {
        return Json{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                    {"model", "fake"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    };
    x.startStream(200, "text/event-stream");
    x.writeChunk(sse(chunk(Json{{"role", "assistant"}, {"content", kToolText}}, nullptr)));
    // Only this chunk has the call's id and name. The next one has just the index and more
    // arguments, so a client must keep calls by index and append to them.
    x.writeChunk(sse(chunk(
        Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_fake_1"}, {"type", "function"},
                                               {"function", Json{{"name", tool}, {"arguments", kArgumentPieces[0]}}}}})}},
        nullptr)));
    x.writeChunk(sse(chunk(
        Json{{"tool_calls", Json::array({Json{{"index", 0}, {"function", Json{{"arguments", kArgumentPieces[1]}}}}})}},
        nullptr)));
    x.writeChunk(sse(chunk(Json::object(), "tool_calls")));
    Json usage = chunk(Json::object(), nullptr);
    usage["choices"] = Json::array();
    usage["usage"] = Json{{"prompt_tokens", 30}, {"completion_tokens", 9}, {"total_tokens", 39}};
    x.writeChunk(sse(usage));
    x.writeChunk("data: [DONE]\n\n");
    x.endStream();
}

// Streams only the text. The call has no events of its own and appears just in the output of the
// closing response, so a client has to collect calls from there.
void responsesToolCall(const std::string& tool, FakeExchange& x) {
    x.startStream(200, "text/event-stream");
    x.writeChunk(namedSse("response.output_text.delta",
                          Json{{"type", "response.output_text.delta"}, {"delta", kToolText}}));
    // Stands before the message and the call in the output, so a client must not take the first
    // item for the answer. Nothing here checks whether it is sent back, unlike the Gemini
    // signature.
    const Json reasoning{{"type", "reasoning"}, {"id", "rs_fake"}, {"summary", Json::array()},
                         {"encrypted_content", "opaque"}};
    // The item has two ids: a result is tied to the call by call_id, "call_fake_1", not by the
    // item's own id. The arguments are a string holding JSON, joined here from both pieces.
    const Json call{{"type", "function_call"}, {"id", "fc_fake"}, {"call_id", "call_fake_1"}, {"name", tool},
                    {"arguments", std::string(kArgumentPieces[0]) + kArgumentPieces[1]}, {"status", "completed"}};
    const Json message{{"type", "message"}, {"id", "msg_fake"}, {"status", "completed"}, {"role", "assistant"},
                       {"content", Json::array({Json{{"type", "output_text"}, {"text", kToolText},
                                                     {"annotations", Json::array()}}})}};
    const Json response{{"id", "resp_fake"}, {"object", "response"}, {"status", "completed"},
                        {"output", Json::array({reasoning, message, call})},
                        {"usage", Json{{"input_tokens", 30}, {"output_tokens", 9}, {"total_tokens", 39}}}};
    x.writeChunk(namedSse("response.completed", Json{{"type", "response.completed"}, {"response", response}}));
    x.endStream();
}

// Gives two content blocks in turn: text at index 0, closed before the tool call opens at index 1.
// The stop reason "tool_use" tells the client that a result is expected.
void anthropicToolCall(const std::string& tool, FakeExchange& x) {
    x.startStream(200, "text/event-stream");
    x.writeChunk(namedSse(
        "message_start",
        Json{{"type", "message_start"},
             {"message", Json{{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"},
                              {"content", Json::array()}, {"model", "fake"}, {"stop_reason", nullptr},
                              {"usage", Json{{"input_tokens", 30}, {"output_tokens", 1}}}}}}));
    x.writeChunk(namedSse("content_block_start", Json{{"type", "content_block_start"}, {"index", 0},
                                                      {"content_block", Json{{"type", "text"}, {"text", ""}}}}));
    x.writeChunk(namedSse("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0},
                                                      {"delta", Json{{"type", "text_delta"}, {"text", kToolText}}}}));
    x.writeChunk(namedSse("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}}));
    // The empty input object only opens the block. The real arguments follow as partial_json
    // pieces, to be joined and parsed when the block stops.
    x.writeChunk(namedSse("content_block_start",
                          Json{{"type", "content_block_start"}, {"index", 1},
                               {"content_block", Json{{"type", "tool_use"}, {"id", "toolu_fake_1"}, {"name", tool},
                                                      {"input", Json::object()}}}}));
    for (const char* piece : kArgumentPieces)
        x.writeChunk(namedSse("content_block_delta",
                              Json{{"type", "content_block_delta"}, {"index", 1},
                                   {"delta", Json{{"type", "input_json_delta"}, {"partial_json", piece}}}}));
    x.writeChunk(namedSse("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 1}}));
    // Has only the output count, so the 30 input tokens must be kept from message_start.
    x.writeChunk(namedSse("message_delta", Json{{"type", "message_delta"},
                                                {"delta", Json{{"stop_reason", "tool_use"}}},
                                                {"usage", Json{{"output_tokens", 9}}}}));
    x.writeChunk(namedSse("message_stop", Json{{"type", "message_stop"}}));
    x.endStream();
}

// The call comes whole in one chunk, with its arguments as an object and not as a string. The
// finish reason is the same "STOP" as for a text answer, so a client must look for the
// functionCall part itself. The signature sits beside functionCall in the part, not inside it.
void geminiToolCall(const std::string& tool, FakeExchange& x) {
    x.startStream(200, "text/event-stream");
    x.writeChunk(sse(Json{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", kToolText}}})},
                                                                             {"role", "model"}}},
                                                            {"index", 0}}})}}));
    x.writeChunk(sse(Json{
        {"candidates",
         Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"functionCall", Json{{"name", tool},
                                                                                          {"args", Json{{"keyword", "用神"}}}}},
                                                                      {"thoughtSignature", kGeminiSignature}}})},
                                            {"role", "model"}}},
                           {"finishReason", "STOP"}, {"index", 0}}})},
        {"usageMetadata", Json{{"promptTokenCount", 30}, {"candidatesTokenCount", 9}, {"totalTokenCount", 39}}}}));
    x.endStream();
}

// Gemini 3 refuses a function call sent back without its signature.
bool geminiSignaturesKept(const Json& body) {
    // Checks each function call in the conversation, not just the newest. A missing signature
    // reads as "" and fails; a conversation without calls passes, so a first request is not
    // refused.
    for (const Json& c : body.value("contents", Json::array()))
        for (const Json& part : c.value("parts", Json::array()))
            if (part.contains("functionCall") && part.value("thoughtSignature", "") != kGeminiSignature) return false;
    return true;
}

// Writes what an answer writes, with every line end made a lone CR, as the
// event-stream format allows.
class LoneCrExchange : public FakeExchange {
public:
    // Holds a reference only, so the wrapped exchange must outlive this object.
    explicit LoneCrExchange(FakeExchange& inner) : m_inner(inner) {}
    void respond(int status, const QByteArray& contentType, const QByteArray& body,
                 const QList<std::pair<QByteArray, QByteArray>>& headers) override {
        // Plain answers pass through unchanged: they are JSON bodies, where line ends frame
        // nothing.
        m_inner.respond(status, contentType, body, headers);
    }
    void startStream(int status, const QByteArray& contentType,
                     const QList<std::pair<QByteArray, QByteArray>>& headers) override {
        m_inner.startStream(status, contentType, headers);
    }
    // Works on a copy, since the piece is const. An event ending in "\n\n" then ends in "\r\r".
    // Line breaks within the JSON strings are escaped as a backslash and a letter, so only the
    // framing changes and the data stays the same.
    void writeChunk(const QByteArray& piece) override { m_inner.writeChunk(QByteArray(piece).replace('\n', '\r')); }
    void endStream() override { m_inner.endStream(); }
    // This and streamPaced hand the callback on as it is, so pieces made that way keep their line
    // ends. okScenario uses neither. The callback must not refer to this wrapper, which may be
    // gone when it runs.
    void streamWhileDrained(std::function<QByteArray()> next) override { m_inner.streamWhileDrained(std::move(next)); }
    void streamPaced(int ms, std::function<QByteArray()> next) override { m_inner.streamPaced(ms, std::move(next)); }
    void stall() override { m_inner.stall(); }

private:
    FakeExchange& m_inner;
};

// Answers as a working provider does, in a fixed order: the key is checked first, then the Gemini
// signatures, and only then is the endpoint matched. Tool calls are tried before the text answers
// because both match the same endpoints.
void okScenario(const FakeRequest& r, const QByteArray& endpoint, FakeExchange& x) {
    const QByteArray bearer = r.header("authorization");
    // The 7 skips "Bearer " with its space, so a header with nothing but blanks after it counts as
    // no key. Otherwise the value does not matter: a non-empty key in one of the three headers is
    // enough.
    const bool hasKey = (bearer.startsWith("Bearer ") && !bearer.mid(7).trimmed().isEmpty()) ||
                        !r.header("x-api-key").isEmpty() || !r.header("x-goog-api-key").isEmpty();
    if (!hasKey) {
        respondJson(x, 401, Json{{"error", Json{{"message", "Incorrect API key provided"},
                                                {"type", "invalid_request_error"}, {"code", "invalid_api_key"}}}});
        return;
    }
    const Json body = requestBody(r);
    const std::string tool = offeredTool(body);
    // The model calls a tool once. The first request with tools gets a call, and the next, which
    // holds the result, gets text, so a run loop comes to an end after two requests.
    const bool callTool = r.method == "POST" && !tool.empty() && !hasToolResult(body);
    // Stands before the choice of answer, so a second turn that has its tool result but lost the
    // signature gets this 400 and not the text.
    if (endpoint.contains(":streamGenerateContent") && !geminiSignaturesKept(body)) {
        respondJson(x, 400, Json{{"error", Json{{"code", 400}, {"message", "Function call is missing a thought_signature"},
                                                {"status", "INVALID_ARGUMENT"}}}});
        return;
    }
    // Endpoints are matched by their end, so a base address may have a path such as /v1 in front.
    // Gemini's is matched anywhere in the path, because the model name comes before the method.
    // What matches nothing, including a known endpoint with the wrong HTTP method, gets the 404.
    if (r.method == "GET" && endpoint.endsWith("/models"))
        modelList(r, x);
    else if (callTool && endpoint.endsWith("/chat/completions"))
        chatCompletionsToolCall(tool, x);
    else if (callTool && endpoint.endsWith("/responses"))
        responsesToolCall(tool, x);
    else if (callTool && endpoint.endsWith("/v1/messages"))
        anthropicToolCall(tool, x);
    else if (callTool && endpoint.contains(":streamGenerateContent"))
        geminiToolCall(tool, x);
    else if (r.method == "POST" && endpoint.endsWith("/chat/completions"))
        chatCompletionsStream(r, x);
    else if (r.method == "POST" && endpoint.endsWith("/responses"))
        responsesStream(r, x);
    else if (r.method == "POST" && endpoint.endsWith("/v1/messages"))
        anthropicStream(r, x);
    else if (r.method == "POST" && endpoint.contains(":streamGenerateContent"))
        geminiStream(x);
    else
        respondJson(x, 404, Json{{"error", Json{{"message", "Unknown endpoint"}, {"type", "invalid_request_error"}}}});
}

void echo(const FakeRequest& r, FakeExchange& x) {
    Json headers = Json::object();
    // A header name that comes twice keeps its last value.
    for (const auto& [name, value] : r.headers) headers[name.toStdString()] = value.toStdString();
    Json body = Json::parse(r.body.toStdString(), nullptr, false);
    // A body that is not JSON comes back as a string, and an empty one as "". A test must
    // therefore expect an object or a string, depending on what it sent.
    if (body.is_discarded()) body = r.body.toStdString();
    respondJson(x, 200, Json{{"method", r.method.toStdString()}, {"path", r.path.toStdString()},
                             {"headers", headers}, {"body", body}});
}

// Plays back an answer written in the request path itself as a JSON object. Its fields are
// optional: {} gives status 200 with no extra headers and no chunks, then ends the stream. A
// script with status 429 and one chunk sends that status, the chunk and the end.
void script(const QByteArray& encoded, FakeExchange& x) {
    // The URL form of base64 has no "/", which the router would take for the end of the segment.
    // Missing padding is accepted.
    const Json s = Json::parse(
        QByteArray::fromBase64(encoded, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString(),
        nullptr, false);
    if (!s.is_object()) {
        respondJson(x, 500, Json{{"error", "unreadable script"}});
        return;
    }
    // Checked before anything is sent, so the client gets not even a status line.
    if (s.value("stallBeforeHeaders", false)) return x.stall();
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Header values must be strings, since get throws on other types. Numbers, as for a retry
    // delay, have to be quoted in the script.
    const Json head = s.value("headers", Json::object());
    for (const auto& [name, value] : head.items())
        headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>())});
    x.startStream(s.value("status", 200), QByteArray(), headers);
    // Each chunk is base64 on its own and is written by its own call. A script can thus cut an
    // event, or even one UTF-8 character, in two, which plain JSON strings could not express.
    for (const Json& chunk : s.value("chunks", Json::array()))
        x.writeChunk(QByteArray::fromBase64(QByteArray::fromStdString(chunk.get<std::string>())));
    // Here the status, headers and chunks are already out, and the stream is left without its end:
    // the case of an answer that breaks off midway.
    if (s.value("stallAfterChunks", false)) return x.stall();
    x.endStream();
}

// A chat-completions tool call from an endpoint that resends the call's id
// and its whole function name in every chunk, arguments in two pieces.
void repeatedNameToolCall(const std::string& tool, FakeExchange& x) {
    auto chunk = [](Json delta, Json finish) {
        return Json{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                    {"model", "fake"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    };
    // Looks at neither the key nor earlier tool results, so each request gets another call. A run
    // loop pointed here needs its own limit to stop.
    x.startStream(200, "text/event-stream");
    // A client that appends the name as it appends the arguments would end up with the name twice.
    // Only the arguments may be joined; id and name must stay as first given.
    for (const char* piece : kArgumentPieces) {
        x.writeChunk(sse(chunk(
            Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_fake_1"}, {"type", "function"},
                                                   {"function", Json{{"name", tool}, {"arguments", piece}}}}})}},
            nullptr)));
    }
    x.writeChunk(sse(chunk(Json::object(), "tool_calls")));
    // No usage chunk comes before this line, so a client must do without token counts.
    x.writeChunk("data: [DONE]\n\n");
    x.endStream();
}

// An Anthropic answer that starts, gives one piece of text, then sends only
// "ping" events, one every `ms` ms (at most 5000), as a stalled turn does.
void anthropicPings(int ms, FakeExchange& x) {
    // The text block is opened but not closed, and no message_stop follows. To the client the turn
    // is still running for as long as the pings arrive.
    x.startStream(200, "text/event-stream");
    x.writeChunk(namedSse("message_start",
                          Json{{"type", "message_start"},
                               {"message", Json{{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"},
                                                {"content", Json::array()}, {"model", "fake"},
                                                {"usage", Json{{"input_tokens", 5}, {"output_tokens", 1}}}}}}));
    x.writeChunk(namedSse("content_block_start", Json{{"type", "content_block_start"}, {"index", 0},
                                                      {"content_block", Json{{"type", "text"}, {"text", ""}}}}));
    x.writeChunk(namedSse("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0},
                                                      {"delta", Json{{"type", "text_delta"}, {"text", kPieces[0]}}}}));
    // Shared with the callback, which runs after this function has returned. The count goes down
    // before the test, so calls 1 to 5000 give a ping and call 5001 gives an empty piece.
    auto left = std::make_shared<int>(5000);
    x.streamPaced(ms, [left]() {
        if (--*left < 0) return QByteArray();
        return namedSse("ping", Json{{"type", "ping"}});
    });
}

// Deltas of `size` bytes of Chinese text, packed about 16 KiB to a piece.
void benchStream(int events, int size, FakeExchange& x) {
    // The character takes 3 bytes in UTF-8 and is added only while it fits whole: a size of 10
    // gives 9 bytes, and a size below 3 gives an empty text.
    QByteArray text;
    while (text.size() + 3 <= size) text += "卦";
    // Built once and copied for each delta, so no JSON is made while the stream runs.
    const QByteArray event =
        sse(Json{{"id", "chatcmpl-bench"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                 {"model", "bench"},
                 {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", text.toStdString()}}},
                                               {"finish_reason", nullptr}}})}});
    x.startStream(200, "text/event-stream");
    auto left = std::make_shared<int>(events);
    x.streamWhileDrained([left, event]() {
        QByteArray piece;
        // The size is tested before an event is added, so a piece can pass 16384 by less than one
        // event. With events of 250 bytes, 65 make 16250, which is still below, and the 66th
        // brings the piece to 16500.
        while (*left > 0 && piece.size() < 16384) {
            piece += event;
            --*left;
        }
        // The counter has three states: above 0 events are left, at 0 the [DONE] line is due, and
        // at -1 it has been sent. Without the last, each later call would send [DONE] again. A
        // count of 0 in the path gives [DONE] at once.
        if (piece.isEmpty() && *left == 0) {
            *left = -1;
            return QByteArray("data: [DONE]\n\n");
        }
        return piece;
    });
}

// One-character deltas stamped with the steady clock as they are written.
void pacedStream(int events, int ms, FakeExchange& x) {
    x.startStream(200, "text/event-stream");
    // The counter lives on the heap because streamPaced keeps calling after this function has
    // returned.
    auto left = std::make_shared<int>(events);
    x.streamPaced(ms, [left]() {
        // A count of zero or below gives an empty piece at the first call. No finish reason and no
        // [DONE] line are sent, so a reader must go by the end of the stream.
        if (*left <= 0) return QByteArray();
        --*left;
        // Read anew for each event, as it is built. The value is in nanoseconds from the steady
        // clock's own start, so it can be compared only with steady clock readings on the same
        // machine, not with the time of day.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return sse(Json{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", "卦"}}}}})},
                        {"t", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()}});
    });
}

}  // namespace

// Takes the first path segment as the scenario; the rest is either the endpoint or the scenario's
// arguments. For "/ok/v1/responses?x=1" the query is dropped, the scenario is "ok" and the
// endpoint "/v1/responses". For "/bench/100/30" the segments give 100 events of at most 30 bytes
// of text.
void routeFakeRequest(const FakeRequest& r, FakeExchange& x) {
    const QByteArray path = r.path.left(r.path.indexOf('?') < 0 ? r.path.size() : r.path.indexOf('?'));
    // Skips the leading slash, which would otherwise make the first segment empty. Segments are
    // read with value(), which gives an empty one when missing, and toInt then gives 0, so "/pace"
    // alone means no events.
    const QList<QByteArray> segments = path.mid(1).split('/');
    const QByteArray scenario = segments.value(0);
    // The search starts at 1 to pass the leading slash. A path with just a scenario, such as
    // "/ok", finds none and has an empty endpoint, which okScenario answers with 404 once the key
    // is accepted.
    const qsizetype endpointAt = path.indexOf('/', 1);
    const QByteArray endpoint = endpointAt < 0 ? QByteArray() : path.mid(endpointAt);
    if (scenario == "ok")
        okScenario(r, endpoint, x);
    else if (scenario == "echo")
        echo(r, x);
    else if (scenario == "stall")
        x.stall();
    else if (scenario == "script")
        script(segments.value(1), x);
    else if (scenario == "bench")
        benchStream(segments.value(1).toInt(), segments.value(2).toInt(), x);
    else if (scenario == "pace")
        pacedStream(segments.value(1).toInt(), segments.value(2).toInt(), x);
    else if (scenario == "repeated-name")
        repeatedNameToolCall(offeredTool(requestBody(r)), x);
    else if (scenario == "ping")
        anthropicPings(segments.value(1).toInt(), x);
    else if (scenario == "cr") {
        // Lives only until this branch ends. That is enough because okScenario writes its whole
        // answer before it returns; a scenario that writes later from a callback could not use a
        // wrapper on the stack.
        LoneCrExchange lone(x);
        okScenario(r, endpoint, lone);
    }
    else
        respondJson(x, 404, Json{{"error", Json{{"message", "Unknown scenario"}, {"type", "invalid_request_error"}}}});
}

}  // namespace qiwu::test
