// The chat's message list: one row per message, each drawn by a builder that
// the chat supplies, in a scroll area. New items replace the shown ones in
// place when the same messages stand in the same order (a streamed answer
// rebuilds only its own row); any other change replaces the list as a whole.
// The list tells whether the reader is near its end, so the chat follows the
// end only then.
//
// Thread: UI thread. The list owns the rows and the empty-state view.
#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>

#include "utils/json_util.h"

class QVBoxLayout;

namespace qiwu::ui {

struct ChatListItem {
    QString id;
    QString author;  // "user" or "assistant"
    qint64 createdAt = 0;
    QString text;
    OrderedJson metadata = OrderedJson::object();

    friend bool operator==(const ChatListItem&, const ChatListItem&) = default;
};

class ChatMessageList : public QScrollArea {
    Q_OBJECT
public:
    // Draws one item; `sentByMe` is true for the current user's messages.
    using Builder = std::function<QWidget*(const ChatListItem& item, bool sentByMe)>;
    // How far from the end, in pixels, still counts as at the end.
    static constexpr int kNearEnd = 100;

    // Brings a shown row up to date without drawing it anew; false when it
    // cannot, and the row is then built again.
    using Updater = std::function<bool(QWidget* row, const ChatListItem& before, const ChatListItem& after)>;

    enum class Change { none, inPlace, whole };

    ChatMessageList(Builder builder, QString currentUserId, QWidget* parent = nullptr);

    // Shown in place of the rows while there are none; owned by the list.
    void setEmptyState(QWidget* view);
    void setUpdater(Updater updater) { m_updater = std::move(updater); }
    // Takes new items: same ids in the same order replace the changed rows
    // only; anything else replaces every row.
    Change setItems(const QList<ChatListItem>& items);
    // Draws every row again (when what the rows show of the chat's state,
    // not the items, has changed).
    void rebuildAll();
    // Draws one row again.
    void rebuildRow(int index);
    const QList<ChatListItem>& items() const { return m_items; }
    QWidget* rowWidget(int index) const;

    // The reader is less than kNearEnd pixels from the end.
    bool nearEnd() const;
    // Jumps to the end without animation.
    void jumpToEnd();
    // Counts of rows built, for tests and the bench.
    int buildCount() const { return m_builds; }

private:
    QWidget* buildRow(const ChatListItem& item);
    void showEmptyState();

    Builder m_builder;
    Updater m_updater;
    QString m_userId;
    QWidget* m_content;
    QVBoxLayout* m_rows;
    QPointer<QWidget> m_empty;
    QList<ChatListItem> m_items;
    QList<QWidget*> m_rowWidgets;
    int m_builds = 0;
};

}  // namespace qiwu::ui
