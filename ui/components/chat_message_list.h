// The chat's message list: one row per message, each drawn by a builder that
// the chat supplies, in a scroll area. New items replace the shown ones in
// place when the same messages stand in the same order (a streamed answer
// rebuilds only its own row); any other change replaces the list as a whole.
// The list tells whether the reader is near its end, so the chat follows the
// end only then.
//
// When messages are added to or taken from a list that keeps the others in
// their order, the rows in view grow in or shrink away in 250 ms and the
// list glides to its end with them; rows out of view, a whole new list and a
// platform that asks for no animations change at once. Only the few rows in
// view are animated, so a long conversation stays quick.
//
// Thread: UI thread. The list owns the rows and the empty-state view.
#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>

#include "components/frame_animation.h"
#include "model/ai_conversation.h"
#include "utils/json_util.h"

namespace qiwu::ui {

class ChatColumnLayout;

struct ChatListItem {
    QString id;
    QString author;  // "user" or "assistant"
    qint64 createdAt = 0;
    QString text;
    AiMessage message;  // what the row shows beyond the text

    friend bool operator==(const ChatListItem&, const ChatListItem&) = default;
};

struct ChatMessageListOptions {
    // The timers of the animations.
    std::shared_ptr<TimerSource> timers = TimerSource::system();
    // Whether animations are off; asked at every change. The platform's
    // setting when none.
    std::function<bool()> reduceMotion;
};

class ChatRowReveal;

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

    // How long rows grow in, shrink away and the list glides to its end.
    static constexpr int kAnimationMs = 250;

    // `spliced`: messages were added or removed, the others kept their rows.
    enum class Change { none, inPlace, spliced, whole };

    ChatMessageList(Builder builder, QString currentUserId, ChatMessageListOptions options = {},
                    QWidget* parent = nullptr);
    ~ChatMessageList() override;

    // Shown in place of the rows while there are none; owned by the list.
    void setEmptyState(QWidget* view);
    void setUpdater(Updater updater) { m_updater = std::move(updater); }
    // Takes new items: same ids in the same order replace the changed rows
    // only; items added or removed around the others, kept in their order,
    // build or drop only their own rows (animated when in view); anything
    // else replaces every row.
    Change setItems(const QList<ChatListItem>& items);
    // The same for items that carry revisions (see RevisedList): the item at
    // an index whose revision the list already shows there is that same item,
    // so only the others are made (by `itemAt`) and compared, and a refresh
    // of a long conversation costs what changed in it. Revision 0 is unknown.
    Change setItems(const QList<quint64>& revisions, const std::function<ChatListItem(qsizetype)>& itemAt);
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
    // Glides to the end in kAnimationMs, along with rows still growing or
    // shrinking; jumps when animations are off.
    void followEnd();
    // A row growth, removal or glide is running.
    bool animating() const;
    // Counts of rows built, for tests and the bench.
    int buildCount() const { return m_builds; }

private:
    QWidget* buildRow(const ChatListItem& item);
    void showEmptyState();
    bool reducesMotion() const;
    // The widget in the layout for row `index`: the row, or its reveal while
    // it grows in.
    QWidget* slotOf(int index) const;
    void replaceRow(int index, QWidget* row);
    void updateRow(int index, const ChatListItem& item);
    // The rows [head, size - tail) take `items` (with their `revisions`);
    // the rows around them stay.
    Change setMiddle(qsizetype head, qsizetype tail, const QList<ChatListItem>& items,
                     const QList<quint64>& revisions);
    bool splice(qsizetype head, qsizetype tail, const QList<ChatListItem>& items, const QList<quint64>& revisions);
    void replaceAll(const QList<ChatListItem>& items, const QList<quint64>& revisions);
    // Rows that grow or shrink reach their end state; the list lands on the
    // end when it was gliding there.
    void finishTransition();
    void transitionFrame(double progress);
    // The content's height and the scroll range follow the rows now, without
    // laying out the rows at another width.
    void settle();
    // Whether a band of the content (from y, h high) shows in the viewport.
    bool inView(int y, int h) const;

    Builder m_builder;
    Updater m_updater;
    QString m_userId;
    QWidget* m_content;
    ChatColumnLayout* m_rows;
    QPointer<QWidget> m_empty;
    QList<ChatListItem> m_items;
    QList<QWidget*> m_rowWidgets;
    QList<quint64> m_revisions;  // of m_items, index for index
    int m_builds = 0;

    ChatMessageListOptions m_options;
    FrameAnimation m_transition;
    FrameAnimation m_glide;
    QList<QPointer<ChatRowReveal>> m_entering;
    QList<QPointer<ChatRowReveal>> m_leaving;
    bool m_following = false;  // the transition carries the list to its end
    int m_followFrom = 0;
};

}  // namespace qiwu::ui
