// Angle units: the one home of pi and of the degree, hour and arcsecond conversions.
// Every constant is the double nearest to its exact value; the asserts show that the spellings
// used elsewhere (pi / 180, 15 degrees, 180 / pi) round to the same bits.
#pragma once

namespace geometry {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kTwoPi = 6.283185307179586;

// Radians per degree. Converting back, code divides by this constant or multiplies by
// kDegPerRad as it always has: the two round differently and each result is kept where it is used.
inline constexpr double kRadPerDeg = 0.017453292519943295;
// Degrees per radian.
inline constexpr double kDegPerRad = 57.29577951308232;
// Radians per hour of right ascension.
inline constexpr double kRadPerHour = 0.2617993877991494;

static_assert(kRadPerDeg == kPi / 180.0);
static_assert(kDegPerRad == 180.0 / kPi);
static_assert(kRadPerHour == 15.0 * kRadPerDeg && kRadPerHour == kPi / 12.0);
static_assert(kHalfPi == kPi / 2.0 && kTwoPi == 2.0 * kPi);

}  // namespace geometry
