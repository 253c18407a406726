// Local time comes from the C library, which, while TZ is unset, looks at the
// system's zone file again at every conversion (a stat of /etc/localtime for
// each local date-time Qt makes or reads). This makes it read the zone once
// per process instead.
//
// A change of the system's zone while the program runs is then seen at its
// next start: stored times are instants (UTC) and do not change; only the
// local clock readings made meanwhile follow the zone the program started in.
//
// Thread: keepSystemZone before any other thread starts (it sets an
// environment variable); nothing else here.
#pragma once

#include <QByteArray>

namespace qiwu::local_zone {

// The TZ value that names the system's zone file itself: the C library
// reads the very file it reads while TZ is unset, and reads it again only
// when TZ changes. Qt takes it for "the system zone" too.
inline constexpr const char* kSystemZoneFile = ":/etc/localtime";

// Sets TZ to kSystemZoneFile when TZ is unset, with the GNU C library (the
// one that reads the file again per call); else leaves everything as it is:
// a TZ the user or a test set is kept, and already read once.
// Requires: no other thread is running.
void keepSystemZone();

}  // namespace qiwu::local_zone
