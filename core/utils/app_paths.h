// Where the program keeps its files: the user's documents folder (case
// databases), the application-support folder (assistant databases, library,
// diagnostics) and the temporary folder (exports). This is the one place that
// asks the operating system for them.
//
// Thread: any. The override is meant to be set once, before other threads start.
#pragma once

#include <QString>

namespace qiwu {

class AppPaths {
public:
    // The folders, created on first request. Never end in a slash.
    static QString documentsDir();
    static QString applicationSupportDir();
    static QString temporaryDir();

    // Puts all three folders under `root` (documents/, support/, tmp/), so a
    // test or a benchmark never touches the user's real folders. An empty root
    // restores the operating system's folders.
    static void setOverrideRoot(const QString& root);
};

}  // namespace qiwu
