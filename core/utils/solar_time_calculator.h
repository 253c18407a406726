// True solar time: a clock time at the standard meridian of 120°E moved by
// four minutes per degree of the birthplace's longitude.
//
// Thread: any; pure.
#pragma once

#include <QDateTime>

namespace qiwu::solar_time_calculator {

// `date` plus (longitude - 120) × 4 minutes, truncated toward zero to whole
// minutes (116.4 gives -14, 121.9 gives 7, 120.2 gives 0). No seconds are
// added and no equation of time is applied; the result keeps the time zone
// (local or UTC) of `date`.
// Throws ChartInputError (Longitude) when the longitude is not a number
// between -180 and 180 (degrees, east positive).
QDateTime getSolarTime(const QDateTime& date, double longitude);

// True for a finite longitude between -180 and 180, both included.
bool isValidLongitude(double longitude);

}  // namespace qiwu::solar_time_calculator
