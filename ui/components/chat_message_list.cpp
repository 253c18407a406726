#include "components/chat_message_list.h"

#include <QCoreApplication>
#include <QHash>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QSpacerItem>
#include <cmath>
#include <limits>

#include "components/case_pager.h"
#include "components/theme.h"

namespace qiwu::ui {

class ChatColumnLayout;

// Holds a run of consecutive rows of the column. Qt walks every child of a
// widget when it paints it and when it works out what its children cover, so
// the column holds a few dozen blocks rather than every row: a row added,
// changed or painted costs a walk over the blocks and its own block's rows,
// not over the whole conversation. A block paints nothing itself.
class ChatRowBlock final : public QWidget {
public:
    ChatRowBlock(QWidget* content, ChatColumnLayout* column) : QWidget(content), m_column(column) {
        setObjectName(QStringLiteral("chatRowBlock"));
    }

    int rows = 0;  // entries of the column held here
    int placedTop = std::numeric_limits<int>::min();  // where the column last put it

protected:
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;

private:
    QPointer<ChatColumnLayout> m_column;
};

// The list's column: the empty-state view, the rows and a closing spacer, one
// under another at the list's width. Every row's height at that width is kept,
// so when one row changes (a streamed answer grows) only that row is asked for
// its height and only it and the rows under it are placed again; no other row
// is laid out. A new width asks every row again. Rows live in blocks of up to
// kBlockRows (see ChatRowBlock); the column places the blocks and the rows in
// them, and the empty-state view directly.
class ChatColumnLayout final : public QLayout {
public:
    static constexpr int kBlockRows = 32;

    explicit ChatColumnLayout(QWidget* parent) : QLayout(parent) {}
    ~ChatColumnLayout() override {
        for (const Entry& e : std::as_const(m_entries)) delete e.item;
    }

    // `fill`: the widget takes the height the rows leave (the empty state);
    // it stays a direct child of the column's widget. Any other widget is a
    // row and goes into a block.
    void insertWidget(int index, QWidget* widget, bool fill = false) {
        index = std::clamp(index, 0, int(m_entries.size()));
        ChatRowBlock* block = nullptr;
        if (fill) {
            addChildWidget(widget);
        } else {
            block = blockFor(index);
            adopt(block, widget);
        }
        insertEntry(index, new QWidgetItem(widget), fill, block);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A row shown or hidden is asked again whether it takes space; the
        // others are not asked on every layout.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
                if (m_entries.at(i).item->widget() != watched) continue;
                m_entries[i].emptyKnown = false;
                changedFrom(i);
                // A row in a block is not the column widget's child: Qt
                // tells the block, not the column.
                if (m_entries.at(i).block) invalidate();
                break;
            }
        }
        return QLayout::eventFilter(watched, event);
    }
    // Puts `to` in the place of `from`; false when `from` is not here.
    bool replaceSlot(QWidget* from, QWidget* to) {
        const int index = indexOf(from);
        if (index < 0) return false;
        Entry& e = m_entries[index];
        if (e.block) {
            adopt(e.block, to);
        } else {
            addChildWidget(to);
        }
        from->removeEventFilter(this);
        to->installEventFilter(this);
        delete std::exchange(e.item, new QWidgetItem(to));
        changedFrom(index);
        e.height = -1;
        e.emptyKnown = false;
        invalidate();
        return true;
    }
    void markChanged(QWidget* slot) {
        // The changed row is mostly the last one.
        for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
            if (m_entries.at(i).item->widget() != slot) continue;
            m_entries[i].height = -1;
            changedFrom(i);
            if (m_entries.at(i).block) invalidate();
            return;
        }
    }
    // A row deleted while still here leaves the column.
    void forget(QObject* child) {
        for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
            if (static_cast<QObject*>(m_entries.at(i).item->widget()) != child) continue;
            delete takeAt(i);
            return;
        }
    }

    void addItem(QLayoutItem* item) override { insertEntry(int(m_entries.size()), item, false, nullptr); }
    int count() const override { return int(m_entries.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < m_entries.size() ? m_entries.at(index).item : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= m_entries.size()) return nullptr;
        const Entry e = m_entries.takeAt(index);
        if (QWidget* widget = e.item->widget()) widget->removeEventFilter(this);
        // An emptied block goes at the next turn: the caller may still use
        // the row it holds.
        if (e.block && --e.block->rows == 0) {
            e.block->hide();
            e.block->deleteLater();
        }
        changedFrom(index);
        invalidate();
        return e.item;
    }

    Qt::Orientations expandingDirections() const override { return Qt::Vertical; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        return measure(width - m.left() - m.right()) + m.top() + m.bottom();
    }
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    // Both at the width the rows were last measured at, which the hint also
    // asks for: a height asked at another width (Qt asks the height for the
    // hint's width) would lay out every row again.
    QSize minimumSize() const override {
        const QMargins m = contentsMargins();
        if (m_width >= 0) measure(m_width);
        return {m_minWidth + m.left() + m.right(), m.top() + m.bottom()};
    }
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        if (m_width < 0) return {m.left() + m.right(), m.top() + m.bottom()};
        const int height = measure(m_width);
        return {std::max(m_width, m_minWidth) + m.left() + m.right(), height + m.top() + m.bottom()};
    }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QRect area = rect.marginsRemoved(contentsMargins());
        const int natural = measure(area.width());
        // The height the rows leave goes to the first visible filling widget.
        const int spare = std::max(0, area.height() - natural);
        // A taller column (a row grew) moves nothing above the changed row.
        const bool moved = area.topLeft() != m_area.topLeft() || area.width() != m_area.width();
        const int changed = (moved || spare != m_spare) ? 0 : m_placeFrom;
        // A block spans its rows, so the block around the first change and
        // the one before it (a row gone from its end shortens it) are placed
        // again from their first row.
        int from = changed;
        if (from > 0) {
            ChatRowBlock* block = m_entries.at(from - 1).block;
            --from;
            while (block && from > 0 && m_entries.at(from - 1).block == block) --from;
        }
        m_area = area;
        m_spare = spare;
        m_placeFrom = int(m_entries.size());
        // Rows above the first changed one keep their places.
        int y = area.top();
        for (int i = from - 1; i >= 0; --i) {
            const Entry& e = m_entries.at(i);
            if (e.empty) continue;
            y = e.y + e.placedHeight + spacing();
            break;
        }
        bool filled = false;
        for (int i = from; i < m_entries.size(); ++i) {
            Entry& e = m_entries[i];
            if (e.empty) {
                e.y = y;
                e.placedHeight = 0;
                continue;
            }
            int h = e.height;
            if (e.fill && !filled) {
                h += spare;
                filled = true;
            }
            e.y = y;
            e.placedHeight = h;
            y += h + spacing();
        }
        // Each block spans its rows; a row sits in its block where the
        // column puts it.
        for (int i = from; i < m_entries.size();) {
            Entry& first = m_entries[i];
            ChatRowBlock* block = first.block;
            if (!block) {
                if (!first.empty) first.item->setGeometry(QRect(area.left(), first.y, area.width(), first.placedHeight));
                ++i;
                continue;
            }
            int end = i;
            int bottom = first.y;
            while (end < m_entries.size() && m_entries.at(end).block == block) {
                const Entry& e = m_entries.at(end++);
                if (!e.empty) bottom = e.y + e.placedHeight;
            }
            const int top = first.y;
            block->setGeometry(QRect(area.left(), top, area.width(), bottom - top));
            // Rows above the change in a block that stays where it was keep
            // their places; placing one asks it for its size hints.
            const bool blockMoved = std::exchange(block->placedTop, top) != top;
            for (int k = i; k < end; ++k) {
                const Entry& e = m_entries.at(k);
                if (e.empty || (k < changed && !blockMoved)) continue;
                e.item->setGeometry(QRect(0, e.y - top, area.width(), e.placedHeight));
            }
            i = end;
        }
    }

private:
    struct Entry {
        QLayoutItem* item = nullptr;
        ChatRowBlock* block = nullptr;  // none: a direct child (or no widget)
        bool fill = false;
        int height = -1;  // at m_width; -1: to be asked
        bool empty = false;
        bool emptyKnown = false;  // `empty` is up to date
        int minWidth = 0;
        int y = 0;
        int placedHeight = 0;
    };

    // The block a row inserted at `index` joins: the one around it when it
    // lands inside a block, else a neighbour's block with room, else a new one.
    ChatRowBlock* blockFor(int index) {
        ChatRowBlock* before = index > 0 ? m_entries.at(index - 1).block : nullptr;
        ChatRowBlock* after = index < m_entries.size() ? m_entries.at(index).block : nullptr;
        if (before && before == after) return before;
        if (before && before->rows < kBlockRows) return before;
        if (after && after->rows < kBlockRows) return after;
        auto* block = new ChatRowBlock(parentWidget(), this);
        block->show();
        return block;
    }
    static void adopt(ChatRowBlock* block, QWidget* widget) {
        if (widget->parentWidget() != block) widget->setParent(block);
        widget->setAttribute(Qt::WA_LaidOut);
    }

    void insertEntry(int index, QLayoutItem* item, bool fill, ChatRowBlock* block) {
        index = std::clamp(index, 0, int(m_entries.size()));
        if (QWidget* widget = item->widget()) widget->installEventFilter(this);
        if (block) ++block->rows;
        m_entries.insert(index, Entry{.item = item, .block = block, .fill = fill});
        changedFrom(index);
        invalidate();
    }
    void changedFrom(int index) const { m_placeFrom = std::min(m_placeFrom, index); }

    // The rows' natural height at `width` (inside the margins), asking only
    // the rows whose height is not known at that width.
    int measure(int width) const {
        if (width != m_width) {
            m_width = width;
            for (Entry& e : m_entries) e.height = -1;
            changedFrom(0);
        }
        int total = 0;
        int shown = 0;
        int minWidth = 0;
        for (int i = 0; i < m_entries.size(); ++i) {
            Entry& e = m_entries[i];
            if (!e.emptyKnown) {
                e.emptyKnown = true;
                const bool empty = e.item->isEmpty();
                if (empty != e.empty) {
                    e.empty = empty;
                    e.height = -1;
                }
            }
            const bool empty = e.empty;
            if (e.height < 0) {
                changedFrom(i);
                e.minWidth = empty ? 0 : e.item->minimumSize().width();
                e.height = empty ? 0 : heightOf(*e.item, width);
            }
            if (empty) continue;
            minWidth = std::max(minWidth, e.minWidth);
            total += e.height;
            ++shown;
        }
        m_minWidth = minWidth;
        return total + std::max(0, shown - 1) * spacing();
    }
    static int heightOf(QLayoutItem& item, int width) {
        const int h = item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
        return std::max(h, item.minimumSize().height());
    }

    mutable QList<Entry> m_entries;
    mutable int m_width = -1;
    mutable int m_minWidth = 0;
    mutable int m_placeFrom = 0;
    QRect m_area;  // where the rows were placed last
    int m_spare = -1;
};

bool ChatRowBlock::event(QEvent* e) {
    // A row asked for another size: the column is laid out again.
    if (e->type() == QEvent::LayoutRequest && m_column) m_column->invalidate();
    return QWidget::event(e);
}

void ChatRowBlock::childEvent(QChildEvent* e) {
    if (e->type() == QEvent::ChildRemoved && m_column) m_column->forget(e->child());
    QWidget::childEvent(e);
}

namespace {

// Tells the list's column that `slot` (a row, or the reveal a row grows in)
// asks for another height now. Found through the widgets, so a row being
// torn down with its list reaches nothing.
void slotChanged(QWidget* slot) {
    if (!slot) return;
    QWidget* content = slot->parentWidget();
    if (dynamic_cast<ChatRowBlock*>(content)) content = content->parentWidget();
    if (!content) return;
    if (auto* column = dynamic_cast<ChatColumnLayout*>(content->layout())) column->markChanged(slot);
}

}  // namespace

namespace {

// More rows than this changing at once in view is a new page of the chat, not
// a message arriving: it changes without animation.
constexpr int kMaxAnimatedRows = 6;

// The user's own bubble is at most this share of the row, and never held
// narrower than kNarrowestBubble by it.
constexpr double kOwnBubbleShare = 0.8;
constexpr int kNarrowestBubble = 240;

// Places one message's bubble in its row. The current user's bubble stands at
// the right and takes the width its content asks for, up to most of the row,
// at whatever width the row is given (so also after a resize); any other
// bubble fills the row.
class ChatRowLayout final : public QLayout {
public:
    ChatRowLayout(QWidget* row, QWidget* bubble, bool mine) : QLayout(row), m_mine(mine) {
        setContentsMargins(0, 0, 0, 0);
        addWidget(bubble);
    }
    ~ChatRowLayout() override { delete m_item; }

    void addItem(QLayoutItem* item) override {
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem* takeAt(int index) override { return index == 0 ? std::exchange(m_item, nullptr) : nullptr; }
    // The bubble asks for another size: the list's column asks this row again.
    void invalidate() override;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (!m_item) return 0;
        const int w = bubbleWidth(width);
        const int h = m_item->hasHeightForWidth() ? m_item->heightForWidth(w) : m_item->sizeHint().height();
        return std::max(h, m_item->minimumSize().height());
    }
    QSize sizeHint() const override {
        if (!m_item) return {};
        const int w = m_item->sizeHint().width();
        return {w, heightForWidth(w)};
    }
    QSize minimumSize() const override {
        return m_item ? QSize(m_item->minimumSize().width(), m_item->minimumSize().height()) : QSize();
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (!m_item) return;
        const int w = bubbleWidth(rect.width());
        m_item->setGeometry(QRect(m_mine ? rect.right() + 1 - w : rect.left(), rect.top(), w, rect.height()));
    }

private:
    int bubbleWidth(int rowWidth) const {
        if (!m_mine) return rowWidth;
        const int widest = std::max(std::min(rowWidth, kNarrowestBubble), int(rowWidth * kOwnBubbleShare));
        const int wanted = std::max(m_item->sizeHint().width(), m_item->minimumSize().width());
        return std::min(wanted, widest);
    }

    QLayoutItem* m_item = nullptr;
    bool m_mine;
};

}  // namespace

// Shows the top `progress` of one row: the row keeps its full height and its
// layout, and only the space it takes in the list grows or shrinks, so
// nothing inside it is laid out again on every frame.
class ChatRowReveal final : public QWidget {
public:
    ChatRowReveal(QWidget* row, double progress) : m_progress(progress) {
        setObjectName(QStringLiteral("chatRowReveal"));
        setContent(row);
    }

    QWidget* content() const { return m_row; }
    void setContent(QWidget* row) {
        m_row = row;
        row->setParent(this);
        row->show();
        place();
        slotChanged(this);
        updateGeometry();
    }
    // Hands the row back; the reveal is empty afterwards.
    QWidget* takeContent() {
        QWidget* row = m_row;
        m_row = nullptr;
        return row;
    }
    void setProgress(double progress) {
        m_progress = progress;
        slotChanged(this);
        updateGeometry();
    }

    QSize sizeHint() const override { return {m_row ? m_row->sizeHint().width() : 0, heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::lround(fullHeight(width) * m_progress)); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool event(QEvent* e) override {
        // The row changed its size (a streamed answer grew).
        if (e->type() == QEvent::LayoutRequest) {
            place();
            slotChanged(this);
            updateGeometry();
        }
        return QWidget::event(e);
    }

private:
    int fullHeight(int width) const {
        if (!m_row) return 0;
        const int h = m_row->hasHeightForWidth() ? m_row->heightForWidth(width) : m_row->sizeHint().height();
        return std::max({h, m_row->minimumSizeHint().height(), m_row->minimumHeight()});
    }
    void place() {
        if (m_row) m_row->setGeometry(0, 0, width(), fullHeight(width()));
    }

    QWidget* m_row = nullptr;
    double m_progress;
};

void ChatRowLayout::invalidate() {
    QLayout::invalidate();
    QWidget* row = parentWidget();
    if (!row) return;
    QWidget* around = row->parentWidget();
    slotChanged(dynamic_cast<ChatRowReveal*>(around) ? around : row);
}

ChatMessageList::ChatMessageList(Builder builder, QString currentUserId, ChatMessageListOptions options,
                                 QWidget* parent)
    : QScrollArea(parent),
      m_builder(std::move(builder)),
      m_userId(std::move(currentUserId)),
      m_options(std::move(options)),
      m_transition(m_options.timers),
      m_glide(m_options.timers) {
    if (!m_options.reduceMotion) m_options.reduceMotion = &platformReducesMotion;
    setObjectName(QStringLiteral("chatMessageList"));
    // Tab stops at the controls in the rows; the list itself draws no focus,
    // and the keys that scroll it reach it from them.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("chatMessageRows"));
    m_rows = new ChatColumnLayout(m_content);
    m_rows->setContentsMargins(metrics::kSpaceMd, metrics::kSpaceMd, metrics::kSpaceMd, metrics::kSpaceMd);
    m_rows->setSpacing(metrics::kSpaceMd);
    // Rows are added before this closing spacer.
    m_rows->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
}

void ChatMessageList::setEmptyState(QWidget* view) {
    if (m_empty) m_empty->deleteLater();
    m_empty = view;
    if (view) {
        view->setParent(m_content);
        m_rows->insertWidget(0, view, true);
        view->setVisible(m_items.isEmpty());
    }
}

QWidget* ChatMessageList::buildRow(const ChatListItem& item) {
    ++m_builds;
    const bool mine = item.author == m_userId;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("chatRow"));
    row->setProperty("messageId", item.id);
    new ChatRowLayout(row, m_builder(item, mine), mine);
    return row;
}

void ChatMessageList::showEmptyState() {
    // The column hears of the view being shown or hidden; left as it is, the
    // rows stay where they are.
    if (m_empty) m_empty->setVisible(m_items.isEmpty());
}

ChatMessageList::~ChatMessageList() = default;

bool ChatMessageList::reducesMotion() const { return m_options.reduceMotion && m_options.reduceMotion(); }

QWidget* ChatMessageList::slotOf(int index) const {
    QWidget* row = m_rowWidgets.at(index);
    auto* reveal = dynamic_cast<ChatRowReveal*>(row->parentWidget());
    return reveal ? static_cast<QWidget*>(reveal) : row;
}

void ChatMessageList::replaceRow(int index, QWidget* row) {
    QWidget* old = m_rowWidgets.at(index);
    if (auto* reveal = dynamic_cast<ChatRowReveal*>(old->parentWidget())) {
        reveal->takeContent();
        reveal->setContent(row);
    } else {
        m_rows->replaceSlot(old, row);
        row->show();
    }
    old->hide();
    old->deleteLater();
    m_rowWidgets[index] = row;
}

void ChatMessageList::updateRow(int index, const ChatListItem& item) {
    const ChatListItem before = m_items.at(index);
    m_items[index] = item;
    if (m_updater && m_updater(m_rowWidgets.at(index), before, item)) return;
    replaceRow(index, buildRow(item));
}

ChatMessageList::Change ChatMessageList::setItems(const QList<ChatListItem>& items) {
    return setMiddle(0, 0, items, QList<quint64>(items.size(), 0));
}

ChatMessageList::Change ChatMessageList::setItems(const QList<quint64>& revisions,
                                                  const std::function<ChatListItem(qsizetype)>& itemAt) {
    const qsizetype shown = m_revisions.size();
    const qsizetype count = revisions.size();
    const auto same = [](quint64 a, quint64 b) { return a != 0 && a == b; };
    qsizetype head = 0;
    while (head < shown && head < count && same(m_revisions.at(head), revisions.at(head))) ++head;
    qsizetype tail = 0;
    while (tail < shown - head && tail < count - head &&
           same(m_revisions.at(shown - 1 - tail), revisions.at(count - 1 - tail))) {
        ++tail;
    }
    QList<ChatListItem> items;
    items.reserve(count - head - tail);
    for (qsizetype i = head; i < count - tail; ++i) items.append(itemAt(i));
    return setMiddle(head, tail, items, revisions.mid(head, count - head - tail));
}

ChatMessageList::Change ChatMessageList::setMiddle(qsizetype head, qsizetype tail, const QList<ChatListItem>& items,
                                                   const QList<quint64>& revisions) {
    const qsizetype oldCount = m_items.size() - head - tail;
    bool sameOrder = items.size() == oldCount;
    for (qsizetype i = 0; sameOrder && i < items.size(); ++i) sameOrder = items.at(i).id == m_items.at(head + i).id;
    if (sameOrder) {
        Change change = Change::none;
        for (qsizetype i = 0; i < items.size(); ++i) {
            m_revisions[head + i] = revisions.at(i);
            if (items.at(i) == m_items.at(head + i)) continue;
            change = Change::inPlace;
            updateRow(int(head + i), items.at(i));
        }
        return change;
    }
    finishTransition();
    if (splice(head, tail, items, revisions)) return Change::spliced;
    QList<ChatListItem> all = m_items.mid(0, head) + items + m_items.mid(m_items.size() - tail);
    QList<quint64> allRevisions = m_revisions.mid(0, head) + revisions + m_revisions.mid(m_revisions.size() - tail);
    replaceAll(all, allRevisions);
    return Change::whole;
}

// Keeps the rows of the messages that stay, when they stay in their order,
// and builds or drops only the others, all between the first `head` rows and
// the last `tail` ones, which stay as they are; false (nothing changed)
// otherwise.
bool ChatMessageList::splice(qsizetype head, qsizetype tail, const QList<ChatListItem>& items,
                             const QList<quint64>& revisions) {
    const int from = int(head);
    const int oldEnd = int(m_items.size() - tail);
    QHash<QString, int> oldIndex;
    QSet<QString> newIds;
    for (int i = from; i < oldEnd; ++i) oldIndex.insert(m_items.at(i).id, i);
    for (const ChatListItem& item : items) newIds.insert(item.id);
    if (oldIndex.size() != oldEnd - from || newIds.size() != items.size()) return false;
    QStringList keptOld;
    QStringList keptNew;
    for (int i = from; i < oldEnd; ++i)
        if (newIds.contains(m_items.at(i).id)) keptOld.append(m_items.at(i).id);
    for (const ChatListItem& item : items)
        if (oldIndex.contains(item.id)) keptNew.append(item.id);
    if ((keptOld.isEmpty() && head + tail == 0) || keptOld != keptNew) return false;

    // Which changes show: a removed row that is in view, an added row whose
    // place is in view (the bottom of the row before it).
    const bool motion = isVisible() && !reducesMotion();
    QList<int> removed;
    for (int i = from; i < oldEnd; ++i)
        if (!newIds.contains(m_items.at(i).id)) removed.append(i);
    QList<int> added;
    for (int j = 0; j < items.size(); ++j)
        if (!oldIndex.contains(items.at(j).id)) added.append(j);
    // Where a row's slot is in the list's content (it sits in a block).
    const auto placeOf = [&](int i) {
        QWidget* slot = slotOf(i);
        return QRect(slot->mapTo(m_content, QPoint()), slot->size());
    };
    const auto removedInView = [&](int i) {
        const QRect g = placeOf(i);
        return inView(g.y(), g.height());
    };
    const auto addedInView = [&](int j) {
        int y = m_rows->contentsMargins().top();
        bool placed = false;
        for (int k = j - 1; k >= 0 && !placed; --k) {
            if (const auto it = oldIndex.constFind(items.at(k).id); it != oldIndex.constEnd()) {
                y = placeOf(*it).bottom() + 1;
                placed = true;
            }
        }
        if (!placed && from > 0) y = placeOf(from - 1).bottom() + 1;
        return inView(y, 0);
    };
    QList<bool> animateRemoved;
    QList<bool> animateAdded;
    int animated = 0;
    for (int i : removed) animated += (animateRemoved.emplaceBack(motion && removedInView(i)) ? 1 : 0);
    for (int j : added) animated += (animateAdded.emplaceBack(motion && addedInView(j)) ? 1 : 0);
    const bool animate = animated > 0 && animated <= kMaxAnimatedRows;

    // Removed rows shrink away in their places, or go at once.
    QHash<QString, QWidget*> keptRows;
    for (int i = from; i < oldEnd; ++i)
        if (newIds.contains(m_items.at(i).id)) keptRows.insert(m_items.at(i).id, m_rowWidgets.at(i));
    for (qsizetype k = 0; k < removed.size(); ++k) {
        QWidget* row = m_rowWidgets.at(removed.at(k));
        if (animate && animateRemoved.at(k)) {
            const int at = m_rows->indexOf(row);
            m_rows->removeWidget(row);
            auto* reveal = new ChatRowReveal(row, 1.0);
            m_rows->insertWidget(at, reveal);
            reveal->show();
            m_leaving.append(reveal);
        } else {
            m_rows->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    }

    // The first row after the changed ones, which stays.
    QWidget* after = tail > 0 ? m_rowWidgets.at(oldEnd) : nullptr;
    const QList<ChatListItem> before = m_items.mid(from, oldEnd - from);
    m_items.remove(from, oldEnd - from);
    m_rowWidgets.remove(from, oldEnd - from);
    m_revisions.remove(from, oldEnd - from);
    // Added rows go before the next kept row, or at the end (before the
    // closing stretch), growing in when in view.
    qsizetype addedAt = 0;
    for (int j = 0; j < items.size(); ++j) {
        const ChatListItem& item = items.at(j);
        const int index = from + j;
        if (QWidget* kept = keptRows.value(item.id)) {
            m_items.insert(index, before.at(oldIndex.value(item.id) - from));
            m_rowWidgets.insert(index, kept);
            m_revisions.insert(index, revisions.at(j));
            if (!(m_items.at(index) == item)) updateRow(index, item);
            continue;
        }
        QWidget* row = buildRow(item);
        QWidget* next = after;
        for (int n = j + 1; n < items.size(); ++n) {
            if (QWidget* kept = keptRows.value(items.at(n).id)) {
                next = kept;
                break;
            }
        }
        int at = m_rows->count() - 1;
        if (next) {
            auto* reveal = dynamic_cast<ChatRowReveal*>(next->parentWidget());
            at = m_rows->indexOf(reveal ? static_cast<QWidget*>(reveal) : next);
        }
        if (animate && animateAdded.at(addedAt)) {
            auto* reveal = new ChatRowReveal(row, 0.0);
            m_rows->insertWidget(at, reveal);
            reveal->show();
            m_entering.append(reveal);
        } else {
            // Shown now rather than at the next turn, so the row counts in
            // the height the list follows.
            m_rows->insertWidget(at, row);
            row->show();
        }
        ++addedAt;
        m_items.insert(index, item);
        m_rowWidgets.insert(index, row);
        m_revisions.insert(index, revisions.at(j));
    }
    showEmptyState();
    if (animate) {
        m_transition.start(kAnimationMs, [this](double t) { transitionFrame(t); }, [this] { finishTransition(); });
    }
    return true;
}

void ChatMessageList::replaceAll(const QList<ChatListItem>& items, const QList<quint64>& revisions) {
    for (QWidget* row : std::as_const(m_rowWidgets)) {
        m_rows->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rowWidgets.clear();
    m_items = items;
    m_revisions = revisions;
    // Rows go between the empty-state view (first) and the closing stretch.
    const int firstRow = m_empty ? 1 : 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QWidget* row = buildRow(items.at(i));
        m_rows->insertWidget(firstRow + int(i), row);
        row->show();
        m_rowWidgets.append(row);
    }
    showEmptyState();
}

void ChatMessageList::transitionFrame(double progress) {
    const double eased = easeOutCubic(progress);
    for (const QPointer<ChatRowReveal>& reveal : std::as_const(m_entering))
        if (reveal) reveal->setProgress(eased);
    for (const QPointer<ChatRowReveal>& reveal : std::as_const(m_leaving))
        if (reveal) reveal->setProgress(1 - eased);
    settle();
    if (m_following) {
        QScrollBar* bar = verticalScrollBar();
        // Never back up: a jump to the end meanwhile (a streamed piece) stays.
        bar->setValue(std::max(bar->value(), m_followFrom + int(std::lround((bar->maximum() - m_followFrom) * eased))));
    }
}

void ChatMessageList::finishTransition() {
    const bool wasRunning = m_transition.isRunning() || !m_entering.isEmpty() || !m_leaving.isEmpty();
    m_transition.stop();
    for (const QPointer<ChatRowReveal>& reveal : std::as_const(m_entering)) {
        if (!reveal) continue;
        const int at = m_rows->indexOf(reveal);
        QWidget* row = reveal->takeContent();
        m_rows->removeWidget(reveal);
        if (row) {
            m_rows->insertWidget(at, row);
            row->show();
        }
        reveal->hide();
        reveal->deleteLater();
    }
    for (const QPointer<ChatRowReveal>& reveal : std::as_const(m_leaving)) {
        if (!reveal) continue;
        m_rows->removeWidget(reveal);
        reveal->hide();
        reveal->deleteLater();
    }
    m_entering.clear();
    m_leaving.clear();
    if (!wasRunning) return;
    settle();
    if (m_following) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_following = false;
}

void ChatMessageList::rebuildAll() {
    for (int i = 0; i < m_items.size(); ++i) rebuildRow(i);
}

void ChatMessageList::rebuildRow(int index) {
    if (index < 0 || index >= m_items.size()) return;
    replaceRow(index, buildRow(m_items.at(index)));
}

QWidget* ChatMessageList::rowWidget(int index) const {
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets.at(index) : nullptr;
}

bool ChatMessageList::nearEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value() < kNearEnd;
}

void ChatMessageList::settle() {
    m_rows->activate();
    // The scroll area takes the content's height for the viewport's width
    // from the rows' cached heights.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
}

bool ChatMessageList::inView(int y, int h) const {
    const int top = verticalScrollBar()->value();
    // An added row just below the end still counts: the list follows the end
    // when the reader is that close.
    return y + h >= top && y <= top + viewport()->height() + kNearEnd;
}

void ChatMessageList::jumpToEnd() {
    // Rows growing in carry the list to its end themselves.
    if (m_following && m_transition.isRunning()) return;
    m_glide.stop();
    // The maximum must count the newest row. Only the scroll range follows
    // the rows' heights at the viewport's width: resizing the content to its
    // own size hint would give every row another width for a moment and lay
    // out every message's text twice.
    settle();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ChatMessageList::followEnd() {
    if (reducesMotion() || !isVisible()) {
        finishTransition();
        jumpToEnd();
        return;
    }
    if (m_transition.isRunning()) {
        m_following = true;
        m_followFrom = verticalScrollBar()->value();
        return;
    }
    settle();
    const int from = verticalScrollBar()->value();
    m_glide.start(kAnimationMs, [this, from](double t) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(std::max(bar->value(), from + int(std::lround((bar->maximum() - from) * easeOutCubic(t)))));
    });
}

bool ChatMessageList::animating() const { return m_transition.isRunning() || m_glide.isRunning(); }

}  // namespace qiwu::ui
