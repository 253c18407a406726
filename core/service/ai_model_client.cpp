/*
 * Runs one model turn as a coroutine on the event loop and hands its text, its finished message
 * and its outcome to the caller's callbacks. `turn` queues `runTurn`, which checks the
 * configuration, sets up the transport and the token profile, then goes through
 * `AiOpenAiResponses` for the provider "openai" or through `generate` for the others. Both paths
 * send events through `State::deliver`, and `State::end` closes the turn at most once. The
 * coroutine shares ownership of `State` with the client, so a turn in flight can finish its waits
 * after the client is gone. A stop only sets a flag, which is looked at again after the waits.
 */
#include "service/ai_model_client.h"

#include <QObject>

#include "service/ai_context_profile.h"
#include "service/ai_event_stream.h"
#include "service/ai_generation.h"
#include "service/ai_image_store.h"
#include "service/ai_openai_responses.h"
#include "service/ai_request_exception.h"
#include "service/ai_transport.h"
#include "utils/async_task.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

struct AiModelClient::State {
    std::shared_ptr<AiHttpClient> client;
    const AiImageStore* images = nullptr;
    std::chrono::milliseconds timeout{0};
    std::shared_ptr<TimerSource> timers;
    Preferences* preferences = nullptr;

    // `used` is set by the first `turn` and never cleared, and `ended` bars every later callback.
    // `cancelled` is set by a stop, but also by `runTurn` when a turn that got its transport ends
    // by itself, so `isCancelled` answers true after a normal end too.
    bool used = false;
    bool cancelled = false;
    bool ended = false;
    std::shared_ptr<AiTransport> transport;
    AgentTurnCallbacks callbacks;
    // Queued calls run in its name; it goes with the state.
    QObject context;

    // Events that come after a stop or after the end are dropped here, so the stream readers can
    // call this without a check of their own.
    void deliver(const AgentModelEvent& event) {
        if (cancelled || ended || !callbacks.onEvent) return;
        callbacks.onEvent(event);
    }
    // The callbacks are moved out before `onEnd` runs: what they captured is released on return,
    // and a nested call finds `ended` set and does nothing.
    void end(std::exception_ptr error) {
        if (ended) return;
        ended = true;
        AgentTurnCallbacks done = std::move(callbacks);
        callbacks = {};
        if (done.onEnd) done.onEnd(std::move(error));
    }
    // Does not call `onEnd`; that comes from `runTurn` once its pending wait has returned. The
    // transport is null until the configuration has passed its check, while the client is there
    // from construction on.
    void cancel() {
        cancelled = true;
        if (transport) transport->close();
        client->close();
    }
};

namespace {

// Leaves the stream: the turn was cancelled while it was read.
struct StopClientReading {};

const QString kLengthLimit = u"回复达到长度上限，可发送「继续」接着回答。"_s;

// What the user reads for a failure of a turn that got past its preparation,
// or null when the turn was cancelled (a stop is no error).
std::exception_ptr reported(const AiModelClient::State& s, std::exception_ptr error) {
    // An expired idle limit has a type of its own that the later branches do not know, so it is
    // turned into the time-out error first.
    try {
        std::rethrow_exception(error);
    } catch (const AiStreamIdle&) {
        return s.cancelled ? nullptr : std::make_exception_ptr(AiTransientRequestException::connectionTimeout());
    } catch (...) {
    }
    if (s.cancelled) return nullptr;
    // A request error already carries its sentence for the user and passes unchanged, even when
    // the transport has an error as well.
    try {
        std::rethrow_exception(error);
    } catch (const AiRequestException&) {
        return error;
    } catch (...) {
    }
    // The transport's own failure (a status, a time-out) says more than the
    // layer's wrapping of it.
    if (s.transport && s.transport->lastError()) return s.transport->lastError();
    return std::make_exception_ptr(AiRequestException(u"模型请求失败，请检查接口、模型和网络后重试。"_s));
}

// The message maps with every "vek-image:" media turned into its data url,
// read one after another in message and part order.
async::Task<OrderedJson> withImages(OrderedJson messages, const AiImageStore* images) {
    // `messages` is this coroutine's own copy, so the references into it stay valid across the
    // waits below.
    if (!messages.is_array()) co_return messages;
    for (OrderedJson& message : messages) {
        if (!message.is_object() || !message.contains(agent_part::kContent)) continue;
        OrderedJson& parts = message[agent_part::kContent];
        if (!parts.is_array()) continue;
        for (OrderedJson& part : parts) {
            // For a url "vek-image:7" the store is asked for the id "7"; a url with another
            // beginning, such as a finished data url, stays as it is.
            const OrderedJson& url = json_util::valueAt(json_util::valueAt(part, agent_part::kMedia), "url");
            if (!url.is_string()) continue;
            const QString address = QString::fromStdString(url.get<std::string>());
            if (!address.startsWith(AiImage::kUrlScheme)) continue;
            // Built outside the co_await: GCC 12 destroys temporaries of an
            // awaited expression twice.
            const AiImage image(address.mid(AiImage::kUrlScheme.size()));
            const QFuture<QString> pending = images->dataUrl(image);
            const QString data = co_await async::wait(pending);
            // This replaces the whole media object, so `url`, which refers into the old one, must
            // not be read afterwards.
            part[agent_part::kMedia] = OrderedJson{{"contentType", "image/png"}, {"url", data.toStdString()}};
        }
    }
    co_return messages;
}

// Runs a turn through a generation adapter: the adapter shapes the request and reads the events,
// and this function judges the ending. It returns quietly when cancelled and throws on a bad end;
// calling `State::end` is left to `runTurn`.
async::Task<void> generate(std::shared_ptr<AiModelClient::State> s, QString apiKey, AiModelConfig config,
                           qint64 limit, OrderedJson messages, QList<AgentToolDefinition> tools) {
    OrderedJson converted = co_await withImages(std::move(messages), s->images);
    if (s->cancelled) co_return;

    const bool compatible = config.preset().protocol == AiProtocol::openai;
    std::unique_ptr<AiGenerationAdapter> adapter = makeGenerationAdapter(config);
    AiGenerationRequest request;
    request.apiKey = apiKey;
    request.model = config.model();
    request.messages = std::move(converted);
    request.tools = tools;
    request.maxOutputTokens = limit;
    if (compatible) request.reasoningEffort = aiReasoningEffortParameter(config.reasoningEffort());
    const QFuture<std::shared_ptr<AiHttpResponse>> sent = s->transport->send(adapter->request(request));
    const std::shared_ptr<AiHttpResponse> response = co_await async::wait(sent);
    if (s->cancelled) co_return;

    // The reader below writes this through a reference, so it has to be declared ahead of `stream`
    // and outlive it.
    bool sawText = false;
    AiGenerationAdapter* reader = adapter.get();
    AiEventStream stream(
        response,
        std::function<bool(const QByteArray&)>([s, reader, &sawText](const QByteArray& data) {
            // Throwing is how the handler leaves the stream; the catch around the wait turns it
            // into a quiet return.
            if (s->cancelled) throw StopClientReading{};
            const QString text = reader->read(data);
            if (!text.isEmpty()) {
                sawText = true;
                s->deliver(AgentTextDelta{text});
            }
            return reader->lastEventCarriedGeneration();
        }),
        s->timeout, s->timers);
    try {
        co_await async::wait(stream.done());
    } catch (const StopClientReading&) {
        co_return;
    }
    // A stop can also fall after the last event was read, and a cancelled turn must not be judged
    // as incomplete.
    if (s->cancelled) co_return;

    const AiGenerationResult result = adapter->result();
    // Text streamed so far has already been delivered, but the turn ends with this error and
    // without AgentTurnFinished.
    if (result.finishReason == QLatin1String(ai_finish::kLength)) throw AiRequestException(kLengthLimit);
    const bool toolRequests = result.message && agentHasToolRequest(*result.message);
    const OrderedJson& choices = json_util::valueAt(result.raw, "choices");
    const bool rawToolCalls = choices.is_array() && !choices.empty() &&
                              json_util::valueAt(choices.front(), "finish_reason") == "tool_calls";
    // A plain stop is good on every protocol. On the openai protocol an unknown reason is accepted
    // too, if the message holds a tool request and the raw first choice says "tool_calls"; with
    // only one of the two, the reply counts as incomplete.
    const bool finishedWell = result.finishReason == QLatin1String(ai_finish::kStop) ||
                              (compatible && result.finishReason == QLatin1String(ai_finish::kUnknown) &&
                               toolRequests && rawToolCalls);
    // A good finish reason is not enough: a stop with neither text nor a tool request is an
    // incomplete reply. An error of the transport goes first, as it names the cause.
    if (!finishedWell || !(sawText || toolRequests)) {
        if (s->transport->lastError()) std::rethrow_exception(s->transport->lastError());
        throw AiTransientRequestException::incompleteReply();
    }
    if (!result.message) throw AiRequestException(u"模型未返回完整消息。"_s);
    OrderedJson usage = result.usage;
    const OrderedJson context = s->transport->contextUsage();
    // The transport's figures win where both report the same key.
    for (auto it = context.begin(); it != context.end(); ++it) usage[it.key()] = it.value();
    s->deliver(AgentTurnFinished{*result.message, std::move(usage)});
}

async::Task<void> runTurn(std::shared_ptr<AiModelClient::State> s, QString apiKey, AiModelConfig config,
                          OrderedJson messages, QList<AgentToolDefinition> tools) {
    if (s->cancelled) {
        s->end(nullptr);
        co_return;
    }
    std::optional<AiModelConfig> valid;
    try {
        // A configuration error goes to `onEnd` exactly as thrown, without passing `reported`, and
        // before any transport exists.
        valid = config.validated();
    } catch (...) {
        s->end(std::current_exception());
        co_return;
    }
    s->transport = std::make_shared<AiTransport>(s->client, *valid, s->timeout);
    std::exception_ptr error;
    try {
        // Loaded inside the try, so that a failure here also closes the transport and reaches
        // `onEnd`.
        const AiContextProfile profile = s->preferences ? AiContextProfile::load(*valid, *s->preferences)
                                                        : AiContextProfile::load(*valid);
        if (valid->providerId() == u"openai") {
            AiOpenAiResponses responses(
                s->transport, *s->images, *valid, [s] { return s->cancelled; }, s->timeout, s->timers);
            // Named, not a temporary of the awaited expression (see withImages).
            AiOpenAiResponses::Sink sink = [s](const AgentModelEvent& event) { s->deliver(event); };
            co_await responses.turn(apiKey, profile.outputTokens, std::move(messages), std::move(tools), sink);
        } else {
            co_await generate(s, apiKey, *valid, profile.outputTokens, std::move(messages), std::move(tools));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The order matters: `reported` returns null for a cancelled turn, and `cancel` sets that very
    // flag, so calling it first would swallow every error.
    const std::exception_ptr shown = error ? reported(*s, error) : nullptr;
    s->cancel();
    s->end(shown);
}

}  // namespace

AiModelClient::AiModelClient(Options options) : m_state(std::make_shared<State>()) {
    m_state->client = options.client ? std::move(options.client) : AiHttpClient::create();
    m_state->images = options.imageStore ? options.imageStore : &AiImageStore::instance();
    m_state->timeout = options.timeout;
    m_state->timers = options.timers ? std::move(options.timers) : TimerSource::system();
    m_state->preferences = options.preferences;
}

AiModelClient::~AiModelClient() {
    // The owner has gone: nobody is left to hear the end.
    m_state->callbacks = {};
    // Set before the connection is closed, so that a coroutine woken by the closing finds nobody
    // to call.
    m_state->ended = true;
    m_state->cancel();
}

void AiModelClient::turn(const QString& apiKey, const AiModelConfig& config, const OrderedJson& messages,
                         const QList<AgentToolDefinition>& tools, AgentTurnCallbacks callbacks) {
    if (m_state->used) {
        // One turn per instance: a second one ends at once, empty.
        QMetaObject::invokeMethod(
            &m_state->context, [onEnd = std::move(callbacks.onEnd)] { if (onEnd) onEnd(nullptr); },
            Qt::QueuedConnection);
        return;
    }
    m_state->used = true;
    m_state->callbacks = std::move(callbacks);
    // The queued call holds the state and copies of the arguments, because the caller's references
    // may be gone by the time it runs. If `cancel` comes first, `runTurn` still runs and ends with
    // null.
    std::shared_ptr<State> s = m_state;
    QMetaObject::invokeMethod(
        &s->context,
        [s, apiKey, config, messages, tools] {
            (void)async::startTask(runTurn(s, apiKey, config, messages, tools));
        },
        Qt::QueuedConnection);
}

void AiModelClient::reply(const QString& apiKey, const AiModelConfig& config, const QList<AiReplyMessage>& messages,
                          ReplyCallbacks callbacks) {
    AgentTurnCallbacks turnCallbacks;
    // AgentTurnFinished is dropped here, so a plain reply learns of its good end only through
    // `onEnd` with null.
    turnCallbacks.onEvent = [onText = callbacks.onText](const AgentModelEvent& event) {
        if (const auto* delta = std::get_if<AgentTextDelta>(&event); delta && onText) onText(delta->delta);
    };
    turnCallbacks.onEnd = std::move(callbacks.onEnd);
    turn(apiKey, config, aiReplyMessages(messages), {}, std::move(turnCallbacks));
}

void AiModelClient::cancel() { m_state->cancel(); }

bool AiModelClient::isCancelled() const { return m_state->cancelled; }

OrderedJson aiReplyMessages(const QList<AiReplyMessage>& messages) {
    OrderedJson list = OrderedJson::array();
    for (const AiReplyMessage& m : messages) {
        OrderedJson content = OrderedJson::array({OrderedJson{{agent_part::kText, m.content.toStdString()}}});
        if (m.imageId) content.push_back(AiImage(*m.imageId).mediaPart());
        // Roles other than "assistant" pass unchanged. A user message "Hi" with an image id
        // becomes one map with two parts, text first.
        const QString role = m.role == u"assistant" ? QString::fromLatin1(agent_role::kModel) : m.role;
        list.push_back(OrderedJson{{agent_part::kRole, role.toStdString()}, {agent_part::kContent, std::move(content)}});
    }
    return list;
}

}  // namespace qiwu
