#include "components/button_variant.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "components/theme.h"

namespace qiwu::ui {
namespace {

// The focus ring of a filled button, drawn over the button as it draws
// itself: the primary colour at the edge, around the gap the style sheet
// leaves open there while the button has the focus. Against the page on one
// side and the gap on the other it reads at 3:1 or more in both colour
// modes; a ring in the content colour at the edge did not (about 1:1 on a
// light page), so the button only looked 2 px smaller.
class FilledFocusRing : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* button = static_cast<QWidget*>(watched);
        if (!button->hasFocus()) return false;
        static_cast<QObject*>(button)->event(event);
        QPainter p(button);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::current().colors().primary, 2));
        p.setBrush(Qt::NoBrush);
        // The stroke's middle, 1 px in from the style sheet's rounded edge.
        const QRectF ring = QRectF(button->rect()).adjusted(1, 1, -1, -1);
        const double radius = std::min(ring.height() / 2, metrics::kButtonHeight / 2.0 - 1);
        p.drawRoundedRect(ring, radius, radius);
        return true;
    }
};

QObject* filledFocusRing() {
    static QPointer<FilledFocusRing> ring;
    if (!ring) ring = new FilledFocusRing(QCoreApplication::instance());
    return ring;
}

}  // namespace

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
    if (variant == ButtonVariant::filled)
        button->installEventFilter(filledFocusRing());
    else
        button->removeEventFilter(filledFocusRing());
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
