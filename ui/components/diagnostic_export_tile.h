// The settings page's tile "导出诊断日志": asks the diagnostics writer for an
// export file of the recent journal and offers it in a save dialog. While
// the export runs the tile shows a small progress mark and ignores taps; a
// failure is recorded in the log and told in a snack bar.
//
// Thread: UI thread. The dialog service must outlive the tile.
#pragma once

#include <QFuture>

#include "components/list_tile.h"

namespace qiwu::ui {

class FileDialogService;

// Asks DiagnosticLog::instance() for an export into its default export
// folder and, if `context` is still there when it arrives, offers the file's
// bytes in the save dialog "导出诊断日志" under the export's own file name.
// Whether the user saves or cancels is not looked at; the export file stays
// in the temporary folder. Fails with the log's DiagnosticError, or with
// FileWriteError when the chosen file cannot be written.
QFuture<void> exportDiagnosticLogs(QWidget* context, FileDialogService& dialogs);

class DiagnosticExportTile : public ListTile {
    Q_OBJECT
public:
    explicit DiagnosticExportTile(FileDialogService& dialogs, QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    // An export run ended, whatever its outcome.
    void exportFinished();

private:
    void startExport();
    void setBusy(bool busy);

    FileDialogService& m_dialogs;
    bool m_busy = false;
};

}  // namespace qiwu::ui
