// The state of the open AI chat: the messages of the open conversation, its
// title and identity, the case it is bound to, the image attached to the
// next message, what the chat is doing and the error or progress line under
// the message list; and the operations the chat page, its presentation
// handler and the case button call. Every question is answered by one agent
// task whose answer streams into the stored conversation, is saved at every
// checkpoint and survives interruptions with every completed operation kept.
//
// Every visible change ends with `changed()`. Operations never throw to the
// screen: a failure ends in `errorText()`. While a save of the conversation
// has failed (`unsaved()`), every operation that changes the conversation
// waits for `retrySave` to succeed.
//
// Thread: the UI thread; operations are chains of asynchronous steps there.
// Lifetime: made by `create` and owned through std::shared_ptr; a running
// operation keeps the controller alive until it ends. `dispose` stops the
// running turn and silences `changed()` for good.
#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "service/agent_protocol.h"
#include "agent/agent_run_state.h"
#include "agent/tool_registry.h"
#include "model/ai_config.h"
#include "model/ai_conversation.h"
#include "model/ai_image.h"
#include "service/ai_case_context.h"
#include "utils/revised_list.h"

namespace qiwu {

class AgentRuntime;
class AiChart;
class AiBackgroundTask;
class AiImageStore;
class AiKeyStore;
class AiRepository;
class AppLifecycle;

class AiChatController : public QObject, public std::enable_shared_from_this<AiChatController> {
    Q_OBJECT
public:
    // Builds the tool registry of one agent task over its run state (which
    // outlives the registry); may write "binding" into the state.
    using ToolRegistryFactory = std::function<QFuture<std::shared_ptr<const ToolRegistry>>(AgentRunState& state)>;
    // A new model client; one per model turn.
    using ClientFactory = std::function<std::unique_ptr<AgentModel>()>;
    // The selected provider's model settings, and storing changed ones.
    using LoadConfig = std::function<QFuture<AiModelConfig>()>;
    using SaveConfig = std::function<QFuture<void>(const AiModelConfig& config)>;
    // Stores the chart of a message as a case and gives the updated chart text.
    using ChartSaver = std::function<QFuture<QString>(const QString& chartJson)>;
    // Microseconds since the epoch.
    using Clock = std::function<qint64()>;

    struct Services {
        ToolRegistryFactory toolRegistryFactory;
        // Empty: a new AiModelClient per model turn.
        ClientFactory clientFactory;
        LoadConfig loadConfig;
        SaveConfig saveConfig;
        // Null: AiImageStore::instance().
        const AiImageStore* imageStore = nullptr;
        std::shared_ptr<AiKeyStore> keyStore;
        std::shared_ptr<AiRepository> repository;
        // Null: AppLifecycle::instance(); whether the application went out
        // of sight during a turn.
        AppLifecycle* lifecycle = nullptr;
        // Empty: the system clock. Message ids and new chart ids read it.
        Clock clock;
    };

    struct SendOptions {
        // The chart that goes with the question; none: the bound case's chart.
        std::optional<QString> chartData;
        std::optional<AiImage> image;
    };

    // The chat's own reply (the confirmation of a reasoning command) carries
    // this provider and model.
    static const QString kLocalProvider;  // "本机"
    static const QString kLocalModel;     // "AI 设置"
    static const QString kNewTitle;       // "新会话"

    // Requires: toolRegistryFactory, loadConfig, saveConfig, keyStore and
    // repository are set.
    static std::shared_ptr<AiChatController> create(Services services);
    ~AiChatController() override;

    // ---- what the chat page reads ------------------------------------------

    // The open conversation, oldest first.
    QList<AiMessage> messages() const { return m_messages.values(); }
    // Each message's revision, index for index: a message keeps its revision
    // until it changes (see RevisedList).
    const QList<quint64>& messageRevisions() const { return m_messages.revisions(); }
    const QString& title() const { return m_title; }
    // None until the conversation's first save.
    std::optional<qint64> conversationId() const { return m_conversationId; }
    // The case whose chart goes with the next question; cleared once sent.
    const std::optional<AiCaseContext>& caseContext() const { return m_caseContext; }
    // Set while the conversation is bound to a case.
    const std::optional<QString>& caseConversationKey() const { return m_caseConversationKey; }
    const std::optional<AiImage>& draftImage() const { return m_draftImage; }
    // A turn, an open, a delete, a retried save, a reasoning command or a
    // chart save runs.
    bool busy() const { return m_busy; }
    bool savingChart() const { return m_savingChart; }
    // A save runs or has failed; `retrySave` is offered.
    bool unsaved() const { return m_unsaved; }
    bool switchingCase() const { return m_switchingCase; }
    // Neither busy, unsaved nor switching case: the conversation may change.
    bool idle() const { return !m_busy && !m_unsaved && !m_switchingCase; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    // The short progress line under a streaming answer; empty: none.
    const QString& statusLine() const { return m_statusLine; }
    bool disposed() const { return m_disposed; }
    // A stop of the running turn was asked for and the turn has not ended.
    bool stopRequested() const { return m_stopRequested; }

    // The message whose chart the conversation is about, carrying the newest
    // version of that chart; none when no message has a chart.
    std::optional<AiMessage> selectedChartMessage() const;
    // The newest chart text the conversation knows of the same record, else
    // the text given.
    QString latestChartData(const QString& chartJson) const;
    // The same as a chart record; none when it does not read as a chart.
    std::optional<AiChart> latestChart(const QString& chartJson) const;

    // ---- operations --------------------------------------------------------

    // Attaches (or with none removes) the image of the next message; a
    // replaced draft's file is deleted. Runs whatever the chat is doing.
    void setDraftImage(const std::optional<AiImage>& image);
    // Empties the chat (when idle); nothing stored is deleted.
    void newConversation();
    // Shows a stored conversation (when idle); answers that were streaming
    // when the program ended are shown stopped and saved at once.
    QFuture<void> open(const AiConversation& conversation);
    // Binds the chat to a case: its newest conversation, else a new one.
    // True when bound.
    QFuture<bool> openCase(const AiCaseContext& context);
    // Deletes a stored conversation (when idle).
    QFuture<void> remove(qint64 conversationId);
    // Sends a question, or runs "/new" or "/reasoning <level>". True when
    // the message was taken (the turn has started).
    QFuture<bool> send(const QString& text, const SendOptions& options = {});
    // Stops the running turn and waits for its end. Nothing while a chart
    // is being saved.
    QFuture<void> stop();
    // Runs the last turn again: a failed or stopped answer continues its
    // task, a complete one is answered again without repeating operations.
    QFuture<bool> retry();
    // Saves the conversation again after a failed save.
    QFuture<void> retrySave();
    // Stores the chart of one message as a case through `saver` and shows
    // the returned chart wherever the conversation refers to that record.
    QFuture<void> saveChart(const QString& messageId, ChartSaver saver);
    // Ends the controller: stops the running turn, deletes an unsent draft
    // image, notifies nobody any more.
    void dispose();

Q_SIGNALS:
    // Something the chat shows has changed.
    void changed();

private:
    enum class Stage { config, key, save };

    explicit AiChatController(Services services);

    // Operations as coroutines; each holds the controller while it runs.
    class Ops;
    friend class Ops;

    void notify();
    QString nextId();
    qint64 nowMicros() const;
    QHash<QString, QString> chartRecords() const;
    // The same over any list of messages (a copy taken for a worker).
    static QHash<QString, QString> chartRecordsOf(const QList<AiMessage>& messages);
    static QString latestChartDataIn(const QList<AiMessage>& messages, const QString& chartJson);
    static std::optional<AiMessage> selectedChartIn(const QList<AiMessage>& messages);
    void replaceLast(const AiMessage& message);
    // The message JSON texts of the conversation, in order; a message whose
    // text was made for an earlier save and has not changed since reuses it.
    QStringList messageTexts();
    // A message changed in place: its text is made anew at the next save.
    void forgetText(const QString& messageId) { m_texts.remove(messageId); }
    void releaseBackgroundTask();
    void finishNewConversationRequest();
    // The run state of a new task answered by the last of `messages`; reads
    // nothing else, so it can be made on a worker.
    static OrderedJson newRunState(const QList<AiMessage>& messages, const QString& answerId);

    Services m_services;
    const AiImageStore* m_imageStore = nullptr;
    std::optional<AiImage> m_draftImage;
    std::optional<AiCaseContext> m_caseContext;
    std::optional<QString> m_caseConversationKey;
    bool m_switchingCase = false;
    std::unique_ptr<AiBackgroundTask> m_backgroundTask;
    std::unique_ptr<AgentRuntime> m_runtime;
    QString m_statusLine;
    RevisedList<AiMessage> m_messages;
    std::optional<qint64> m_conversationId;
    QString m_title;
    bool m_busy = false;
    bool m_savingChart = false;
    bool m_unsaved = false;
    std::optional<QString> m_errorText;
    bool m_disposed = false;
    bool m_stopRequested = false;
    std::optional<QFuture<void>> m_generation;
    qint64 m_messageCounter = 0;
    std::optional<int> m_lastLoggedState;
    // Message id to the JSON text last saved for it. Messages are values
    // replaced whole, so a text stays right until its message is replaced
    // in place (replaceLast, a saved chart) or the list is replaced.
    QHash<QString, QString> m_texts;
};

}  // namespace qiwu
