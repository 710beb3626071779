// Geometry of the chart.
#include "chart/sky.h"

#include <cmath>

namespace chart {

Vec3 unit_vector(double ra, double dec) {
  return {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
}

// Angle between two directions given by right ascension and declination, radians in and out.
double separation(double ra1, double dec1, double ra2, double dec2) {
  Vec3 a = unit_vector(ra1, dec1), b = unit_vector(ra2, dec2);
  Vec3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  return std::atan2(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), a.x * b.x + a.y * b.y + a.z * b.z);
}

// Right-ascension intervals (hours, within 0..24) covering ra_min..ra_max (radians, any range).
std::vector<std::pair<double, double>> ra_intervals(double ra_min, double ra_max) {
  double lo = ra_min / (15.0 * kDegRad), hi = ra_max / (15.0 * kDegRad);
  if (hi - lo >= 24.0) return {{0.0, 24.0}};
  double shift = 24.0 * std::floor(lo / 24.0);
  lo -= shift;
  hi -= shift;
  if (hi <= 24.0) return {{lo, hi}};
  return {{lo, 24.0}, {0.0, hi - 24.0}};
}

double julian_year(double jd) { return 2000.0 + (jd - 2451545.0) / 365.25; }

}  // namespace chart
