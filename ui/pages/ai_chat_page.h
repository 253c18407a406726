// The assistant's chat: the open conversation of the chat controller as
// message bubbles that stream in, the composer with one image, the case the
// chat is bound to with its suggested questions, the history of stored
// conversations, and the cards a turn leaves (charts, book excerpts, chart
// images, notes of case changes). While it is shown the page answers the
// assistant's screen requests.
//
// The controller outlives the page: a turn goes on after the page is closed
// and reopening the page shows the same conversation.
//
// Thread: UI thread. The container must outlive the page; a draft document
// given by the opener must too (the page never deletes it).
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "providers/async_value.h"
#include "utils/json_types.h"

class QLabel;
class QPlainTextEdit;
class QTextDocument;
class QVBoxLayout;

namespace qiwu {
class AiChatController;
class AiRepository;
class PresentationCoordinator;
class ProviderContainer;
class TimerSource;
}  // namespace qiwu

namespace qiwu::ui {

class AiChatPresentation;
class AppBar;
class ChatMessageList;
class ElidedText;
class FileDialogService;
class IconButton;
struct ChatListItem;

struct AiChatPageOptions {
    // The chat controller of a conversation store; the application's one
    // (agentChatControllerProvider) when none.
    std::function<std::shared_ptr<AiChatController>(const std::shared_ptr<AiRepository>&)> controllerFor;
    // The platform's dialogs when none.
    FileDialogService* dialogs = nullptr;
    // Handed to the presentation handler (tests replace the reader and the timers).
    std::function<void(AiChatPresentation&)> configurePresentation;
    // The timers of the message list's animations; Qt's when none.
    std::shared_ptr<TimerSource> listTimers;
    // Whether animations are off; the platform's setting when none.
    std::function<bool()> reduceMotion;
};

class AiChatContent;

class AiChatPage : public QWidget {
    Q_OBJECT
public:
    // `draft`: the opener's draft text, which then outlives the page (the
    // floating entry's); none: the page keeps its own.
    explicit AiChatPage(ProviderContainer& container, QTextDocument* draft = nullptr, AiChatPageOptions options = {},
                        QWidget* parent = nullptr);
    ~AiChatPage() override;

    // The chat once the conversation store is open; none before.
    AiChatContent* content() const { return m_content; }

private:
    void showRepository(const AsyncValue<std::shared_ptr<AiRepository>>& repository);

    ProviderContainer& m_container;
    QPointer<QTextDocument> m_draft;
    AiChatPageOptions m_options;
    QVBoxLayout* m_layout;
    QWidget* m_status = nullptr;
    AiChatContent* m_content = nullptr;
};

// The body of the chat over an open conversation store.
class AiChatContent : public QWidget {
    Q_OBJECT
public:
    AiChatContent(ProviderContainer& container, std::shared_ptr<AiRepository> repository, QTextDocument* draft,
                  AiChatPageOptions options, QWidget* parent = nullptr);
    ~AiChatContent() override;

    const std::shared_ptr<AiChatController>& controller() const { return m_controller; }
    AiChatPresentation* presentation() const { return m_presentation; }
    ChatMessageList* messageList() const { return m_list; }
    QPlainTextEdit* composer() const { return m_input; }
    IconButton* sendButton() const { return m_send; }
    IconButton* imageButton() const { return m_imageButton; }
    bool pickingImage() const { return m_pickingImage; }
    // Idle: the controller neither busy, unsaved nor switching a case, and
    // no image pick running.
    bool idle() const;

    void send();
    void askCase(const QString& question);
    void pickImage();
    void showHistory();
    void openSettings();
    void saveChart(const QString& messageId, const QString& chartJson);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The constructor's phases, in order: the presentation handler, the
    // rows from top to bottom (each added to the column `v`), then the wiring
    // to the controller, the theme and the presentation bridge.
    void setUpPresentation();
    void addAppBar(QVBoxLayout* v);
    void addKeyBanner(QVBoxLayout* v);
    void addMessageList(QVBoxLayout* v);
    void addErrorRow(QVBoxLayout* v);
    void addDraftImageRow(QVBoxLayout* v);
    void addCaseRows(QVBoxLayout* v);
    void addComposer(QVBoxLayout* v);
    void connectChat();

    bool shown() const;
    void changed();
    void refreshMessages();
    void refreshChrome();
    QWidget* message(const ChatListItem& item, bool sentByMe);
    // What a bubble shows under its text: the chart card, the artifacts, the
    // status and error lines and the answer's buttons.
    void addTail(QVBoxLayout* v, const ChatListItem& item, bool sentByMe);
    // Draws again what row `index` shows under its text, keeping the text
    // (an answer's laid-out Markdown); false when the row has no text to keep.
    bool refreshTail(int index);
    QList<QWidget*> artifacts(const ChatListItem& item);
    QWidget* emptyState();
    void openBookSource(const OrderedJson& source);
    void updateSendButton();

    ProviderContainer& m_container;
    std::shared_ptr<AiRepository> m_repository;
    AiChatPageOptions m_options;
    std::shared_ptr<AiChatController> m_controller;
    std::shared_ptr<PresentationCoordinator> m_coordinator;
    quint64 m_attachment = 0;
    AiChatPresentation* m_presentation;
    QTextDocument* m_draft;
    bool m_ownsDraft;
    bool m_pickingImage = false;
    QElapsedTimer m_clock;
    qint64 m_lastMeasuredMs = -1000;
    QString m_chromeKey;  // the controller state the rows were last drawn for
    QString m_emptyKey;   // the case the empty state was last drawn for
    QPointer<QWidget> m_emptyView;
    QWidget* m_retired = nullptr;  // holds dropped parts of rows until they are deleted

    AppBar* m_appBar;
    IconButton* m_historyButton;
    IconButton* m_newButton;
    QWidget* m_keyBanner;
    QLabel* m_keyText;
    ChatMessageList* m_list;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    QWidget* m_retrySave;
    QWidget* m_draftImageRow;
    QVBoxLayout* m_draftImageBox;
    QWidget* m_caseLabelRow;
    ElidedText* m_caseLabel;
    QWidget* m_caseChips;
    QVBoxLayout* m_caseChipBox;
    IconButton* m_imageButton;
    QWidget* m_imageSpinner;
    QPlainTextEdit* m_input;
    IconButton* m_send;
};

}  // namespace qiwu::ui
