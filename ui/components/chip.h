// Material's chips: an assist chip (an action with an optional leading icon,
// 32 high, outlined, 8 pixel corners), a choice chip (the same shape, one of
// a row of options: checked it is filled and shows a check mark) and a
// compact chip for a short label such as a tag. A chip that is disabled
// draws its label and outline faded.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QAbstractButton>
#include <optional>

#include "components/material_icon.h"
#include "components/state_layer.h"

namespace qiwu::ui {

class Chip : public StateLayer<QAbstractButton> {
    Q_OBJECT
public:
    // `tag`: a compact chip with fully rounded ends, as a case's tags show.
    enum class Kind { assist, choice, compact, tag };

    explicit Chip(const QString& label, Kind kind = Kind::assist, QWidget* parent = nullptr);

    // The icon before the label, in the primary colour (a checked choice chip
    // shows its check mark instead).
    void setLeadingIcon(std::optional<MaterialIcon> icon);
    std::optional<MaterialIcon> leadingIcon() const { return m_icon; }
    Kind kind() const { return m_kind; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    QPainterPath focusRingPath() const override;

private:
    // Assist and choice chips are the large ones.
    bool isLarge() const { return m_kind == Kind::assist || m_kind == Kind::choice; }
    QFont labelFont() const;
    std::optional<MaterialIcon> shownIcon() const;

    Kind m_kind;
    std::optional<MaterialIcon> m_icon;
};

}  // namespace qiwu::ui
