// A row in which every child gets the same share of the width.
//
// Thread: UI thread. Owns its children.
#pragma once

#include <QList>
#include <QWidget>

namespace qiwu::ui {

class ChildrenEvenlyRow : public QWidget {
    Q_OBJECT
public:
    explicit ChildrenEvenlyRow(const QList<QWidget*>& children, QWidget* parent = nullptr);
};

}  // namespace qiwu::ui
