// Where a widget test leaves its screenshots: the folder named by the
// environment variable QIWU_SCREENSHOT_DIR when set (to look at them after the
// run), else the test's own temporary folder.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace qiwu::test {

inline QString screenshotPath(const QTemporaryDir& dir, const QString& name) {
    const QByteArray env = qgetenv("QIWU_SCREENSHOT_DIR");
    const QString folder = env.isEmpty() ? dir.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

}  // namespace qiwu::test
