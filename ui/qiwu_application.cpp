#include "qiwu_application.h"

#include "service/diagnostics/app_diagnostics.h"

namespace qiwu::ui {

QiwuApplication::QiwuApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QiwuApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Nothing is shown to the user; the event counts as not handled.
        AppDiagnostics::uncaughtException(std::current_exception());
        return false;
    }
}

}  // namespace qiwu::ui
