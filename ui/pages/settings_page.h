// The settings page: the colour mode (follow the system, light, dark) with a
// check mark on the mode in force, the way to the AI assistant's settings,
// and the export of the diagnostics log. Opened from the mine page and, as a
// page of its own, by the assistant.
//
// Thread: UI thread. The container and the dialog service must outlive the
// page; pages it opens go on the navigator it lives in.
#pragma once

#include <QList>
#include <QWidget>

#include "providers/async_value.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class DiagnosticExportTile;
class FileDialogService;
class ListTile;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(ProviderContainer& container, FileDialogService& dialogs, QWidget* parent = nullptr);

    // The tiles of the modes 0 (follow the system), 1 (light) and 2 (dark).
    ListTile* colorModeTile(int mode) const { return m_modeTiles.value(mode); }
    DiagnosticExportTile* diagnosticExportTile() const { return m_export; }

private:
    void showColorMode(const AsyncValue<int>& mode);
    void chooseColorMode(int mode);
    void openAiSettings();

    ProviderContainer& m_container;
    QList<ListTile*> m_modeTiles;
    DiagnosticExportTile* m_export;
};

}  // namespace qiwu::ui
