// The tangent-plane projection of the search and its two inverses, against ERFA's gnomonic
// projection (eraTpxes, eraTpsts: xi positive toward increasing right ascension, so tse = -xi),
// and the angle units.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/projection.h"

namespace {

using geometry::TangentPoint;

// Places about tangent points across the sky: at the tangent point, near it, across 0 h, near
// a pole, and far out (40 degrees away, where the plane is stretched by 1/cos^3).
struct Place { double ra0, dec0, ra, dec; };  // radians
const Place kPlaces[] = {
    {1.5, 0.35, 1.5, 0.35},          {1.5, 0.35, 1.5003, 0.35},      {3.27, -0.78, 3.268, -0.7795},
    {6.28, 0.0, 0.0013, 0.0002},     {0.8, 1.52, 1.3, 1.525},         {4.0, -1.55, 0.5, -1.56},
    {2.0, 0.2, 2.6, 0.5},            {5.0, -0.4, 4.5, -0.9},
};

}  // namespace

// The projection agrees with ERFA to rounding: the terms are of order 1 and each carries a few
// 1e-16 of error, and 1/d reaches 1.8 at 40 degrees away, hence 2e-15.
TEST(Projection, AgreesWithErfa) {
  for (const Place& p : kPlaces) {
    double tse, eta, xi, zeta;
    const double d = geometry::project(TangentPoint::at(p.ra0, p.dec0), p.ra, p.dec, tse, eta);
    ASSERT_EQ(eraTpxes(p.ra, p.dec, p.ra0, p.dec0, &xi, &zeta), 0);
    EXPECT_NEAR(tse, -xi, 2e-15) << p.ra0 << " " << p.dec0 << " " << p.ra << " " << p.dec;
    EXPECT_NEAR(eta, zeta, 2e-15) << p.ra0 << " " << p.dec0 << " " << p.ra << " " << p.dec;
    // d is the cosine of the angle between the place and the tangent point.
    EXPECT_NEAR(d, std::cos(eraSeps(p.ra, p.dec, p.ra0, p.dec0)), 1e-15);
  }
}

// A place on the far hemisphere is reported by a denominator at or below zero.
TEST(Projection, FarHemisphereHasNonPositiveDenominator) {
  double tse, eta;
  EXPECT_LT(geometry::project(TangentPoint::at(1.0, 0.3), 1.0 + M_PI, -0.3, tse, eta), 0.0);
  EXPECT_LT(geometry::project(TangentPoint::at(0.0, 0.0), 2.0, 0.0, tse, eta), 0.0);
  EXPECT_GT(geometry::project(TangentPoint::at(0.0, 0.0), 1.5, 0.0, tse, eta), 0.0);
}

// deproject gives back what ERFA's inverse gives for the same point of the plane, and so the
// place that was projected, for places within a right angle of the tangent point in right
// ascension (its one-argument arc tangent keeps ra - ra0 there). Compared as angles on the sky,
// since near a pole the right ascension alone is ill-conditioned; tolerance: rounding of the arc
// tangents, a few 1e-16 rad, scaled by the plane's stretch far out.
TEST(Deproject, AgreesWithErfa) {
  int tried = 0;
  for (const Place& p : kPlaces) {
    if (!(std::cos(p.ra - p.ra0) > 0.0)) continue;
    ++tried;
    const TangentPoint tp = TangentPoint::at(p.ra0, p.dec0);
    double tse, eta, ra, dec, a, b;
    geometry::project(tp, p.ra, p.dec, tse, eta);
    geometry::deproject(tp, tse, eta, ra, dec);
    eraTpsts(-tse, eta, p.ra0, p.dec0, &a, &b);
    EXPECT_LT(eraSeps(ra, dec, a, b), 4e-15) << p.ra0 << " " << p.dec0 << " " << p.ra << " " << p.dec;
    EXPECT_LT(eraSeps(ra, dec, p.ra, p.dec), 4e-15) << p.ra0 << " " << p.dec0 << " " << p.ra << " " << p.dec;
  }
  EXPECT_EQ(tried, 7);
}

// At tse = 0 the declination is the limit dec0 + atan(eta) instead of 0/0.
TEST(Deproject, LimitAtZero) {
  const TangentPoint tp = TangentPoint::at(1.2, -0.4);
  double ra, dec;
  geometry::deproject(tp, 0.0, 0.002, ra, dec);
  EXPECT_EQ(ra, 1.2);
  EXPECT_NEAR(dec, -0.4 + std::atan(0.002), 1e-15);
  EXPECT_FALSE(std::isnan(dec));
  // Next to 0 the general formula tends to that limit (its difference ra - ra0 carries a rounding
  // error of about 1e-16 rad, hence the tolerance).
  double ra_near, dec_near;
  geometry::deproject(tp, 1e-7, 0.002, ra_near, dec_near);
  EXPECT_NEAR(dec, dec_near, 1e-8);
}

// edge inverts the projection: the point (t, e) lies at right ascension ra0 - dalp and
// declination dec, as ERFA's inverse gnomonic projection gives it for xi = -t, eta = e.
TEST(Edge, InvertsTheProjection) {
  constexpr double kDrad = M_PI / 180.0;
  struct Case { double dec0d, t, e; } cases[] = {
      {0.0, 0.01, 0.0}, {20.0, -0.02, 0.015}, {-60.0, 0.03, -0.02}, {85.0, 0.05, 0.04}, {-89.0, -0.01, 0.02},
      {40.0, 0.0, 0.03},
  };
  for (auto [dec0d, t, e] : cases) {
    double dalp, dec;
    geometry::edge(TangentPoint::at(0.0, dec0d * kDrad), t, e, dalp, dec);
    double a, b;
    eraTpsts(-t, e, 0.0, dec0d * kDrad, &a, &b);
    EXPECT_NEAR(std::remainder(-dalp - a, 2.0 * M_PI), 0.0, 1e-13) << dec0d << " " << t << " " << e;
    EXPECT_NEAR(dec, b, 1e-13) << dec0d << " " << t << " " << e;
  }
}

// The special cases of the inverse projection, with their closed forms.
TEST(Edge, SpecialCases) {
  double dalp, dec;
  // On the equator, t = 0: dalp = 0 and dec = arctan e.
  const TangentPoint eq = TangentPoint::at(0.0, 0.0);
  geometry::edge(eq, 0.0, 0.3, dalp, dec);
  EXPECT_EQ(dalp, 0.0);
  EXPECT_EQ(dec, std::atan(0.3));
  // On the equator, (t, 0): dalp = arctan t, dec = 0.
  geometry::edge(eq, 0.2, 0.0, dalp, dec);
  EXPECT_EQ(dalp, std::atan(0.2));
  EXPECT_EQ(dec, 0.0);

  // tan(dec0) = 1 exactly and e = 1: the point at t = 0 is the pole.
  const TangentPoint diag{0.0, std::sqrt(0.5), std::sqrt(0.5)};
  geometry::edge(diag, 0.0, 1.0, dalp, dec);
  EXPECT_EQ(dalp, 0.0);
  EXPECT_EQ(dec, 1.5707963267948966);
  // Beyond the pole (1 - l e < 0): dalp between pi/2 and 3 pi/2.
  geometry::edge(diag, 0.5, 2.0, dalp, dec);
  EXPECT_GT(dalp, M_PI / 2);
  EXPECT_LT(dalp, 3 * M_PI / 2);
  // t != 0 with 1 - l e = 0: the offset is a right angle (almost).
  geometry::edge(diag, 0.5, 1.0, dalp, dec);
  EXPECT_NEAR(dalp, M_PI / 2, 1e-9);
}

// The unit constants against ERFA's: they are the same doubles (its DD2R, DR2D and D2PI are
// written with more digits, which round to the same bits).
TEST(Units, MatchErfa) {
  EXPECT_EQ(geometry::kRadPerDeg, ERFA_DD2R);
  EXPECT_EQ(geometry::kDegPerRad, ERFA_DR2D);
  EXPECT_EQ(geometry::kTwoPi, ERFA_D2PI);
  EXPECT_EQ(geometry::kPi, ERFA_DPI);
  EXPECT_EQ(geometry::kRadPerHour, 15.0 * ERFA_DD2R);
}
