#include "utils/local_zone.h"

#include <QtGlobal>
#include <time.h>

namespace qiwu::local_zone {

void keepSystemZone() {
#if defined(__GLIBC__)
    // With TZ unset, glibc's tzset (which Qt calls before every local-time
    // conversion) reads /etc/localtime, checking the file anew each time;
    // with TZ naming that same file it reads it once and then only compares
    // the text of TZ. An empty TZ means UTC and is left alone like any other.
    if (qEnvironmentVariableIsSet("TZ")) return;
    qputenv("TZ", kSystemZoneFile);
    tzset();
#endif
}

}  // namespace qiwu::local_zone
