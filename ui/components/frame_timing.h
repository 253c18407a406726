// Measures how long each frame of a window takes to paint (from the window's
// update or expose to the end of its repaint) and hands the durations to the
// diagnostics log's slow-frame sampling. Also tells when the first frame is
// on screen, which the start-up benchmark waits for.
//
// Thread: UI thread. A child of the widget it measures.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace qiwu::ui {

class FrameTimingReporter : public QObject {
    Q_OBJECT
public:
    // Measures the frames of `window`'s top-level window once it has one.
    explicit FrameTimingReporter(QWidget* window);

    int framesSeen() const { return m_frames; }

Q_SIGNALS:
    void frameFinished(qint64 durationUs);
    void firstFrameFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void finishFrame();

    QWidget* m_widget;
    QPointer<QWindow> m_window;
    QElapsedTimer m_timer;
    bool m_inFrame = false;
    int m_frames = 0;
};

}  // namespace qiwu::ui
