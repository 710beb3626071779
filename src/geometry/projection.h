// The tangent-plane (gnomonic) projection of the search: a place on the sky to standard
// coordinates about a tangent point and back. Standard coordinates are radians, tse positive
// toward decreasing right ascension and eta positive toward north.
//
// The arithmetic here is that of the search, operation for operation: the candidate test, the
// corridor, the search window and the events depend on it to the last bit. Header-only, so the
// candidate test keeps it inline.
#pragma once
#include <cmath>

#include "geometry/units.h"

namespace geometry {

// A tangent point: right ascension (radians, any range), the sine of the declination and its
// cosine taken as sqrt(1 - sdec0^2).
struct TangentPoint {
  double ra0 = 0.0;
  double sdec0 = 0.0;
  double cdec0 = 1.0;

  // The tangent point at right ascension ra0 and declination dec0, radians.
  static TangentPoint at(double ra0, double dec0) {
    double s = std::sin(dec0);
    return {ra0, s, std::sqrt(1.0 - s * s)};
  }
};

// Standard coordinates (tse, eta) of the place (alpha, delta), radians, on the tangent plane of p.
// The cosine of delta is taken as sqrt(1 - sin^2 delta), never negative.
// Returns the denominator of the projection, the cosine of the angle between the place and the
// tangent point: at or below 0 the place is on the far hemisphere and (tse, eta) is the
// projection of the opposite point.
inline double project(const TangentPoint& p, double alpha, double delta, double& tse, double& eta) {
  double a = alpha - p.ra0;
  double s = std::sin(delta);
  double cs = std::sqrt(1.0 - s * s);
  double ca = std::cos(a);
  double d = p.cdec0 * cs * ca + p.sdec0 * s;
  tse = -(cs * std::sin(a)) / d;
  eta = (s * p.cdec0 - cs * p.sdec0 * ca) / d;
  return d;
}

// Place (ra, dec, radians) of the point (t, e) of the tangent plane of p: the inverse of project,
// with the one-argument arc tangent, so ra - ra0 stays within +-pi/2 (the near hemisphere).
// At t = 0 the declination takes its limit atan((e cdec0 + sdec0) / (cdec0 - sdec0 e)), where
// the general formula would divide 0 by 0.
inline void deproject(const TangentPoint& p, double t, double e, double& ra, double& dec) {
  ra = p.ra0 + std::atan(-t / (p.cdec0 - p.sdec0 * e));
  if (t != 0.0) {
    dec = std::atan(-std::sin(ra - p.ra0) * (e * p.cdec0 + p.sdec0) / t);
  } else {
    // Limit of the quotient as t goes to 0: sin(ra - ra0) / t tends to -1 / (cdec0 - sdec0 e).
    dec = std::atan((e * p.cdec0 + p.sdec0) / (p.cdec0 - p.sdec0 * e));
  }
}

// The inverse projection of the search window's corners, which may lie beyond a pole: the point
// (t, e) of the tangent plane of p lies at right ascension ra0 - dalp and declination dec (radians). dalp is taken in (-pi/2, 3 pi/2):
// beyond the pole (1 - tan(dec0) e < 0) it is carried past a right angle. At t = 0, dalp is 0 and
// dec is the declination along the tangent point's meridian (pi/2 at the pole itself).
inline void edge(const TangentPoint& p, double t, double e, double& dalp, double& dec) {
  double l = p.sdec0 / p.cdec0;
  double cc = 1.0 - l * e;
  if (t == 0.0) {
    dalp = 0.0;
    if (cc == 0.0) {
      dec = kHalfPi;
    } else {
      double q = (l + e) / cc;
      if (cc < 0.0) q = -q;
      dec = std::atan(q);
    }
    return;
  }
  double f = t / p.cdec0;
  if (cc == 0.0) {
    dalp = std::atan(f / 1e-10);
  } else {
    dalp = std::atan(f / cc);
    if (cc < 0.0) dalp = dalp + kPi;
  }
  double tdec = std::sin(dalp) * (l + e) / f;
  dec = std::atan(tdec);
}

}  // namespace geometry
