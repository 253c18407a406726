// The agent turn of the chat: the checks before anything is stored, the
// question and its streaming answer, the run state of a new or resumed task,
// the callbacks through which the run loop streams into the answer, the one
// resume after a passing failure while the application was out of sight, and
// the end of the turn.
#include <QDateTime>

#include "agent/agent_context.h"
#include "agent/agent_prompt.h"
#include "agent/agent_runtime.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_chat_controller_ops.h"
#include "service/ai_background_task.h"
#include "service/ai_context_profile.h"
#include "service/ai_key_store.h"
#include "service/ai_knowledge.h"
#include "service/ai_request_exception.h"
#include "utils/app_lifecycle.h"
#include "utils/future_util.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using qiwu::json_util::toQt;
using qiwu::json_util::toStd;

namespace qiwu {
namespace {

namespace key = run_state_key;

// This text and the two below are picked by the stage `start` had reached, and only when the
// failure is not an AiRequestException, which brings its own message.
const QString kConfigUnreadable = u"无法读取 AI 配置，请在设置中重试。"_s;
const QString kKeyUnreadable = u"无法读取本地密钥，请重试。"_s;
const QString kFirstSaveFailed = u"无法保存会话，请重试。"_s;
const QString kTaskInterrupted = u"任务中断，已完成的操作仍保留，可重试继续。"_s;
const QString kFinalSaveFailed = u"会话保存失败，请重试保存后再离开。"_s;
const QString kWaitingForReturn = u"等待返回后继续…"_s;
// Goes to the model, not to the screen: `runAgent` adds it as a user message when a completed task
// is retried.
const QString kAnswerAgain = u"根据已完成的操作和已取得的依据重新组织回答，不重复已完成的操作。"_s;
constexpr int kTitleLength = 24;

// Runs of white space become one blank; at most 24 code points are kept.
QString chatTitleOf(const QString& text) {
    // Counts in code points rather than QChars, so a cut at 24 can't split a surrogate pair.
    const QList<uint> points = text.simplified().toUcs4();
    const QList<uint> kept = points.mid(0, kTitleLength);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

// The title a bound case gives a new chat: a bazi case's name, a liuyao
// case's question; empty when the chart has none.
QString caseTitle(const QString& chartJson) {
    // Text that does not parse gives an empty title, and `start` then falls back to the question.
    const json_util::ParsedJson parsed = json_util::parse(chartJson.toStdString());
    if (!parsed.ok()) return {};
    const OrderedJson& kind = json_util::valueAt(parsed.value, "kind");
    // A missing or different kind is read like a liuyao chart, through "question".
    const bool bazi = kind.is_string() && kind.get<std::string>() == "bazi";
    const OrderedJson& text = json_util::valueAt(parsed.value, bazi ? "name" : "question");
    return text.is_string() ? toQt(text.get<std::string>()) : QString();
}

// Turns a stored message into the shape the model reads: the text part first, then the image if
// there is one. Every role other than "assistant" becomes the user role.
OrderedJson historyMessage(const AiMessage& message) {
    OrderedJson content = OrderedJson::array({OrderedJson{{agent_part::kText, toStd(message.content)}}});
    if (message.attachedImage) content.push_back(message.attachedImage->mediaPart());
    return OrderedJson{{agent_part::kRole, message.role == u"assistant" ? agent_role::kModel : agent_role::kUser},
                       {agent_part::kContent, std::move(content)}};
}

// Requires `agentData` to be set. A question of a bound chat has agentData holding only its case
// key, so a missing list gives the shared empty array. The result is a reference, so the message
// must outlive its use.
const OrderedJson& artifactsOf(const AiMessage& message) {
    static const OrderedJson kNone = OrderedJson::array();
    const OrderedJson& artifacts = json_util::valueAt(*message.agentData, key::kArtifacts);
    return artifacts.is_array() ? artifacts : kNone;
}

}  // namespace

// Requires the answer as the last message. It is kept out of the history, which is laid out as
// system prompt, earlier messages, context data. `runAgent` relies on this order when it replaces
// the first entry and recounts the last two.
OrderedJson AiChatController::newRunState(const QList<AiMessage>& messages, const QString& answerId) {
    const QList<AiMessage> earlier = messages.mid(0, messages.size() - 1);

    OrderedJson available = OrderedJson::array();
    OrderedJson allowedUndo = OrderedJson::array();
    // Gathers the artifacts of the whole earlier conversation. Those of kind "mutation" also give
    // their receipt's operation id to the list of operations this task may undo.
    for (const AiMessage& message : earlier) {
        if (!message.agentData) continue;
        for (const OrderedJson& artifact : artifactsOf(message)) {
            available.push_back(artifact);
            const OrderedJson& kind = json_util::valueAt(artifact, "kind");
            if (!kind.is_string() || kind.get<std::string>() != "mutation") continue;
            const OrderedJson& operationId =
                json_util::valueAt(json_util::valueAt(artifact, "receipt"), "operationId");
            allowedUndo.push_back(operationId);
        }
    }

    OrderedJson charts = OrderedJson::object();
    // Reads the full list, answer included: on a retry the new answer carries the chart of the one
    // it replaces, and that version has to count. The same holds for the selected chart below.
    const QHash<QString, QString> records = chartRecordsOf(messages);
    for (auto it = records.begin(); it != records.end(); ++it) charts[toStd(it.key())] = toStd(it.value());

    OrderedJson history = OrderedJson::array();
    // Holds index 0 for now. `runAgent` overwrites it with the registry's prompt, which is not
    // known until the tools are built.
    history.push_back(agentTextMessage(QString::fromLatin1(agent_role::kSystem),
                                       agent_prompt::domainAgentPromptFor({})));
    for (const AiMessage& message : earlier) {
        // Answers without text and failed answers are left out. A stopped answer with partial text
        // stays in, so the model sees what the user saw.
        if (message.content.isEmpty()) continue;
        if (message.role != u"user" && message.status == AiMessageStatus::failed) continue;
        history.push_back(historyMessage(message));
    }

    AgentContextData context;
    context.currentTime = LocalDateTime::now().toIsoText();
    // Seconds to minutes: UTC+8 gives 28800 / 60 = 480.
    context.utcOffsetMinutes = QDateTime::currentDateTime().offsetFromUtc() / 60;
    if (const std::optional<AiMessage> selected = selectedChartIn(messages)) {
        const json_util::ParsedJson chart = json_util::parse(selected->chartData->toStdString());
        if (chart.ok() && chart.value.is_object()) {
            // A record id may be stored as a number or as a string; both end up as text. A chart
            // object without either is still passed on, just without an id.
            const OrderedJson& id = json_util::valueAt(chart.value, "recordId");
            if (id.is_number_integer()) context.selectedChartId = QString::number(id.get<qint64>());
            else if (id.is_string()) context.selectedChartId = toQt(id.get<std::string>());
            context.selectedChart = chart.value;
        }
    }
    // Walks back from the newest message and stops after three that carry agentData; one without
    // artifacts still uses up a place. The results are therefore grouped newest message first.
    int taken = 0;
    for (auto it = earlier.crbegin(); it != earlier.crend() && taken < 3; ++it) {
        if (!it->agentData) continue;
        ++taken;
        for (const OrderedJson& artifact : artifactsOf(*it)) {
            OrderedJson copy = artifact;
            // Only the copy shown to the model loses "path"; the entry in the available artifacts
            // keeps it.
            if (copy.is_object()) copy.erase("path");
            context.recentResults.push_back(std::move(copy));
        }
    }
    history.push_back(agentContextDataMessage(context));

    OrderedJson state = OrderedJson::object();
    state[key::kSchemaVersion] = AgentRunState::kSchemaVersion;
    state[key::kId] = toStd(answerId);
    state[key::kStatus] = agentRunStatusName(AgentRunStatus::queued);
    state[key::kTurns] = 0;
    state[key::kAvailableArtifacts] = std::move(available);
    state[key::kAllowedUndo] = std::move(allowedUndo);
    state[key::kCharts] = std::move(charts);
    // Counted before the list is moved into the state, as a moved-from list no longer has a
    // dependable size.
    const qint64 count = qint64(history.size());
    state[key::kMessages] = std::move(history);
    // The context data message is last and the entry before it, normally the new question, starts
    // the current context. For a first question the list is system, question, data: count 3, start
    // 1, data index 2.
    state[key::kContextStart] = count - 2;
    state[key::kContextDataIndex] = count - 1;
    return state;
}

// Starts a turn and gives true once the question and an empty answer are saved; the answer itself
// is then produced by `generateAgent`, which also clears `m_busy`. Any failure up to that point
// restores the messages and the title, sets the error text and gives false.
async::Task<bool> AiChatController::Ops::start(Self self, std::optional<QString> prompt,
                                               std::optional<QString> attachedChart,
                                               std::optional<AiImage> attachedImage) {
    AiChatController& c = *self;
    // Set before the first wait, so `idle()` is already false while the config and the key are
    // being read.
    c.m_busy = true;
    c.m_errorText.reset();
    c.m_stopRequested = false;
    c.m_generation.reset();
    c.notify();

    // What a failure rolls back: the messages added at the end and the answer
    // a retry took away. A copy of the whole list would be copied again at
    // the first change, message by message.
    const qsizetype countBefore = c.m_messages.size();
    std::optional<AiMessage> taken;
    const QString titleBefore = c.m_title;
    Stage stage = Stage::config;
    std::exception_ptr failure;
    try {
        // Begun before the first wait, so the task covers the whole turn. Each way out has to
        // release it: the early return and the rollback here, or the end of `generateAgent`.
        c.m_backgroundTask = AiBackgroundTask::begin(c.m_services.lifecycle ? *c.m_services.lifecycle
                                                                             : AppLifecycle::instance());
        QFuture<AiModelConfig> loading = c.m_services.loadConfig();
        const AiModelConfig loaded = co_await async::wait(loading);
        const AiModelConfig config = loaded.validated();

        stage = Stage::key;
        QFuture<std::optional<QString>> reading = c.m_services.keyStore->read(config.keySlot());
        const std::optional<QString> apiKey = co_await async::wait(reading);

        stage = Stage::save;
        // A stop or dispose may have come during the two reads. The conversation has not been
        // touched yet, so there is nothing to roll back and no error to show.
        if (c.m_disposed || c.m_stopRequested) {
            c.releaseBackgroundTask();
            c.m_busy = false;
            c.notify();
            co_return false;
        }
        // Thrown as an AiRequestException so that the handler below shows this text instead of the
        // one for the stage.
        if (!apiKey || apiKey->trimmed().isEmpty())
            throw AiRequestException(u"请先在 AI 设置中配置 "_s + config.preset().name + u" API Key。"_s);

        std::optional<QString> carriedChart;
        std::optional<OrderedJson> carriedState;
        // A retry replaces the last answer with an empty one under a new id, which needs a
        // non-empty list ending in that answer. Its chart and run state are carried over; a
        // carried state is what makes `runAgent` resume instead of building a new task.
        if (!prompt) {
            taken = c.m_messages.takeLast();
            carriedChart = taken->chartData;
            carriedState = taken->agentData;
        } else {
            // Only the first question names the conversation. The bound case's title wins over the
            // question unless it is blank.
            if (c.m_messages.isEmpty()) {
                const QString fromCase = c.m_caseContext ? caseTitle(c.m_caseContext->chartData()) : QString();
                c.m_title = chatTitleOf(fromCase.trimmed().isEmpty() ? *prompt : fromCase);
            }
            AiMessage question;
            question.id = c.nextId();
            question.role = u"user"_s;
            question.content = *prompt;
            question.attachedImage = attachedImage;
            question.createdAt = LocalDateTime::now();
            question.status = AiMessageStatus::complete;
            question.chartData = attachedChart;
            if (c.m_caseConversationKey)
                question.agentData = OrderedJson{{"caseConversationKey", toStd(*c.m_caseConversationKey)}};
            c.m_messages.append(question);
        }
        AiMessage answer;
        answer.id = c.nextId();
        answer.role = u"assistant"_s;
        answer.createdAt = LocalDateTime::now();
        answer.status = AiMessageStatus::streaming;
        answer.provider = config.providerId();
        answer.model = config.model();
        answer.chartData = carriedChart;
        answer.agentData = carriedState;
        c.m_messages.append(answer);

        // Question and answer are stored before the model is called, so a failed save ends the
        // turn with no request made.
        co_await save(self);

        // The draft can be changed at any time, so one attached during the waits above has another
        // id and must stay. The reset leaves the image file alone because the sent message now
        // refers to it. The bound case is likewise cleared only if its chart is the one just sent.
        if (attachedImage && c.m_draftImage && c.m_draftImage->id() == attachedImage->id()) c.m_draftImage.reset();
        if (attachedChart && c.m_caseContext && c.m_caseContext->chartData() == *attachedChart) c.m_caseContext.reset();
        c.notify();
        // Kept as a future and not awaited, so `start` returns while the answer streams.
        c.m_generation = async::startTask(generateAgent(self, *apiKey, config));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }

    c.releaseBackgroundTask();
    // With 4 messages, a failed new question has grown the list to 6 and it is cut back to 4. A
    // failed retry is cut to 3 and gets the taken answer back, which makes 4 again. If the failure
    // came before any change, the cut does nothing.
    c.m_messages.truncate(taken ? countBefore - 1 : countBefore);
    if (taken) c.m_messages.append(*taken);
    c.m_title = titleBefore;
    // A failed save leaves this set, but nothing of the failed turn remains to be saved. Left set,
    // it would block every operation that changes the conversation.
    c.m_unsaved = false;
    try {
        std::rethrow_exception(failure);
    } catch (const AiRequestException& e) {
        c.m_errorText = e.message();
    } catch (...) {
        c.m_errorText = stage == Stage::config ? kConfigUnreadable : stage == Stage::key ? kKeyUnreadable
                                                                                          : kFirstSaveFailed;
    }
    c.m_busy = false;
    c.notify();
    co_return false;
}

// Runs the task, at most twice, and gives the answer its final status, whatever happened. The
// exceptions of `runAgent` end here; afterwards the conversation is saved and the chat is
// released.
async::Task<void> AiChatController::Ops::generateAgent(Self self, QString apiKey, AiModelConfig config) {
    AiChatController& c = *self;
    bool resumed = false;
    for (;;) {
        // The failure is kept and dealt with after the handlers, because a coroutine may not await
        // inside a catch block.
        std::exception_ptr failure;
        bool transient = false;
        try {
            co_await runAgent(self, apiKey, config);
        } catch (const AiTransientRequestException&) {
            failure = std::current_exception();
            transient = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // Also reached when `runAgent` returned early for a stop or dispose; the answer is then
        // still streaming and is marked stopped after the loop.
        if (!failure) break;

        // All of these must hold for the second run: a transient failure, no earlier resume, the
        // application out of sight during the turn, and no stop or dispose.
        if (transient && !resumed && c.m_backgroundTask && c.m_backgroundTask->backgrounded() &&
            !c.m_stopRequested && !c.m_disposed) {
            c.m_statusLine = kWaitingForReturn;
            c.notify();
            QFuture<bool> waiting = c.m_backgroundTask->waitUntilResumed();
            const bool back = co_await async::wait(waiting);
            // Checked again because a stop or dispose can come during the wait. If the test fails,
            // the answer is left streaming and becomes stopped below, not failed.
            if (back && !c.m_stopRequested && !c.m_disposed && !c.m_messages.isEmpty()) {
                const AiMessage& last = c.m_messages.last();
                AiMessage fresh = last;
                // The partial text goes, since the second run's deltas are appended to whatever is
                // there. The agentData of the last checkpoint stays, and `runAgent` continues from
                // it.
                fresh.content.clear();
                fresh.status = AiMessageStatus::streaming;
                fresh.error.reset();
                c.replaceLast(fresh);
                resumed = true;
                continue;
            }
            break;
        }

        if (!c.m_messages.isEmpty()) {
            const AiMessage& last = c.m_messages.last();
            // Tested before the failure is looked at: an exception that arrives after a stop was
            // asked for counts as the stop, not as an error.
            if (c.m_stopRequested) {
                c.replaceLast(last.copyWith(AiMessageChanges{.status = AiMessageStatus::stopped}));
            } else {
                QString text = kTaskInterrupted;
                try {
                    std::rethrow_exception(failure);
                } catch (const AiRequestException& e) {
                    text = e.message();
                } catch (...) {
                }
                c.replaceLast(last.copyWith(AiMessageChanges{.error = text, .status = AiMessageStatus::failed}));
            }
        }
        break;
    }

    c.m_runtime.reset();
    c.m_statusLine.clear();
    // Catches the paths that left the loop without setting a final status, so no answer is saved
    // as still streaming.
    if (!c.m_messages.isEmpty() && c.m_messages.last().status == AiMessageStatus::streaming) {
        const AiMessage& last = c.m_messages.last();
        c.replaceLast(last.copyWith(AiMessageChanges{.error = last.error, .status = AiMessageStatus::stopped}));
    }
    bool saveFailed = false;
    try {
        co_await save(self);
    } catch (...) {
        saveFailed = true;
    }
    // The failed save has also left `unsaved` set, so the chat keeps its messages and waits for
    // `retrySave`.
    if (saveFailed) c.m_errorText = kFinalSaveFailed;
    c.releaseBackgroundTask();
    // Cleared only after the final save, so no other operation can change the list while it is
    // being written.
    c.m_busy = false;
    c.finishNewConversationRequest();
    c.notify();
}

// Builds or resumes the run state, prepares the tools and the context, then lets the runtime
// stream into the last message. Failures leave as exceptions for `generateAgent`; an early return
// leaves the answer streaming, which the caller turns into stopped.
async::Task<void> AiChatController::Ops::runAgent(Self self, QString apiKey, AiModelConfig config) {
    AiChatController& c = *self;
    const AiMessage answer = c.m_messages.last();
    // True for a retry whose old answer had reached a checkpoint and for the second run after a
    // return. An answer that failed before its first checkpoint has no state and starts as a new
    // task.
    const bool resuming = answer.agentData && answer.agentData->is_object();
    AgentRunState state;
    if (!resuming) {
        // The whole conversation goes into a new task's state: made on a
        // worker from a copy of the list (nothing changes it before the run).
        QFuture<OrderedJson> building = future_util::runOnWorker(
            [messages = c.m_messages, id = answer.id] { return newRunState(messages, id); });
        state = AgentRunState(co_await async::wait(std::move(building)));
    } else {
        // A copy through JSON: the stored map is never shared with the run.
        std::optional<AgentRunState> copy = AgentRunState::fromText(json_util::compactDump(*answer.agentData));
        state = copy ? std::move(*copy) : AgentRunState();
    }
    // A cancel mark stored with a stopped answer would otherwise be carried into this run.
    state.remove(key::kCancelRequested);
    if (resuming) {
        // The config is read anew for a retry and may name another model, so the budget of the
        // earlier run is not kept.
        state.remove(key::kContextInputBudget);
        // A stored state without a context start gets the layout that `newRunState` writes, the
        // start directly before the data message: data found at 7 gives start 6. If no data
        // message is found, both stay unset.
        if (!state.contains(key::kContextStart)) {
            if (const std::optional<qint64> index = AgentContext::legacyDataIndex(state.messages())) {
                state.setContextStart(*index - 1);
                state.setContextDataIndex(*index);
            }
        }
        state.setTurns(0);
        // A completed task has nothing left to continue, so it is limited to answering and asked
        // to word the answer again from what it has. An unfinished one simply goes on from its
        // stored messages.
        if (state.status() == AgentRunStatus::completed) {
            state.setAnswerOnly(true);
            state.messages().push_back(agentTextMessage(QString::fromLatin1(agent_role::kUser), kAnswerAgain));
        }
    }

    // The factory works on this very state, so what it writes there, such as "binding", is part of
    // the run and its checkpoints.
    QFuture<std::shared_ptr<const ToolRegistry>> building = c.m_services.toolRegistryFactory(state);
    const std::shared_ptr<const ToolRegistry> registry = co_await async::wait(building);
    // The tools are built asynchronously, so a stop or dispose is looked for again after each such
    // step, before more work is started.
    if (c.m_stopRequested || c.m_disposed) co_return;

    // Only a new task has its history fitted to the budget here; a resumed one keeps the messages
    // of its checkpoint.
    if (!resuming) {
        OrderedJson& messages = state.messages();
        messages[0] = agentTextMessage(QString::fromLatin1(agent_role::kSystem), registry->systemPrompt());
        const AiContextProfile profile = AiContextProfile::load(config);
        if (c.m_stopRequested || c.m_disposed) co_return;
        AgentContextLimits limits;
        limits.bestEffort = true;
        limits.budget = profile.compressionTokens();
        limits.contextDataIndex = state.contextDataIndex();
        limits.contextStart = state.contextStart();
        limits.hardInputTokens = profile.hardInputTokens();
        limits.tokenScale = 1.0;
        // Fitting the whole conversation into the budget reads every message:
        // done on a worker, from the task's own list (replaced below).
        QFuture<AgentContext> preparing = future_util::runOnWorker(
            [definitions = registry->definitions(), messages = std::move(messages), limits] {
                return AgentContext::prepare(messages, definitions, limits);
            });
        AgentContext prepared = co_await async::wait(std::move(preparing));
        if (c.m_stopRequested || c.m_disposed) co_return;
        // Fitting may shorten the list, so the old indexes no longer hold and are counted from the
        // end again. With 12 messages they were 10 and 11; shortened to 7 they become 5 and 6.
        const qint64 count = qint64(prepared.messages.size());
        state.json()[key::kMessages] = std::move(prepared.messages);
        state.setContextStart(count - 2);
        state.setContextDataIndex(count - 1);
    }

    auto runtime = std::make_unique<AgentRuntime>();
    runtime->clientFactory = [factory = c.m_services.clientFactory] { return factory(); };
    runtime->registry = registry;
    // The controller owns the runtime and the runtime owns these callbacks; a strong pointer in
    // them would form a cycle and keep both alive.
    std::weak_ptr<AiChatController> weak = self;
    runtime->onCheckpoint = [weak](const AgentRunState& checkpointed) -> QFuture<void> {
        const Self owner = weak.lock();
        // A finished future, so the run is not left waiting when the controller is gone.
        if (!owner) return QtFuture::makeReadyFuture();
        return checkpoint(owner, checkpointed);
    };
    // Each piece replaces the last message with a copy that has the longer text. This works
    // because the conversation can't change while busy, so the last message is still the answer.
    runtime->onDelta = [weak](const QString& text) {
        const Self owner = weak.lock();
        if (!owner || owner->m_messages.isEmpty()) return;
        const AiMessage& last = owner->m_messages.last();
        owner->replaceLast(last.copyWith(AiMessageChanges{.content = last.content + text, .error = last.error}));
        owner->notify();
    };
    runtime->onStatus = [weak](const QString& line) {
        const Self owner = weak.lock();
        if (!owner) return;
        owner->m_statusLine = line;
        owner->notify();
    };
    runtime->taskLimit = AgentRuntime::kTaskLimit;
    // Held by the controller during the run and reset by `generateAgent` once the loop has ended.
    c.m_runtime = std::move(runtime);

    QFuture<void> running = c.m_runtime->run(state, config, apiKey);
    co_await async::wait(running);

    // Citations are normalized once the run is over, on the whole text, since a single delta may
    // hold only part of one. A run that ends normally after a stop was asked for still counts as
    // stopped.
    const AiMessage& last = c.m_messages.last();
    c.replaceLast(last.copyWith(AiMessageChanges{
        .content = normalizeKnowledgeCitations(last.content),
        .status = c.m_stopRequested ? AiMessageStatus::stopped : AiMessageStatus::complete}));
}

// Puts the run state, sources and newest chart into the answer and saves the conversation. The run
// waits for the returned future, so a failed save reaches it as a failure. Errors while reading
// the state are also returned through the future, not thrown.
QFuture<void> AiChatController::Ops::checkpoint(Self self, const AgentRunState& state) {
    AiChatController& c = *self;
    if (c.m_messages.isEmpty()) return QtFuture::makeReadyFuture();
    AiMessage answer;
    QList<KnowledgeSource> sources;
    std::optional<QString> latestChart;
    OrderedJson snapshot;
    try {
        const OrderedJson& listed = json_util::valueAt(state.json(), key::kSources);
        if (listed.is_array())
            for (const OrderedJson& source : listed) sources.append(KnowledgeSource::fromJson(source));
        const OrderedJson& latest = json_util::valueAt(state.json(), key::kLatestChart);
        // Without a chart text in the state, the answer keeps the chart it already has.
        if (latest.is_string()) latestChart = toQt(latest.get<std::string>());
        answer = c.m_messages.last();
        // The run goes on changing its own map.
        snapshot = state.json();
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // The copy through JSON and the answer's stored text grow with the task,
    // so they are made on a worker. The run waits for its checkpoint, so the
    // answer does not change meanwhile.
    using Checkpointed = std::pair<AiMessage, QString>;
    QFuture<Checkpointed> making = future_util::runOnWorker(
        [answer = std::move(answer), sources = std::move(sources), latestChart = std::move(latestChart),
         snapshot = std::move(snapshot)]() mutable {
            // The temporary state is built from a copy of the snapshot, so the snapshot is still
            // whole and can be stored as it is if the text does not read back.
            std::optional<AgentRunState> copy = AgentRunState::fromText(AgentRunState(snapshot).toText());
            AiMessageChanges changes{.agentData = copy ? copy->json() : std::move(snapshot), .error = answer.error,
                                     .sources = std::move(sources)};
            if (latestChart) changes.chartData = std::move(*latestChart);
            AiMessage updated = answer.copyWith(changes);
            QString text = updated.toJsonText();
            return Checkpointed(std::move(updated), std::move(text));
        });
    // Has no captures on purpose: a coroutine lambda's captures live in the lambda object, which
    // is gone once `checkpoint` returns, while parameters are kept in the coroutine itself.
    auto applyAndSave = [](Self owner, QFuture<Checkpointed> made) -> async::Task<void> {
        Checkpointed done = co_await async::wait(std::move(made));
        AiChatController& c = *owner;
        // Compared by id, so a result made for one answer is never written over another message.
        // The save below runs either way.
        if (!c.m_messages.isEmpty() && c.m_messages.last().id == done.first.id) {
            c.replaceLast(done.first);
            // Must follow `replaceLast`: replacing a message in place makes its stored text
            // invalid, so a text inserted earlier would be lost. With it in place, the save reuses
            // the worker's text instead of making it on the UI thread.
            c.m_texts.insert(done.first.id, done.second);
        }
        co_await save(owner);
        owner->notify();
    };
    return async::startTask(applyAndSave(self, std::move(making)));
}

}  // namespace qiwu
