/*
 * Finds the civil day of a new moon or solar term, and the exact moment of a term, by asking when
 * a longitude reaches a given angle. calcQi and calcShuo number the slot around a day, turn that
 * number into a target angle and choose a method by date. The solvers begin with a linear estimate
 * in centuries and improve it by dividing the remaining angle by an angular speed. Their time
 * scale is dynamical, so delta-T comes off and eight hours go on before rounding to a day.
 * Low-precision days also take a stored correction for their slot.
 */
#include "calendar/util/shou_xing_util.h"

#include <QtGlobal>

#include <cmath>
#include <iterator>
#include <span>

#include "calendar/util/shou_xing_data.h"
#include "calendar/util/shou_xing_util_internal.h"

namespace qiwu::calendar {

namespace shouxing {

namespace {

constexpr double kPi2 = 6.283185307179586;
// Arc seconds per radian.
constexpr double kRad = 206264.80624709636;
// Universal time to UTC+8, in days.
constexpr double kOneThird = 0.3333333333333333;

// Mean lunations (start Julian day, days per lunation), closed by the day the low-precision
// formula takes over.
constexpr double kNewMoonFitTable[] = {
    1457698.231017, 29.53067166, 1546082.512234, 29.53085106, 1640640.7353, 29.5306,
    1642472.151543, 29.53085439, 1683430.5093, 29.53086148, 1752148.041079, 29.53085097,
    1807665.420323, 29.53059851, 1883618.1141, 29.5306, 1907360.7047, 29.5306,
    1936596.2249, 29.5306, 1939135.6753, 29.5306, 1947168.0};

// Mean half months between solar terms, as above.
constexpr double kSolarTermFitTable[] = {
    1640650.479938, 15.218425, 1642476.703182, 15.21874996, 1683430.515601, 15.218750011,
    1752157.640664, 15.218749978, 1807675.003759, 15.218620279, 1883627.765182, 15.218612292,
    1907369.1281, 15.218449176, 1936603.140413, 15.218425, 1939145.52418, 15.218466998,
    1947180.7983, 15.218524844, 1964362.041824, 15.218533526, 1987372.340971, 15.218513908,
    1999653.819126, 15.218530782, 2007445.469786, 15.218535181, 2021324.917146, 15.218526248,
    2047257.232342, 15.218519654, 2070282.898213, 15.218425, 2073204.87285, 15.218515221,
    2080144.500926, 15.218530782, 2086703.688963, 15.218523776, 2110033.182763, 15.218425,
    2111190.300888, 15.218425, 2113731.271005, 15.218515671, 2120670.840263, 15.218425,
    2123973.309063, 15.218425, 2125068.997336, 15.218477932, 2136026.312633, 15.218472436,
    2156099.495538, 15.218425, 2159021.324663, 15.218425, 2162308.575254, 15.218461742,
    2178485.706538, 15.218425, 2178759.662849, 15.218445786, 2185334.0208, 15.218425,
    2187525.481425, 15.218425, 2188621.191481, 15.218437494, 2322147.76};

// Cubic pieces of delta-T in seconds: start year, a0, a1, a2, a3; closed by (2050, 71.0457).
constexpr double kDeltaTTable[] = {
    -4000, 108371.7, -13036.8, 392.0, 0.0,
    -500, 17201.0, -627.82, 16.17, -0.3413,
    -150, 12200.6, -346.41, 5.403, -0.1593,
    150, 9113.8, -328.13, -1.647, 0.0377,
    500, 5707.5, -391.41, 0.915, 0.3145,
    900, 2203.4, -283.45, 13.034, -0.1778,
    1300, 490.1, -57.35, 2.085, -0.0072,
    1600, 120.0, -9.81, -1.532, 0.1403,
    1700, 10.2, -0.91, 0.51, -0.037,
    1800, 13.4, -0.72, 0.202, -0.0193,
    1830, 7.8, -1.81, 0.416, -0.0247,
    1860, 8.3, -0.13, -0.406, 0.0292,
    1880, -5.4, 0.32, -0.183, 0.0173,
    1900, -2.3, 2.06, 0.169, -0.0135,
    1920, 21.2, 1.69, -0.304, 0.0167,
    1940, 24.2, 1.22, -0.064, 0.0031,
    1960, 33.2, 0.51, 0.231, -0.0109,
    1980, 51.0, 1.29, -0.026, 0.0032,
    2000, 63.87, 0.1, 0.0, 0.0,
    2005, 64.7, 0.21, 0.0, 0.0,
    2012, 66.8, 0.22, 0.0, 0.0,
    2016, 68.1024, 0.5456, -0.0542, -0.001172,
    2020, 69.3612, 0.0422, -0.0502, 0.006216,
    2024, 69.1752, -0.0335, -0.0048, 0.000811,
    2028, 69.0206, -0.0275, 0.0055, -0.000014,
    2032, 68.9981, 0.0163, 0.0054, 0.000006,
    2036, 69.1498, 0.0599, 0.0053, 0.000026,
    2040, 69.4751, 0.1035, 0.0051, 0.000046,
    2044, 69.9737, 0.1469, 0.005, 0.000066,
    2048, 70.6451, 0.1903, 0.0049, 0.000085,
    2050, 71.0457};

// Nutation in longitude: phase, rate, quadratic rate, amplitude (0.01"), second amplitude
// (unused by the longitude).
constexpr double kNutationTerms[] = {
    2.1824, -33.75705, 0.000036, -1720, 920,
    3.5069, 1256.66393, 0.000011, -132, 57,
    1.3375, 16799.4182, -0.000051, -23, 10,
    4.3649, -67.5141, 0.000072, 21, -9,
    0.04, -628.302, 0, -14, 0,
    2.36, 8328.691, 0, 7, 0,
    3.46, 1884.966, 0, -5, 2,
    5.44, 16833.175, 0, -4, 2,
    3.69, 25128.11, 0, -3, 0,
    3.55, 628.362, 0, 2, 0};

// Floored modulo: the result has the sign of the divisor.
double positiveMod(double x, double m)
{
    // fmod keeps the sign of x, and day counts before 2000 are negative: for m = 1, -0.25 has to
    // become 0.75. Needs m > 0.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// The Sun's aberration in longitude.
double aberration(double t)
{
    const double v = -0.043126 + 628.301955 * t - 0.000002732 * t * t;
    const double e = 0.016708634 - 0.000042037 * t - 0.0000001267 * t * t;
    return -20.49552 * (1 + e * std::cos(v)) / kRad;
}

// The day of the fitted-period table's slot containing x + shift, as a Julian day.
double fittedDay(std::span<const double> table, double x, double shift)
{
    // Pairs of (start, period), closed by the day the next method takes over.
    Q_ASSERT(table.size() % 2 == 1 && table.size() >= 3);
    const std::size_t pairs = (table.size() - 1) / 2;
    // Stops at the first row whose successor starts after x + shift. The last row is taken without
    // a test, because the method choice has already sent later days elsewhere.
    std::size_t i = 0;
    for (; i + 1 < pairs; ++i) {
        if (x + shift < table[2 * i + 2])
            break;
    }
    const double start = table[2 * i];
    const double period = table[2 * i + 1];
    // Counts whole periods since the row's start, then rounds to a day. For x + shift = 1457740 in
    // the lunation table one period has passed: 1457698.231 + 29.531 + 0.5 floors to 1457728.
    double v = std::floor(start + period * std::floor((x + shift - start) / period) + 0.5);
    // One historical term and new moon fell a day later than the mean period puts them.
    if (v == 1683460)
        ++v;
    return v;
}

int correction(const std::string& corrections, double index)
{
    // The low-precision method is chosen only for days the decoded table covers.
    Q_ASSERT_X(index >= 0 && index < double(corrections.size()), "shouxing::correction", "day outside the table");
    // '1' moves the day one later, '2' one earlier.
    const char c = corrections[static_cast<std::size_t>(index)];
    return c == '1' ? 1 : c == '2' ? -1 : 0;
}

// The fitted ranges begin and end 7 or 14 days before their table's first and closing day, because
// the lookup adds the same shift; x + shift thus stays inside the table. kHighFrom is 1 January
// 1960.
constexpr double kQiF1 = 1640650.479938 - 7;
constexpr double kQiF2 = 2322147.76 - 7;
constexpr double kShuoF1 = 1457698.231017 - 14;
constexpr double kShuoF2 = 1947168.0 - 14;
constexpr double kHighFrom = 2436935;

}  // namespace

Method qiMethod(double d)
{
    const double x = d + kJ2000;
    if (x < kQiF1 || x >= kHighFrom)
        return Method::HighPrecision;
    return x < kQiF2 ? Method::FittedPeriods : Method::LowPrecision;
}

// The new-moon table closes about a thousand years before the solar-term one, so the methods can
// differ for one day: x = 2086400, in the year 1000, is fitted for terms but low precision here.
Method shuoMethod(double d)
{
    const double x = d + kJ2000;
    if (x < kShuoF1 || x >= kHighFrom)
        return Method::HighPrecision;
    return x < kShuoF2 ? Method::FittedPeriods : Method::LowPrecision;
}

double nutationLon2(double t)
{
    const double t2 = t * t;
    double dl = 0;
    static_assert(std::size(kNutationTerms) % 5 == 0, "rows of five");
    for (std::size_t i = 0; i < std::size(kNutationTerms); i += 5) {
        // The amplitude of the first, largest term drifts with time; the other rows keep theirs.
        const double a = i == 0 ? -1.742 * t : 0;
        dl += (kNutationTerms[i + 3] + a)
            * std::sin(kNutationTerms[i] + kNutationTerms[i + 1] * t + kNutationTerms[i + 2] * t2);
    }
    return dl / 100 / kRad;
}

// Adds up six series, the k-th multiplied by tau^k with tau in millennia. A negative n takes the
// full series; otherwise n is about the number of terms used from a series of 558 numbers, which
// keeps early solver passes cheap.
double eLon(double t, int n)
{
    const std::span<const double> f = shouxing_data::kEarthLongitudeTerms;
    const double tau = t / 10;
    double v = 0;
    double power = 1;
    for (int k = 0; k < 6; ++k, power *= tau) {
        const int b0 = static_cast<int>(f[k + 1]);
        const int b1 = static_cast<int>(f[k + 2]);
        // Skipping leaves power in step with k, as the loop header still multiplies it.
        if (b0 == b1)
            continue;
        int m;
        if (n < 0) {
            m = b1;
        } else {
            // Fewer terms for a coarse estimate, in proportion to the series' length.
            m = static_cast<int>(std::floor(3.0 * n * (b1 - b0) / 558 + 0.5)) + b0;
            // A short series' share can round to nothing, so the higher powers get one extra term,
            // capped at the series' end.
            if (k > 0)
                m += 3;
            if (m > b1)
                m = b1;
        }
        double c = 0;
        for (int j = b0; j < m; j += 3)
            c += f[j] * std::cos(f[j + 1] + tau * f[j + 2]);
        v += c * power;
    }
    v /= f[0];
    const double t2 = tau * tau;
    const double t3 = t2 * tau;
    return v + (-0.0728 - 2.7702 * tau - 1.1019 * t2 - 0.0996 * t3) / kRad;
}

// Works in arc seconds until the final division by kRad: the mean longitude, then precession, then
// the periodic terms.
double mLon(double t, int n)
{
    const auto& lists = shouxing_data::kMoonLongitudeTerms;
    const double lengthZero = static_cast<double>(lists[0].size());
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    const double t5 = t4 * t;
    const double tx = t - 10;
    double v = (3.81034409 + 8399.684730072 * t - 0.00003319 * t2 + 0.0000000311 * t3
                - 0.0000000002033 * t4) * kRad;
    v += 5028.792262 * t + 1.1124406 * t2 + 0.00007699 * t3 - 0.000023479 * t4 - 0.0000000178 * t5;
    if (t > 10)
        v += -0.866 + 1.43 * tx + 0.054 * tx * tx;
    // For a negative n, list 0's own length makes the proportion below yield the full length of
    // the list at hand. n = 20 gives 120 numbers, twenty terms of list 0.
    const double terms = n < 0 ? lengthZero : 6.0 * n;
    const double t2e4 = t2 / 1e4;
    const double t3e8 = t3 / 1e8;
    const double t4e8 = t4 / 1e8;
    double power = 1;
    for (std::size_t k = 0; k < lists.size(); ++k, power *= t) {
        const std::span<const double> f = lists[k];
        const std::size_t length = f.size();
        std::size_t m = static_cast<std::size_t>(std::floor(terms * length / lengthZero + 0.5));
        if (k > 0)
            m += 6;
        if (m > length)
            m = length;
        double c = 0;
        for (std::size_t j = 0; j < m; j += 6)
            c += f[j] * std::cos(f[j + 1] + t * f[j + 2] + t2e4 * f[j + 3] + t3e8 * f[j + 4] + t4e8 * f[j + 5]);
        v += c * power;
    }
    return v / kRad;
}

// Speed of the Sun's longitude in radians per century, about a hundred turns; mv is the same for
// the Moon. The solvers use them as divisors.
double ev(double t)
{
    const double f = 628.307585 * t;
    return 628.332 + 21 * std::sin(1.527 + f) + 0.44 * std::sin(1.48 + f * 2) + 0.129 * std::sin(5.82 + f) * t
        + 0.00055 * std::sin(4.21 + f) * t * t;
}

double mv(double t)
{
    double v = 8399.71 - 914 * std::sin(0.7848 + 8328.691425 * t + 0.0001523 * t * t);
    v -= 179 * std::sin(2.543 + 15542.7543 * t) + 160 * std::sin(0.1874 + 7214.0629 * t)
        + 62 * std::sin(3.14 + 16657.3828 * t) + 34 * std::sin(4.827 + 16866.9323 * t)
        + 22 * std::sin(4.9 + 23871.4457 * t) + 12 * std::sin(2.59 + 14914.4523 * t)
        + 7 * std::sin(0.23 + 6585.7609 * t) + 5 * std::sin(0.9 + 25195.624 * t)
        + 5 * std::sin(2.32 - 7700.3895 * t) + 5 * std::sin(3.88 + 8956.9934 * t)
        + 5 * std::sin(0.49 + 7771.3771 * t);
    return v;
}

// Adding kPi turns the Earth's direction from the Sun into the Sun's from the Earth. n shortens
// the series in eLon but not the nutation.
double saLon(double t, int n)
{
    return eLon(t, n) + nutationLon2(t) + aberration(t) + kPi;
}

// Moon minus Sun, a whole number of turns at new moon. Nutation shifts both alike and cancels, so
// it is left out.
double msaLon(double t, int mn, int sn)
{
    return mLon(t, mn) + (-0.0000034) - (eLon(t, sn) + aberration(t) + kPi);
}

// Inverts saLon: mean motion gives a first t, a ten-term pass brings it close, a full pass settles
// it. w must keep its whole turns, as the difference is not wrapped: w = 0 is the equinox of March
// 1999, and one more turn is a year later.
double saLonT(double w)
{
    double t = (w - 1.75347 - kPi) / 628.3319653318;
    t += (w - saLon(t, 10)) / ev(t);
    t += (w - saLon(t, -1)) / ev(t);
    return t;
}

// Quicker inverse of saLon: removes the main yearly terms by formula, then makes one pass with
// eight series terms. A fixed 20.5 arc seconds serves as aberration and one sine as nutation.
double saLonT2(double w)
{
    double t = (w - 1.75347 - kPi) / 628.3319653318;
    t -= (0.000005297 * t * t + 0.0334166 * std::cos(4.669257 + 628.307585 * t)
          + 0.0002061 * std::cos(2.67823 + 628.307585 * t) * t)
        / 628.3319653318;
    t += (w - eLon(t, 8) - kPi + (20.5 + 17.2 * std::sin(2.1824 - 33.75705 * t)) / kRad) / 628.3319653318;
    return t;
}

double msaLonT(double w)
{
    double t = (w + 1.08472) / 7771.37714500204;
    t += (w - msaLon(t, 3, 3)) / 7771.37714500204;
    // Worked out once, after the first pass has brought t near, and used for both remaining
    // passes.
    const double v = mv(t) - ev(t);
    t += (w - msaLon(t, 20, 10)) / v;
    t += (w - msaLon(t, -1, 60)) / v;
    return t;
}

double msaLonT2(double w)
{
    double t = (w + 1.08472) / 7771.37714500204;
    double t2 = t * t;
    t -= (-0.00003309 * t2 + 0.10976 * std::cos(0.784758 + 8328.6914246 * t + 0.000152292 * t2)
          + 0.02224 * std::cos(0.1874 + 7214.0628654 * t - 0.00021848 * t2)
          - 0.03342 * std::cos(4.669257 + 628.307585 * t))
        / 7771.37714500204;
    // t has just moved, so its square is renewed before the Sun's longitude and the speed use it.
    t2 = t * t;
    const double l = mLon(t, 20)
        - (4.8950632 + 628.3319653318 * t + 0.000005297 * t2 + 0.0334166 * std::cos(4.669257 + 628.307585 * t)
           + 0.0002061 * std::cos(2.67823 + 628.307585 * t) * t + 0.000349 * std::cos(4.6261 + 1256.61517 * t)
           - 20.5 / kRad);
    const double v = 7771.38 - 914 * std::sin(0.7848 + 8328.691425 * t + 0.0001523 * t2)
        - 179 * std::sin(2.543 + 15542.7543 * t) - 160 * std::sin(0.1874 + 7214.0629 * t);
    return t + (w - l) / v;
}

// Evaluates the cubic piece containing y at s, which runs from 0 to 10 across the piece. For 1990
// the row from 1980 has s = 5: 51 + 6.45 - 0.65 + 0.4 = 57.2 seconds. Years before -4000 extend
// the first row.
double dtCalc(double y)
{
    constexpr std::size_t kSize = std::size(kDeltaTTable);
    const double lastYear = kDeltaTTable[kSize - 2];
    const double lastValue = kDeltaTTable[kSize - 1];
    if (y >= lastYear) {
        const double e = -20 + 31 * ((y - 1820) / 100) * ((y - 1820) / 100);
        if (y > lastYear + 100)
            return e;
        // Fade the gap between the table's last value and the quadratic law over a century.
        const double eLast = -20 + 31 * ((lastYear - 1820) / 100) * ((lastYear - 1820) / 100);
        // At 2050 the whole gap of 72.94 comes off, leaving the table's 71.0457; at 2100 half of
        // it does, and at 2150 none, so neither end has a jump.
        return e - (eLast - lastValue) * (lastYear + 100 - y) / 100;
    }
    static_assert(kSize % 5 == 2, "rows of (year, four coefficients), then the last year and value");
    std::size_t i = 0;
    while (i + 5 < kSize - 2 && y >= kDeltaTTable[i + 5])
        i += 5;
    const double y0 = kDeltaTTable[i];
    const double y1 = kDeltaTTable[i + 5];
    const double s = 10 * (y - y0) / (y1 - y0);
    return kDeltaTTable[i + 1] + kDeltaTTable[i + 2] * s + kDeltaTTable[i + 3] * s * s
        + kDeltaTTable[i + 4] * s * s * s;
}

double dtT(double d)
{
    return dtCalc(d / 365.2425 + 2000) / 86400;
}

// Solves quickly, and again in full when the result is close to midnight. The second dtT takes the
// already shifted t, which is near enough because delta-T barely changes over that difference.
double qiHigh(double w)
{
    double t = saLonT2(w) * 36525;
    t = t - dtT(t) + kOneThird;
    // Whole counts are noon, so half a day is added to measure from midnight: t = 100.49 gives
    // 85536 seconds and is solved again.
    const double s = positiveMod(t + 0.5, 1) * 86400;
    // Within 20 minutes of midnight the quick solution may land on the wrong day.
    if (s < 1200 || s > 86400 - 1200)
        t = saLonT(w) * 36525 - dtT(t) + kOneThird;
    return t;
}

// Works like qiHigh, but msaLonT takes over within 30 minutes of midnight.
double shuoHigh(double w)
{
    double t = msaLonT2(w) * 36525;
    t = t - dtT(t) + kOneThird;
    const double s = positiveMod(t + 0.5, 1) * 86400;
    if (s < 1800 || s > 86400 - 1800)
        t = msaLonT(w) * 36525 - dtT(t) + kOneThird;
    return t;
}

// Two steps from the mean motion, without the series tables. Delta-T is already inside as the
// quadratic in t + 1.8, at t = 0 32 * 3.24 - 20 = 83.68 seconds, so subtracting dtT from the
// result would count it twice. shuoLow includes it in the same way.
double qiLow(double w)
{
    constexpr double kV = 628.3319653318;
    double t = (w - 4.895062166) / kV;
    t -= (53 * t * t + 334116 * std::cos(4.67 + 628.307585 * t) + 2061 * std::cos(2.678 + 628.3076 * t) * t)
        / kV / 10000000;
    const double n = 48950621.66 + 6283319653.318 * t + 53 * t * t
        + 334166 * std::cos(4.669257 + 628.307585 * t) + 3489 * std::cos(4.6261 + 1256.61517 * t)
        + 2060.6 * std::cos(2.67823 + 628.307585 * t) * t - 994 - 834 * std::sin(2.1824 - 33.75705 * t);
    t -= (n / 10000000 - w) / 628.332 + (32 * (t + 1.8) * (t + 1.8) - 20) / 86400 / 36525;
    return t * 36525 + kOneThird;
}

double shuoLow(double w)
{
    constexpr double kV = 7771.37714500204;
    double t = (w + 1.08472) / kV;
    t -= (-0.0000331 * t * t + 0.10976 * std::cos(0.785 + 8328.6914 * t) + 0.02224 * std::cos(0.187 + 7214.0629 * t)
          - 0.03342 * std::cos(4.669 + 628.3076 * t))
            / kV
        + (32 * (t + 1.8) * (t + 1.8) - 20) / 86400 / 36525;
    return t * 36525 + kOneThird;
}

std::string decode(std::string_view stored)
{
    std::string out;
    out.reserve(stored.size() * 8);
    // Capitals become runs of zeros, and small letters end in a 1 or 2: "It" becomes "00002".
    // Other characters, such as plain digits, are copied. Run lengths matter as much as digits,
    // since the result is indexed by slot number.
    for (const char c : stored) {
        switch (c) {
        case 'J': out += "00"; break;
        case 'I': out += "000"; break;
        case 'H': out += "0000"; break;
        case 'G': out += "00000"; break;
        case 't': out += "02"; break;
        case 's': out += "002"; break;
        case 'r': out += "0002"; break;
        case 'q': out += "00002"; break;
        case 'p': out += "000002"; break;
        case 'o': out += "0000002"; break;
        case 'n': out += "00000002"; break;
        case 'm': out += "000000002"; break;
        case 'l': out += "0000000002"; break;
        case 'k': out += "01"; break;
        case 'j': out += "0101"; break;
        case 'i': out += "001"; break;
        case 'h': out += "001001"; break;
        case 'g': out += "0001"; break;
        case 'f': out += "00001"; break;
        case 'e': out += "000001"; break;
        case 'd': out += "0000001"; break;
        case 'c': out += "00000001"; break;
        case 'b': out += "000000001"; break;
        case 'a': out += "0000000001"; break;
        case 'A': out.append(60, '0'); break;
        case 'B': out.append(50, '0'); break;
        case 'C': out.append(40, '0'); break;
        case 'D': out.append(30, '0'); break;
        case 'E': out.append(20, '0'); break;
        case 'F': out.append(10, '0'); break;
        default: out += c; break;
        }
    }
    return out;
}

const std::string& newMoonCorrections()
{
    // Function-local static: initialised once, under the compiler's guard, on first use.
    static const std::string expanded = decode(shouxing_data::kNewMoonCorrections);
    return expanded;
}

const std::string& solarTermCorrections()
{
    static const std::string expanded = decode(shouxing_data::kSolarTermCorrections);
    return expanded;
}

}  // namespace shouxing

using namespace shouxing;

double ShouXingUtil::calcQi(double d)
{
    const double x = d + kJ2000;
    // Slots are 15 degrees wide and counted from the March equinox of 1999. For d = 0, 293 /
    // 365.2422 * 24 is 19.25, so slot 19, or 285 degrees: 小寒, which falls after d.
    const double slot = std::floor((x + 7 - 2451259) / 365.2422 * 24) * kPi / 12;
    switch (qiMethod(d)) {
    case Method::HighPrecision:
        return std::floor(qiHigh(slot) + 0.5);
    case Method::FittedPeriods:
        return fittedDay(kSolarTermFitTable, x, 7) - kJ2000;
    case Method::LowPrecision:
        break;
    }
    const double v = std::floor(qiLow(slot) + 0.5);
    // Counts half-month slots from kQiF2, where the low-precision range starts, so the index
    // begins at 0.
    return v + correction(solarTermCorrections(), std::floor((x - kQiF2) / 365.2422 * 24));
}

double ShouXingUtil::calcShuo(double d)
{
    const double x = d + kJ2000;
    // A slot is one full turn of the Moon against the Sun. d = 0 gives 8 / 29.5306, slot 0, the
    // new moon of January 2000.
    const double slot = std::floor((x + 14 - 2451551) / 29.5306) * kPi2;
    switch (shuoMethod(d)) {
    case Method::HighPrecision:
        return std::floor(shuoHigh(slot) + 0.5);
    case Method::FittedPeriods:
        return fittedDay(kNewMoonFitTable, x, 14) - kJ2000;
    case Method::LowPrecision:
        break;
    }
    const double v = std::floor(shuoLow(slot) + 0.5);
    return v + correction(newMoonCorrections(), std::floor((x - kShuoF2) / 29.5306));
}

// Uses the full solver for any date, with neither rounding nor stored correction, so its day need
// not match calcQi in the fitted and low-precision ranges.
double ShouXingUtil::qiAccurate(double w)
{
    const double t = saLonT(w) * 36525;
    return t - dtT(t) + kOneThird;
}

}  // namespace qiwu::calendar
