#include "components/file_dialog_service.h"

#include <QDir>
#include <QFileDialog>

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
};

}  // namespace

FileDialogService& FileDialogService::platform() {
    static PlatformFileDialogs dialogs;
    return dialogs;
}

}  // namespace qiwu::ui
