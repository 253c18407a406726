/*
 * Lists the stored conversations and passes the user's choice back through a shared optional. The
 * sheet watches the conversation provider and draws its rows anew for each state it reports, so a
 * deletion needs no list handling here. Picking fills the optional and removes the sheet's route;
 * the opener reads the optional once the route has finished. Deleting goes through a confirmation
 * dialog to the chat controller, and the sheet stays where it is.
 */
#include "pages/ai_chat_history.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/alert_dialog.h"
#include "components/button_variant.h"
#include "components/circular_progress_indicator.h"
#include "components/elided_text.h"
#include "components/icon_button.h"
#include "components/material_icon.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "providers/provider_container.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// One conversation: icon, title, update time and the delete button; a click
// anywhere else picks it.
class HistoryRow : public QWidget {
public:
    // `pick` is kept for the release handler, while `remove` is connected straight to the delete
    // button, which takes its own clicks. The conversation's texts are copied into labels, so a
    // changed conversation needs a new row.
    HistoryRow(const AiConversation& conversation, bool selected, std::function<void()> pick,
               std::function<void()> remove)
        : m_selected(selected), m_pick(std::move(pick)) {
        setObjectName(u"historyRow"_s);
        setProperty("conversationId", conversation.id);
        setCursor(Qt::PointingHandCursor);
        const ColorScheme& c = Theme::current().colors();
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceSm, metrics::kSpaceXs, metrics::kSpaceSm);
        auto* icon = new QLabel;
        icon->setPixmap(materialIcon(MaterialIcon::chatBubbleOutline, c.onSurfaceVariant).pixmap(20, 20));
        h->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ElidedText(conversation.title);
        title->setObjectName(u"historyTitle"_s);
        texts->addWidget(title);
        auto* time = new QLabel(conversation.updatedAt.toLocalTime().toString(u"MM-dd HH:mm"_s));
        time->setObjectName(u"historyTime"_s);
        QPalette p = time->palette();
        p.setColor(QPalette::WindowText, c.onSurfaceVariant);
        time->setPalette(p);
        texts->addWidget(time);
        h->addLayout(texts, 1);
        auto* del = new IconButton(MaterialIcon::trash, u"删除会话"_s);
        del->setObjectName(u"deleteConversation"_s);
        QObject::connect(del, &IconButton::clicked, this, std::move(remove));
        h->addWidget(del);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Just the open conversation gets a background. It is inset by 4 on the left and right: in
        // a row 300 wide the mark runs from 4 to 296.
        if (!m_selected) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::current().colors().secondaryContainer);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 12, 12);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Picks on release and inside the row, so pressing and then dragging off before letting go
        // picks nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_pick();
    }

private:
    bool m_selected;
    std::function<void()> m_pick;
};

}  // namespace

AiChatHistorySheet::AiChatHistorySheet(ProviderContainer& container, std::shared_ptr<AiChatController> controller,
                                       std::shared_ptr<std::optional<AiConversation>> chosen, QWidget* parent)
    : QWidget(parent), m_container(container), m_controller(std::move(controller)), m_chosen(std::move(chosen)) {
    setObjectName(u"chatHistorySheet"_s);
    const ColorScheme& c = Theme::current().colors();
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, metrics::kSpaceLg, 0, metrics::kSpaceSm);
    auto* header = new QLabel(u"历史会话"_s);
    QFont f = header->font();
    f.setPixelSize(18);
    header->setFont(f);
    header->setContentsMargins(metrics::kSpaceLg, 0, metrics::kSpaceLg, 0);
    v->addWidget(header);
    auto* sub = new QLabel(u"仅保存在本机"_s);
    QPalette p = sub->palette();
    p.setColor(QPalette::WindowText, c.onSurfaceVariant);
    sub->setPalette(p);
    sub->setContentsMargins(metrics::kSpaceLg, 0, metrics::kSpaceLg, metrics::kSpaceSm);
    v->addWidget(sub);
    auto* scroll = new QScrollArea;
    // Tab goes to the rows' controls; the list itself shows no focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_body = new QWidget;
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    scroll->setWidget(m_body);
    scroll->viewport()->setAutoFillBackground(false);
    m_body->setAutoFillBackground(false);
    v->addWidget(scroll, 1);
    // watch returns the present state, drawn at once, and calls the lambda for later ones. It
    // comes last because show needs m_rows and m_body's layout.
    show(m_container.watch(aiConversationsProvider, this, [this](const auto& value) { show(value); }));
}

// Empties the list and fills it for one state. An error or a reload that still carries a value
// keeps showing the conversations; the retry button and the spinner appear only when there is no
// value at all.
void AiChatHistorySheet::show(const AsyncValue<QList<AiConversation>>& conversations) {
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // takeAt hands over the layout item but not its widget. The widget goes through
        // deleteLater because a click on it, such as retry, may have led here and still be
        // running.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (conversations.hasError() && !conversations.hasValue()) {
        QPushButton* retry = makeButton(u"读取失败，点击重试"_s, ButtonVariant::text);
        retry->setObjectName(u"historyRetry"_s);
        connect(retry, &QPushButton::clicked, this, [this] { m_container.invalidate(aiConversationsProvider); });
        m_rows->addWidget(retry, 0, Qt::AlignHCenter);
    } else if (!conversations.hasValue()) {
        m_rows->addWidget(new CircularProgressIndicator, 0, Qt::AlignHCenter);
    } else if (conversations.value().isEmpty()) {
        auto* none = new QLabel(u"还没有会话"_s);
        none->setObjectName(u"historyEmpty"_s);
        none->setAlignment(Qt::AlignCenter);
        m_rows->addWidget(none);
    } else {
        // Empty when the controller has no stored conversation open; then no row is marked.
        const std::optional<qint64> open = m_controller->conversationId();
        for (const AiConversation& conversation : conversations.value()) {
            // Both callbacks hold their own copy of the conversation, since the list they came
            // from may be replaced while the row is still on screen.
            auto* row = new HistoryRow(
                conversation, open && *open == conversation.id,
                [this, conversation] {
                    *m_chosen = conversation;
                    // The choice is stored before the route is removed, because the opener looks
                    // at it when the route reports that it has finished.
                    if (Route* route = Navigator::routeOf(this)) route->navigator()->removeRoute(route);
                },
                [this, conversation] { askDelete(conversation); });
            m_rows->addWidget(row);
        }
    }
    m_rows->addStretch(1);
}

void AiChatHistorySheet::askDelete(const AiConversation& conversation) {
    auto* dialog = new AlertDialog(u"删除会话？"_s, u"删除后无法恢复。"_s);
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(u"删除"_s, true, ButtonVariant::filled);
    Route* route = showAlertDialog(this, dialog, u"deleteConversation"_s);
    if (!route) return;
    // The handler keeps the controller alive and takes just the id, so it does not depend on the
    // row, which may be rebuilt while the question is open.
    std::shared_ptr<AiChatController> controller = m_controller;
    const qint64 id = conversation.id;
    connect(route, &Route::finished, this, [controller, id](const QVariant& result) {
        // Only a result of type bool that is true deletes. Cancel gives false, and a dialog closed
        // without either button leaves a result that fails the type test.
        if (result.typeId() == QMetaType::Bool && result.toBool()) controller->remove(id);
    });
}

void AiChatHistorySheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::current().colors().surfaceContainerLow);
    // The shape reaches 28 below the widget, so the lower round corners are cut off. On a sheet
    // 400 high it is drawn to 428, and the visible part has round corners at the top alone.
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 28), 28, 28);
}

}  // namespace qiwu::ui
