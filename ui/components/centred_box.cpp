/*
 * Two equal stretches and a horizontal alignment centre a widget, which the new box comes to own.
 */
#include "components/centred_box.h"

#include <QVBoxLayout>
#include <QWidget>

namespace qiwu::ui {

QWidget* centredBox(QWidget* child) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(child, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

}  // namespace qiwu::ui
