// Where the application stands in its lifecycle, as the assistant's
// background handling needs it: in the foreground (resumed), shown but not
// focused (inactive), or out of sight (hidden: every window minimised or
// hidden; paused: suspended by the system). Desktop Qt reports only active
// and inactive, so "hidden" is read off the top-level windows.
//
// Thread: UI thread.
#pragma once

#include <QObject>
#include <optional>

namespace qiwu {

enum class AppLifecycleState { resumed, inactive, hidden, paused };

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // The application's lifecycle; follows the GUI application once one
    // exists.
    static AppLifecycle& instance();

    // None before any GUI application exists.
    std::optional<AppLifecycleState> state() const { return m_state; }

Q_SIGNALS:
    void stateChanged(qiwu::AppLifecycleState state);

protected:
    explicit AppLifecycle(QObject* parent = nullptr) : QObject(parent) {}
    // Sets the state and signals a change. Tests drive a lifecycle of their
    // own through it.
    void setState(AppLifecycleState state);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void recompute();

    std::optional<AppLifecycleState> m_state;
};

}  // namespace qiwu
