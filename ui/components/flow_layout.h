// A layout that places its items in rows from the start edge and wraps to a
// new row when the next item would pass the end edge, as chips and tags are
// laid out. Its height follows its width.
//
// Thread: UI thread; owned by the widget it is set on.
#pragma once

#include <QLayout>
#include <QList>

namespace qiwu::ui {

class FlowLayout : public QLayout {
public:
    // Gaps between items in a row and between rows.
    explicit FlowLayout(int horizontalSpacing = 8, int verticalSpacing = 8, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The last item takes the rest of its row, starting a new row when less
    // than its minimum width is left (a text field after chips).
    void setLastFillsRow(bool fills) { m_lastFills = fills; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
    bool m_lastFills = false;
};

}  // namespace qiwu::ui
