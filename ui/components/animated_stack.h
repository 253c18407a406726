// Shows one of several children and animates the change: the incoming child
// grows from its centre (scale) or the outgoing child fades out over the
// incoming one as that fades in (fade). Only the current child takes room.
//
// Thread: UI thread. Owns its children; the animation runs on the given
// TimerSource and ends when the stack goes away.
#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "components/frame_animation.h"

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace qiwu::ui {

class AnimatedStack : public QWidget {
    Q_OBJECT
public:
    enum class Transition { scale, fade };

    AnimatedStack(Transition transition, int durationMs, std::shared_ptr<TimerSource> timers = TimerSource::system(),
                  QWidget* parent = nullptr);

    // Takes ownership; the first child added becomes the current one.
    int addWidget(QWidget* child);
    // Replaces the child at `index` (the old one is deleted later); replacing
    // the child that is leaving does not stop the animation.
    void replaceWidget(int index, QWidget* child);
    // Shows the child at `index`, animated unless `animate` is false or the
    // stack is not on screen.
    void setCurrentIndex(int index, bool animate = true);
    int currentIndex() const { return m_current; }
    QWidget* currentWidget() const { return m_children.value(m_current); }
    QWidget* widget(int index) const { return m_children.value(index); }
    bool isAnimating() const { return m_animation.isRunning(); }

private:
    class Overlay;
    void finish();

    Transition m_transition;
    int m_duration;
    QVBoxLayout* m_layout;
    QList<QWidget*> m_children;
    int m_current = -1;
    FrameAnimation m_animation;
    Overlay* m_overlay;
    QPointer<QGraphicsOpacityEffect> m_effect;
};

}  // namespace qiwu::ui
