// The centred notice that stands in for a list or a document that cannot be
// shown: an optional large icon, the main sentence, an optional smaller
// second line and an optional text button.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "components/material_icon.h"

class QLabel;
class QPushButton;

namespace qiwu::ui {

class StatusView : public QWidget {
    Q_OBJECT
public:
    // Without `actionLabel` there is no button.
    StatusView(std::optional<MaterialIcon> icon, const QString& text, const QString& secondLine = {},
               const QString& actionLabel = {}, std::function<void()> onAction = {}, QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_text; }
    QLabel* secondLineLabel() const { return m_secondLine; }
    QPushButton* actionButton() const { return m_action; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<MaterialIcon> m_icon;
    QWidget* m_iconBox = nullptr;
    QLabel* m_text;
    QLabel* m_secondLine = nullptr;
    QPushButton* m_action = nullptr;
};

}  // namespace qiwu::ui
