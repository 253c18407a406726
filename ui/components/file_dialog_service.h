// The native open and save dialogs, behind one small interface so that pages
// can be driven in tests without a dialog on screen: a test passes its own
// service that answers with a path.
//
// Thread: UI thread. `platform()` lives for the process; a page keeps a
// reference to the service it was given, which must outlive the page.
#pragma once

#include <QString>

class QWidget;

namespace qiwu::ui {

class FileDialogService {
public:
    virtual ~FileDialogService() = default;

    // Asks where to save a file, proposing `suggestedName`. Returns the chosen
    // path, or an empty text when the user cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& suggestedName) = 0;

    // Asks for a file of any type to open. Returns its path, or an empty text
    // when the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& title) = 0;

    // The platform's own dialogs.
    static FileDialogService& platform();
};

}  // namespace qiwu::ui
