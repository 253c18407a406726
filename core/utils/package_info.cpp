/*
 * Pairs the application's version, or the built-in QIWU_VERSION when that is empty, with
 * QIWU_BUILD_NUMBER.
 */
#include "utils/package_info.h"

#include <QCoreApplication>

namespace qiwu {

PackageInfo currentPackageInfo() {
    const QString version = QCoreApplication::applicationVersion();
    return {version.isEmpty() ? QStringLiteral(QIWU_VERSION) : version, QStringLiteral(QIWU_BUILD_NUMBER)};
}

}  // namespace qiwu
