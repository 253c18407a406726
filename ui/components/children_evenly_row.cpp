#include "components/children_evenly_row.h"

#include <QHBoxLayout>

namespace qiwu::ui {

ChildrenEvenlyRow::ChildrenEvenlyRow(const QList<QWidget*>& children, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* child : children) {
        // Equal stretch alone is not enough: the size hints would still weigh
        // in, so every child is allowed to shrink to nothing.
        child->setSizePolicy(QSizePolicy::Ignored, child->sizePolicy().verticalPolicy());
        layout->addWidget(child, 1);
    }
}

}  // namespace qiwu::ui
