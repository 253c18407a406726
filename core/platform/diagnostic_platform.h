// The two things the diagnostics writer needs from the operating system that Qt
// does not offer: the process's resident memory and forcing written bytes to disk.
//
// Thread: any.
#pragma once

#include <QtGlobal>

class QFileDevice;

namespace qiwu::diagnostic_platform {

// Resident memory of this process in bytes, or -1 when it cannot be read.
qint64 residentMemoryBytes();

// Flushes Qt's buffer and asks the operating system to put the file's bytes on
// disk. Requires: the file is open for writing.
bool flushToDisk(QFileDevice& file);

}  // namespace qiwu::diagnostic_platform
