// Material's segmented button with one choice: two or more labelled segments
// side by side in one outline, each with an optional icon; the chosen
// segment is filled and checked. It may allow no choice at all.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "components/material_icon.h"
#include "components/state_layer.h"

class QButtonGroup;

namespace qiwu::ui {

class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    SegmentedButton(const QStringList& labels, int selected = 0, QWidget* parent = nullptr);

    // -1 while none is chosen.
    int selected() const { return m_selected; }
    // Chooses a segment (-1: none) without emitting selectionChanged.
    void setSelected(int index);
    // With an empty choice allowed, tapping the chosen segment emits
    // selectionChanged(-1) (the owner decides what shows).
    void setEmptySelectionAllowed(bool allowed) { m_emptyAllowed = allowed; }
    // An icon before the segment's label (the check mark takes its place
    // while the segment is chosen).
    void setSegmentIcon(int index, MaterialIcon icon);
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
    bool m_emptyAllowed = false;
};

}  // namespace qiwu::ui
