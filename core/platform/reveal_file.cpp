/*
 * Hands a path to a replacement function when one is set, otherwise to the system's file manager,
 * as a detached process or through the desktop's URL handler.
 */
#include "platform/reveal_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace qiwu::platform {

namespace {

// Made on first use and shared by the setter and the reader; empty means the real file manager.
std::optional<std::function<bool(const QString&)>>& revealOverride() {
    static std::optional<std::function<bool(const QString&)>> reveal;
    return reveal;
}

}  // namespace

bool revealInFileManager(const QString& path) {
    // Asked before the existence check, so a replacement also receives paths that do not exist.
    if (const auto& reveal = revealOverride()) return (*reveal)(path);
    const QFileInfo info(path);
    if (!info.exists()) return false;
#if defined(Q_OS_WIN)
    return QProcess::startDetached(QStringLiteral("explorer.exe"),
                                   {QStringLiteral("/select,") + QDir::toNativeSeparators(info.absoluteFilePath())});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), info.absoluteFilePath()});
#else
    // The freedesktop file managers are reached most portably through the
    // folder itself.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
#endif
}

void setFileRevealOverride(std::optional<std::function<bool(const QString&)>> reveal) {
    revealOverride() = std::move(reveal);
}

}  // namespace qiwu::platform
