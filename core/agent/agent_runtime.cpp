/*
 * Drives one agent task by alternating tool batches and model turns over a single AgentRunState,
 * which the caller owns and the run changes in place. AgentRuntime::run builds a Run and starts
 * execute(), which calls start() once and then step() until the task completes or stops. A step
 * first answers tool requests left in the last message through runBatch and executeTool, then asks
 * modelTurn for the next message, which streamTurn collects from client callbacks through a
 * TurnWait. Checkpoints surround the tool calls, so a later run can continue from the receipts.
 * Errors travel as exceptions up to execute(), which sets the final status and drops the client.
 */
#include "agent/agent_runtime.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <coroutine>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "agent/agent_context.h"
#include "agent/agent_token_meter.h"
#include "agent/agent_tool_errors.h"
#include "model/ai_config.h"
#include "service/ai_context_profile.h"
#include "service/ai_request_exception.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::isTrueAt;
using json_util::textAt;
using json_util::toQt;
using json_util::toStd;
namespace key = run_state_key;

namespace {

// The sentences of the run's own ends.
const QString kTimeLimit = u"本次任务用时较长，已保留完成的操作，可继续执行。"_s;
const QString kMissingRef = u"模型未提供完整操作标识，请重试。"_s;
const QString kReusedRef = u"模型重复使用了不同操作的标识，已停止执行。"_s;
const QString kCutReply = u"回复中断，已完成的操作仍然保留。"_s;
const QString kIncompleteRules = u"相关规则尚未读取完整，已停止生成不完整的结论，请重试。"_s;
const QString kFailures = u"连续多次操作失败，已保留完成的结果，可补充信息后继续。"_s;
const QString kStalls = u"多次操作没有新进展，已保留完成的结果，可调整要求后继续。"_s;
// What the model reads for a tool's argument and format errors.
const QString kInvalidArgument = u"参数无效，请核对后重新操作。"_s;
const QString kBadFormat = u"参数格式不正确，请核对日期、页码或记录标识。"_s;

// Total attempts for one model turn, the first included, so a turn is retried at most twice.
constexpr int kModelAttempts = 3;
// Two nudges may go out without a new knowledge read in between; the third throws
// kIncompleteRules.
constexpr int kMaxNudges = 2;
// Shared by both counters of RunProgress: the fourth failure in a row, or the fourth result in a
// row without news, ends the run.
constexpr int kProgressLimit = 4;
// Share of the rejected request's size that becomes the new input budget: a request of 100000
// tokens that was too long leaves 55000 for the next attempt.
constexpr double kRetryBudgetShare = 0.55;

// These names get two special rules in runBatch: one real read per batch, and a new result resets
// the nudge count. A knowledge tool added to the registry under another name gets neither until it
// is listed here.
bool isKnowledgeRead(const QString& name) {
    return name == u"knowledge_search"_s || name == u"knowledge_read_topic"_s || name == u"knowledge_read_pages"_s ||
           name == u"knowledge_read_section"_s;
}

// Stands in for the second and later knowledge reads of a batch. "ok" is true so it does not count
// as a failure, and "deferred" makes RunProgress skip it and keeps it from being taken for the
// batch's one read.
OrderedJson deferredRead() {
    OrderedJson result = OrderedJson::object();
    result["ok"] = true;
    result["deferred"] = true;
    result["message"] = "本次读取尚未执行。请先理解本轮已返回的正文，再单独发起此读取；每轮只读取一份知识资料。";
    return result;
}

// The "ok": false shape is what isFalse looks for, so such a result raises the failure count and
// is not offered for replay.
OrderedJson failedResult(const QString& sentence) {
    OrderedJson result = OrderedJson::object();
    result["ok"] = false;
    result["error"] = toStd(sentence);
    return result;
}

// Only an explicit false matches. A result without the key compares null with false, which is
// unequal, so it counts as a success.
bool isFalse(const OrderedJson& map, const char* name) { return json_util::valueAt(map, name) == false; }

// The value of a part's "toolRequest" when the part is a map holding a
// non-null one; null otherwise.
const OrderedJson& requestOf(const OrderedJson& part) { return json_util::valueAt(part, agent_part::kToolRequest); }

bool hasToolRequest(const OrderedJson& message) {
    const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
    if (!content.is_array()) return false;
    return std::any_of(content.begin(), content.end(), [](const OrderedJson& part) { return !requestOf(part).is_null(); });
}

// Returns copies, in content order, so a batch can go on while the message list it came from grows
// and moves its elements.
std::vector<OrderedJson> toolRequestsOf(const OrderedJson& message) {
    std::vector<OrderedJson> requests;
    const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
    if (!content.is_array()) return requests;
    for (const OrderedJson& part : content) {
        const OrderedJson& request = requestOf(part);
        if (!request.is_null()) requests.push_back(request);
    }
    return requests;
}

// The identity of a call for replay: the canonical text of {"name", "input"}
// with the tool's replay identity applied to a map input.
std::string operationIdentity(const AgentTool& tool, const std::string& name, const OrderedJson& input) {
    OrderedJson call = OrderedJson::object();
    call["name"] = name;
    call["input"] = tool.replayIdentity && input.is_object() ? tool.replayIdentity(input) : input;
    return json_util::canonicalDump(call);
}

// Whether tool results bring anything new, and how many in a row did not.
class RunProgress {
public:
    // Counts one result; true when it is new. Throws the failure or the
    // stall sentence when either count reaches its limit.
    bool observe(const QString& name, const OrderedJson& input, const OrderedJson& result, bool replayed) {
        // A deferred read touches neither counter: it is no failure, no progress and no stall, and
        // it does not break a row of failures either.
        if (isTrueAt(result, "deferred")) return false;
        const bool failed = isFalse(result, "ok");
        m_failures = failed ? m_failures + 1 : 0;
        bool isNew = false;
        // A failure, an answer taken from a receipt and an "unchanged" sync are never new, so each
        // of them adds to the stall count.
        if (!failed && !replayed && json_util::valueAt(result, "syncStatus") != "unchanged") {
            OrderedJson comparable = result;
            if (comparable.is_object()) {
                // These two fields are left out of the comparison because they can differ between
                // calls that otherwise return the same data; kept in, they would make a repeated
                // read look new and the stall limit would not be reached.
                comparable.erase("operationId");
                auto statistics = comparable.find("statistics");
                if (statistics != comparable.end() && statistics->is_object()) statistics->erase("asOf");
            }
            OrderedJson seen = OrderedJson::object();
            seen["name"] = toStd(name);
            seen["input"] = input;
            seen["result"] = std::move(comparable);
            isNew = m_seen.insert(json_util::canonicalDump(seen)).second;
        }
        // A failure also counts as a stall. After four failures in a row both counters are at 4
        // and the failure sentence wins, as it is tested first. One repeated result followed by
        // three failures gives 3 failures but 4 stalls, so the stall sentence is thrown.
        m_stalled = isNew ? 0 : m_stalled + 1;
        if (m_failures >= kProgressLimit) throw AiRequestException(kFailures);
        if (m_stalled >= kProgressLimit) throw AiRequestException(kStalls);
        return isNew;
    }

private:
    std::set<std::string> m_seen;
    int m_failures = 0;
    int m_stalled = 0;
};

// Three ends are told apart here: an error, a finished message, or neither. Neither means the turn
// was stopped or the stream closed without a finished event; step() turns the latter into
// kCutReply.
struct TurnOutcome {
    std::optional<AgentTurnFinished> finished;
    std::exception_ptr error;
    // Set on the first non-empty delta, even when the text is held back. Once set, the turn is not
    // retried, as a second attempt would append its text to what was already shown.
    bool textArrived = false;
};

// The end of one model turn, as its callbacks or a stop report it. The
// awaiting run is resumed from the event loop, never from inside a client's
// callback, so the client may be dropped right after.
struct TurnWait {
    QPointer<QObject> context;
    std::coroutine_handle<> waiting;
    bool done = false;
    TurnOutcome outcome;

    void complete() {
        // Only the first end counts. A stop and the client's own end may both arrive, and resuming
        // the same coroutine handle twice would be undefined behaviour.
        if (done) return;
        done = true;
        // The client may end the turn before the run has suspended. No handle is stored then, and
        // await_ready sees `done` and lets the run go on without suspending.
        if (!waiting) return;
        const std::coroutine_handle<> handle = waiting;
        QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

// Awaits a TurnWait through its shared pointer, so whatever copies the
// awaiter makes, the callbacks and the run see the same wait.
struct TurnAwaiter {
    std::shared_ptr<TurnWait> wait;

    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiting = handle; }
    TurnOutcome await_resume() { return std::move(wait->outcome); }
};

// Made by a function: an awaiter written as a braced temporary right after
// co_await is destroyed twice by GCC 12.
TurnAwaiter awaitTurn(std::shared_ptr<TurnWait> wait) { return TurnAwaiter{std::move(wait)}; }

// `next` asks execute() for another step, `stop` means a cancel was noticed, and `completed` means
// the answer is stored and the status already set.
enum class StepEnd { next, stop, completed };

}  // namespace

class AgentRuntime::Run {
public:
    // Copies the callbacks, registry, clock and cancelled flag out of the runtime, because the
    // runtime may be destroyed while the run goes on. The state and configuration are kept as
    // pointers only, so they must live until the run ends. A cancel made before run() arrives
    // through the copied flag.
    Run(const AgentRuntime& owner, AgentRunState& state, const AiModelConfig& config, QString apiKey)
        : m_clientFactory(owner.clientFactory),
          m_registry(owner.registry),
          m_onCheckpoint(owner.onCheckpoint),
          m_onDelta(owner.onDelta),
          m_onStatus(owner.onStatus),
          m_taskLimit(owner.taskLimit.count()),
          m_clock(owner.clock),
          m_profileOf(owner.modelProfile),
          m_state(&state),
          m_config(&config),
          m_apiKey(std::move(apiKey)),
          m_cancelled(owner.m_cancelled) {
        if (!m_clock) {
            m_clock = [] {
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            };
        }
    }

    // Holds a shared pointer in its own coroutine frame while the body runs. The body reaches the
    // Run through a plain `this`, so without this wrapper destroying the runtime would free the
    // Run under a suspended step.
    static async::Task<void> keepAlive(std::shared_ptr<Run> self, async::Task<void> body) { co_await body; }

    async::Task<void> execute();

    void cancel() {
        // After the end the caller may already have destroyed the state, so nothing may be written
        // to it. A repeated cancel has nothing left to do.
        if (m_cancelled || m_ended) return;
        m_cancelled = true;
        m_state->setCancelRequested(true);
        if (m_client) m_client->cancel();
        // Wakes a run that is waiting for the model, whether or not the client reports an end
        // after its cancel. The outcome is empty if nothing had arrived, and the run then sees
        // m_cancelled.
        if (m_turn) m_turn->complete();
    }

private:
    async::Task<void> start();
    async::Task<StepEnd> step();
    async::Task<std::optional<OrderedJson>> runBatch(std::vector<OrderedJson> requests);
    async::Task<OrderedJson> executeTool(QString name, OrderedJson input, QString ref, qint64 position);
    async::Task<std::optional<AgentTurnFinished>> modelTurn(bool heldBack);
    async::Task<TurnOutcome> streamTurn(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions,
                                        bool heldBack);
    async::Task<void> checkpoint();
    async::Task<void> beforeStep() { co_await async::wait(m_registry->beforeStep()); }

    void checkTime() const {
        // Exactly at the limit the run still goes on: with 300000 ms, a reading of 300000 passes
        // and 300001 throws. The check sits between pieces of work, so it does not itself cut
        // short a tool call or a model stream under way.
        if (m_clock() - m_startMs > m_taskLimit) throw AiRequestException(kTimeLimit);
    }
    void status(const QString& line) const {
        if (m_onStatus) m_onStatus(line);
    }
    void dropClient() {
        // The member is emptied before the client is cancelled, so anything that calls back into
        // the run meanwhile finds no client to cancel a second time.
        std::unique_ptr<AgentModel> client = std::move(m_client);
        if (client) client->cancel();
    }
    void completeRefs(OrderedJson& message) const;
    void matchReplays(const OrderedJson& message);
    std::optional<OrderedJson> replayable(const QString& name, const OrderedJson& input) const;
    void addToReplayPool(const QString& ref, const OrderedJson& receipt);

    // Fields of the runtime, as they were when the run started.
    AgentRuntime::ClientFactory m_clientFactory;
    std::shared_ptr<const ToolRegistry> m_registry;
    AgentRuntime::Checkpoint m_onCheckpoint;
    AgentRuntime::Delta m_onDelta;
    AgentRuntime::Status m_onStatus;
    qint64 m_taskLimit;
    AgentRuntime::Clock m_clock;
    AgentRuntime::ProfileOf m_profileOf;

    AgentRunState* m_state;
    const AiModelConfig* m_config;
    QString m_apiKey;
    bool m_cancelled;
    bool m_ended = false;  // nothing of the run is touched any more

    // Resumes the run after a model turn; lives as long as the run.
    QObject m_context;
    // One client per model attempt; modelTurn drops it after a good turn or before a retry, and
    // execute() drops whatever is left.
    std::unique_ptr<AgentModel> m_client;
    // The wait of the turn in progress, empty between turns; cancel() uses it to wake the run.
    std::shared_ptr<TurnWait> m_turn;

    qint64 m_startMs = 0;
    AgentModelProfile m_profile;
    std::unique_ptr<AgentTokenMeter> m_meter;
    // Starts at the profile's compression budget and shrinks after a context-limit error. It is
    // not raised again, so later turns of the same run keep the smaller budget.
    qint64 m_workingBudget = 0;
    // Receipts whose results a repeated mutating or result-reusing call may
    // take, in insertion order.
    std::vector<std::pair<QString, OrderedJson>> m_replayPool;
    // Refs already in the pool, so that adding all receipts again after a context cut brings in
    // only the new ones.
    QSet<QString> m_pooledRefs;
    // Refs of the unfinished batch that already had receipts when the run started; their results
    // are not counted as progress, stall or failure again.
    QStringList m_resumedRefs;
    int m_nudges = 0;
    RunProgress m_progress;
    // Answer text received while a follow-up was outstanding. It is shown in one piece once the
    // answer is accepted, and dropped otherwise.
    QString m_heldText;
};

async::Task<void> AgentRuntime::Run::execute() {
    std::exception_ptr failure;
    // Starts as `stop` so that a run cancelled before its first step is recorded as cancelled.
    StepEnd end = StepEnd::stop;
    try {
        co_await start();
        while (!m_cancelled) {
            end = co_await step();
            if (end != StepEnd::next) break;
        }
        // Also covers `next`, which is left here when the cancel came after a step had returned. A
        // run that completed keeps that status even if a cancel arrived during its last
        // checkpoint.
        if (end != StepEnd::completed) {
            m_state->setStatus(AgentRunStatus::cancelled);
            co_await checkpoint();
        }
    } catch (...) {
        // The exception is only stored here because co_await is not allowed inside a catch block,
        // and the checkpoint below has to be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        m_state->setStatus(m_cancelled ? AgentRunStatus::cancelled : AgentRunStatus::interrupted);
        // Whatever ended the run, the receipts of finished calls are kept.
        try {
            co_await checkpoint();
        } catch (...) {
            // If this save fails too, its error replaces the one that ended the run, and the
            // future reports the failed save.
            failure = std::current_exception();
        }
    }
    m_turn.reset();
    dropClient();
    status(QString());
    // Set before the future can finish, so a late cancel() does not touch a state the caller has
    // released.
    m_ended = true;
    if (failure) std::rethrow_exception(failure);
}

async::Task<void> AgentRuntime::Run::start() {
    m_startMs = m_clock();
    m_profile = m_profileOf ? m_profileOf(*m_config) : agentModelProfile(*m_config);
    m_state->setTaskPolicy(m_registry->policy().name(), m_profile.reasoningEffort);
    m_workingBudget = m_profile.compressionTokens;
    m_meter = std::make_unique<AgentTokenMeter>(m_profile.route, m_profile.anthropicProtocol, *m_state);
    m_state->remove(key::kContextInputBudget);
    m_state->setContextPolicy(m_profile.source, m_profile.hardInputTokens, m_profile.compressionTokens,
                              m_profile.outputTokens);

    // Both made a list and a map from here on; references into the state
    // are taken only after every key exists, as adding a key moves them.
    m_state->messages();
    m_state->receipts();
    const OrderedJson& receipts = m_state->receipts();
    for (auto it = receipts.begin(); it != receipts.end(); ++it) addToReplayPool(toQt(it.key()), it.value());
    const OrderedJson& messages = std::as_const(*m_state).messages();
    // A model message at the end means its batch was never answered in full, since the tool
    // message is appended only after the whole batch. Requests in it that have receipts were
    // handled by an earlier run.
    if (!messages.empty() && agentMessageRole(messages.back()) == agent_role::kModel) {
        for (const OrderedJson& request : toolRequestsOf(messages.back())) {
            const QString ref = textAt(request, "ref");
            if (!ref.isEmpty() && receipts.contains(toStd(ref))) m_resumedRefs << ref;
        }
    }

    m_state->setStatus(AgentRunStatus::running);
    co_await checkpoint();
}

async::Task<StepEnd> AgentRuntime::Run::step() {
    checkTime();
    co_await beforeStep();

    // A model message with tool requests at the end: run its batch (again,
    // on a resume: calls with receipts answer from them).
    std::vector<OrderedJson> requests;
    if (!m_state->messages().empty() && agentMessageRole(m_state->messages().back()) == agent_role::kModel) {
        requests = toolRequestsOf(m_state->messages().back());
    }
    if (!requests.empty()) {
        std::optional<OrderedJson> responses = co_await runBatch(std::move(requests));
        if (!m_cancelled && responses) {
            OrderedJson message = OrderedJson::object();
            message[agent_part::kRole] = agent_role::kTool;
            message[agent_part::kContent] = std::move(*responses);
            // Appended in one go after the whole batch. If the run stops earlier, the model
            // message stays last, and the next run repeats the batch, taking finished calls from
            // their receipts.
            m_state->messages().push_back(std::move(message));
            co_await checkpoint();
        }
    }
    if (m_cancelled) co_return StepEnd::stop;

    const qint64 turns = m_state->turns();
    m_state->setTurns(turns + 1);
    // The sequence number goes into the refs that completeRefs makes. Without a stored sequence it
    // continues from the turn count: 2 turns so far give sequence 3. It is saved before the model
    // is asked, so a run resumed after a broken turn moves on to 4 and does not make the same refs
    // again.
    m_state->setModelSequence(m_state->modelSequence().value_or(turns) + 1);
    co_await checkpoint();

    // Asked before the turn to decide whether text may be streamed. While a follow-up is
    // outstanding the answer may still be rejected, so streamTurn collects the text without
    // showing it.
    const std::optional<QString> holdBack = co_await async::wait(m_registry->followUp());
    if (m_cancelled) co_return StepEnd::stop;

    std::optional<AgentTurnFinished> finished = co_await modelTurn(holdBack.has_value());
    if (m_cancelled) co_return StepEnd::stop;
    if (!finished) throw AiRequestException(kCutReply);

    OrderedJson message = std::move(finished->message);
    // The order matters: matchReplays skips requests with an empty ref, so missing refs must be
    // filled in first. Both run before the message is stored, so the checkpoint saves the refs and
    // the matched receipts together with it.
    completeRefs(message);
    matchReplays(message);

    if (!hasToolRequest(message)) {
        // Asked again because the turn took time and the follow-up may have been settled
        // meanwhile; only the present answer decides whether the text is accepted.
        const std::optional<QString> nudge = co_await async::wait(m_registry->followUp());
        if (m_cancelled) co_return StepEnd::stop;
        if (nudge) {
            // The answer is dropped: the model must fetch its evidence first.
            if (++m_nudges > kMaxNudges) throw AiRequestException(kIncompleteRules);
            m_heldText.clear();
            m_state->messages().push_back(agentTextMessage(QString::fromLatin1(agent_role::kUser), *nudge));
            co_await checkpoint();
            co_return StepEnd::next;
        }
        // Reached only when no follow-up is left, so the held text goes out whole, followed by the
        // message being stored.
        if (!m_heldText.isEmpty() && m_onDelta) m_onDelta(std::exchange(m_heldText, QString()));
    }
    // Text held back beside tool requests is not shown; it remains only as part of the stored
    // message.
    m_heldText.clear();

    const bool calls = hasToolRequest(message);
    m_state->messages().push_back(std::move(message));
    m_state->setUsage(finished->usage);
    co_await checkpoint();
    if (calls) co_return StepEnd::next;

    m_state->setStatus(AgentRunStatus::completed);
    co_await checkpoint();
    co_return StepEnd::completed;
}

// Gives each tool request without a ref one built from the model sequence and the part's index in
// the content, not its index among the requests. In turn 3, text at index 0 and a request at index
// 1 give "turn3_1". A ref set by the model is kept.
void AgentRuntime::Run::completeRefs(OrderedJson& message) const {
    OrderedJson* content = message.is_object() && message.contains(agent_part::kContent)
                               ? &message[agent_part::kContent]
                               : nullptr;
    if (!content || !content->is_array()) return;
    const qint64 sequence = m_state->modelSequence().value_or(0);
    for (std::size_t k = 0; k < content->size(); ++k) {
        OrderedJson& part = (*content)[k];
        if (!part.is_object() || !part.contains(agent_part::kToolRequest)) continue;
        OrderedJson& request = part[agent_part::kToolRequest];
        if (!request.is_object()) continue;
        const OrderedJson& ref = json_util::valueAt(request, "ref");
        if (ref.is_null() || ref == "") {
            request["ref"] = "turn" + std::to_string(sequence) + "_" + std::to_string(k);
        }
    }
}

// Lets runBatch answer a repeated operation without running it. The earlier receipt is copied
// under the new ref, and its fingerprint is replaced by that of the new call; otherwise runBatch
// would compare the old fingerprint with the new input and could stop with kReusedRef.
void AgentRuntime::Run::matchReplays(const OrderedJson& message) {
    for (const OrderedJson& request : toolRequestsOf(message)) {
        if (!request.is_object()) continue;
        const QString ref = textAt(request, "ref");
        if (ref.isEmpty() || m_state->receipts().contains(toStd(ref))) continue;
        const QString name = textAt(request, "name");
        const OrderedJson& input = json_util::valueAt(request, "input");
        std::optional<OrderedJson> receipt = replayable(name, input);
        if (!receipt) continue;
        (*receipt)["fingerprint"] = toStd(agentCallFingerprint(name, input));
        m_state->receipts()[toStd(ref)] = std::move(*receipt);
    }
}

std::optional<OrderedJson> AgentRuntime::Run::replayable(const QString& name, const OrderedJson& input) const {
    const AgentTool* tool = (*m_registry)[name];
    // Other tools are simply run again, since repeating them changes nothing and may give fresher
    // data.
    if (!tool || !(tool->mutates || tool->reuseResult)) return std::nullopt;
    const std::string wanted = operationIdentity(*tool, toStd(name), input);
    for (const auto& [ref, receipt] : m_replayPool) {
        // A failed operation may be tried again, so its receipt is not taken as an answer.
        if (isFalse(json_util::valueAt(receipt, "result"), "ok")) continue;
        const OrderedJson& fingerprint = json_util::valueAt(receipt, "fingerprint");
        if (!fingerprint.is_string()) continue;
        const OrderedJson call = json_util::parseOrDiscard(fingerprint.get<std::string>());
        const OrderedJson& callName = json_util::valueAt(call, "name");
        if (!callName.is_string()) continue;
        // The name is part of the identity, so a receipt of another tool cannot match even though
        // this tool's replayIdentity is applied to its input. The first match in insertion order
        // is used.
        if (operationIdentity(*tool, callName.get<std::string>(), json_util::valueAt(call, "input")) == wanted) {
            return receipt;
        }
    }
    return std::nullopt;
}

// Filled at the start of the run and after a context-limit error, not after each call. Within a
// run that had no such error, an equal call under a new ref is therefore executed again.
void AgentRuntime::Run::addToReplayPool(const QString& ref, const OrderedJson& receipt) {
    if (m_pooledRefs.contains(ref)) return;
    m_pooledRefs.insert(ref);
    m_replayPool.emplace_back(ref, receipt);
}

async::Task<std::optional<OrderedJson>> AgentRuntime::Run::runBatch(std::vector<OrderedJson> requests) {
    OrderedJson responses = OrderedJson::array();
    // Set by a read answered from a receipt as well, so a resumed batch still performs no second
    // knowledge read.
    bool knowledgeRead = false;
    for (std::size_t position = 0; position < requests.size(); ++position) {
        if (m_cancelled) co_return std::nullopt;
        checkTime();
        const OrderedJson& request = requests[position];
        const QString ref = textAt(request, "ref");
        if (ref.isEmpty()) throw AiRequestException(kMissingRef);
        const QString name = textAt(request, "name");
        const OrderedJson input = json_util::valueAt(request, "input");
        const QString fingerprint = agentCallFingerprint(name, input);
        const std::string refKey = toStd(ref);

        const bool hadReceipt = m_state->receipts().contains(refKey);
        OrderedJson result;
        if (hadReceipt) {
            const OrderedJson& stored = m_state->receipts()[refKey];
            // One ref stands for one operation. The same ref with another name or input would
            // otherwise get the result of a different call, so the run ends here.
            if (json_util::valueAt(stored, "fingerprint") != toStd(fingerprint)) throw AiRequestException(kReusedRef);
            result = json_util::valueAt(stored, "result");
            if (m_state->pendingCall() == ref) m_state->remove(key::kPendingCall);
        } else {
            const AgentTool* tool = (*m_registry)[name];
            status(tool && tool->statusLabel ? *tool->statusLabel : u"正在处理…"_s);
            // Saved before the tool runs. If the process ends in the middle, the stored state
            // names the call whose outcome is unknown, as it has no receipt yet.
            m_state->setPendingCall(ref);
            co_await checkpoint();
            if (m_cancelled) co_return std::nullopt;
            checkTime();
            if (isKnowledgeRead(name) && knowledgeRead) {
                result = deferredRead();
            } else {
                result = co_await executeTool(name, input, ref, qint64(position));
            }
            // Stored before the cancel check below, so a tool that finished while a stop was
            // requested keeps its receipt. An error that executeTool lets through skips this,
            // leaving the call pending without a receipt.
            m_state->setReceipt(ref, AgentReceipt{name, fingerprint, result});
            m_state->remove(key::kPendingCall);
            co_await checkpoint();
        }
        if (isKnowledgeRead(name) && !isTrueAt(result, "deferred")) knowledgeRead = true;

        OrderedJson response = OrderedJson::object();
        response["name"] = toStd(name);
        response["ref"] = refKey;
        response["output"] = result;
        responses.push_back(OrderedJson{{agent_part::kToolResponse, std::move(response)}});
        if (m_cancelled) co_return std::nullopt;

        // A call answered again on a resume was counted by the run that made it.
        if (!m_resumedRefs.removeOne(ref)) {
            const bool isNew = m_progress.observe(name, input, result, hadReceipt);
            // New evidence gives the model a full set of nudges again; a repeated or deferred read
            // does not.
            if (isNew && isKnowledgeRead(name)) m_nudges = 0;
        }
    }
    co_return responses;
}

// Parameters are taken by value because the coroutine outlives the expression that called it.
// Request, argument and format errors become a failed result the model can react to, with a
// receipt like any other; other exceptions end the run.
async::Task<OrderedJson> AgentRuntime::Run::executeTool(QString name, OrderedJson input, QString ref,
                                                        qint64 position) {
    // Built from the run's id and the ref, not from the attempt, so it depends on nothing that
    // changes when the same request is taken up again.
    const QString operationId = agentOperationId(m_state->id(), ref);
    QFuture<OrderedJson> call = DiagnosticLog::instance()->trace(
        DiagnosticOperation::agentTool, [&] { return m_registry->execute(name, input, operationId); },
        DiagnosticSpanFields{.count = position});
    std::optional<QString> refusal;
    OrderedJson result;
    try {
        result = co_await async::wait(call);
    } catch (const AiRequestException& e) {
        refusal = e.message();
    } catch (const AgentFormatError&) {
        refusal = kBadFormat;
    } catch (const std::invalid_argument&) {
        refusal = kInvalidArgument;
    } catch (const std::out_of_range&) {
        refusal = kInvalidArgument;
    }
    if (refusal) co_return failedResult(*refusal);
    co_return result;
}

// Makes up to kModelAttempts tries at one model message, cutting the context harder after each
// context-limit error. Returns none when cancelled or when the stream ended without a finished
// message; errors that cannot be retried are thrown.
async::Task<std::optional<AgentTurnFinished>> AgentRuntime::Run::modelTurn(bool heldBack) {
    std::optional<qint64> fallback;
    for (int attempt = 0; attempt < kModelAttempts; ++attempt) {
        if (m_cancelled) co_return std::nullopt;
        checkTime();
        co_await beforeStep();
        if (m_cancelled) co_return std::nullopt;

        const QString prompt = m_registry->systemPrompt();
        // Only the first system message is rewritten, and on each attempt, so the model reads the
        // registry's present prompt. A list without a system message is left as it is.
        for (OrderedJson& message : m_state->messages()) {
            if (agentMessageRole(message) == agent_role::kSystem) {
                message = agentTextMessage(QString::fromLatin1(agent_role::kSystem), prompt);
                break;
            }
        }
        const QList<AgentToolDefinition> definitions = m_registry->definitions();

        AgentContextLimits limits;
        limits.bestEffort = attempt == 0;
        limits.budget = m_workingBudget;
        limits.contextDataIndex = m_state->contextDataIndex();
        limits.contextStart = m_state->contextStart();
        limits.hardInputTokens = m_profile.hardInputTokens;
        limits.fallbackInputTokens = fallback;
        limits.tokenScale = m_meter->scale(m_state->messages(), definitions);
        AgentContext prepared = AgentContext::prepare(m_state->messages(), definitions, limits);
        // An unchanged list scales as the full one did.
        if (limits.tokenScale != 1 && prepared.compacted && m_meter->scale(prepared.messages, definitions) == 1) {
            // The prepared list no longer starts with the calibrated request.
            m_state->remove(key::kContextUsageAnchor);
            limits.tokenScale = 1;
            prepared = AgentContext::prepare(m_state->messages(), definitions, limits);
        }

        status(u"正在回答…"_s);
        // The list may come out larger than the budget; the state then records the larger figure.
        m_state->setContextInputBudget(std::max(m_workingBudget, prepared.inputTokens));
        co_await checkpoint();
        if (m_cancelled) co_return std::nullopt;

        m_client = m_clientFactory();
        DiagnosticSpan span =
            DiagnosticLog::instance()->begin(DiagnosticOperation::modelRequest, {.count = prepared.inputTokens});
        TurnOutcome outcome = co_await streamTurn(prepared.messages, definitions, heldBack);
        if (!outcome.error) {
            span.finish();
            dropClient();
            co_return std::move(outcome.finished);
        }
        span.finish(outcome.error);
        bool retry = false;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const AiContextLimitException&) {
            // Retrying is right only if nothing of the turn was received. The last index, 2, gives
            // 3 < 3, so the third context-limit error is thrown.
            retry = attempt + 1 < kModelAttempts && !outcome.textArrived && !outcome.finished;
        } catch (...) {
        }
        if (!retry) std::rethrow_exception(outcome.error);

        // Whatever this run did so far may be repeated by the model after the
        // cut: answer such repeats from their receipts.
        const OrderedJson& receipts = m_state->receipts();
        for (auto it = receipts.begin(); it != receipts.end(); ++it) addToReplayPool(toQt(it.key()), it.value());
        const qint64 failed = prepared.inputTokens;
        // Gives the next preparation an upper limit just below the size that failed: 100000
        // rejected tokens give 99999, or 90000 if that is the known hard limit. The lower bound
        // keeps it at 1 or more.
        fallback = std::clamp<qint64>(failed - 1, 1, m_profile.hardInputTokens.value_or(AgentContext::kNoLimit));
        m_workingBudget = qint64(std::floor(double(failed) * kRetryBudgetShare));
        m_state->setContextInputBudget(m_workingBudget);
        dropClient();
    }
    co_return std::nullopt;  // not reached: the last attempt returns or throws
}

// `messages` and `definitions` are held by reference here and in the callbacks. They live in
// modelTurn's frame, which waits for this coroutine, so they may be used only until the turn is
// done.
async::Task<TurnOutcome> AgentRuntime::Run::streamTurn(const OrderedJson& messages,
                                                       const QList<AgentToolDefinition>& definitions, bool heldBack) {
    auto wait = std::make_shared<TurnWait>();
    wait->context = &m_context;
    m_turn = wait;
    m_heldText.clear();

    AgentTurnCallbacks callbacks;
    callbacks.onEvent = [this, wait, heldBack, &messages, &definitions](const AgentModelEvent& event) {
        // Must come first: once the turn is done, the run may have moved on and the captured
        // references may no longer be valid.
        if (wait->done) return;
        if (m_cancelled) {
            // Stop listening; the turn ends without a result.
            wait->complete();
            return;
        }
        try {
            if (const auto* delta = std::get_if<AgentTextDelta>(&event)) {
                if (!delta->delta.isEmpty()) wait->outcome.textArrived = true;
                if (heldBack) {
                    m_heldText += delta->delta;
                } else if (m_onDelta) {
                    m_onDelta(delta->delta);
                }
            } else if (const auto* finished = std::get_if<AgentTurnFinished>(&event)) {
                // Compares the provider's usage with exactly the list that was sent, which may be
                // the compacted one, so later scale() calls rest on a real request.
                m_meter->record(messages, definitions, finished->usage);
                wait->outcome.finished = *finished;
            }
        } catch (...) {
            // Nothing of ours may fail inside the client's delivery: the turn
            // ends with the error instead.
            wait->outcome.error = std::current_exception();
            wait->complete();
        }
    };
    callbacks.onEnd = [wait](std::exception_ptr error) {
        if (wait->done) return;
        // A null error is the normal end of the stream; whether it brought a message shows in
        // `finished`.
        wait->outcome.error = std::move(error);
        wait->complete();
    };
    try {
        m_client->turn(m_apiKey, *m_config, messages, definitions, std::move(callbacks));
    } catch (...) {
        // A client that throws at once may never call onEnd, so the wait is ended here; without
        // that the run would stay suspended.
        wait->outcome.error = std::current_exception();
        wait->complete();
    }
    TurnOutcome outcome = co_await awaitTurn(wait);
    m_turn.reset();
    co_return outcome;
}

// Without a callback this finishes at once. A failed save is thrown to the caller and ends the
// run, so work does not go on over a state that was not stored.
async::Task<void> AgentRuntime::Run::checkpoint() {
    const qint64 count = qint64(m_state->messages().size());
    QFuture<void> saved = DiagnosticLog::instance()->trace(
        DiagnosticOperation::agentCheckpoint,
        [&] { return m_onCheckpoint ? m_onCheckpoint(*m_state) : QtFuture::makeReadyFuture(); },
        DiagnosticSpanFields{.count = count});
    co_await async::wait(saved);
}

AgentModelProfile agentModelProfile(const AiModelConfig& config) {
    const AiContextProfile context = AiContextProfile::load(config);
    AgentModelProfile profile;
    profile.route = AiContextProfile::route(config);
    profile.anthropicProtocol = config.preset().protocol == AiProtocol::anthropic;
    profile.reasoningEffort = aiReasoningEffortParameter(config.reasoningEffort());
    profile.source = context.source;
    profile.hardInputTokens = context.hardInputTokens();
    profile.compressionTokens = context.compressionTokens();
    profile.outputTokens = context.outputTokens;
    return profile;
}

AgentRuntime::AgentRuntime() = default;

AgentRuntime::~AgentRuntime() {
    // A run outliving its runtime ends at its next check.
    if (m_run) m_run->cancel();
}

QFuture<void> AgentRuntime::run(AgentRunState& state, const AiModelConfig& config, const QString& apiKey) {
    // m_run is kept after the run has ended, so a second call is refused at any time. The refusal
    // comes as a failed future, not as a thrown exception.
    if (m_run || !registry) {
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(std::logic_error("an agent runtime runs once, with a registry")));
    }
    // Stored before the task starts, so a cancel() made from a callback during the first steps
    // already reaches the run.
    m_run = std::make_shared<Run>(*this, state, config, apiKey);
    return async::startTask(Run::keepAlive(m_run, m_run->execute()));
}

void AgentRuntime::cancel() {
    // Set even without a run: a later run() copies the flag, skips its steps and ends as
    // cancelled.
    m_cancelled = true;
    if (m_run) m_run->cancel();
}

}  // namespace qiwu
