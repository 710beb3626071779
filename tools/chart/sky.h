// Geometry of the chart: directions on the sky, the angle between two, the gnomonic projection
// of the program's standard coordinates, and right-ascension intervals.
#pragma once
#include <utility>
#include <vector>

#include "geometry/projection.h"

namespace chart {

constexpr double kDegRad = geometry::kRadPerDeg;
constexpr double kArcsecRad = kDegRad / 3600.0;
constexpr double kAuKm = 149597870.6911;

struct Vec3 {
  double x, y, z;
};

Vec3 unit_vector(double ra, double dec);

// Angle between two directions given by right ascension and declination, radians in and out.
double separation(double ra1, double dec1, double ra2, double dec2);

// The gnomonic projection of the program's standard coordinates (geometry::project) about a
// tangent point.
//   ra0, dec0: tangent point, radians
// project(): right ascension and declination (radians) in; tse (positive toward decreasing right
// ascension) and eta (positive north), radians, out; false for a point 90 degrees or more away
// (less than 1e-6 from the tangent point's horizon).
struct Plane {
  Plane(double ra0, double dec0) : point(geometry::TangentPoint::at(ra0, dec0)) {}
  geometry::TangentPoint point;
  bool project(double ra, double dec, double& tse, double& eta) const {
    return geometry::project(point, ra, dec, tse, eta) > 1e-6;
  }
};

// Right-ascension intervals (hours, within 0..24) covering ra_min..ra_max (radians, any range).
std::vector<std::pair<double, double>> ra_intervals(double ra_min, double ra_max);

// Years from J2000.0 of a Julian date.
double julian_year(double jd);

}  // namespace chart
