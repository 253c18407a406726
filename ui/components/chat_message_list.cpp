#include "components/chat_message_list.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "components/theme.h"

namespace qiwu::ui {

ChatMessageList::ChatMessageList(Builder builder, QString currentUserId, QWidget* parent)
    : QScrollArea(parent), m_builder(std::move(builder)), m_userId(std::move(currentUserId)) {
    setObjectName(QStringLiteral("chatMessageList"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("chatMessageRows"));
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(metrics::kSpaceMd, metrics::kSpaceMd, metrics::kSpaceMd, metrics::kSpaceMd);
    m_rows->setSpacing(metrics::kSpaceMd);
    m_rows->addStretch(1);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
}

void ChatMessageList::setEmptyState(QWidget* view) {
    if (m_empty) m_empty->deleteLater();
    m_empty = view;
    if (view) {
        view->setParent(m_content);
        m_rows->insertWidget(0, view, 1);
        view->setVisible(m_items.isEmpty());
    }
}

QWidget* ChatMessageList::buildRow(const ChatListItem& item) {
    ++m_builds;
    const bool mine = item.author == m_userId;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("chatRow"));
    row->setProperty("messageId", item.id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    QWidget* bubble = m_builder(item, mine);
    // The user's messages stand at the right, the assistant's fill the row.
    if (mine) h->addStretch(1);
    h->addWidget(bubble, mine ? 0 : 1);
    if (mine) bubble->setMaximumWidth(std::max(240, int(viewport()->width() * 0.8)));
    return row;
}

void ChatMessageList::showEmptyState() {
    if (m_empty) m_empty->setVisible(m_items.isEmpty());
}

ChatMessageList::Change ChatMessageList::setItems(const QList<ChatListItem>& items) {
    bool sameOrder = items.size() == m_items.size();
    for (qsizetype i = 0; sameOrder && i < items.size(); ++i) sameOrder = items.at(i).id == m_items.at(i).id;
    if (sameOrder) {
        Change change = Change::none;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items.at(i) == m_items.at(i)) continue;
            change = Change::inPlace;
            if (m_updater && m_updater(m_rowWidgets.at(i), m_items.at(i), items.at(i))) {
                m_items[i] = items.at(i);
                continue;
            }
            m_items[i] = items.at(i);
            QWidget* old = m_rowWidgets.at(i);
            QWidget* row = buildRow(items.at(i));
            m_rows->replaceWidget(old, row);
            old->hide();
            old->deleteLater();
            m_rowWidgets[i] = row;
            change = Change::inPlace;
        }
        return change;
    }
    for (QWidget* row : std::as_const(m_rowWidgets)) {
        m_rows->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rowWidgets.clear();
    m_items = items;
    // Rows go between the empty-state view (first) and the closing stretch.
    const int firstRow = m_empty ? 1 : 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QWidget* row = buildRow(items.at(i));
        m_rows->insertWidget(firstRow + int(i), row);
        m_rowWidgets.append(row);
    }
    showEmptyState();
    return Change::whole;
}

void ChatMessageList::rebuildAll() {
    for (int i = 0; i < m_items.size(); ++i) rebuildRow(i);
}

void ChatMessageList::rebuildRow(int index) {
    if (index < 0 || index >= m_items.size()) return;
    QWidget* old = m_rowWidgets.at(index);
    QWidget* row = buildRow(m_items.at(index));
    m_rows->replaceWidget(old, row);
    old->hide();
    old->deleteLater();
    m_rowWidgets[index] = row;
}

QWidget* ChatMessageList::rowWidget(int index) const {
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets.at(index) : nullptr;
}

bool ChatMessageList::nearEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value() < kNearEnd;
}

void ChatMessageList::jumpToEnd() {
    // Lay the rows out first so the maximum counts the newest row.
    m_content->adjustSize();
    if (m_content->layout()) m_content->layout()->activate();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace qiwu::ui
