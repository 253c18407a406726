/*
 * Passes each request to Qt's static file dialogs, starting in the home folder. These calls return
 * only once the user has chosen or cancelled.
 */
#include "components/file_dialog_service.h"

#include <QDir>
#include <QFileDialog>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

class PlatformFileDialogs final : public FileDialogService {
public:
    QString saveFileName(QWidget* parent, const QString& title, const QString& suggestedName) override {
        return QFileDialog::getSaveFileName(parent, title, QDir::homePath() + u'/' + suggestedName);
    }

    QString openFileName(QWidget* parent, const QString& title) override {
        return QFileDialog::getOpenFileName(parent, title, QDir::homePath());
    }

    QList<ChosenFile> openFiles(QWidget* parent, const QString& title, const QStringList& extensions) override {
        // "PDF (*.pdf *.PDF)": some native dialogs match patterns by letter
        // case, so the capital form is offered too.
        QStringList patterns;
        for (const QString& extension : extensions)
            patterns << u"*."_s + extension.toLower() << u"*."_s + extension.toUpper();
        // The extensions "pdf" and "txt" give "PDF TXT (*.pdf *.PDF *.txt *.TXT)", a single filter
        // entry that covers both types.
        const QString filter = extensions.join(u' ').toUpper() + u" ("_s + patterns.join(u' ') + u')';
        QList<ChosenFile> chosen;
        // Asking for URLs instead of paths lets a choice that is not a local file be returned as
        // well. A cancel yields an empty list, so the loop adds nothing.
        for (const QUrl& url : QFileDialog::getOpenFileUrls(parent, title, QUrl::fromLocalFile(QDir::homePath()),
                                                             filter))
            chosen.append({url.fileName(), url});
        return chosen;
    }
};

}  // namespace

FileDialogService& FileDialogService::platform() {
    // Created on the first call and shared by the callers; it holds no state of its own.
    static PlatformFileDialogs dialogs;
    return dialogs;
}

}  // namespace qiwu::ui
