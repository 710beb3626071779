#include "sites/circumstances.h"

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>

#include "precise/precise.h"

namespace {

constexpr double kDayS = 86400.0;
constexpr double kRad = M_PI / 180.0;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 unit(const Vec3& a) {
  double n = norm(a);
  return {a[0] / n, a[1] / n, a[2] / n};
}

// A point of ITRS turned about the Earth's axis by theta radians (eastward).
Vec3 spin(const Vec3& g, double theta) {
  double c = std::cos(theta), s = std::sin(theta);
  return {g[0] * c - g[1] * s, g[0] * s + g[1] * c, g[2]};
}

struct Horizon {
  Vec3 up, east, north;
};
Horizon horizon(const Site& s) {
  double p = s.lat_deg * kRad, l = s.lon_deg * kRad;
  return {{std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)},
          {-std::sin(l), std::cos(l), 0.0},
          {-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l), std::cos(p)}};
}
double alt_deg(const Horizon& h, const Vec3& dir_itrs) {
  return std::asin(std::clamp(dot(h.up, unit(dir_itrs)), -1.0, 1.0)) / kRad;
}

Vec3 itrs_of(double lat_deg, double lon_deg, double alt_m) {
  double xyz[3];
  eraGd2gc(ERFA_WGS84, lon_deg * kRad, lat_deg * kRad, alt_m, xyz);
  return {xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0};
}

double angle(const Vec3& a, const Vec3& b) {
  double pa[3] = {a[0], a[1], a[2]}, pb[3] = {b[0], b[1], b[2]};
  return eraSepp(pa, pb);
}

}  // namespace

double occultation_probability(double d, double r, double s) {
  if (!(s > 0.0) || !std::isfinite(s)) return std::fabs(d) <= r ? 1.0 : 0.0;
  // Phi(x) = erfc(-x / sqrt 2) / 2; the difference taken on the side where both terms are small.
  double a = (std::fabs(d) - r) / s, b = (std::fabs(d) + r) / s;
  return 0.5 * (std::erfc(a / M_SQRT2) - std::erfc(b / M_SQRT2));
}

Vec3 star_from_offset(const Vec3& ast, double sep_rad, double pa_rad) {
  Vec3 a = unit(ast);
  double theta = pa_rad + M_PI;
  Vec3 e = std::hypot(a[0], a[1]) > 1e-12 ? unit(Vec3{-a[1], a[0], 0.0}) : Vec3{0.0, 1.0, 0.0};
  Vec3 n{a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
  Vec3 s{};
  for (int it = 0; it < 4; ++it) {
    for (int i = 0; i < 3; ++i)
      s[i] = std::cos(sep_rad) * a[i] + std::sin(sep_rad) * (std::sin(theta) * e[i] + std::cos(theta) * n[i]);
    if (sep_rad == 0.0) break;
    double ps[3] = {s[0], s[1], s[2]}, pa[3] = {a[0], a[1], a[2]};
    double got = position_angle(ps, pa);
    theta += std::remainder(pa_rad - got, 2.0 * M_PI);
  }
  return unit(s);
}

SiteCircumstances site_circumstances(const SiteEventInput& in, const Site& site, double max_span_s) {
  const ShadowEvent& ev = in.ev;
  SiteCircumstances c;
  c.time_sigma_s = in.time_sigma_s;
  c.ast_vmag = in.ast_vmag;
  c.mag_drop = in.mag_drop;
  const PlaneBasis b = plane_basis(ev.star);
  const Vec3 side = north_side(ev, b);
  const Vec3 g = itrs_of(site.lat_deg, site.lon_deg, site.alt_m);
  const EarthFrame e0 = earth_frame(ev.jd_tt, ev.tt_minus_ut1_s);

  // The axis relative to the site on the fundamental plane, s seconds after the geocentric closest
  // approach. Over the minutes searched the precession and nutation stand still (well under a
  // milliarcsecond): the Earth turns at its rate from the event's orientation.
  auto rel = [&](double s, double& px, double& py) {
    double t = ev.jd_tt + s / kDayS;
    Vec3 gc = to_gcrs(e0, spin(g, kEarthSpinRadS * s));
    AxisState a = axis_state_from(ev, b, e0, gc, t);
    px = a.x - dot(gc, b.east);
    py = a.y - dot(gc, b.north);
  };
  // Newton's method on p . p' = 0, the derivatives by central differences over a second.
  const double h = 1.0;
  double s = 0.0, px = 0, py = 0, vx = 0, vy = 0;
  bool settled = false;
  for (int it = 0; it < 12; ++it) {
    double x0, y0, x1, y1, x2, y2;
    rel(s, x0, y0);
    rel(s - h, x1, y1);
    rel(s + h, x2, y2);
    px = x0, py = y0;
    vx = (x2 - x1) / (2 * h), vy = (y2 - y1) / (2 * h);
    double ax = (x2 - 2 * x0 + x1) / (h * h), ay = (y2 - 2 * y0 + y1) / (h * h);
    double f = px * vx + py * vy, df = vx * vx + vy * vy + px * ax + py * ay;
    if (!(df > 0.0)) df = vx * vx + vy * vy;
    if (!(df > 0.0)) break;
    double ds = -f / df;
    s = std::clamp(s + ds, -max_span_s, max_span_s);
    if (std::fabs(ds) < 1e-5) {
      settled = true;
      break;
    }
  }
  if (!settled || std::fabs(s) >= max_span_s) return c;
  rel(s, px, py);
  c.valid = true;
  c.jd_tt = ev.jd_tt + s / kDayS;
  c.jd_utc = c.jd_tt - ev.tt_minus_utc_s / kDayS;
  double d = std::hypot(px, py);
  c.dist_km = (-px * side[0] - py * side[1]) < 0.0 ? -d : d;
  c.speed_kms = std::hypot(vx, vy);
  const double r = ev.radius_km;
  c.inside = d <= r;
  c.prob = occultation_probability(c.dist_km, r, ev.sigma_km);
  c.duration_s = c.inside && c.speed_kms > 0.0 ? 2.0 * std::sqrt(r * r - d * d) / c.speed_kms : 0.0;

  // The sky at the site's closest approach, with the Earth's orientation at that instant.
  const EarthFrame ef = earth_frame(c.jd_tt, ev.tt_minus_ut1_s);
  const Horizon hz = horizon(site);
  Vec3 star_itrs = to_itrs(ef, ev.star);
  c.star_alt_deg = alt_deg(hz, star_itrs);
  double az = std::atan2(dot(hz.east, star_itrs), dot(hz.north, star_itrs)) / kRad;
  c.star_az_deg = az < 0.0 ? az + 360.0 : az;
  c.sun_alt_deg = alt_deg(hz, ef.sun_itrs);
  double pv[2][3], pvh[2][3], pvb[2][3];
  eraMoon98(2400000.5, c.jd_tt - 2400000.5, pv);
  eraEpv00(2400000.5, c.jd_tt - 2400000.5, pvh, pvb);
  Vec3 moon{pv[0][0] * kAuKm, pv[0][1] * kAuKm, pv[0][2] * kAuKm};
  Vec3 sun{-pvh[0][0] * kAuKm, -pvh[0][1] * kAuKm, -pvh[0][2] * kAuKm};
  Vec3 moon_site = sub(moon, to_gcrs(ef, g));
  c.moon_alt_deg = alt_deg(hz, to_itrs(ef, moon_site));
  c.moon_sep_deg = angle(moon_site, ev.star) / kRad;
  c.moon_illum = 0.5 * (1.0 + std::cos(angle(sub(sun, moon), Vec3{-moon[0], -moon[1], -moon[2]})));

  // On the ground: the distance from the site's foot to the centre line, across the line's direction
  // at its point of the same instant.
  PathPoint p0, p1, p2;
  const double dt = 1.0 / kDayS;
  if (line_point(ev, b, 0.0, side, c.jd_tt, p0) && line_point(ev, b, 0.0, side, c.jd_tt - dt, p1) &&
      line_point(ev, b, 0.0, side, c.jd_tt + dt, p2)) {
    Vec3 foot = itrs_of(site.lat_deg, site.lon_deg, 0.0);
    Vec3 c0 = itrs_of(p0.lat_deg, p0.lon_deg, 0.0);
    Vec3 u = unit(sub(itrs_of(p2.lat_deg, p2.lon_deg, 0.0), itrs_of(p1.lat_deg, p1.lon_deg, 0.0)));
    Vec3 w = sub(foot, c0);
    double along = dot(w, u);
    double across = std::sqrt(std::max(0.0, dot(w, w) - along * along));
    c.ground_dist_km = c.dist_km < 0.0 ? -across : across;
  }
  return c;
}
