#include "components/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace qiwu::ui {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), m_hSpacing(horizontalSpacing), m_vSpacing(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    qDeleteAll(m_items);
    m_items.clear();
}

// An item added or taken changes where every later item goes, and which
// item is the last (the one that may fill its row): the layout runs again.
// Without this a widget put back at the end keeps the place it had, and the
// item laid out last before it keeps the rest of the row over it.
void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    bool any = false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        QLayoutItem* item = m_items[i];
        if (item->isEmpty()) continue;
        const bool fills = m_lastFills && i == m_items.size() - 1;
        QSize hint = item->sizeHint();
        const int needed = fills ? std::min(item->minimumSize().width(), area.width()) : hint.width();
        if (any && x + needed > area.right() + 1 && x > area.x()) {
            x = area.x();
            y += rowHeight + m_vSpacing;
            rowHeight = 0;
        }
        if (fills) hint.setWidth(std::max(needed, area.right() + 1 - x));
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_hSpacing;
        rowHeight = std::max(rowHeight, hint.height());
        any = true;
    }
    const QMargins m = contentsMargins();
    return any ? y + rowHeight - rect.y() + m.bottom() : m.top() + m.bottom();
}

}  // namespace qiwu::ui
