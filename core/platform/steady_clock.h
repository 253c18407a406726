// A clock for the time that passes while the program runs: milliseconds from
// an arbitrary origin that nobody can set, so it never jumps with the
// system's time, and that keeps counting while the machine sleeps, so a
// laptop closed overnight has not lost the night.
//
// Thread: any.
#pragma once

#include <QString>
#include <QtGlobal>

namespace qiwu::platform {

qint64 steadyClockMs();

// Which boot of the machine steadyClockMs counts from: two readings compare
// (in one process or in two) only under one id. Empty where the system does
// not name its boots in a way the program trusts (Windows): readings of an
// earlier run then count as another boot's.
QString bootId();

}  // namespace qiwu::platform
