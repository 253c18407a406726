// The data published with the shouxing (寿星) calendar algorithm: the truncated series of the
// Earth's heliocentric longitude (VSOP87) and the Moon's geocentric longitude (ELP), and the
// stored day corrections of the low-precision new-moon and solar-term formulas.
// Constant, initialised before any code runs; any thread may read it.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace qiwu::calendar::shouxing_data {

// 2666 numbers: the divisor 10000000000 and 19 series start offsets (indices into this same
// array), then terms of three numbers (amplitude, phase, rate). Series k of the longitude runs
// from offset k to offset k + 1.
extern const std::span<const double> kEarthLongitudeTerms;

// Four lists, one per power of t (t^0 to t^3), of terms of six numbers: amplitude, phase, rate,
// and the coefficients of t^2 / 1e4, t^3 / 1e8 and t^4 / 1e8 in the phase.
extern const std::array<std::span<const double>, 4> kMoonLongitudeTerms;

// Run-length stored texts; expanded once into "0"/"1"/"2" strings by the solar-term engine.
extern const std::string_view kNewMoonCorrections;
extern const std::string_view kSolarTermCorrections;

}  // namespace qiwu::calendar::shouxing_data
