// Osculating elements from state vectors built here from known elements.
#include "time/osel8.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
const double kGk = 1.0000015202154444 * 0.01720209895;  // sqrt(GM), AU^(3/2)/day
constexpr double kEps = 23.439291111111 * kDeg;        // obliquity at t = 0

struct Elements {
  double a, e, i, node, peri, m;  // AU; degrees
};

// Equatorial heliocentric state of an elliptic orbit whose elements refer to the ecliptic:
// Kepler's equation by Newton's method, perifocal position and velocity, rotation by the
// node, inclination and argument of perihelion, then by the obliquity about the x axis.
void state(const Elements& el, double r[3], double v[3]) {
  const double m = el.m * kDeg;
  double ea = m + el.e * std::sin(m);
  for (int k = 0; k < 50; ++k) ea -= (ea - el.e * std::sin(ea) - m) / (1.0 - el.e * std::cos(ea));
  const double b = std::sqrt(1.0 - el.e * el.e);
  const double n = kGk / std::pow(el.a, 1.5);
  const double edot = n / (1.0 - el.e * std::cos(ea));
  const double xp = el.a * (std::cos(ea) - el.e), yp = el.a * b * std::sin(ea);
  const double vxp = -el.a * std::sin(ea) * edot, vyp = el.a * b * std::cos(ea) * edot;
  const double co = std::cos(el.node * kDeg), so = std::sin(el.node * kDeg);
  const double cw = std::cos(el.peri * kDeg), sw = std::sin(el.peri * kDeg);
  const double ci = std::cos(el.i * kDeg), si = std::sin(el.i * kDeg);
  const double p[3] = {co * cw - so * sw * ci, so * cw + co * sw * ci, sw * si};
  const double q[3] = {-co * sw - so * cw * ci, -so * sw + co * cw * ci, cw * si};
  double re[3], ve[3];
  for (int k = 0; k < 3; ++k) {
    re[k] = xp * p[k] + yp * q[k];
    ve[k] = vxp * p[k] + vyp * q[k];
  }
  const double ce = std::cos(kEps), se = std::sin(kEps);
  r[0] = re[0], r[1] = re[1] * ce - re[2] * se, r[2] = re[1] * se + re[2] * ce;
  v[0] = ve[0], v[1] = ve[1] * ce - ve[2] * se, v[2] = ve[1] * se + ve[2] * ce;
}

// Difference of two angles in degrees, across the 0/360 seam.
double angle_diff(double a, double b) { return std::remainder(a - b, 360.0); }

}  // namespace

// Prograde and retrograde orbits, and mean anomalies next to the 0/360 seam, come back to 1e-9
// degrees (the state is built in double precision; the recovery loses a few digits at most).
TEST(Osel8, RecoversElements) {
  const Elements cases[] = {
      {2.7, 0.1, 10.0, 30.0, 40.0, 50.0},
      {1.5, 0.3, 120.0, 200.0, 300.0, 10.0},
      {1.0, 0.0167, 0.5, 100.0, 250.0, 359.99999},
      {1.0, 0.0167, 0.5, 100.0, 250.0, 1e-5},
  };
  for (const auto& el : cases) {
    double r[3], v[3];
    state(el, r, v);
    double am, ap, an, ai, ae, aphi, aa, ar;
    osel8(r, v, 0.0, kGk, am, ap, an, ai, ae, aphi, aa, ar);
    SCOPED_TRACE(testing::Message() << "a " << el.a << " i " << el.i << " M " << el.m);
    EXPECT_NEAR(angle_diff(am, el.m), 0.0, 1e-9);
    EXPECT_NEAR(ap, el.peri, 1e-9);
    EXPECT_NEAR(an, el.node, 1e-9);
    EXPECT_NEAR(ai, el.i, 1e-9);
    EXPECT_NEAR(ae, el.e, 1e-12);
    EXPECT_NEAR(aphi, std::asin(el.e) / kDeg, 1e-9);
    EXPECT_NEAR(aa, el.a, 1e-11 * el.a);
    EXPECT_NEAR(ar, kGk * std::pow(el.a, -1.5) / kDeg, 1e-14);
    for (double angle : {am, ap, an}) {
      EXPECT_GE(angle, 0.0);
      EXPECT_LT(angle, 360.0);
    }
  }
}

// Parabolic and hyperbolic states take the short exit: no mean motion, aphi 90, angles 0.
TEST(Osel8, OpenOrbitShortExit) {
  struct Case { double vy; double aa, ae; } cases[] = {
      {1.0, INFINITY, 1.0},  // r = 2 and w^2 = 1 = 2/r: parabola
      {1.5, -0.8, 3.5},      // w^2 = 2.25: hyperbola, aa = 1/(1 - 2.25), ae = r w^2 - 1
  };
  for (auto c : cases) {
    const double r[3] = {2.0, 0.0, 0.0};
    const double v[3] = {0.0, c.vy * kGk, 0.0};
    double am = 1, ap = 1, an = 1, ai = 1, ae, aphi, aa, ar = 1;
    osel8(r, v, 0.0, kGk, am, ap, an, ai, ae, aphi, aa, ar);
    EXPECT_EQ(ar, 0.0);
    EXPECT_EQ(aphi, 90.0);
    EXPECT_EQ(am, 0.0);
    EXPECT_EQ(ap, 0.0);
    EXPECT_EQ(an, 0.0);
    EXPECT_EQ(ai, 0.0);
    EXPECT_DOUBLE_EQ(ae, c.ae);
    EXPECT_DOUBLE_EQ(aa, c.aa);
  }
}

TEST(Sca8e, FullCircle) {
  struct Case { double s, c, angle; } cases[] = {
      {0, 1, 0.0}, {1, 0, kPi / 2}, {0, -1, kPi}, {-1, 0, 3 * kPi / 2}, {-1, 1, 7 * kPi / 4}, {2, 2, kPi / 4}};
  for (auto c : cases) EXPECT_NEAR(sca8e(c.s, c.c), c.angle, 1e-15) << c.s << ", " << c.c;
}
