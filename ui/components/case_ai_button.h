// "问 AI" on a bazi or liuyao case: one tap binds the chat to the case (its
// newest conversation about the case, else a new one) and opens the chat.
// The chart panels show it full size beside their save button, the case
// lists as a compact text button. While a tap is handled, and while the chat
// it opened is on top, it shows a spinner and ignores taps.
//
// Thread: UI thread. The container must outlive the button.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>

#include "model/bazi.h"
#include "model/liuyao.h"

namespace qiwu {
class CaseEditorSession;
class ProviderContainer;
}  // namespace qiwu

namespace qiwu::ui {

class CaseAiButton : public QPushButton {
    Q_OBJECT
public:
    // The case shown where the button sits, read at the tap; none: nothing to ask about.
    using RecordSource = std::function<std::optional<std::variant<Bazi, Liuyao>>()>;

    // `createdAt`: ISO-8601 creation text of a chart that is not a stored
    // case (it names the case in the conversation key); `session`: the
    // panel's editing session, whose binding is checked first (it outlives
    // the button: both belong to the panel), and whose chart such a case
    // goes with (CaseEditorSession::handOver).
    CaseAiButton(ProviderContainer& container, RecordSource record, bool compact,
                 std::optional<QString> createdAt = std::nullopt,
                 CaseEditorSession* session = nullptr, QWidget* parent = nullptr);

    bool isOpening() const { return m_opening; }
    void setCreatedAt(std::optional<QString> createdAt) { m_createdAt = std::move(createdAt); }

private:
    QIcon sparkle() const;
    void open();
    void setOpening(bool opening);

    ProviderContainer& m_container;
    RecordSource m_record;
    bool m_compact;
    std::optional<QString> m_createdAt;
    CaseEditorSession* m_session;  // the panel's, which owns this button too
    bool m_opening = false;
    QWidget* m_spinner;
};

}  // namespace qiwu::ui
