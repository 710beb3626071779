// The precise closest approach against an independent computation: the asteroid's geocentric
// astrometric place from a Kepler orbit written here (with the light time, the Sun and the Earth
// of the same DE file), the star's place from ERFA's eraPmpx, the Sun's deflection from ERFA, and
// the minimum of the great-circle separation found on that dense track.
#include <erfa.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "orbit/orbit.h"
#include "ephem/jplsub.h"
#include "precise/precise.h"
#include "precise_fixture.h"
#include "shared/failure.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kMas = M_PI / 180.0 / 3600000.0;

// (4) Vesta's row of data/asteroids.csv: epoch MJD 59800 (TDB), a, e, i, node, peri, M.
struct Kepler {
  double epoch = 59800.0 + 2400000.5, a = 2.361987199696643, e = .08840189374260063, i = 7.140782834645754,
         node = 103.800809741353, peri = 151.2577798334132, ma = 61.19229900418838;
  double gm = 0.0;  // the Sun's, AU^3/day^2

  // Heliocentric equatorial position (AU) at t (TDB).
  // t = t0 + off: the offset keeps times resolved far below the 40 us of a Julian date's last bit.
  void position(double t0, double off, double r[3]) const {
    const double n = std::sqrt(gm / (a * a * a));
    double M = std::fmod(ma * kDeg + n * ((t0 - epoch) + off), 2.0 * M_PI);
    double E = M;
    for (int k = 0; k < 50; ++k) {
      double dE = (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
      E -= dE;
      if (std::fabs(dE) < 1e-15) break;
    }
    const double xp = a * (std::cos(E) - e), yp = a * std::sqrt(1.0 - e * e) * std::sin(E);
    // the orbit's P and Q vectors in the ecliptic frame
    const double cw = std::cos(peri * kDeg), sw = std::sin(peri * kDeg), cn = std::cos(node * kDeg),
                 sn = std::sin(node * kDeg), ci = std::cos(i * kDeg), si = std::sin(i * kDeg);
    const double P[3] = {cw * cn - sw * sn * ci, cw * sn + sw * cn * ci, sw * si};
    const double Q[3] = {-sw * cn - cw * sn * ci, -sw * sn + cw * cn * ci, cw * si};
    double ecl[3];
    for (int k = 0; k < 3; ++k) ecl[k] = xp * P[k] + yp * Q[k];
    const double eps = 84381.448 / 3600.0 * kDeg;  // ecliptic J2000 to equatorial
    r[0] = ecl[0];
    r[1] = std::cos(eps) * ecl[1] - std::sin(eps) * ecl[2];
    r[2] = std::sin(eps) * ecl[1] + std::cos(eps) * ecl[2];
  }
};

// The independent event: separation (radians) of star and asteroid at t, and the minimum.
struct Independent {
  JplReader& de;
  Kepler orbit;
  double c = 0.0;  // AU/day
  GaiaRecord star;

  void body(int target, int centre, double t, double out[3]) {
    double pv[6] = {};
    int32_t inside = 0;
    de.pleph(t, target, centre, pv, inside);
    EXPECT_EQ(inside, 1) << "JD " << t << " outside the DE file";
    for (int k = 0; k < 3; ++k) out[k] = pv[k];
  }

  // Observed separation at t: both bodies deflected by the Sun; pa (radians) of asteroid from star.
  // Directions of star (s) and asteroid (p) as seen, unit vectors, at t0 + off.
  void directions(double t0, double off, double s1[3], double p1[3]) {
    const double t = t0 + off;
    double earth[3], sun[3];
    body(3, 12, t, earth);
    body(11, 12, t, sun);
    // light time of the asteroid
    double g[3] = {0, 0, 0}, h[3] = {0, 0, 0}, tau = 0.0;
    for (int it = 0; it < 10; ++it) {
      double sun_e[3];
      body(11, 12, t - tau, sun_e);
      orbit.position(t0, off - tau, h);
      for (int k = 0; k < 3; ++k) g[k] = sun_e[k] + h[k] - earth[k];
      tau = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) / c;
    }
    // the star: proper motion and parallax for the barycentric Earth
    const double pmt = (t - 2451545.0) / 365.25 + 2000.0 - star.epoch;
    const double cd = std::cos(star.dec * kDeg);
    double s[3];
    eraPmpx(star.ra * kDeg, star.dec * kDeg, star.rapm * kMas / cd, star.decpm * kMas, star.plx / 1000.0, 0.0, pmt,
            earth, s);
    // the Sun's deflection
    double eh[3], e[3], em;
    for (int k = 0; k < 3; ++k) eh[k] = earth[k] - sun[k];
    eraPn(eh, &em, e);
    double p[3], q[3], dist, hn;
    eraLdsun(s, e, em, s1);
    eraPn(g, &dist, p);
    eraPn(h, &hn, q);
    eraLd(1.0, p, q, e, em, 1e-6 / std::max(em * em, 1.0), p1);
  }

  double sep(double t0, double off, double* pa = nullptr) {
    double s1[3], p1[3];
    directions(t0, off, s1, p1);
    if (pa) *pa = eraPap(s1, p1);
    return eraSepp(s1, p1);
  }

  // Minimum of sep about t0: samples every 10 s over +-1 h, then the root below.
  // Returns the offset from t0 in days.
  double minimum(double t0, double& smin) {
    double best = 0.0, bs = sep(t0, 0.0);
    for (int k = -360; k <= 360; ++k) {
      double off = k * 10.0 / 86400.0, v = sep(t0, off);
      if (v < bs) bs = v, best = off;
    }
    // The great-circle distance is least where the chord from star to asteroid is perpendicular to
    // the asteroid's motion: (p - s) . dp/dt = 0, with dp/dt from the track 30 s either side. This
    // root is resolved to 1e-6 s; a search on the separation's values would not be, the minimum is
    // too flat (a 0.05 s shift changes a 10" separation by 1e-5 mas).
    double off = best;
    const double d = 30.0 / 86400.0;
    for (int it = 0; it < 20; ++it) {
      double s1[3], p1[3], sa[3], pa_[3], sb[3], pb[3], u[3], c[3];
      directions(t0, off, s1, p1);
      directions(t0, off + d, sa, pa_);
      directions(t0, off - d, sb, pb);
      for (int k = 0; k < 3; ++k) u[k] = (pa_[k] - pb[k]) / (2.0 * d), c[k] = p1[k] - s1[k];
      const double step = -(c[0] * u[0] + c[1] * u[1] + c[2] * u[2]) / (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      off += step;
      if (std::fabs(step) * 86400.0 < 1e-6) break;
    }
    smin = sep(t0, off);
    return off;
  }
};

// The track about t from the ephemeris points (radians, days): the largest third difference of four
// consecutive directions about t, the angular speed v and acceleration acc from the central
// differences at the nearest point, and where t lies in the program's segment of two steps (points
// 2k to 2k + 2 of those it reads), from -0.5 to 0.5 of the segment.
struct TrackShape {
  double d3 = 0.0, v = 0.0, acc = 0.0, t_seg = 0.0;
};
TrackShape track_shape(const std::vector<EphemPoint>& pts, double t) {
  TrackShape sh;
  const double h = pts[1].jd - pts[0].jd;
  auto dir = [&](size_t k, double u[3]) { eraS2c(pts[k].ra * kDeg, pts[k].dec * kDeg, u); };
  size_t i = 0;
  while (i + 1 < pts.size() && pts[i + 1].jd <= t) ++i;
  for (size_t a = (i >= 2 ? i - 2 : 0); a + 3 < pts.size() && a <= i; ++a) {
    double u[4][3];
    for (size_t k = 0; k < 4; ++k) dir(a + k, u[k]);
    double d3[3];
    for (int c = 0; c < 3; ++c) d3[c] = u[3][c] - 3.0 * u[2][c] + 3.0 * u[1][c] - u[0][c];
    sh.d3 = std::max(sh.d3, eraPm(d3));
  }
  size_t m = std::clamp<size_t>(static_cast<size_t>(std::lround((t - pts[0].jd) / h)), 1, pts.size() - 2);
  double a[3], b[3], c[3], d1[3], d2[3];
  dir(m - 1, a), dir(m, b), dir(m + 1, c);
  for (int k = 0; k < 3; ++k) d1[k] = (c[k] - a[k]) / (2.0 * h), d2[k] = (c[k] - 2.0 * b[k] + a[k]) / (h * h);
  sh.v = eraPm(d1);
  sh.acc = eraPm(d2);
  const double mid = pts[0].jd + (2.0 * std::floor((t - pts[0].jd) / (2.0 * h)) + 1.0) * h;
  sh.t_seg = (t - mid) / (2.0 * h);
  return sh;
}

class PreciseAgainstIndependent : public ::testing::TestWithParam<double> {};

// Main-belt events at steps of 0.25, 0.5 and 1 day: the time within 0.01 s and the separation
// within 0.05 mas of the independent minimum (a tenth of what the interpolation and the star's
// place could each bring; the dense track's own error is below 1e-6 s), and the position angle
// within the angle those 0.05 mas make at the separation. Besides the field stars (a few mas/yr)
// and the planted ones at rest, four planted stars move 0.5 to 1"/yr with parallaxes of 12 to
// 100 mas: over the nine years from their epoch a place stepped in any other measure of years
// than the Julian one from the Julian epoch is off by mas.
TEST_P(PreciseAgainstIndependent, TimeSeparationAndAngle) {
  const double step = GetParam();
  precisetest::RunFolder f;
  const std::vector<std::string> moving = {"2460775.4000,1.20,16.6,S,600,-350,100", "2460784.9000,3.50,17.0,N,-800,550,45",
                                           "2460795.2500,0.40,16.8,S,300,-420,80", "2460804.1000,5.00,17.3,N,-500,-700,12"};
  ASSERT_NO_FATAL_FAILURE(precisetest::make_run(f, step, 40, moving));
  f.export_env();
  RunInputs in = load_run_inputs(f.run);
  ASSERT_GE(in.events.size(), 6u) << "the run should hold the four planted events and some field ones";
  PreciseSolver solver(in);
  Independent ind{*in.jpl, Kepler{}, de_constants(*in.jpl).c, {}};
  ind.orbit.gm = de_constants(*in.jpl).gm[0];

  double worst_dt = 0.0, worst_dsep = 0.0, worst_ratio = 0.0;
  int fast = 0;
  for (int32_t n = 1; n <= static_cast<int32_t>(in.events.size()); ++n) {
    PreciseEvent ev = solver.solve(n);
    ASSERT_TRUE(ev.star.gaia.has_value());
    if (std::hypot(ev.star.gaia->rapm, ev.star.gaia->decpm) >= 500.0) ++fast;
    ind.star = *ev.star.gaia;
    double smin;
    const double off = ind.minimum(ev.report_jd_tt, smin);
    double pa;
    ind.sep(ev.report_jd_tt, off, &pa);
    // both as offsets from the report's instant (report_dt_s is the report's instant minus the event's)
    const double dt = -ev.report_dt_s - off * 86400.0;
    const double dsep = ev.sep_mas - smin / kMas;
    worst_dt = std::max(worst_dt, std::fabs(dt));
    worst_dsep = std::max(worst_dsep, std::fabs(dsep));
    EXPECT_LT(std::fabs(dt), 0.01) << "event " << n << " " << ev.star.name;
    EXPECT_LT(std::fabs(dsep), 0.05) << "event " << n << " " << ev.star.name << " sep " << ev.sep_mas;
    double dpa = std::remainder(ev.pa_deg * kDeg - pa, 2.0 * M_PI);
    EXPECT_LT(std::fabs(dpa), 0.05 / ev.sep_mas + 1e-6) << "event " << n;

    // The report against these: within the error of the parabola method at the step. Its two
    // parts: a parabola through three points misplaces the track by up to 0.0642 times the places'
    // third difference (the largest of |s (s - 1) (s - 2)| / 6 over two steps); and the equation of
    // the closest approach is solved without its cubic term 2 (a2^2 + b2^2) t^3, which moves the
    // time by that term over the track's speed, (acc^2 T^2 / 2 v^2) |t|^3 T days for a segment of
    // T = 2 steps whose middle is |t| T away (acc, v: the track's angular acceleration and speed,
    // from the places' differences). Twice their sum bounds the report's differences in time; in
    // separation, twice the track's error plus what that time error adds to the separation.
    const TrackShape shape = track_shape(in.points, ev.jd_tt);
    const double T = 2.0 * step;
    const double cubic_days = shape.acc * shape.acc * T * T / (2.0 * shape.v * shape.v) *
                              std::pow(std::fabs(shape.t_seg), 3) * T;
    const double err = 0.0642 * shape.d3;  // radians
    // The report places the star at the middle of the event's window (windows of ten steps from
    // the first point) in its decimal years, up to two days from the Julian ones: the star's
    // motion and parallactic shift over that time, mas (the Earth turns 2 pi / 365.25 a day).
    const GaiaRecord& g = *ev.star.gaia;
    const double t_first = in.points[0].jd;
    const double t_mid = t_first + (std::floor((ev.jd_tt - t_first) / (10.0 * step)) * 10.0 + 5.0) * step;
    const double days_off = std::fabs(ev.jd_tt - t_mid) + 2.0;
    const double place = (std::hypot(g.rapm, g.decpm) + 2.0 * M_PI * std::fabs(g.plx)) * days_off / 365.25;
    const double bound_dt = 2.0 * (err / shape.v + cubic_days) * 86400.0 + 0.01 + place * kMas / shape.v * 86400.0;
    // the separation: the track's error, and the separation at an instant off by that time
    const double off_track = shape.v / kMas / 86400.0 * bound_dt;  // mas
    const double bound_sep = 2.0 * err / kMas + std::hypot(ev.sep_mas, off_track) - ev.sep_mas + 0.05 + place;
    EXPECT_LT(std::fabs(ev.report_dt_s), bound_dt) << "event " << n;
    EXPECT_LT(std::fabs(ev.report_dsep_mas), bound_sep) << "event " << n;
    worst_ratio = std::max({worst_ratio, std::fabs(ev.report_dt_s) / bound_dt, std::fabs(ev.report_dsep_mas) / bound_sep});
  }
  EXPECT_EQ(fast, static_cast<int>(moving.size())) << "every fast-moving star reported once";
  std::printf("step %.2f d: the report's differences reach %.2f of the parabola's error bound\n", step, worst_ratio);
  std::printf("step %.2f d: %zu events, largest |dt| %.2e s, |dsep| %.2e mas\n", step, in.events.size(), worst_dt,
              worst_dsep);
}

INSTANTIATE_TEST_SUITE_P(Steps, PreciseAgainstIndependent, ::testing::Values(0.25, 0.5, 1.0));

}  // namespace
