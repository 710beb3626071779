// Planted events for the shadow tests: an asteroid moving in a straight line across the fundamental
// plane, at a chosen closest approach to the Earth's centre.
#pragma once
#include <erfa.h>

#include <cmath>

#include "shadow/path.h"

namespace shadowtest {

inline Vec3 radec_unit(double ra_deg, double dec_deg) {
  double r = ra_deg * M_PI / 180.0, d = dec_deg * M_PI / 180.0;
  return {std::cos(d) * std::cos(r), std::cos(d) * std::sin(r), std::sin(d)};
}

// An event whose axis passes the Earth's centre at ca_north_km north of it (on the plane), along_km
// past the closest approach at jd_tt,
// moving with (vx, vy) km/s on the plane and receding at 5 km/s, the asteroid dist_au away.
struct Planted {
  double ra_deg = 150.0, dec_deg = 10.0;
  double jd_tt = 2460773.5300;  // 2025 Apr 8
  double ca_north_km = 1000.0;
  double along_km = 0.0;  // position along the track at jd_tt, from the closest approach
  double vx = 15.0, vy = -3.0;
  double dist_au = 1.5;
  double radius_km = 200.0;
  double sigma_km = 40.0;

  ShadowEvent event() const {
    ShadowEvent ev;
    ev.star = radec_unit(ra_deg, dec_deg);
    PlaneBasis b = plane_basis(ev.star);
    // Closest approach at jd_tt: the offset is across the motion.
    double v = std::hypot(vx, vy);
    double nx = -vy / v, ny = vx / v;
    if (ny < 0) nx = -nx, ny = -ny;
    double x0 = ca_north_km * nx + along_km * vx / v, y0 = ca_north_km * ny + along_km * vy / v;
    double t0 = jd_tt, vxs = vx, vys = vy, d = dist_au;
    ev.asteroid = [b, x0, y0, t0, vxs, vys, d](double t) {
      double s = (t - t0) * 86400.0;
      double x = x0 + vxs * s, y = y0 + vys * s, z = d * kAuKm + 5.0 * s;
      Vec3 r;
      for (int i = 0; i < 3; ++i) r[i] = (x * b.east[i] + y * b.north[i] + z * b.star[i]) / kAuKm;
      return r;
    };
    ev.jd_tt = jd_tt;
    ev.radius_km = radius_km;
    ev.sigma_km = sigma_km;
    ev.tt_minus_ut1_s = 69.184;
    ev.tt_minus_utc_s = 69.184;
    return ev;
  }
};

}  // namespace shadowtest
