// Material's segmented button with one choice: two or more labelled segments
// side by side in one outline; the chosen segment is filled and checked.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "components/state_layer.h"

class QButtonGroup;

namespace qiwu::ui {

class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    SegmentedButton(const QStringList& labels, int selected = 0, QWidget* parent = nullptr);

    int selected() const { return m_selected; }
    // Chooses a segment without emitting selectionChanged.
    void setSelected(int index);
    QAbstractButton* segment(int index) const { return m_segments.value(index); }
    int count() const { return int(m_segments.size()); }

Q_SIGNALS:
    // The user chose another segment.
    void selectionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QAbstractButton*> m_segments;
    int m_selected = 0;
};

}  // namespace qiwu::ui
