/*
 * Lays out a check box and its label in a row and reports a toggle twice: first as the signal,
 * then through the callback, if one was given.
 */
#include "components/checkbox_label.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

CheckboxLabel::CheckboxLabel(QWidget* label, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)) {
    setObjectName(u"checkboxLabel"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_box = new QCheckBox(this);
    m_box->setObjectName(u"checkboxLabelBox"_s);
    m_box->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_box);
    // With a null label the box stands alone.
    if (label) layout->addWidget(label);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // toggled also fires when code sets the state, so the callback is not limited to clicks.
    connect(m_box, &QCheckBox::toggled, this, [this](bool checked) {
        Q_EMIT changed(checked);
        if (m_onChanged) m_onChanged(checked);
    });
}

// The new QLabel has no parent yet; adding it to the layout makes this widget its owner.
CheckboxLabel::CheckboxLabel(const QString& label, std::function<void(bool)> onChanged, QWidget* parent)
    : CheckboxLabel(new QLabel(label), std::move(onChanged), parent) {}

bool CheckboxLabel::isChecked() const { return m_box->isChecked(); }

}  // namespace qiwu::ui
