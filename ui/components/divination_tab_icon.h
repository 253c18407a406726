// The painted icons of the two divination tabs: a round coin with a square
// hole (苍岩六爻) and two peaks over a base line (松涧八字).
//
// Thread: UI thread.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

class QPainter;

namespace qiwu::ui {

enum class DivinationTabSymbol { coin, mountains };

// Strokes the symbol into `box`, scaled from its 24 by 24 design square.
class DivinationIconPainter {
public:
    DivinationIconPainter(DivinationTabSymbol symbol, QColor color) : m_symbol(symbol), m_color(color) {}
    void paint(QPainter& painter, const QRectF& box) const;
    bool shouldRepaint(const DivinationIconPainter& old) const {
        return old.m_symbol != m_symbol || old.m_color != m_color;
    }

private:
    DivinationTabSymbol m_symbol;
    QColor m_color;
};

class DivinationTabIcon : public QWidget {
    Q_OBJECT
public:
    // `size` defaults to the icon size 24; without a colour the icon takes the
    // theme's on-surface colour.
    explicit DivinationTabIcon(DivinationTabSymbol symbol, QWidget* parent = nullptr);

    void setIconSize(int size);
    void setColor(std::optional<QColor> color);
    // Multiplies the colour's opacity, as a surrounding icon theme does.
    void setOpacity(double opacity);
    DivinationTabSymbol symbol() const { return m_symbol; }
    QColor effectiveColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DivinationTabSymbol m_symbol;
    int m_size = 24;
    std::optional<QColor> m_color;
    double m_opacity = 1.0;
};

}  // namespace qiwu::ui
