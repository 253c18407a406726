// Short messages at the bottom of the window, one at a time: a message shown
// while another is up waits its turn. The root view owns the one host; pages
// reach it through the widget they live in, like Material's messenger.
//
// Thread: UI thread. The host is a child of the widget it covers and lives as
// long as that widget.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <chrono>
#include <optional>

#include "utils/scheduler.h"

class QLabel;
class QWidget;

namespace qiwu::ui {

inline constexpr std::chrono::milliseconds kSnackBarDefaultDuration{4000};

class SnackBarHost : public QObject {
    Q_OBJECT
public:
    // Shows messages over the bottom of `area`, which it belongs to; each
    // message's time runs on `scheduler`.
    explicit SnackBarHost(QWidget* area, Scheduler& scheduler = Scheduler::system());

    // Shows `text` for `duration`, after any message that is showing or waiting.
    void showSnackBar(const QString& text, std::chrono::milliseconds duration = kSnackBarDefaultDuration);
    // Takes the showing message away; the next waiting one (if any) follows.
    void hideCurrentSnackBar();
    // The same, without the exit animation (there is none yet: both act at once).
    void removeCurrentSnackBar();
    // Drops every waiting message, and the showing one.
    void clearSnackBars();

    // The text on screen, empty when none is showing.
    QString currentText() const;
    bool isShowing() const;

    // The host of the window `context` is in (nearest one up), or none.
    static SnackBarHost* of(const QWidget* context);

Q_SIGNALS:
    void snackBarShown(const QString& text);
    void snackBarHidden(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pending {
        QString text;
        std::chrono::milliseconds duration;
    };
    void showNext();
    void place();

    QWidget* m_area;
    QWidget* m_bar;
    QLabel* m_label;
    Scheduler& m_scheduler;
    std::optional<Scheduler::CallId> m_hideCall;  // the showing message's end
    QQueue<Pending> m_queue;
};

namespace snack_bar {
// Shows `text` through the host of `context`'s window; logs and drops it
// when the window has no host.
void show(const QWidget* context, const QString& text,
          std::chrono::milliseconds duration = kSnackBarDefaultDuration);
// Takes the showing message away at once (Material's "remove current").
void removeCurrent(const QWidget* context);
}  // namespace snack_bar

}  // namespace qiwu::ui
