// The Material button kinds, drawn by the theme's style sheet on QPushButton.
//
// Thread: UI thread.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace qiwu::ui {

enum class ButtonVariant { elevated, filled, tonal, outlined, text };

// Gives `button` the look of the variant (elevated is the plain QPushButton).
void setButtonVariant(QPushButton* button, ButtonVariant variant);

// A new push button of the variant with a pointing-hand cursor.
QPushButton* makeButton(const QString& text, ButtonVariant variant, QWidget* parent = nullptr);

}  // namespace qiwu::ui
