#include "utils/atomic_file.h"

#include <QLoggingCategory>
#include <QSaveFile>

namespace qiwu {
namespace {
Q_LOGGING_CATEGORY(lcAtomicFile, "qiwu.file")
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // The error text names no path, so it may go to the log.
        qCInfo(lcAtomicFile) << "write failed:" << file.error();
        throw FileWriteError();
    }
}

}  // namespace qiwu
