// A site's circumstances of an event against a topocentric solution written here: the site placed by
// ERFA's eraGd2gc (WGS84, its altitude) and turned to the celestial frame by the transpose of
// eraC2t06a at each instant; the asteroid seen from it with the light time from the site
// (shadow/topocentric.h); its closest approach to the star found over time from a coarse scan of the
// separation and the instant where the separation stops shrinking; the altitudes through eraHd2ae.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shadow/shadow_fixture.h"
#include "shadow/topocentric.h"
#include "sites/circumstances.h"

namespace {

using shadowtest::Planted;

constexpr double kDay = 86400.0;
constexpr double kDeg = M_PI / 180.0;

Vec3 site_itrs_m(const Site& s) {
  double xyz[3];
  eraGd2gc(ERFA_WGS84, s.lon_deg * kDeg, s.lat_deg * kDeg, s.alt_m, xyz);
  return {xyz[0], xyz[1], xyz[2]};
}

void c2t_at(const ShadowEvent& ev, double jd_tt, double c2t[3][3]) {
  eraC2t06a(2400000.5, jd_tt - 2400000.5, 2400000.5, jd_tt - 2400000.5 - ev.tt_minus_ut1_s / kDay, 0, 0, c2t);
}

Vec3 site_gcrs_km(const ShadowEvent& ev, const Site& s, double jd_tt) {
  Vec3 m = site_itrs_m(s);
  double c2t[3][3], p[3] = {m[0], m[1], m[2]}, g[3];
  c2t_at(ev, jd_tt, c2t);
  eraTrxp(c2t, p, g);
  return {g[0] / 1000.0, g[1] / 1000.0, g[2] / 1000.0};
}

// The asteroid's offset from the site's line of sight to the star (km), and the asteroid's distance.
Vec3 perp_at(const ShadowEvent& ev, const Site& s, double jd_tt, double* range = nullptr) {
  Vec3 d = topotest::seen_from_observer(ev, site_gcrs_km(ev, s, jd_tt), jd_tt);
  double along = d[0] * ev.star[0] + d[1] * ev.star[1] + d[2] * ev.star[2];
  if (range) *range = topotest::len(d);
  return {d[0] - along * ev.star[0], d[1] - along * ev.star[1], d[2] - along * ev.star[2]};
}
double miss_km(const ShadowEvent& ev, const Site& s, double t) { return topotest::len(perp_at(ev, s, t)); }

struct Seen {
  double t, sep_km, chord_s;
};

// The site's closest approach: the best instant of a scan every 20 s over an hour, then the root of
// d|perp|^2/dt (perp . its rate over 2 s) by the secant method; the separation there (km at the
// asteroid's distance); and the time between the two instants the miss equals r (bisection), 0 when it
// stays above r.
Seen closest(const ShadowEvent& ev, const Site& s, double r) {
  double best = 0, bm = 1e300;
  for (double k = -1800; k <= 1800; k += 20) {
    double m = miss_km(ev, s, ev.jd_tt + k / kDay);
    if (m < bm) bm = m, best = k;
  }
  auto g = [&](double sec) {
    double t = ev.jd_tt + sec / kDay;
    Vec3 p = perp_at(ev, s, t), p1 = perp_at(ev, s, t - 1 / kDay), p2 = perp_at(ev, s, t + 1 / kDay);
    return p[0] * (p2[0] - p1[0]) + p[1] * (p2[1] - p1[1]) + p[2] * (p2[2] - p1[2]);
  };
  double a = best - 10, b = best + 10, ga = g(a), gb = g(b);
  for (int i = 0; i < 30 && std::fabs(b - a) > 1e-6 && gb != ga; ++i) {
    double c = b - gb * (b - a) / (gb - ga);
    a = b, ga = gb, b = c, gb = g(c);
  }
  Seen out{ev.jd_tt + b / kDay, 0, 0};
  double range;
  Vec3 p = perp_at(ev, s, out.t, &range);
  double sep = std::asin(topotest::len(p) / range);
  out.sep_km = sep * range;
  if (out.sep_km < r) {
    auto edge = [&](double dir) {
      double in = 0, outer = dir;
      while (miss_km(ev, s, out.t + outer / kDay) < r) outer *= 2;
      for (int i = 0; i < 50; ++i) {
        double mid = 0.5 * (in + outer);
        (miss_km(ev, s, out.t + mid / kDay) < r ? in : outer) = mid;
      }
      return 0.5 * (in + outer);
    };
    out.chord_s = edge(1.0) - edge(-1.0);
  }
  return out;
}

// Altitude and azimuth (degrees) of a celestial-frame vector seen from the site, through eraHd2ae:
// the hour angle and declination of the direction in the Earth's frame.
void alt_az(const ShadowEvent& ev, const Site& s, double jd_tt, const Vec3& v_gcrs, bool from_site, double& alt, double& az) {
  double c2t[3][3], p[3] = {v_gcrs[0], v_gcrs[1], v_gcrs[2]}, q[3];
  c2t_at(ev, jd_tt, c2t);
  eraRxp(c2t, p, q);
  if (from_site) {
    Vec3 m = site_itrs_m(s);
    for (int i = 0; i < 3; ++i) q[i] -= m[i] / 1000.0;
  }
  double lon = std::atan2(q[1], q[0]), dec = std::atan2(q[2], std::hypot(q[0], q[1]));
  double a, e;
  eraHd2ae(s.lon_deg * kDeg - lon, dec, s.lat_deg * kDeg, &a, &e);
  alt = e / kDeg;
  az = a / kDeg;
}

// The distance (km) from the site's foot on the ellipsoid to the nearest point of a polyline of ground
// points (chords between neighbours).
double nearest_km(const Site& s, const std::vector<PathPoint>& pts) {
  Vec3 f = site_itrs_m(Site{s.name, s.lat_deg, s.lon_deg, 0.0});
  double best = 1e300;
  Vec3 prev{};
  for (size_t i = 0; i < pts.size(); ++i) {
    Vec3 q = site_itrs_m(Site{"", pts[i].lat_deg, pts[i].lon_deg, 0.0});
    if (i > 0) {
      Vec3 d{q[0] - prev[0], q[1] - prev[1], q[2] - prev[2]}, w{f[0] - prev[0], f[1] - prev[1], f[2] - prev[2]};
      double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      double u = dd > 0 ? std::clamp((w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd, 0.0, 1.0) : 0.0;
      Vec3 e{w[0] - u * d[0], w[1] - u * d[1], w[2] - u * d[2]};
      best = std::min(best, topotest::len(e));
    }
    prev = q;
  }
  return best / 1000.0;
}

struct PathCase {
  const char* name;
  Planted p;
};

std::vector<PathCase> path_cases() {
  std::vector<PathCase> v;
  v.push_back({"default", Planted{}});
  Planted b;
  b.ra_deg = 300, b.dec_deg = -35, b.jd_tt = 2460900.30, b.ca_north_km = 3000, b.vx = -8, b.vy = 6, b.radius_km = 60,
  b.sigma_km = 25, b.dist_au = 2.2;
  v.push_back({"southern, slow", b});
  Planted c;
  c.ra_deg = 60, c.dec_deg = 55, c.jd_tt = 2461000.90, c.ca_north_km = -1500, c.along_km = 2000, c.vx = 5, c.vy = 9,
  c.radius_km = 30, c.sigma_km = 10, c.dist_au = 0.8;
  v.push_back({"northern, steep", c});
  return v;
}

const PathLine& line(const EventPath& p, LineKind k) {
  for (const auto& l : p.lines)
    if (l.kind == k) return l;
  throw std::runtime_error("no such line");
}

}  // namespace

// Sites on and off the centre line, on the limits and the sigma lines, moved off them north and south,
// and raised: 24 sites over three paths. Bounds: 0.05 s in time, 0.5 km in distance, 0.05 degree in
// altitude, the accuracy asked of the site numbers. The program's model and the solution here share
// the Earth model and differ in how they solve: the program carries the light time to first order
// and takes the Earth as turning at a steady rate over the minutes searched, both far below the bounds.
TEST(SiteCircumstances, MatchTopocentricSolution) {
  int sites = 0, inside = 0, outside = 0;
  for (const PathCase& pc : path_cases()) {
    SiteEventInput in;
    in.ev = pc.p.event();
    const double r = in.ev.radius_km;
    EventPath path = compute_path(in.ev, PathOptions{});
    PathOptions fine;
    fine.step_s = 1.0;
    fine.sigma_lines = false;
    const EventPath fine_path = compute_path(in.ev, fine);
    const auto& centre_line = fine_path.lines[0].pieces.at(0);
    struct Pick {
      LineKind kind;
      double frac, dlat, alt_m;
    };
    const Pick picks[] = {{LineKind::centre, 0.25, 0.0, 0.0},     {LineKind::centre, 0.5, 0.0, 2000.0},
                          {LineKind::centre, 0.75, 0.0, 0.0},     {LineKind::north, 0.4, 0.0, 0.0},
                          {LineKind::south, 0.6, 0.0, 300.0},     {LineKind::sigma_north, 0.5, 0.0, 0.0},
                          {LineKind::centre, 0.35, 1.5, 0.0},     {LineKind::centre, 0.65, -2.5, 1200.0}};
    for (const Pick& pk : picks) {
      const auto& pts = line(path, pk.kind).pieces.at(0);
      const PathPoint& pt = pts[static_cast<size_t>(pk.frac * static_cast<double>(pts.size() - 1))];
      Site s{std::string(pc.name) + " " + line_name(pk.kind), pt.lat_deg + pk.dlat, pt.lon_deg, pk.alt_m};
      SCOPED_TRACE(s.name + " lat " + std::to_string(s.lat_deg) + " alt " + std::to_string(s.alt_m));
      SiteCircumstances c = site_circumstances(in, s);
      ASSERT_TRUE(c.valid);
      Seen seen = closest(in.ev, s, r);
      EXPECT_NEAR((c.jd_tt - seen.t) * kDay, 0.0, 0.05);
      EXPECT_NEAR(std::fabs(c.dist_km), seen.sep_km, 0.5);
      if (std::fabs(seen.sep_km - r) > 0.5) {
        EXPECT_EQ(c.inside, seen.sep_km < r);
      }
      if (seen.chord_s > 0 && c.inside) {
        EXPECT_NEAR(c.duration_s, seen.chord_s, 0.05 + 0.005 * seen.chord_s);
      }
      if (!c.inside) {
        EXPECT_EQ(c.duration_s, 0.0);
      }
      // On the ground: the distance to the nearest point of the centre line (drawn every second),
      // within 2 % (the chord and the across-track direction against the nearest point over a
      // curving line) and 0.1 km.
      EXPECT_NEAR(std::fabs(c.ground_dist_km), nearest_km(s, centre_line), 0.1 + 0.02 * std::fabs(c.ground_dist_km));
      // North of the centre line counts positive: the northern lines and sites moved north.
      if (pk.kind == LineKind::north || pk.kind == LineKind::sigma_north || pk.dlat > 0) {
        EXPECT_GT(c.dist_km, 0.0);
      }
      if (pk.kind == LineKind::south || pk.dlat < 0) {
        EXPECT_LT(c.dist_km, 0.0);
      }

      double alt, az;
      alt_az(in.ev, s, seen.t, in.ev.star, false, alt, az);
      EXPECT_NEAR(c.star_alt_deg, alt, 0.05);
      if (alt < 89.0) {
        EXPECT_NEAR(std::remainder(c.star_az_deg - az, 360.0), 0.0, 0.05);
      }
      double pvh[2][3], pvb[2][3], moon[2][3];
      eraEpv00(2400000.5, seen.t - 2400000.5, pvh, pvb);
      eraMoon98(2400000.5, seen.t - 2400000.5, moon);
      Vec3 sun{-pvh[0][0] * kAuKm, -pvh[0][1] * kAuKm, -pvh[0][2] * kAuKm};
      Vec3 mo{moon[0][0] * kAuKm, moon[0][1] * kAuKm, moon[0][2] * kAuKm};
      double sun_alt, moon_alt;
      alt_az(in.ev, s, seen.t, sun, true, sun_alt, az);
      alt_az(in.ev, s, seen.t, mo, true, moon_alt, az);
      EXPECT_NEAR(c.sun_alt_deg, sun_alt, 0.05);
      EXPECT_NEAR(c.moon_alt_deg, moon_alt, 0.05);
      Vec3 site = site_gcrs_km(in.ev, s, seen.t);
      double mt[3] = {mo[0] - site[0], mo[1] - site[1], mo[2] - site[2]}, st[3] = {in.ev.star[0], in.ev.star[1], in.ev.star[2]};
      EXPECT_NEAR(c.moon_sep_deg, eraSepp(mt, st) / kDeg, 0.05);
      // Illuminated fraction from the Moon's elongation from the Sun: (1 - cos elongation) / 2, which
      // leaves out the Moon's distance (under 0.003).
      double m3[3] = {mo[0], mo[1], mo[2]}, s3[3] = {sun[0], sun[1], sun[2]};
      EXPECT_NEAR(c.moon_illum, 0.5 * (1.0 - std::cos(eraSepp(m3, s3))), 0.01);
      ++sites;
      (seen.sep_km < r ? inside : outside)++;
    }
  }
  EXPECT_GE(inside, 8);
  EXPECT_GE(outside, 8);
  EXPECT_EQ(sites, 24);
}

// The probability against the closed form Phi((d + R)/s) - Phi((d - R)/s): a half on a limit when the
// sigma is small against the radius; outside the limit by one and two sigmas, the normal tail beyond 1
// and 2 (0.158655, 0.022750); the same on the southern side; and 1 or 0 without a sigma.
TEST(SiteCircumstances, ProbabilityClosedForm) {
  const double R = 50, s = 0.5;
  struct Case {
    double d, s, want, tol;
  } cases[] = {{R, s, 0.5, 1e-9},
               {-R, s, 0.5, 1e-9},
               {R + s, s, 0.1586553, 1e-6},
               {-(R + 2 * s), s, 0.0227501, 1e-6},
               {R + 2 * s, s, 0.0227501, 1e-6},
               {0.0, s, 1.0, 1e-12},
               {R + 40 * s, s, 0.0, 1e-12},
               {R - 1, 0.0, 1.0, 0.0},
               {R + 1, 0.0, 0.0, 0.0},
               {R + 1, NAN, 0.0, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(occultation_probability(c.d, R, c.s), c.want, c.tol) << c.d << " " << c.s;
  // A sigma as large as the radius: the Gaussian's mass within [-R, R] about the site, summed here by
  // the midpoint rule (1e-6 with 20000 slices).
  for (double d : {0.0, 30.0, -75.0, 140.0}) {
    const double sig = R, n = 20000;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      double x = -R + (i + 0.5) * (2 * R / n);
      sum += std::exp(-0.5 * ((x - d) / sig) * ((x - d) / sig)) / (sig * std::sqrt(2 * M_PI)) * (2 * R / n);
    }
    EXPECT_NEAR(occultation_probability(d, R, sig), sum, 1e-6) << d;
  }
}

// The star's direction rebuilt from the asteroid's, the separation and the position angle of the
// asteroid seen from the star gives back that separation and angle.
TEST(SiteCircumstances, StarFromOffset) {
  for (double dec : {-80.0, -20.0, 0.0, 45.0, 89.0})
    for (double pa : {0.0, 75.0, 180.0, 300.0}) {
      double ra = 123.0 * kDeg;
      Vec3 a{std::cos(dec * kDeg) * std::cos(ra), std::cos(dec * kDeg) * std::sin(ra), std::sin(dec * kDeg)};
      double sep = 2.5 / 3600.0 * kDeg;
      Vec3 s = star_from_offset(Vec3{a[0] * 2, a[1] * 2, a[2] * 2}, sep, pa * kDeg);
      double ps[3] = {s[0], s[1], s[2]}, pa3[3] = {a[0], a[1], a[2]};
      EXPECT_NEAR(eraSepp(ps, pa3) / kDeg * 3.6e6, 2500.0, 1e-6);
      // the position angle of the asteroid seen from the star (eraPap: from north through east)
      EXPECT_NEAR(std::remainder(eraPap(ps, pa3) / kDeg - pa, 360.0), 0.0, 1e-6) << dec << " " << pa;
    }
}
