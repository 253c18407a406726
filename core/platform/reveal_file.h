// Showing a file to the user in the platform's file manager. A desktop has no
// share sheet: sharing an exported image means putting the user in front of
// the file so that they can send it with the tool of their choice.
//
// Thread: UI thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace qiwu::platform {

// Opens the file manager with the file selected (Windows Explorer, the macOS
// Finder), or with the file's folder open where the platform offers no more.
// True when the file manager was asked to show it. The path goes to the file
// manager as one argument, never through a shell.
bool revealInFileManager(const QString& path);

// Replaces the platform's file manager (tests); none restores it.
void setFileRevealOverride(std::optional<std::function<bool(const QString& path)>> reveal);

}  // namespace qiwu::platform
