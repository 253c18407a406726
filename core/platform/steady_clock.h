// A clock for the time that passes while the program runs: milliseconds from
// an arbitrary origin that nobody can set, so it never jumps with the
// system's time, and that keeps counting while the machine sleeps, so a
// laptop closed overnight has not lost the night.
//
// Thread: any.
#pragma once

#include <QtGlobal>

namespace qiwu::platform {

qint64 steadyClockMs();

}  // namespace qiwu::platform
