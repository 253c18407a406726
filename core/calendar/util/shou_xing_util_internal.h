// The building blocks of ShouXingUtil, shared with its tests: the three computation methods
// and which one a day falls to, the longitude series, delta-T and the correction strings.
// Stateless apart from the expanded correction strings (initialised once, thread-safe).
#pragma once

#include <string>
#include <string_view>

namespace qiwu::calendar::shouxing {

enum class Method { FittedPeriods, LowPrecision, HighPrecision };

// Which method calcQi / calcShuo use for the day count d.
Method qiMethod(double d);
Method shuoMethod(double d);

// Times: t in Julian centuries from J2000; w in radians; results of the *High / *Low solvers
// and of dtT in days.
double qiHigh(double w);
double qiLow(double w);
double shuoHigh(double w);
double shuoLow(double w);
double saLonT(double w);
double saLonT2(double w);
double msaLonT(double w);
double msaLonT2(double w);
double saLon(double t, int n);
double msaLon(double t, int mn, int sn);
double eLon(double t, int n);
double mLon(double t, int n);
double ev(double t);
double mv(double t);
double nutationLon2(double t);
double dtT(double d);
// Delta-T in seconds for the (fractional) year y.
double dtCalc(double y);

// Expands a stored correction text into "0"/"1"/"2" characters.
std::string decode(std::string_view stored);
// The expanded corrections, built on first use and kept for the life of the process.
const std::string& newMoonCorrections();
const std::string& solarTermCorrections();

}  // namespace qiwu::calendar::shouxing
