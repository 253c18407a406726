#include "components/animated_stack.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>

namespace qiwu::ui {

// Draws the picture of the child that is leaving (fade) or arriving (scale)
// over the stack while the animation runs.
class AnimatedStack::Overlay : public QWidget {
public:
    explicit Overlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        hide();
    }
    QPixmap picture;
    QRect target;  // where the picture belongs, in the stack
    double scale = 1;
    double opacity = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(opacity);
        const QPointF centre = QRectF(target).center();
        const QSizeF size = QSizeF(target.size()) * scale;
        p.drawPixmap(QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()),
                     picture, QRectF(picture.rect()));
    }
};

AnimatedStack::AnimatedStack(Transition transition, int durationMs, std::shared_ptr<TimerSource> timers,
                             QWidget* parent)
    : QWidget(parent), m_transition(transition), m_duration(durationMs), m_animation(std::move(timers)) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_overlay = new Overlay(this);
}

int AnimatedStack::addWidget(QWidget* child) {
    m_children.append(child);
    m_layout->addWidget(child);
    if (m_current < 0) {
        m_current = 0;
        child->show();
    } else {
        child->hide();
    }
    return int(m_children.size()) - 1;
}

void AnimatedStack::replaceWidget(int index, QWidget* child) {
    if (index < 0 || index >= m_children.size()) return;
    // The leaving child's picture is already taken: only a change of the
    // current child ends the animation.
    if (index == m_current && m_animation.isRunning()) finish();
    QWidget* old = m_children[index];
    // The layout hands the old child's item over to its caller.
    delete m_layout->replaceWidget(old, child);
    m_children[index] = child;
    child->setVisible(index == m_current);
    old->hide();
    old->deleteLater();
}

void AnimatedStack::setCurrentIndex(int index, bool animate) {
    if (index < 0 || index >= m_children.size() || index == m_current) return;
    if (m_animation.isRunning()) finish();
    QWidget* outgoing = currentWidget();
    const bool animated = animate && isVisible() && m_duration > 0;
    QPixmap leaving;
    QRect leavingRect;
    if (animated && m_transition == Transition::fade && outgoing) {
        leaving = outgoing->grab();
        leavingRect = outgoing->geometry();
    }
    if (outgoing) outgoing->hide();
    m_current = index;
    QWidget* incoming = currentWidget();
    incoming->show();
    if (!animated) return;

    m_layout->activate();
    m_overlay->setGeometry(rect());
    m_overlay->raise();
    if (m_transition == Transition::scale) {
        m_overlay->picture = incoming->grab();
        m_overlay->target = incoming->geometry();
        m_overlay->opacity = 1;
    } else {
        m_overlay->picture = leaving;
        m_overlay->target = leavingRect;
        m_overlay->scale = 1;
    }
    // The real child stays in place, hidden by full transparency, so focus
    // and layout are already right when the animation ends.
    m_effect = new QGraphicsOpacityEffect(incoming);
    m_effect->setOpacity(0);
    incoming->setGraphicsEffect(m_effect);
    m_overlay->show();
    m_animation.start(
        m_duration,
        [this](double t) {
            if (m_transition == Transition::scale) {
                m_overlay->scale = t;
            } else {
                m_overlay->opacity = 1 - t;
                if (m_effect) m_effect->setOpacity(t);
            }
            m_overlay->update();
        },
        [this] { finish(); });
}

void AnimatedStack::finish() {
    m_animation.stop();
    m_overlay->hide();
    m_overlay->picture = QPixmap();
    if (QWidget* current = currentWidget()) {
        if (m_effect && current->graphicsEffect() == m_effect) current->setGraphicsEffect(nullptr);
    }
    m_effect = nullptr;
}

}  // namespace qiwu::ui
