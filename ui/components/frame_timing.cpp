/*
 * Times a window's repaints: an update or expose event starts the clock, and a queued call reads
 * it after that event has been handled. The widget is filtered as well as its QWindow, because the
 * QWindow may be created only later.
 */
#include "components/frame_timing.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "service/diagnostics/app_diagnostics.h"

namespace qiwu::ui {

FrameTimingReporter::FrameTimingReporter(QWidget* window) : QObject(window), m_widget(window) {
    m_widget->installEventFilter(this);
    attach();
}

void FrameTimingReporter::attach() {
    // Called again on show and on a new window id, so a missing handle is only a delay; a window
    // already attached is kept until it is destroyed, when the QPointer turns null.
    if (m_window || !m_widget->windowHandle()) return;
    m_window = m_widget->windowHandle();
    m_window->installEventFilter(this);
}

bool FrameTimingReporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget && (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) attach();
    if (watched == m_window && !m_inFrame &&
        (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)) {
        // The window repaints and flushes inside this event; the queued call
        // runs once that has returned.
        m_inFrame = true;
        m_timer.start();
        QMetaObject::invokeMethod(this, &FrameTimingReporter::finishFrame, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FrameTimingReporter::finishFrame() {
    m_inFrame = false;
    const qint64 us = m_timer.nsecsElapsed() / 1000;
    ++m_frames;
    AppDiagnostics::frames({us});
    Q_EMIT frameFinished(us);
    if (m_frames == 1) Q_EMIT firstFrameFinished();
}

}  // namespace qiwu::ui
