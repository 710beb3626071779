// The candidate test and the coarse window test.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "catalog/teststar.h"
#include "support/test_support.h"

namespace {

constexpr double kDrad = 0.017453292519943295;
constexpr double kHrad = 0.2617993877991494;

// A parameter block with its tangent point at (ra0 hours, dec0 degrees) and a square box of
// half-width half (radians) about it.
const_ box_at(double ra0h, double dec0d, double half) {
  const_ c;
  c.ra0 = ra0h * kHrad;
  c.dec0 = dec0d * kDrad;
  c.sdec0 = std::sin(c.dec0);
  c.cdec0 = std::sqrt(1.0 - c.sdec0 * c.sdec0);
  c.tsemin = c.etamin = -half;
  c.tsemax = c.etamax = half;
  return c;
}

}  // namespace

// The standard coordinates written for a star agree with ERFA's gnomonic projection (xi positive
// toward increasing right ascension, so tse = -xi); the tolerance covers rounding only.
TEST(TestStar, ProjectionAgreesWithErfa) {
  struct Case { double ra0h, dec0d, rah, decd; } cases[] = {
      {6.0, 20.0, 6.0, 20.0},         // the tangent point itself
      {6.0, 20.0, 6.001, 20.0},       // a little east: tse negative
      {12.5, -45.0, 12.49, -44.97},   // south-west of the tangent point
      {23.99, 0.0, 0.005, 0.01},      // across 0 h
      {3.0, 87.0, 4.0, 87.05},        // near the pole
  };
  for (auto [ra0h, dec0d, rah, decd] : cases) {
    const_ c = box_at(ra0h, dec0d, 0.05);
    CandidateList cand;
    teststar(c, "GA  ", cand, rah, decd, 17.0f, 900, 3);
    ASSERT_EQ(cand.size(), 1u) << "star " << rah << " " << decd;
    const Candidate& r = cand[0];
    double xi, eta;
    eraTpxes(rah * kHrad, decd * kDrad, ra0h * kHrad, dec0d * kDrad, &xi, &eta);
    EXPECT_NEAR(r.tse, -xi, 1e-14) << "star " << rah << " " << decd;
    EXPECT_NEAR(r.eta, eta, 1e-14) << "star " << rah << " " << decd;
    if (rah > ra0h && rah - ra0h < 1.0) {
      EXPECT_LT(r.tse, 0.0);
    }
  }
}

// Names and bands follow the catalog code; the magnitude is kept unchanged whatever its value;
// candidates are appended in the order tested.
TEST(TestStar, NamesAndBands) {
  struct Case {
    const char* code;
    int32_t nz, nstar;
    float mag;
    const char* name;
    char band;
  } cases[] = {
      {"GA  ", 0, 1, 25.0f, "0000:00000000", 'G'},
      {"GA  ", 20, 5, -1.0f, "0020:00000004", 'G'},
      {"GA  ", 1780, 12345679, 16.5f, "1780:12345678", 'G'},
      {"GA  ", 20, 100000001, 16.5f, "0020:********", 'G'},  // nine digits do not fit I8.8
      {"HP  ", 0, 1, 3.25f, "000000       ", 'V'},
      {"HP  ", 77, 10, 9.5f, "000009       ", 'V'},
      {"HP  ", 0, 1000001, 9.5f, "******       ", 'V'},
  };
  CandidateList cand;
  for (const Case& k : cases) {
    const_ c = box_at(10.0, 5.0, 0.01);
    teststar(c, k.code, cand, 10.0, 5.0, k.mag, k.nz, k.nstar);
    ASSERT_FALSE(cand.empty());
    const Candidate& r = cand.back();
    EXPECT_EQ(std::string(r.catcode, 4), k.code);
    char name[13];
    r.name(name);
    EXPECT_EQ(std::string(name, 13), k.name);
    EXPECT_EQ(r.vmag, k.mag);
    EXPECT_EQ(r.color(), k.band);
  }
  EXPECT_EQ(cand.size(), std::size(cases));
}

// The box edges belong to the box: a star whose tse equals tsemax is taken, and the same star is
// refused when tsemax is one unit in the last place smaller; likewise for the other edges.
TEST(TestStar, BoxEdgesInclusive) {
  const double rah = 8.0 - 0.002, decd = 30.01;
  const_ wide = box_at(8.0, 30.0, 0.1);
  CandidateList first;
  teststar(wide, "GA  ", first, rah, decd, 17.0f, 0, 1);
  ASSERT_EQ(first.size(), 1u);
  const Candidate r = first[0];
  ASSERT_GT(r.tse, 0.0);
  ASSERT_GT(r.eta, 0.0);

  const_ on_edge = box_at(8.0, 30.0, 0.1);
  on_edge.tsemax = r.tse;
  on_edge.etamax = r.eta;
  // Number of candidates teststar gives for the star with box b.
  auto taken = [&](const const_& b) {
    CandidateList out;
    teststar(b, "GA  ", out, rah, decd, 17.0f, 0, 1);
    return out.size();
  };
  EXPECT_EQ(taken(on_edge), 1u);

  const double inf = std::numeric_limits<double>::infinity();
  const_ past_t = on_edge;
  past_t.tsemax = std::nextafter(r.tse, -inf);
  EXPECT_EQ(taken(past_t), 0u);

  const_ past_e = on_edge;
  past_e.etamax = std::nextafter(r.eta, -inf);
  EXPECT_EQ(taken(past_e), 0u);

  const_ low_edges = box_at(8.0, 30.0, 0.1);
  low_edges.tsemin = r.tse;
  low_edges.etamin = r.eta;
  EXPECT_EQ(taken(low_edges), 1u);
  low_edges.tsemin = std::nextafter(r.tse, inf);
  EXPECT_EQ(taken(low_edges), 0u);
}

// Inclusive bounds; anything that is not a number is outside.
TEST(LimChk, InclusiveAndNotANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double above = std::nextafter(6.1, 100.0);
  struct Case { double ra, dec, ramin, ramax, decmin, decmax; bool inside; } cases[] = {
      {5.9, 10.0, 5.9, 6.1, -10.0, 10.0, true},   // ra on ramin, dec on decmax
      {6.1, -10.0, 5.9, 6.1, -10.0, 10.0, true},
      {above, 0.0, 5.9, 6.1, -10.0, 10.0, false}, // one ulp above ramax
      {6.0, 10.5, 5.9, 6.1, -10.0, 10.0, false},
      {nan, 0.0, 5.9, 6.1, -10.0, 10.0, false},
      {6.0, nan, 5.9, 6.1, -10.0, 10.0, false},
      {6.0, 0.0, nan, 6.1, -10.0, 10.0, false},
  };
  for (const Case& k : cases) {
    bool inside = !k.inside;
    limchk(k.ra, k.dec, k.ramin, k.ramax, k.decmin, k.decmax, inside);
    EXPECT_EQ(inside, k.inside) << "ra " << k.ra << " dec " << k.dec;
  }
}
