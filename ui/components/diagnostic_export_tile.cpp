/*
 * Runs a diagnostics export from a tap on a list tile. The log writes a file and yields its path,
 * a continuation tied to the widget reads that file and copies it to the place chosen in the
 * dialog, and the tile stays busy until the chain has ended.
 */
#include "components/diagnostic_export_tile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "components/circular_progress_indicator.h"
#include "components/file_dialog_service.h"
#include "components/snack_bar.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/atomic_file.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

QFuture<void> exportDiagnosticLogs(QWidget* context, FileDialogService& dialogs) {
    return DiagnosticLog::instance()
        ->exportTo(DiagnosticLog::defaultExportFolder())
        .then(context, [context, &dialogs](const QString& exported) {
            QFile file(exported);
            if (!file.open(QIODevice::ReadOnly)) throw DiagnosticError(DiagnosticError::Kind::exportFailed);
            // The whole file is in memory before the dialog opens, so the copy no longer needs the
            // export file while the user chooses.
            const QByteArray bytes = file.readAll();
            const QString target = dialogs.saveFileName(context, u"导出诊断日志"_s, QFileInfo(exported).fileName());
            if (target.isEmpty()) return;
            writeFileAtomically(target, bytes);
        });
}

DiagnosticExportTile::DiagnosticExportTile(FileDialogService& dialogs, QWidget* parent)
    : ListTile(u"导出诊断日志"_s, {}, parent), m_dialogs(dialogs) {
    setObjectName(u"diagnosticExportTile"_s);
    setTrailingIcon(MaterialIcon::chevronRight);
    connect(this, &QAbstractButton::clicked, this, &DiagnosticExportTile::startExport);
}

void DiagnosticExportTile::setBusy(bool busy) {
    m_busy = busy;
    setTrailingWidget(busy ? new CircularProgressIndicator(20, 2) : nullptr);
}

void DiagnosticExportTile::startExport() {
    if (m_busy) return;
    setBusy(true);
    // The continuations are tied to the tile: once it is gone they are
    // dropped, and nothing is shown.
    exportDiagnosticLogs(this, m_dialogs)
        .onFailed(this,
                  [this] {
                      // Qt runs this handler while the stored exception is caught, which is what
                      // lets current_exception() return it.
                      DiagnosticLog::instance()->error(DiagnosticErrorSource::export_, std::current_exception());
                      snack_bar::show(this, u"诊断日志导出失败，请重试"_s, std::chrono::seconds(4));
                  })
        .then(this, [this] {
            // Reached after a save, a cancel and a failure alike, because the handler above
            // returns normally and so ends the failed state. Placed before that handler, this step
            // would be skipped on failure.
            setBusy(false);
            Q_EMIT exportFinished();
        });
}

}  // namespace qiwu::ui
