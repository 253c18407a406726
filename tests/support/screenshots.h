// Where a widget test leaves its screenshots: the folder named by the
// environment variable QIWU_SCREENSHOT_DIR when set (to look at them after the
// run), else a temporary folder of the test's own. Never a folder shared
// between runs.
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

// The folder itself; without QIWU_SCREENSHOT_DIR, one temporary folder of
// this test program, removed when it ends.
inline QString screenshotFolder() {
    if (qEnvironmentVariableIsSet("QIWU_SCREENSHOT_DIR")) {
        const QString dir = qEnvironmentVariable("QIWU_SCREENSHOT_DIR");
        QDir().mkpath(dir);
        return dir;
    }
    static QTemporaryDir own;
    return own.path();
}

}  // namespace qiwu::test
