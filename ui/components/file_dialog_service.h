// The native open and save dialogs, behind one small interface so that pages
// can be driven in tests without a dialog on screen: a test passes its own
// service that answers with a path.
//
// Thread: UI thread. `platform()` lives for the process; a page keeps a
// reference to the service it was given, which must outlive the page.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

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

    // One file picked in an open dialog: its name as the user sees it, and
    // where it lies (a "file" address when it is on this machine).
    struct ChosenFile {
        QString name;
        QUrl location;
    };
    // Asks for one or more files to open, offering only names that end with
    // one of `extensions` (without the dot, any letter case). Returns them in
    // the order given, or none when the user cancelled.
    virtual QList<ChosenFile> openFiles(QWidget* parent, const QString& title, const QStringList& extensions) = 0;

    // The platform's own dialogs.
    static FileDialogService& platform();
};

}  // namespace qiwu::ui
