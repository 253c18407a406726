/*
 * Each folder request goes through resolve, which picks a subfolder of the override root when one
 * is set and the system's location otherwise, then creates the folder.
 */
#include "utils/app_paths.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace qiwu {
namespace {

QMutex g_mutex;
QString g_root;  // guarded by g_mutex

QString ensure(const QString& path) {
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

QString resolve(QStandardPaths::StandardLocation loc, const char* sub) {
    QString root;
    {
        // Copies the root under the lock, so the slower folder creation runs without holding it.
        QMutexLocker lock(&g_mutex);
        root = g_root;
    }
    // A root of "/x/" gives "/x//tmp", which ensure cleans to "/x/tmp".
    if (!root.isEmpty()) return ensure(root + u'/' + QLatin1String(sub));
    QString dir = QStandardPaths::writableLocation(loc);
    if (dir.isEmpty()) dir = QDir::homePath();
    return ensure(dir);
}

}  // namespace

QString AppPaths::documentsDir() {
    return resolve(QStandardPaths::DocumentsLocation, "documents");
}

QString AppPaths::applicationSupportDir() {
    return resolve(QStandardPaths::AppLocalDataLocation, "support");
}

QString AppPaths::temporaryDir() {
    return resolve(QStandardPaths::TempLocation, "tmp");
}

void AppPaths::setOverrideRoot(const QString& root) {
    QMutexLocker lock(&g_mutex);
    g_root = root;
}

}  // namespace qiwu
