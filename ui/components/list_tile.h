// Material's compact list tile: an optional leading icon, a title, an
// optional second line, and at its end an icon (a chevron, a check mark) or a
// small widget in its place (a progress mark). The whole row is one button
// with a state layer on hover and press; the mine and settings pages stack
// them inside cards.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

#include "components/material_icon.h"
#include "components/state_layer.h"

class QLabel;

namespace qiwu::ui {

class ListTile : public StateLayer<QAbstractButton> {
    Q_OBJECT
public:
    explicit ListTile(const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // An empty text hides the second line.
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;

    // Without a colour an icon takes the theme's on-surface-variant colour.
    void setLeadingIcon(std::optional<MaterialIcon> icon, std::optional<QColor> color = std::nullopt);
    std::optional<MaterialIcon> leadingIcon() const;
    std::optional<QColor> leadingIconColor() const;
    void setTrailingIcon(std::optional<MaterialIcon> icon, std::optional<QColor> color = std::nullopt);
    std::optional<MaterialIcon> trailingIcon() const;

    // Shows `widget` where the trailing icon stands, until it is set back to
    // null (the icon then shows again). The tile takes ownership.
    void setTrailingWidget(QWidget* widget);
    QWidget* trailingWidget() const { return m_trailingWidget; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    class IconSlot;

    QLabel* m_title;
    QLabel* m_subtitle;
    IconSlot* m_leading;
    IconSlot* m_trailing;
    QWidget* m_trailingWidget = nullptr;
};

}  // namespace qiwu::ui
