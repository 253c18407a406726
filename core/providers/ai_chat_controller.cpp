/*
 * Holds the messages of the open conversation and runs the operations that change them. Public
 * methods test whether the operation may begin and then start a coroutine of Ops, which shares
 * ownership of the controller, sets a flag such as m_busy, awaits the repository or settings, and
 * ends by clearing the flag and notifying. Saving goes through Ops::save, whose m_unsaved flag
 * outlives a failure so that retrySave can finish the work. Message texts are cached by id between
 * saves, so code that replaces a message under the same id must forget its text first.
 */
#include "providers/ai_chat_controller.h"
#include "providers/ai_chat_controller_ops.h"

#include <QDateTime>
#include <QSet>
#include <chrono>

#include "agent/agent_runtime.h"
#include "service/ai_background_task.h"
#include "service/ai_chart.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_model_client.h"
#include "service/ai_reasoning_command.h"
#include "service/ai_repository.h"
#include "service/ai_request_exception.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/app_lifecycle.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using qiwu::json_util::toQt;
using qiwu::json_util::toStd;

namespace qiwu {

// Provider and model put on the replies that setReasoningEffort writes itself. retry() compares
// both to tell such a confirmation from a model's answer, so changing either text makes it miss
// confirmations already stored.
const QString AiChatController::kLocalProvider = u"本机"_s;
const QString AiChatController::kLocalModel = u"AI 设置"_s;
const QString AiChatController::kNewTitle = u"新会话"_s;

namespace {

const QString kSaveFailedRetry = u"会话保存失败，请重试保存。"_s;
const QString kUnreadableConversation = u"无法读取这段会话。"_s;
const QString kCaseConversationsUnreadable = u"无法读取案例会话，请重试。"_s;
const QString kDeleteFailed = u"删除失败，请重试。"_s;
const QString kRetrySaveFailed = u"会话保存失败，请检查设备存储空间后重试。"_s;
const QString kChartSaveFailed = u"保存失败，请重试。"_s;
const QString kReasoningSavedChatNot = u"推理强度已更新，但会话保存失败，请重试保存。"_s;
const QString kReasoningNotSaved = u"推理强度保存失败，请重试。"_s;
const QString kImageQuestion = u"请识别并说明这张图片。"_s;
const QString kReasoningTitle = u"推理强度设置"_s;

}  // namespace

// Gives out shared ownership only: the operations call shared_from_this(), which throws on an
// object that no shared_ptr owns.
std::shared_ptr<AiChatController> AiChatController::create(Services services) {
    return std::shared_ptr<AiChatController>(new AiChatController(std::move(services)));
}

AiChatController::AiChatController(Services services)
    : m_services(std::move(services)), m_title(kNewTitle) {
    m_imageStore = m_services.imageStore ? m_services.imageStore : &AiImageStore::instance();
    if (!m_services.clientFactory) {
        // The default factory captures the store's pointer instead of `this`, so a client can be
        // made without reaching back into the controller.
        const AiImageStore* images = m_imageStore;
        m_services.clientFactory = [images]() -> std::unique_ptr<AgentModel> {
            AiModelClient::Options options;
            options.imageStore = images;
            return std::make_unique<AiModelClient>(std::move(options));
        };
    }
}

// Covers an owner that lets go without calling dispose(), so the draft image is still removed and
// a run still cancelled.
AiChatController::~AiChatController() {
    if (!m_disposed) dispose();
}

qint64 AiChatController::nowMicros() const {
    if (m_services.clock) return m_services.clock();
    return qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// The counter separates messages made within one microsecond: at clock value 5000 with the counter
// at 7, two calls give 5000-7 and 5000-8.
QString AiChatController::nextId() {
    return QString::number(nowMicros()) + u'-' + QString::number(m_messageCounter++);
}

void AiChatController::notify() {
    // Packs the flags into one number, so busy with unsaved messages is 1 + 4 = 5. An entry is
    // logged only when that number changes; a streamed answer that notifies many times adds no
    // further entries.
    const int state = (m_busy ? 1 : 0) + (m_savingChart ? 2 : 0) + (m_unsaved ? 4 : 0);
    if (m_lastLoggedState != state) {
        DiagnosticLog::instance()->event(DiagnosticEvent::aiState,
                                         DiagnosticEventFields{.value = qint64(state),
                                                               .count = qint64(m_messages.size())});
        m_lastLoggedState = state;
    }
    if (!m_disposed) emit changed();
}

void AiChatController::replaceLast(const AiMessage& message) {
    if (m_messages.isEmpty()) return;
    // The text cache goes by id. If the replacement keeps the id, the next save would otherwise
    // write the old text.
    forgetText(m_messages.last().id);
    m_messages.setLast(message);
}

// Serialises the conversation for a save, reusing the text of each message that has not changed
// since the last call. The new cache holds only ids still in the list, so removed messages drop
// out without further care.
QStringList AiChatController::messageTexts() {
    QStringList texts;
    texts.reserve(m_messages.size());
    QHash<QString, QString> made;
    made.reserve(m_messages.size());
    QSet<QString> repeated;
    for (const AiMessage& message : std::as_const(m_messages)) {
        QString text = m_texts.value(message.id);
        // A missing id gives a null string, which stands for "not made yet" or "forgotten".
        if (text.isNull()) text = message.toJsonText();
        // An id that stands twice (stored so by some earlier version) names
        // no one message: neither text is kept for the next save.
        if (made.contains(message.id)) repeated.insert(message.id);
        made.insert(message.id, text);
        texts.append(std::move(text));
    }
    for (const QString& id : std::as_const(repeated)) made.remove(id);
    m_texts = std::move(made);
    return texts;
}

// ---- charts -----------------------------------------------------------------

namespace {

// The chart's "recordId" as the decimal text the conversation keys charts
// by; none when the text is no chart or its id is null or absent.
std::optional<QString> recordKeyOf(const OrderedJson& chart) {
    const OrderedJson& id = json_util::valueAt(chart, "recordId");
    // The integer 12 and the string "12" both give the key "12", so charts stored in either form
    // meet under one record.
    if (id.is_number_integer()) return QString::number(id.get<qint64>());
    if (id.is_string()) return toQt(id.get<std::string>());
    if (id.is_null()) return std::nullopt;
    return toQt(id.dump());
}

// Gives null JSON for text that does not parse or is not an object, so callers need a single test.
OrderedJson decodeChart(const QString& text) {
    const json_util::ParsedJson parsed = json_util::parse(text.toStdString());
    return parsed.ok() && parsed.value.is_object() ? parsed.value : OrderedJson();
}

}  // namespace

QHash<QString, QString> AiChatController::chartRecords() const { return chartRecordsOf(m_messages); }

// Maps each record to its current chart text. Later inserts replace earlier ones, and assistant
// messages are taken in a second pass: if record 12 stands in an assistant message at position 2
// and in a user message at position 5, the assistant's chart wins. Within one message its own
// chartData wins over the charts in its agentData.
QHash<QString, QString> AiChatController::chartRecordsOf(const QList<AiMessage>& messages) {
    QHash<QString, QString> records;
    auto take = [&](const AiMessage& message) {
        if (message.role == u"assistant" && message.agentData) {
            const OrderedJson& charts = json_util::valueAt(*message.agentData, "charts");
            if (charts.is_object())
                for (auto it = charts.begin(); it != charts.end(); ++it)
                    if (it.value().is_string()) records.insert(toQt(it.key()), toQt(it.value().get<std::string>()));
        }
        if (message.chartData)
            if (const std::optional<QString> key = recordKeyOf(decodeChart(*message.chartData)))
                records.insert(*key, *message.chartData);
    };
    for (const AiMessage& message : messages)
        if (message.role != u"assistant") take(message);
    for (const AiMessage& message : messages)
        if (message.role == u"assistant") take(message);
    return records;
}

QString AiChatController::latestChartData(const QString& chartJson) const {
    return latestChartDataIn(m_messages, chartJson);
}

QString AiChatController::latestChartDataIn(const QList<AiMessage>& messages, const QString& chartJson) {
    const std::optional<QString> key = recordKeyOf(decodeChart(chartJson));
    // A chart without a record id cannot be matched with later versions, so it is its own latest
    // version.
    if (!key) return chartJson;
    return chartRecordsOf(messages).value(*key, chartJson);
}

std::optional<AiChart> AiChatController::latestChart(const QString& chartJson) const {
    try {
        return AiChart(latestChartData(chartJson));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AiMessage> AiChatController::selectedChartMessage() const { return selectedChartIn(m_messages); }

// Finds the chart the conversation is now about. The newest message with a chart settles which
// record is meant, and the newest assistant message showing that record is preferred over it. With
// user, assistant and user messages all on record 7, the third settles the record and the second
// is returned.
std::optional<AiMessage> AiChatController::selectedChartIn(const QList<AiMessage>& messages) {
    const AiMessage* newest = nullptr;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (it->chartData) {
            newest = &*it;
            break;
        }
    if (!newest) return std::nullopt;
    const std::optional<QString> key = recordKeyOf(decodeChart(*newest->chartData));
    const AiMessage* chosen = newest;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role != u"assistant" || !it->chartData) continue;
        // Without a record id, only an identical chart text counts as the same chart.
        const bool same = key ? recordKeyOf(decodeChart(*it->chartData)) == key : *it->chartData == *newest->chartData;
        if (same) {
            chosen = &*it;
            break;
        }
    }
    // The copy carries the latest chart of the record, which may be newer than the one in the
    // chosen message. The error is passed on explicitly so that the copy has it too.
    return chosen->copyWith(AiMessageChanges{.chartData = latestChartDataIn(messages, *chosen->chartData), .error = chosen->error});
}

// ---- plain operations -------------------------------------------------------

void AiChatController::setDraftImage(const std::optional<AiImage>& image) {
    const std::optional<AiImage> old = std::exchange(m_draftImage, image);
    // Replacing or clearing the draft deletes the old image from the store. Setting the same image
    // again must not, since the new value still refers to it.
    if (old && (!image || old->id() != image->id())) m_imageStore->remove(*old);
    notify();
}

void AiChatController::newConversation() {
    if (!idle()) return;
    // Deletes nothing from the repository. With no id the next save inserts a new conversation
    // instead of overwriting the one just left.
    m_conversationId.reset();
    m_title = kNewTitle;
    m_caseContext.reset();
    m_caseConversationKey.reset();
    setDraftImage(std::nullopt);
    m_messages.clear();
    m_texts.clear();
    m_errorText.reset();
    notify();
}

void AiChatController::releaseBackgroundTask() {
    // Moved out before close(), so a call that comes back here during the closing finds no task
    // and does nothing.
    std::unique_ptr<AiBackgroundTask> task = std::move(m_backgroundTask);
    if (task) task->close();
}

// Carries out a request for a new conversation that a turn left in its last message. Only a
// complete message counts, so the messages of a stopped or failed turn stay on screen.
void AiChatController::finishNewConversationRequest() {
    if (!idle() || m_messages.isEmpty()) return;
    const AiMessage& last = m_messages.last();
    if (last.status != AiMessageStatus::complete || !last.agentData) return;
    const OrderedJson& requested = json_util::valueAt(*last.agentData, run_state_key::kNewConversationRequested);
    if (requested.is_boolean() && requested.get<bool>()) newConversation();
}

void AiChatController::dispose() {
    if (m_disposed) return;
    if (m_draftImage) m_imageStore->remove(*m_draftImage);
    // Set before anything is cancelled, so a notify() caused by the cancelling, or by a coroutine
    // that ends later, emits no signal.
    m_disposed = true;
    m_stopRequested = true;
    if (m_backgroundTask) m_backgroundTask->cancelWait();
    if (m_runtime) m_runtime->cancel();
    releaseBackgroundTask();
}

// ---- asynchronous operations ------------------------------------------------

QFuture<void> AiChatController::open(const AiConversation& conversation) {
    // The coroutine gets its own share of the controller and its own copy of the conversation,
    // since it may still be suspended when the caller has dropped both.
    return async::startTask(Ops::open(shared_from_this(), conversation));
}

QFuture<bool> AiChatController::openCase(const AiCaseContext& context) {
    return async::startTask(Ops::openCase(shared_from_this(), context));
}

QFuture<void> AiChatController::remove(qint64 conversationId) {
    return async::startTask(Ops::remove(shared_from_this(), conversationId));
}

// Gives a false future when nothing was begun: blank text without an image, or a controller that
// is not idle. A chart in the options goes before the chart of the open case, and an image without
// text gets a standard question.
QFuture<bool> AiChatController::send(const QString& text, const SendOptions& options) {
    std::optional<QString> chart = options.chartData;
    if (!chart && m_caseContext) chart = m_caseContext->chartData();
    QString prompt = text.trimmed();
    if (prompt.isEmpty() && options.image) prompt = kImageQuestion;
    if (prompt.isEmpty() || !idle()) return QtFuture::makeReadyFuture(false);
    if (prompt == u"/new" && !options.image) {
        newConversation();
        return QtFuture::makeReadyFuture(true);
    }
    // With a chart or an image the same words go to the model as a question, so in a conversation
    // opened for a case a reasoning command is not treated as a setting.
    if (!options.image && !chart)
        if (const std::optional<AiReasoningEffort> level = parseAiReasoningCommand(prompt))
            return async::startTask(Ops::setReasoningEffort(shared_from_this(), *level, prompt));
    return async::startTask(Ops::start(shared_from_this(), prompt, chart, options.image));
}

QFuture<void> AiChatController::stop() {
    // Saving a chart is not interrupted; the stop is ignored and nothing is marked as stopped.
    if (m_savingChart) return QtFuture::makeReadyFuture();
    m_stopRequested = true;
    if (m_backgroundTask) m_backgroundTask->cancelWait();
    if (m_runtime) m_runtime->cancel();
    if (!m_generation) return QtFuture::makeReadyFuture();
    // The caller gets the future of the running turn and can wait for its end, because cancelling
    // only asks the turn to finish.
    return *m_generation;
}

QFuture<bool> AiChatController::retry() {
    if (!idle() || m_messages.isEmpty() || m_messages.last().role != u"assistant")
        return QtFuture::makeReadyFuture(false);
    const AiMessage& last = m_messages.last();
    // The last reply is a confirmation of a setting, so the setting is applied again instead of
    // asking a model. Only the newest user message is looked at; if it holds no command, the
    // ordinary retry below follows.
    if (last.provider == kLocalProvider && last.model == kLocalModel) {
        for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
            if (it->role != u"user") continue;
            if (const std::optional<AiReasoningEffort> level = parseAiReasoningCommand(it->content))
                return async::startTask(Ops::setReasoningEffort(shared_from_this(), *level, std::nullopt));
            break;
        }
    }
    return async::startTask(Ops::start(shared_from_this(), std::nullopt, std::nullopt, std::nullopt));
}

QFuture<void> AiChatController::retrySave() {
    // Needs something unsaved and no operation under way; otherwise it is finished at once and the
    // error text stays.
    if (m_busy || !m_unsaved) return QtFuture::makeReadyFuture();
    return async::startTask(Ops::retrySave(shared_from_this()));
}

QFuture<void> AiChatController::saveChart(const QString& messageId, ChartSaver saver) {
    if (!idle()) return QtFuture::makeReadyFuture();
    return async::startTask(Ops::saveChart(shared_from_this(), messageId, std::move(saver)));
}

// ---- coroutines -------------------------------------------------------------

async::Task<void> AiChatController::Ops::save(Self self) {
    AiChatController& c = *self;
    // Set before the first step that can fail and cleared only after the repository has answered,
    // so any exception leaves the conversation marked for retrySave.
    c.m_unsaved = true;
    DiagnosticSpan span = DiagnosticLog::instance()->begin(
        DiagnosticOperation::chatSerialize, DiagnosticSpanFields{.count = qint64(c.m_messages.size())});
    AiConversation conversation;
    try {
        // A conversation never saved asks for a new id. The id that comes back is kept below, so
        // later saves update the same entry.
        conversation.id = c.m_conversationId.value_or(kAutoIncrement);
        conversation.title = c.m_title;
        conversation.updatedAt = QDateTime::currentDateTime();
        conversation.messagesJson = c.messageTexts();
    } catch (...) {
        span.finish(std::current_exception());
        throw;
    }
    // The span measures the making of the texts only; the write to the repository is outside it.
    span.finish();
    QFuture<qint64> saved = c.m_services.repository->save(conversation);
    const qint64 id = co_await async::wait(saved);
    c.m_conversationId = id;
    c.m_unsaved = false;
}

// Stores the new level first and records it in the conversation second. The result tells whether
// the setting was stored: if only the conversation save fails, it is true and an error text is set
// as well. If loading or storing the setting fails, it is false and no message has changed.
async::Task<bool> AiChatController::Ops::setReasoningEffort(Self self, AiReasoningEffort level,
                                                            std::optional<QString> prompt) {
    AiChatController& c = *self;
    c.m_busy = true;
    c.m_errorText.reset();
    c.notify();
    bool settingsSaved = false;
    std::exception_ptr failure;
    try {
        QFuture<AiModelConfig> loading = c.m_services.loadConfig();
        const AiModelConfig loaded = co_await async::wait(loading);
        const AiModelConfig updated = loaded.withReasoningEffort(level);
        QFuture<void> storing = c.m_services.saveConfig(updated);
        co_await async::wait(storing);
        settingsSaved = true;

        if (!prompt) {
            // On a retry the old confirmation makes way for the new one, and the question before
            // it stays. Its cached text needs no care, as messageTexts() drops ids that have left
            // the list.
            if (!c.m_messages.isEmpty()) c.m_messages.removeLast();
        } else {
            if (c.m_messages.isEmpty()) c.m_title = kReasoningTitle;
            AiMessage question;
            question.id = c.nextId();
            question.role = u"user"_s;
            question.content = *prompt;
            question.createdAt = LocalDateTime::now();
            question.status = AiMessageStatus::complete;
            c.m_messages.append(question);
        }
        const QString name = updated.preset().name;
        AiMessage confirmation;
        confirmation.id = c.nextId();
        confirmation.role = u"assistant"_s;
        confirmation.createdAt = LocalDateTime::now();
        confirmation.status = AiMessageStatus::complete;
        confirmation.provider = kLocalProvider;
        confirmation.model = kLocalModel;
        confirmation.content = level == AiReasoningEffort::unspecified
                                   ? name + u" 推理强度已恢复默认。"_s
                                   : name + u" 推理强度已设为"_s + aiReasoningEffortLabel(level) + u"。"_s;
        c.m_messages.append(confirmation);
        co_await save(self);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (settingsSaved) {
            c.m_errorText = kReasoningSavedChatNot;
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const AiConfigFormatError& e) {
                c.m_errorText = e.message();
            } catch (const AiRequestException& e) {
                c.m_errorText = e.message();
            } catch (...) {
                c.m_errorText = kReasoningNotSaved;
            }
        }
        c.m_busy = false;
        c.notify();
        co_return settingsSaved;
    }
    c.m_busy = false;
    c.notify();
    co_return true;
}

async::Task<void> AiChatController::Ops::open(Self self, AiConversation conversation) {
    AiChatController& c = *self;
    if (!c.idle()) co_return;
    std::exception_ptr failure;
    try {
        // Decoded before anything is replaced, so an unreadable conversation leaves the open one
        // and its draft image untouched.
        const QList<AiMessage> decoded = conversation.messages();
        c.setDraftImage(std::nullopt);
        bool streaming = false;
        QList<AiMessage> shown;
        shown.reserve(decoded.size());
        for (const AiMessage& message : decoded) {
            // No turn continues an answer loaded from storage, so one stored as streaming is shown
            // as stopped. The save below then writes that status back, or it would be found
            // streaming at every opening.
            if (message.status == AiMessageStatus::streaming) {
                streaming = true;
                shown.append(message.copyWith(AiMessageChanges{.error = message.error,
                                                               .status = AiMessageStatus::stopped}));
            } else {
                shown.append(message);
            }
        }
        c.m_messages = std::move(shown);
        c.m_texts.clear();
        // The texts are made now, while the conversation opens, rather than
        // at the first question asked in it.
        c.messageTexts();
        c.m_conversationId = conversation.id;
        c.m_title = conversation.title;
        c.m_caseContext.reset();
        // The messages tell which case the conversation belongs to, but not its present context;
        // openCase() sets that after this returns.
        c.m_caseConversationKey = AiCaseContext::keyOf(c.m_messages);
        c.m_errorText.reset();
        if (streaming) {
            c.m_busy = true;
            c.notify();
            co_await save(self);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // save() marks the conversation unsaved before it can throw, so the flag tells a failed save
    // from a failed reading.
    if (failure) c.m_errorText = c.m_unsaved ? kSaveFailedRetry : kUnreadableConversation;
    c.m_busy = false;
    c.notify();
}

namespace {

// The first list the repository gives: the stored conversations as they are now.
QFuture<QList<AiConversation>> currentConversations(AiRepository& repository) {
    auto promise = std::make_shared<QPromise<QList<AiConversation>>>();
    promise->start();
    // Lists and errors can go on arriving until the watch is cancelled, but the promise takes a
    // single result, so everything after the first answer is dropped.
    auto done = std::make_shared<bool>(false);
    // Shared with the continuations below, which keep the watch alive until the first answer. They
    // are attached after the assignment, so an answer delivered during watchConversations() still
    // finds a watch to cancel.
    auto watch = std::make_shared<Watch>();
    *watch = repository.watchConversations(
        [promise, done](const QList<AiConversation>& list) {
            if (std::exchange(*done, true)) return;
            promise->addResult(list);
            promise->finish();
        },
        [promise, done](const DbError& error) {
            if (std::exchange(*done, true)) return;
            promise->setException(std::make_exception_ptr(error));
            promise->finish();
        });
    QFuture<QList<AiConversation>> future = promise->future();
    // The watch ends once its first answer is in.
    future.then(QtFuture::Launch::Sync, [watch](const QList<AiConversation>&) { watch->cancel(); })
        .onFailed([watch] { watch->cancel(); });
    return future;
}

}  // namespace

async::Task<bool> AiChatController::Ops::openCase(Self self, AiCaseContext context) {
    AiChatController& c = *self;
    // The case is already open, so only its context is renewed, with no reading or switching; this
    // works even during a turn.
    if (!c.m_switchingCase && c.m_caseConversationKey == context.key()) {
        c.m_caseContext = context;
        c.notify();
        co_return true;
    }
    if (c.m_busy || c.m_unsaved || c.m_switchingCase) co_return false;
    c.m_switchingCase = true;
    c.notify();

    std::optional<AiConversation> newest;
    bool failed = false;
    try {
        QFuture<QList<AiConversation>> listing = currentConversations(*c.m_services.repository);
        const QList<AiConversation> all = co_await async::wait(listing);
        for (const AiConversation& conversation : all) {
            if (AiCaseContext::keyOf(conversation) != context.key()) continue;
            // Several conversations can belong to one case; the one changed last is opened. The
            // comparison is strict, so of two with equal times the first listed stays.
            if (!newest || conversation.updatedAt > newest->updatedAt) newest = conversation;
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        c.m_errorText = kCaseConversationsUnreadable;
        c.m_switchingCase = false;
        c.notify();
        co_return false;
    }
    // The controller may have been disposed while the list was read; nothing is opened then.
    if (c.m_disposed) {
        c.m_switchingCase = false;
        c.notify();
        co_return false;
    }
    // Cleared before open() and newConversation(), both of which do nothing unless the controller
    // is idle.
    c.m_switchingCase = false;
    if (newest) {
        co_await open(self, *newest);
        // open() throws nothing to its caller: a failure shows in the error text, which it clears
        // on success.
        if (c.m_errorText || !c.idle()) {
            c.m_switchingCase = false;
            c.notify();
            co_return false;
        }
    } else {
        c.newConversation();
    }
    // Set last, because both ways above reset the context. A new conversation has no messages yet
    // from which the key could be read, so it must be kept here.
    c.m_caseConversationKey = context.key();
    c.m_caseContext = context;
    c.notify();
    c.m_switchingCase = false;
    c.notify();
    co_return true;
}

async::Task<void> AiChatController::Ops::remove(Self self, qint64 id) {
    AiChatController& c = *self;
    if (!c.idle()) co_return;
    c.m_busy = true;
    c.notify();
    std::exception_ptr failure;
    try {
        QFuture<void> removing = c.m_services.repository->remove(id);
        co_await async::wait(removing);
        // The screen is cleared only when the deleted conversation is the open one, and only after
        // the repository has confirmed; a failed deletion leaves the messages in view.
        if (c.m_conversationId == id) {
            c.m_conversationId.reset();
            c.m_title = kNewTitle;
            c.m_caseContext.reset();
            c.m_caseConversationKey.reset();
            c.m_messages.clear();
            c.m_texts.clear();
            c.setDraftImage(std::nullopt);
        }
        c.m_errorText.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) c.m_errorText = kDeleteFailed;
    c.m_busy = false;
    c.notify();
}

async::Task<void> AiChatController::Ops::retrySave(Self self) {
    AiChatController& c = *self;
    c.m_busy = true;
    c.notify();
    bool failed = false;
    try {
        co_await save(self);
        c.m_errorText.reset();
    } catch (...) {
        failed = true;
    }
    if (failed) c.m_errorText = kRetrySaveFailed;
    c.m_busy = false;
    // Comes after m_busy is cleared, since the request is carried out only on an idle controller.
    c.finishNewConversationRequest();
    c.notify();
}

namespace {

// Whether a stored chart (decoded) names the record `recordId`.
bool sameRecord(const OrderedJson& chart, qint64 recordId) {
    // Stricter than recordKeyOf: the string "12" does not match record 12.
    const OrderedJson& id = json_util::valueAt(chart, "recordId");
    return id.is_number_integer() && id.get<qint64>() == recordId;
}

}  // namespace

async::Task<void> AiChatController::Ops::saveChart(Self self, QString messageId, ChartSaver saver) {
    AiChatController& c = *self;
    if (!c.idle()) co_return;
    qsizetype index = -1;
    // Does not stop at the first match, so if an id stands twice the later message is taken.
    for (qsizetype i = 0; i < c.m_messages.size(); ++i)
        if (c.m_messages[i].id == messageId) index = i;
    if (index < 0 || !c.m_messages[index].chartData) co_return;
    c.m_busy = true;
    c.m_savingChart = true;
    c.m_errorText.reset();
    c.notify();

    std::exception_ptr failure;
    try {
        // Starts from the newest version of the record, so saving from an older message does not
        // bring back an outdated chart.
        OrderedJson chart = decodeChart(c.latestChartData(*c.m_messages[index].chartData));
        if (!chart.is_object()) throw std::invalid_argument("chart is no object");
        // A chart never saved gets the clock's microseconds as its record id.
        if (!chart.contains("recordId")) chart["recordId"] = c.nowMicros();
        if (!chart["recordId"].is_number_integer()) throw std::invalid_argument("chart record id is no integer");
        const qint64 recordId = chart["recordId"].get<qint64>();
        const QString encoded = toQt(json_util::compactDump(chart));
        const AiMessage& message = c.m_messages[index];
        c.forgetText(message.id);
        c.m_messages.set(index, message.copyWith(AiMessageChanges{.chartData = encoded, .error = message.error}));
        // The id is stored before the saver runs. If the saver fails, the next attempt finds the
        // same id in the message instead of making another one for the same chart.
        co_await save(self);

        QFuture<QString> saving = saver(encoded);
        const QString returned = co_await async::wait(saving);
        // Puts the chart the saver returned in place of every stored version of the record: in the
        // charts and the latest chart of the agent data, and in the message itself. A version left
        // behind could win in chartRecordsOf and show the old chart again.
        for (qsizetype i = 0; i < c.m_messages.size(); ++i) {
            const AiMessage& each = c.m_messages.at(i);
            AiMessageChanges changes{.error = each.error};
            bool changed = false;
            if (each.agentData) {
                OrderedJson data = *each.agentData;
                OrderedJson charts = json_util::valueAt(data, run_state_key::kCharts);
                if (!charts.is_object()) charts = OrderedJson::object();
                const std::string key = std::to_string(recordId);
                // Replaces an entry that exists but adds none, so a message does not gain charts
                // it never held.
                if (charts.contains(key)) {
                    charts[key] = toStd(returned);
                    data[run_state_key::kCharts] = charts;
                }
                const OrderedJson& latest = json_util::valueAt(data, run_state_key::kLatestChart);
                if (latest.is_string() && sameRecord(decodeChart(toQt(latest.get<std::string>())), recordId))
                    data[run_state_key::kLatestChart] = toStd(returned);
                changes.agentData = std::move(data);
                changed = true;
            }
            if (each.chartData && sameRecord(decodeChart(*each.chartData), recordId)) {
                changes.chartData = returned;
                changed = true;
            }
            if (changed) {
                c.forgetText(each.id);
                c.m_messages.set(i, each.copyWith(changes));
            }
        }
        // The saver's work is done by now. If this save fails, an error is shown and the
        // conversation stays unsaved, and retrySave can store it without calling the saver again.
        co_await save(self);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AiRequestException& e) {
            c.m_errorText = e.message();
        } catch (...) {
            c.m_errorText = kChartSaveFailed;
        }
    }
    c.m_busy = false;
    c.m_savingChart = false;
    c.notify();
}

}  // namespace qiwu
