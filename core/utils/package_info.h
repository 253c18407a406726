// The running program as its package describes it: the version and build
// number shown on the mine page and written into the diagnostics journal.
//
// Thread: any.
#pragma once

#include <QString>

namespace qiwu {

struct PackageInfo {
    QString version;      // e.g. "1.4.0"
    QString buildNumber;  // e.g. "27"

    friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

// The application's version (the build's QIWU_VERSION when the application
// sets none) and the build's QIWU_BUILD_NUMBER.
PackageInfo currentPackageInfo();

}  // namespace qiwu
