// The application object: Qt's QApplication plus one guard, so that an
// exception escaping an event handler is recorded by the diagnostics log (its
// type and place, never its text) instead of ending the program.
//
// Thread: UI thread; one per process.
#pragma once

#include <QApplication>

namespace qiwu::ui {

class QiwuApplication : public QApplication {
    Q_OBJECT
public:
    QiwuApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qiwu::ui
