/*
 * Draws check box and radio button indicators in the current theme's colours and leaves nearly
 * everything else to Fusion. Qt calls the three overrides while it lays out and paints widgets.
 * The indicator size answered by pixelMetric normally comes back to drawPrimitive as option->rect,
 * so the insets and fractions there are tuned to that size. Nothing is cached: colours are read
 * from the theme on every call, and a repaint is enough to show a theme switch.
 */
#include "components/material_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "components/theme.h"

namespace qiwu::ui {

// The proxy takes ownership of the Fusion style created here.
MaterialStyle::MaterialStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("material"));
}

void MaterialStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    const ColorScheme& c = Theme::current().colors();
    const bool enabled = option->state & State_Enabled;
    switch (element) {
    case PE_FrameFocusRect:
        // Focus is shown by the controls themselves (outline, state layer).
        return;
    case PE_IndicatorCheckBox: {
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        // The partly checked state counts as on, so it gets the filled box too; only the mark
        // differs, a dash instead of a tick.
        const bool on = option->state & (State_On | State_NoChange);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor accent = enabled ? c.primary : withOpacity(c.onSurface, 0.38);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawRoundedRect(box, 2, 2);
            QPen pen(enabled ? c.onPrimary : c.surface, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            const double w = box.width();
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                                  QPointF(box.right() - w * 0.25, box.center().y()));
            } else {
                QPainterPath tick;
                // Both coordinates scale with the width, which relies on a square box. For a
                // 16-pixel box the tick runs from about (3.5, 8.3) through (6.7, 11.5) to (12.5,
                // 4.8).
                tick.moveTo(box.left() + w * 0.22, box.top() + w * 0.52);
                tick.lineTo(box.left() + w * 0.42, box.top() + w * 0.72);
                tick.lineTo(box.left() + w * 0.78, box.top() + w * 0.30);
                // drawPath fills even an open path, so the box's brush must be cleared first.
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            }
        } else {
            painter->setPen(QPen(enabled ? c.onSurfaceVariant : withOpacity(c.onSurface, 0.38), 2.0));
            painter->setBrush(Qt::NoBrush);
            // A 2-pixel pen straddles its path. In an 18-pixel rect the path runs from 2 to 16 and
            // the stroke covers 1 to 17, matching the filled box.
            painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorRadioButton: {
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool on = option->state & State_On;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Disabled wins over checked, and the dot reuses this colour.
        const QColor ring = !enabled ? withOpacity(c.onSurface, 0.38) : on ? c.primary : c.onSurfaceVariant;
        painter->setPen(QPen(ring, 2.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(box);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ring);
            // An 18-pixel rect gives a 15-pixel ring and a radius of 3.75, so the dot is half as
            // wide as the ring.
            const double r = box.width() * 0.25;
            painter->drawEllipse(box.center(), r, r);
        }
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

int MaterialStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        // Width and height must stay equal to keep the tick in proportion and the ring round.
        return 18;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return metrics::kSpaceSm;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int MaterialStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;
    case SH_UnderlineShortcut:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

}  // namespace qiwu::ui
