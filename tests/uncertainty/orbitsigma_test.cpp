// The propagated uncertainty of an asteroid's place against independent computations: the
// equinoctial elements' state against the orbit code's Keplerian one, and the sky covariance
// against Monte Carlo draws of the orbit each carried by Kepler's equation written here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ephem/jplsub.h"
#include "orbit/orbit.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"
#include "uncertainty/orbitsigma.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;
constexpr double kMasPerRad = 180.0 / kPi * 3600.0 * 1000.0;
constexpr double kEps = 84381.448 / 3600.0 * kRad;

using El6 = std::array<double, 6>;  // a, h, k, p, q, lambda (degrees)

// Keplerian elements of equinoctial ones: e = |(k, h)|, varpi = atan2(h, k), i = 2 atan |(q, p)|,
// node = atan2(p, q), peri = varpi - node, M = lambda - varpi.
Elements keplerian(const El6& q, double epoch) {
  Elements el;
  el.epoch = epoch;
  el.a = q[0];
  el.e = std::hypot(q[1], q[2]);
  const double varpi = std::atan2(q[1], q[2]);
  el.i = 2.0 * std::atan(std::hypot(q[3], q[4])) / kRad;
  el.node = std::atan2(q[3], q[4]) / kRad;
  el.peri = (varpi / kRad) - el.node;
  el.ma = q[5] - varpi / kRad;
  return el;
}

// The two-body heliocentric position (AU, equatorial J2000) dt days after the epoch: Kepler's
// equation by bisection and Newton steps, the perifocal position turned by the three angles, then
// the obliquity.
std::array<double, 3> kepler_position(const El6& q, double gms, double dt) {
  const double a = q[0], e = std::hypot(q[1], q[2]);
  const double varpi = std::atan2(q[1], q[2]);
  const double inc = 2.0 * std::atan(std::hypot(q[3], q[4]));
  const double node = std::atan2(q[3], q[4]);
  const double w = varpi - node;
  const double n = std::sqrt(gms / (a * a * a));
  const double m = std::remainder(q[5] * kRad - varpi + n * dt, 2.0 * kPi);
  double ea = m + e * std::sin(m);
  for (int it = 0; it < 50; ++it) {
    const double f = ea - e * std::sin(ea) - m;
    ea -= f / (1.0 - e * std::cos(ea));
    if (std::fabs(f) < 1e-15) break;
  }
  const double xp = a * (std::cos(ea) - e), yp = a * std::sqrt(1.0 - e * e) * std::sin(ea);
  // rotation Rz(node) Rx(inc) Rz(w) applied to (xp, yp, 0)
  const double cw = std::cos(w), sw = std::sin(w), cn = std::cos(node), sn = std::sin(node);
  const double ci = std::cos(inc), si = std::sin(inc);
  const double x1 = cw * xp - sw * yp, y1 = sw * xp + cw * yp;  // in the orbit's plane from the node
  const double x = cn * x1 - sn * ci * y1, y = sn * x1 + cn * ci * y1, z = si * y1;
  return {x, std::cos(kEps) * y - std::sin(kEps) * z, std::sin(kEps) * y + std::cos(kEps) * z};
}

// Lower-triangular L with L L^T = c (the test's own factor, independent of the library's).
std::array<std::array<double, 6>, 6> cholesky(const Mat6& c) {
  std::array<std::array<double, 6>, 6> l{};
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j <= i; ++j) {
      double s = c[i][j];
      for (size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      l[i][j] = i == j ? std::sqrt(s) : s / l[j][j];
    }
  return l;
}

struct Orbit {
  El6 el;
  double epoch;  // JD TT
  std::array<double, 21> cov;
};

// The OEF record: EQU, MJD and the 21 COV numbers, read here by hand.
bool read_oef(const std::string& path, Orbit& o) {
  std::ifstream in(path);
  std::string line;
  std::vector<double> cov;
  bool equ = false, mjd = false;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "EQU") equ = static_cast<bool>(s >> o.el[0] >> o.el[1] >> o.el[2] >> o.el[3] >> o.el[4] >> o.el[5]);
    if (key == "MJD") {
      double m;
      mjd = static_cast<bool>(s >> m);
      o.epoch = m + 2400000.5;
    }
    if (key == "COV")
      for (double v; s >> v;) cov.push_back(v);
  }
  if (!equ || !mjd || cov.size() != 21) return false;
  std::copy(cov.begin(), cov.end(), o.cov.begin());
  return true;
}

class OrbitSigma : public ::testing::Test {
 protected:
  // One DE file from 2024 March to 2024 October (mkde), shared by the suite.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    auto r = toolstest::tool("mkde", {"--start", "2460380", "--end", "2460600", "-o", dir_->file("de.bin")},
                             dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string de() { return dir_->file("de.bin"); }
  static inline testsupport::TempDir* dir_ = nullptr;

  struct Spread {
    double along_mas, across_mas;
  };

  // The orbit's covariance carried to the instant t by the library with the orbit code's two-body
  // model (the Sun alone, no relativistic term), then split along and across the motion.
  static TrackSigma library_sigma(JplReader& jpl, const DeConstants& k, const Orbit& o, double t, const Dir3& vel,
                                  double dist) {
    OrbitModel m(jpl, k, ForceModel{false, false}, o.epoch);
    SkyModel sm;
    sm.propagate = [&m](State6& x, double t1, double t2) { m.propagate(x, t1, t2); };
    sm.place = [&m, &k](const State6& x, double at) {
      const Place p = astrometric_place(m, x, at, k.c);
      const double ra = p.ra * kRad, dec = p.dec * kRad;
      return Dir3{std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
    };
    const Equinoctial eq{o.el[0], o.el[1], o.el[2], o.el[3], o.el[4], o.el[5]};
    const State6 x0 = equinoctial_state(eq, k.gm[0]);
    const Mat6 cov = state_covariance(eq, symmetric_from_upper(o.cov), k.gm[0]);
    const auto sky = propagate_sky_covariance(sm, x0, cov, o.epoch, {t});
    return track_sigma(sky[0], vel, dist, 149597870.7);
  }

  // Geocentric position at t of the orbit q (Kepler), with the light time iterated, from the DE
  // file's Sun and Earth.
  static std::array<double, 3> geocentric(JplReader& jpl, const El6& q, double epoch, double gms, double c, double t) {
    double earth[6], sun[6];
    int32_t inside = 0;
    jpl.pleph(t, 3, 12, earth, inside);
    double tau = 0.0;
    std::array<double, 3> d{};
    for (int it = 0; it < 10; ++it) {
      jpl.pleph(t - tau, 11, 12, sun, inside);
      const auto h = kepler_position(q, gms, t - tau - epoch);
      for (int j = 0; j < 3; ++j) d[static_cast<size_t>(j)] = h[static_cast<size_t>(j)] + sun[j] - earth[j];
      tau = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / c;
    }
    return d;
  }

  // Draws n orbits from the covariance, carries each by Kepler's equation to t, and returns the
  // standard deviations of their places on the tangent plane along and across the motion vel.
  static Spread monte_carlo(JplReader& jpl, const DeConstants& k, const Orbit& o, double t, const Dir3& vel, int n) {
    const auto l = cholesky(symmetric_from_upper(o.cov));
    std::mt19937_64 rng(20260415);
    std::normal_distribution<double> normal;
    const auto d0 = geocentric(jpl, o.el, o.epoch, k.gm[0], k.c, t);
    const double r0 = std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
    const double u0[3] = {d0[0] / r0, d0[1] / r0, d0[2] / r0};
    // along: the motion's part on the tangent plane; across: the plane's normal to it
    const double vu = vel[0] * u0[0] + vel[1] * u0[1] + vel[2] * u0[2];
    double al[3] = {vel[0] - vu * u0[0], vel[1] - vu * u0[1], vel[2] - vu * u0[2]};
    const double aln = std::sqrt(al[0] * al[0] + al[1] * al[1] + al[2] * al[2]);
    for (double& v : al) v /= aln;
    const double ac[3] = {u0[1] * al[2] - u0[2] * al[1], u0[2] * al[0] - u0[0] * al[2], u0[0] * al[1] - u0[1] * al[0]};
    double sa = 0, saa = 0, sc = 0, scc = 0;
    for (int i = 0; i < n; ++i) {
      double z[6];
      for (double& v : z) v = normal(rng);
      El6 q = o.el;
      for (size_t r = 0; r < 6; ++r)
        for (size_t c = 0; c <= r; ++c) q[r] += l[r][c] * z[c];
      const auto d = geocentric(jpl, q, o.epoch, k.gm[0], k.c, t);
      const double w = d[0] * u0[0] + d[1] * u0[1] + d[2] * u0[2];  // gnomonic projection
      const double x = (d[0] * al[0] + d[1] * al[1] + d[2] * al[2]) / w;
      const double y = (d[0] * ac[0] + d[1] * ac[1] + d[2] * ac[2]) / w;
      sa += x, saa += x * x, sc += y, scc += y * y;
    }
    const double nn = n;
    return {std::sqrt((saa - sa * sa / nn) / (nn - 1.0)) * kMasPerRad,
            std::sqrt((scc - sc * sc / nn) / (nn - 1.0)) * kMasPerRad};
  }

  // The library against the Monte Carlo for orbit o at t.
  static void compare(const Orbit& o, double t, double min_ratio) {
    JplReader jpl(de(), 1);
    DeConstants k = de_constants(jpl, de());
    // the apparent motion at t, from the nominal orbit (differences over +-0.01 day)
    const auto dm = geocentric(jpl, o.el, o.epoch, k.gm[0], k.c, t - 0.01);
    const auto dp = geocentric(jpl, o.el, o.epoch, k.gm[0], k.c, t + 0.01);
    const Dir3 vel{(dp[0] - dm[0]) / 0.02, (dp[1] - dm[1]) / 0.02, (dp[2] - dm[2]) / 0.02};
    const auto d0 = geocentric(jpl, o.el, o.epoch, k.gm[0], k.c, t);
    const double dist = std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
    const TrackSigma lib = library_sigma(jpl, k, o, t, vel, dist);
    const Spread mc = monte_carlo(jpl, k, o, t, vel, kDraws);
    // 5 %: the standard deviation of N = 2000 draws scatters by 1/sqrt(2N) = 1.6 % (3 sigma at 5 %),
    // and the linearised propagation leaves out the odd higher-order terms of the map.
    EXPECT_NEAR(lib.along_mas / mc.along_mas, 1.0, 0.05) << "along: library " << lib.along_mas << " mas, Monte Carlo "
                                                          << mc.along_mas << " mas";
    EXPECT_NEAR(lib.across_mas / mc.across_mas, 1.0, 0.05) << "across: library " << lib.across_mas
                                                            << " mas, Monte Carlo " << mc.across_mas << " mas";
    EXPECT_GT(lib.along_mas / lib.across_mas, min_ratio) << "the along/across split of the covariance";
  }
  static constexpr int kDraws = 2000;
};

}  // namespace

// The state of equinoctial elements against the orbit code's state of the same orbit as Keplerian
// elements (a different route: e, varpi, i, node from h, k, p, q; Kepler's equation in the mean
// anomaly). Tolerance 1e-13 AU and AU/day: rounding of a few operations on numbers of order 3.
TEST(Equinoctial, StateMatchesKeplerianElements) {
  const double gms = 2.9591220828411956e-04;
  const El6 cases[] = {
      {2.3163963869640321, 0.056670621855756, 0.507509417726954, -0.057222184926718, 0.110911397646651,
       90.8443698416281},                               // the OEF record
      {2.77, 0.05, -0.06, 0.08, -0.02, 250.0},          // Ceres-like
      {1.2, -0.3, 0.1, -0.4, -0.3, -40.0},              // every sign negative somewhere
  };
  for (const El6& q : cases) {
    const State6 a = equinoctial_state({q[0], q[1], q[2], q[3], q[4], q[5]}, gms);
    const auto b = elements_state(keplerian(q, 2460000.5), gms);
    for (size_t j = 0; j < 6; ++j) EXPECT_NEAR(a[j], b[j], 1e-13) << "component " << j << " of a = " << q[0];
  }
  EXPECT_THROW(equinoctial_state({2.0, 0.8, 0.8, 0.0, 0.0, 0.0}, gms), std::invalid_argument);
}

// A covariance made for the test with a known split: sigma(lambda) 2e-4 degrees moves the
// asteroid along its orbit by about 1.4e-5 AU, the tilt of p, q of 3e-7 moves it off the orbit's
// plane by about 1.6e-6 AU, a, h, k are tiny: along the track it is several times the across.
// Carried 150 days to an instant where the asteroid's apparent motion is near its orbit's
// direction (along about 1.3 arcsec, across about 0.21).
TEST_F(OrbitSigma, MadeCovarianceAgainstMonteCarlo) {
  Orbit o;
  o.el = {2.6, 0.05, 0.08, 0.03, 0.02, 300.0};
  o.epoch = 2460400.5;
  o.cov = {};
  const double sig[6] = {1e-9, 1e-8, 1e-8, 3e-7, 3e-7, 2e-4};
  for (size_t r = 0, n = 0; r < 6; ++r)
    for (size_t c = r; c < 6; ++c, ++n) o.cov[n] = r == c ? sig[r] * sig[r] : 0.0;
  compare(o, 2460550.5, 3.0);
}

// The real OEF record of 1998 QV3 (sigma(lambda) 1.8 degrees): drawn from its covariance and
// carried 120 days (along the track about 2400 arcsec, across about 420).
TEST_F(OrbitSigma, OefRecordAgainstMonteCarlo) {
  REQUIRE_SHARED_DATA();
  Orbit o;
  ASSERT_TRUE(read_oef(testsupport::shared_data_dir() + "/orbits/oef-sample.eq1", o));
  compare(o, o.epoch + 120.0, 3.0);
}
