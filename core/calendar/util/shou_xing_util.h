// New moons and the 24 solar terms, computed astronomically (the shouxing calendar algorithm):
// fitted mean periods for early history, a corrected low-precision formula for the middle
// centuries, truncated VSOP87/ELP series for recent and far times. Results are in UTC+8.
// Stateless apart from the correction strings expanded once on first use (thread-safe);
// any thread may call these.
#pragma once

namespace qiwu::calendar {

// Day counts here are Julian days minus 2451545 (J2000); a whole number is that civil day's
// noon in UTC+8.
inline constexpr double kJ2000 = 2451545;
inline constexpr double kPi = 3.141592653589793;

class ShouXingUtil {
public:
    ShouXingUtil() = delete;

    // The day of the solar term whose mean half-month slot contains d + 7.
    static double calcQi(double d);
    // The day of the new moon whose mean lunation slot contains d + 14.
    static double calcShuo(double d);
    // The moment (fractional day count, UTC+8) at which the Sun's apparent longitude reaches
    // w radians, counted on from J2000 without wrapping.
    static double qiAccurate(double w);
};

}  // namespace qiwu::calendar
