#include "components/button_variant.h"

#include <QPushButton>
#include <QStyle>

namespace qiwu::ui {

void setButtonVariant(QPushButton* button, ButtonVariant variant) {
    const char* name = nullptr;
    switch (variant) {
    case ButtonVariant::elevated: name = nullptr; break;
    case ButtonVariant::filled: name = "filled"; break;
    case ButtonVariant::tonal: name = "tonal"; break;
    case ButtonVariant::outlined: name = "outlined"; break;
    case ButtonVariant::text: name = "text"; break;
    }
    button->setProperty("variant", name ? QVariant(QString::fromLatin1(name)) : QVariant());
    // Property selectors are matched at polish time.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QPushButton* makeButton(const QString& text, ButtonVariant variant, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    setButtonVariant(button, variant);
    return button;
}

}  // namespace qiwu::ui
