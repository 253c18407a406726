// The history of stored conversations, shown as a bottom sheet over the chat:
// the newest first, the open one marked; a tap picks one (the sheet closes),
// the delete button asks first and leaves the sheet open.
//
// Thread: UI thread. The container must outlive the sheet.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "model/ai_conversation.h"
#include "providers/async_value.h"

class QVBoxLayout;

namespace qiwu {
class AiChatController;
class ProviderContainer;
}  // namespace qiwu

namespace qiwu::ui {

class AiChatHistorySheet : public QWidget {
    Q_OBJECT
public:
    // `chosen` receives the conversation the user picked.
    AiChatHistorySheet(ProviderContainer& container, std::shared_ptr<AiChatController> controller,
                       std::shared_ptr<std::optional<AiConversation>> chosen, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show(const AsyncValue<QList<AiConversation>>& conversations);
    void askDelete(const AiConversation& conversation);

    ProviderContainer& m_container;
    std::shared_ptr<AiChatController> m_controller;
    std::shared_ptr<std::optional<AiConversation>> m_chosen;
    QVBoxLayout* m_rows;
    QWidget* m_body;
};

}  // namespace qiwu::ui
