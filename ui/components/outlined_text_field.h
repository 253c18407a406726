// Material's outlined text field around a QLineEdit: a label that rests inside
// the outline and floats onto it when the field has focus or text, a hint
// while it is empty and focused, an optional leading icon and trailing widget,
// and an error line under it.
//
// Thread: UI thread. Owns the line edit and the trailing widget.
#pragma once

#include <QWidget>
#include <optional>

#include "components/material_icon.h"

class QLineEdit;

namespace qiwu::ui {

class OutlinedTextField : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedTextField(QWidget* parent = nullptr);

    // The line edit holds the text; owners read and set it there.
    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    void setText(const QString& text);

    void setLabelText(const QString& label);
    QString labelText() const { return m_label; }
    void setHintText(const QString& hint);
    QString hintText() const { return m_hint; }
    void setLeadingIcon(std::optional<MaterialIcon> icon);
    // Puts `widget` (usually an IconButton) at the end; null removes it.
    void setTrailingWidget(QWidget* widget);
    QWidget* trailingWidget() const { return m_trailing; }
    // A non-empty text shows under the field in the error colour.
    void setErrorText(const QString& error);
    QString errorText() const { return m_error; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool labelFloats() const;
    void updatePlaceholder();
    void layoutChildren();
    int fieldHeight() const;

    QLineEdit* m_edit;
    QWidget* m_trailing = nullptr;
    QString m_label;
    QString m_hint;
    QString m_error;
    std::optional<MaterialIcon> m_leading;
};

}  // namespace qiwu::ui
