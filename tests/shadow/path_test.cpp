// The shadow's path against a plain vector solution written here: an observer placed on the WGS84
// ellipsoid by ERFA's eraGd2gc, turned to the celestial frame by the transpose of eraC2t06a (the same
// Earth model, used the other way round), looking at the asteroid (with the light time from the
// observer, topocentric.h) and the star.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <cmath>

#include "shadow/path.h"
#include "shadow_fixture.h"
#include "topocentric.h"

namespace {

using shadowtest::Planted;

constexpr double kMasPerRad = 180.0 / M_PI * 3600.0e3;

// The observer at geodetic (lat, lon), height 0, in the celestial frame at jd_tt (km).
Vec3 observer_gcrs(double lat_deg, double lon_deg, double jd_tt, double tt_minus_ut1_s) {
  double xyz[3];
  eraGd2gc(ERFA_WGS84, lon_deg * M_PI / 180.0, lat_deg * M_PI / 180.0, 0.0, xyz);
  double c2t[3][3];
  eraC2t06a(2400000.5, jd_tt - 2400000.5, 2400000.5, jd_tt - 2400000.5 - tt_minus_ut1_s / 86400.0, 0, 0, c2t);
  double g[3];
  eraTrxp(c2t, xyz, g);
  return {g[0] / 1000.0, g[1] / 1000.0, g[2] / 1000.0};
}

// The asteroid seen from the observer: its distance (km) from the observer's line of sight to the star,
// and the separation of asteroid and star (radians).
struct Seen {
  double miss_km, sep_rad;
};
Seen seen_from(const ShadowEvent& ev, const Vec3& obs, double jd_tt) {
  Vec3 v = topotest::seen_from_observer(ev, obs, jd_tt);
  double d[3] = {v[0], v[1], v[2]}, s[3] = {ev.star[0], ev.star[1], ev.star[2]};
  double along = eraPdp(d, s), perp[3];
  for (int i = 0; i < 3; ++i) perp[i] = d[i] - along * s[i];
  return {eraPm(perp), eraSepp(d, s)};
}

// The smallest miss distance an observer fixed on the ground sees around jd_tt (golden section).
double min_miss_km(const ShadowEvent& ev, double lat, double lon, double jd_tt, double& t_min) {
  auto miss = [&](double t) { return seen_from(ev, observer_gcrs(lat, lon, t, ev.tt_minus_ut1_s), t).miss_km; };
  double a = jd_tt - 60.0 / 86400.0, b = jd_tt + 60.0 / 86400.0;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int i = 0; i < 60; ++i) {
    double c = b - g * (b - a), d = a + g * (b - a);
    if (miss(c) < miss(d)) b = d; else a = c;
  }
  t_min = 0.5 * (a + b);
  return miss(t_min);
}

// Where an observer sees the asteroid's centre on the star at jd_tt: Newton's method on the two
// components of the miss, from a start half a degree away.
void solve_centre(const ShadowEvent& ev, double jd_tt, double& lat, double& lon) {
  PlaneBasis b = plane_basis(ev.star);
  auto resid = [&](double la, double lo, double r[2]) {
    Vec3 o = observer_gcrs(la, lo, jd_tt, ev.tt_minus_ut1_s);
    Vec3 d = topotest::seen_from_observer(ev, o, jd_tt);
    r[0] = d[0] * b.east[0] + d[1] * b.east[1] + d[2] * b.east[2];
    r[1] = d[0] * b.north[0] + d[1] * b.north[1] + d[2] * b.north[2];
  };
  for (int it = 0; it < 20; ++it) {
    double r[2], ra[2], rb[2], h = 1e-4;
    resid(lat, lon, r);
    resid(lat + h, lon, ra);
    resid(lat, lon + h, rb);
    double j00 = (ra[0] - r[0]) / h, j10 = (ra[1] - r[1]) / h, j01 = (rb[0] - r[0]) / h, j11 = (rb[1] - r[1]) / h;
    double det = j00 * j11 - j01 * j10;
    lat -= (j11 * r[0] - j01 * r[1]) / det;
    lon -= (-j10 * r[0] + j00 * r[1]) / det;
  }
}

double ground_km(double lat1, double lon1, double lat2, double lon2) {
  double a[3], b[3];
  eraGd2gc(ERFA_WGS84, lon1 * M_PI / 180.0, lat1 * M_PI / 180.0, 0.0, a);
  eraGd2gc(ERFA_WGS84, lon2 * M_PI / 180.0, lat2 * M_PI / 180.0, 0.0, b);
  double d[3];
  eraPmp(a, b, d);
  return eraPm(d) / 1000.0;
}

const PathLine& line_of(const EventPath& p, LineKind k) {
  for (const auto& l : p.lines)
    if (l.kind == k) return l;
  throw std::runtime_error("no such line");
}

// The centre line at three instants (start, middle, end of its stretch) lies where the plain solution
// puts it. 0.5 km is the accuracy asked of a path; the two solutions share the Earth model and agree far
// closer, so anything near the bound is a fault. The close bound is 20 m: the plain solution reads the
// asteroid at Julian dates shifted by the light time, and a date near 2.46e6 holds time to about 40
// microseconds (a metre at the asteroid, a few on the ground where the star stands low); counting the
// light time from the Earth's centre instead of the ground point is off by up to 0.5 km.
TEST(ShadowPath, CentreLineMatchesPlainSolution) {
  ShadowEvent ev = Planted{}.event();
  EventPath path = compute_path(ev, PathOptions{});
  const auto& centre = line_of(path, LineKind::centre);
  ASSERT_EQ(centre.pieces.size(), 1u);
  const auto& pts = centre.pieces[0];
  ASSERT_GT(pts.size(), 20u);
  for (size_t i : {size_t{1}, pts.size() / 2, pts.size() - 2}) {
    const PathPoint& p = pts[i];
    double lat = p.lat_deg + 0.5, lon = p.lon_deg - 0.5;
    solve_centre(ev, p.jd_tt, lat, lon);
    EXPECT_LT(ground_km(lat, lon, p.lat_deg, p.lon_deg), 0.5) << "point " << i;
    EXPECT_LT(ground_km(lat, lon, p.lat_deg, p.lon_deg), 0.02) << "point " << i;
  }
}

// An observer standing on a centre-line point sees the asteroid's centre on the star at the point's
// time (0.1 mas), and that is the smallest separation of the passage.
TEST(ShadowPath, CentreLinePointSeesZeroSeparation) {
  ShadowEvent ev = Planted{}.event();
  EventPath path = compute_path(ev, PathOptions{});
  const auto& pts = line_of(path, LineKind::centre).pieces.at(0);
  for (size_t i : {size_t{3}, pts.size() / 3, pts.size() - 4}) {
    const PathPoint& p = pts[i];
    Vec3 o = observer_gcrs(p.lat_deg, p.lon_deg, p.jd_tt, ev.tt_minus_ut1_s);
    EXPECT_LT(seen_from(ev, o, p.jd_tt).sep_rad * kMasPerRad, 0.1) << "point " << i;
    double t_min;
    min_miss_km(ev, p.lat_deg, p.lon_deg, p.jd_tt, t_min);
    EXPECT_NEAR((t_min - p.jd_tt) * 86400.0, 0.0, 0.01) << "point " << i;
  }
}

// An observer standing on a limit sees the asteroid's centre pass the star at the asteroid's radius, and
// on a sigma line at radius + sigma. 10 m: the observer's path curves over the passage while the offset
// is taken across the track at one instant, a second-order effect (well under a metre here). An offset
// across the axis's own motion, leaving out the ground point's, would miss by R (1 - cos a), a the angle
// by which the Earth's rotation turns the track (about 0.1 km here).
TEST(ShadowPath, LimitPointsSeeTheRadius) {
  Planted pl;
  ShadowEvent ev = pl.event();
  EventPath path = compute_path(ev, PathOptions{});
  struct Case {
    LineKind kind;
    double miss;
  } cases[] = {{LineKind::north, pl.radius_km},
               {LineKind::south, pl.radius_km},
               {LineKind::sigma_north, pl.radius_km + pl.sigma_km},
               {LineKind::sigma_south, pl.radius_km + pl.sigma_km}};
  for (auto [kind, miss] : cases) {
    const auto& pts = line_of(path, kind).pieces.at(0);
    for (size_t i : {size_t{2}, pts.size() / 2, pts.size() - 3}) {
      double t_min;
      double m = min_miss_km(ev, pts[i].lat_deg, pts[i].lon_deg, pts[i].jd_tt, t_min);
      EXPECT_NEAR(m, miss, 0.01) << line_name(kind) << " point " << i;
    }
  }
}

// The northern limit lies toward the celestial north of the centre line on the plane: with the track
// running east-west, its points are north of the centre line's, the southern limit's south.
TEST(ShadowPath, NorthLimitLiesNorth) {
  Planted pl;
  pl.vx = 15.0, pl.vy = 0.0, pl.ca_north_km = 0.0;
  ShadowEvent ev = pl.event();
  EventPath path = compute_path(ev, PathOptions{});
  PlaneBasis b = plane_basis(ev.star);
  Vec3 side = north_side(ev, b);
  PathPoint c, n, s;
  ASSERT_TRUE(line_point(ev, b, 0.0, side, ev.jd_tt, c));
  ASSERT_TRUE(line_point(ev, b, pl.radius_km, side, ev.jd_tt, n));
  ASSERT_TRUE(line_point(ev, b, -pl.radius_km, side, ev.jd_tt, s));
  EXPECT_GT(n.lat_deg, c.lat_deg);
  EXPECT_LT(s.lat_deg, c.lat_deg);
}

// The star's and the Sun's altitudes at a path point agree with ERFA's observed place (eraAtco13,
// refraction off). 0.01 degree: eraAtco13 adds aberration (up to 21 arcsec) and light deflection that
// the path's frame leaves out.
TEST(ShadowPath, AltitudesMatchErfaObservedPlace) {
  ShadowEvent ev = Planted{}.event();
  EventPath path = compute_path(ev, PathOptions{});
  const auto& pts = line_of(path, LineKind::centre).pieces.at(0);
  double pvh[2][3], pvb[2][3];
  eraEpv00(2400000.5, ev.jd_tt - 2400000.5, pvh, pvb);
  double sun[3] = {-pvh[0][0], -pvh[0][1], -pvh[0][2]};
  double star[3] = {ev.star[0], ev.star[1], ev.star[2]};
  for (size_t i : {size_t{0}, pts.size() / 2, pts.size() - 1}) {
    const PathPoint& p = pts[i];
    double u1 = 2400000.5, u2 = p.jd_utc - 2400000.5;
    auto alt = [&](double* v) {
      double ra, dec, aob, zob, hob, dob, rob, eo;
      eraC2s(v, &ra, &dec);
      eraAtco13(ra, dec, 0, 0, 0, 0, u1, u2, 0.0, p.lon_deg * M_PI / 180.0, p.lat_deg * M_PI / 180.0, 0.0, 0, 0,
                0.0, 15.0, 0.0, 0.55, &aob, &zob, &hob, &dob, &rob, &eo);
      return 90.0 - zob * 180.0 / M_PI;
    };
    EXPECT_NEAR(p.star_alt_deg, alt(star), 0.01) << "point " << i;
    EXPECT_NEAR(p.sun_alt_deg, alt(sun), 0.01) << "point " << i;
  }
}

// A limb point ends each stretch, where the star stands on the horizon. Near the limb a metre on the
// plane is a large step in altitude (the altitude grows as the square root of the distance inside the
// limb: 1 degree is 1 km), so the bound is 1.5 degrees.
TEST(ShadowPath, StretchEndsAtTheLimb) {
  ShadowEvent ev = Planted{}.event();
  EventPath path = compute_path(ev, PathOptions{});
  for (const auto& line : path.lines) {
    ASSERT_EQ(line.pieces.size(), 1u) << line_name(line.kind);
    const auto& pts = line.pieces[0];
    EXPECT_TRUE(pts.front().limb && pts.back().limb) << line_name(line.kind);
    EXPECT_NEAR(pts.front().star_alt_deg, 0.0, 1.5) << line_name(line.kind);
    EXPECT_NEAR(pts.back().star_alt_deg, 0.0, 1.5) << line_name(line.kind);
    EXPECT_LT(pts.front().star_alt_deg, pts[1].star_alt_deg) << line_name(line.kind);
    for (size_t i = 1; i + 1 < pts.size(); ++i) EXPECT_FALSE(pts[i].limb);
  }
}

// A shadow that passes 8000 km from the Earth's centre has no path; the planning numbers say so.
TEST(ShadowPath, ShadowMissingTheEarth) {
  Planted pl;
  pl.ca_north_km = 8000.0;
  EventPath path = compute_path(pl.event(), PathOptions{});
  EXPECT_FALSE(path.touches_earth());
  EXPECT_FALSE(path.planning.valid);
  EXPECT_NEAR(path.ca_km, 8000.0, 0.01);
}

// Planning numbers of a central passage: the duration is the diameter over the shadow's speed relative
// to the ground point (the plane speed changed by at most the Earth's rotation, 0.47 km/s), and the
// ground speed is at least the plane speed (the surface is inclined to the plane).
TEST(ShadowPath, PlanningNumbers) {
  Planted pl;
  ShadowEvent ev = pl.event();
  EventPath path = compute_path(ev, PathOptions{});
  const PlanningNumbers& pn = path.planning;
  ASSERT_TRUE(pn.valid);
  double v = std::hypot(pl.vx, pl.vy);
  EXPECT_NEAR(pn.plane_speed_kms, v, 1e-3);
  EXPECT_GT(pn.max_duration_s, 2 * pl.radius_km / (v + 0.47));
  EXPECT_LT(pn.max_duration_s, 2 * pl.radius_km / (v - 0.47));
  EXPECT_GE(pn.ground_speed_kms, pn.plane_speed_kms - 0.47);
  EXPECT_GT(pn.star_alt_deg, 0.0);
}

// Points fall on whole multiples of the step in UTC, between the limb points.
TEST(ShadowPath, PointsOnTheStepGrid) {
  ShadowEvent ev = Planted{}.event();
  PathOptions opt;
  opt.step_s = 30.0;
  EventPath path = compute_path(ev, opt);
  const auto& pts = line_of(path, LineKind::centre).pieces.at(0);
  for (size_t i = 1; i + 1 < pts.size(); ++i) {
    double s = (pts[i].jd_utc - std::floor(pts[i].jd_utc)) * 86400.0;
    EXPECT_NEAR(std::remainder(s, 30.0), 0.0, 1e-4);
  }
  EXPECT_THROW(compute_path(ev, PathOptions{0.0}), std::invalid_argument);
}

}  // namespace
