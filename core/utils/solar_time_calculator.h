// True solar time: a clock time at the standard meridian of 120°E moved by
// four minutes per degree of the birthplace's longitude.
//
// Thread: any; pure.
#pragma once

#include <QDateTime>

namespace qiwu::solar_time_calculator {

// `date` plus (longitude - 120) × 4 minutes, truncated toward zero to whole
// minutes (116.4 gives -14, 121.9 gives 7, 120.2 gives 0). No seconds are
// added and no equation of time is applied.
// The minutes are added to the clock reading, not as elapsed time: the sun
// keeps no summer time, so a birth read at 03:05 just after the clocks went
// forward is 00:05 at 75°E, not 23:05 of the day before. The result reads
// that clock time in the zone of `date` (local, UTC, a fixed offset or a
// named zone). A reading the zone's clocks skipped (the hour lost when
// summer time begins) is given at the UTC offset `date` had instead, so
// that its date() and time() still read it.
// Throws ChartInputError (Longitude) when the longitude is not a number
// between -180 and 180 (degrees, east positive).
QDateTime getSolarTime(const QDateTime& date, double longitude);

// True for a finite longitude between -180 and 180, both included.
bool isValidLongitude(double longitude);

}  // namespace qiwu::solar_time_calculator
