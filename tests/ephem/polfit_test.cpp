// Polynomial least squares, determinants, Horner evaluation and the extremes of a sampled series.
#include "ephem/polfit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/failure.h"

namespace {

constexpr double kSingleMarker = 1.0000000150474662e30;  // 1.0e30f widened: chi-square when N == m
const double kArg[3] = {-0.5, 0.0, 0.5};

// An 8x8 column-major matrix whose leading n x n block holds rows `rows` (row by row).
struct Matrix8 {
  double a[64] = {};
  Matrix8(std::initializer_list<std::initializer_list<double>> rows) {
    int j = 0;
    for (const auto& row : rows) {
      int k = 0;
      for (double v : row) a[k++ * 8 + j] = v;
      ++j;
    }
  }
};

}  // namespace

// The quadratic through three samples at -0.5, 0, 0.5: a1 = y2, a2 = y3 - y1,
// a3 = 2 (y1 + y3) - 4 y2. With N == m the chi-square is the single-precision marker, not 1e30.
TEST(Polfit, ParabolaThroughThreeSamples) {
  const double y[3] = {1.0, -2.0, 1.0};
  double a[3] = {9, 9, 9}, chisqr = 0;
  polfit(kArg, y, 3, 3, a, chisqr);
  EXPECT_DOUBLE_EQ(a[0], -2.0);
  // The Cramer determinant of the linear term meets a zero pivot with a zero row to its right:
  // it is 0, so the coefficient is exactly 0.
  EXPECT_EQ(a[1], 0.0);
  EXPECT_DOUBLE_EQ(a[2], 12.0);
  EXPECT_EQ(chisqr, kSingleMarker);
  EXPECT_NE(chisqr, 1.0e30);
}

// The first Cramer determinant has a zero pivot whose row holds a usable column further on.
TEST(Polfit, ZeroPivotFindsAColumn) {
  const double y[3] = {-0.001, 0.0, 0.001};
  double a[3], chisqr;
  polfit(kArg, y, 3, 3, a, chisqr);
  EXPECT_NEAR(a[0], 0.0, 1e-18);
  EXPECT_NEAR(a[1], 0.002, 1e-18);
  EXPECT_NEAR(a[2], 0.0, 1e-18);
}

// All abscissae equal: the normal equations are singular; every coefficient and the chi-square 0.
TEST(Polfit, SingularSystemGivesZeros) {
  const double x[3] = {2.0, 2.0, 2.0}, y[3] = {1.0, 5.0, 3.0};
  double a[2] = {7, 7}, chisqr = 7;
  polfit(x, y, 3, 2, a, chisqr);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(a[1], 0.0);
  EXPECT_EQ(chisqr, 0.0);
}

// More points than terms: points on a line give the line and a chi-square at rounding level;
// scattered points give the least-squares line and its reduced chi-square (worked by hand:
// through (0,0), (1,1), (2,1) the line is 1/6 + x/2, residual sum 1/6, one degree of freedom).
TEST(Polfit, LeastSquaresWithMorePointsThanTerms) {
  {
    const double x[4] = {0, 1, 2, 3}, y[4] = {1, 3, 5, 7};
    double a[2], chisqr;
    polfit(x, y, 4, 2, a, chisqr);
    EXPECT_NEAR(a[0], 1.0, 1e-13);
    EXPECT_NEAR(a[1], 2.0, 1e-13);
    EXPECT_NEAR(chisqr, 0.0, 1e-12);
  }
  {
    const double x[3] = {0, 1, 2}, y[3] = {0, 1, 1};
    double a[2], chisqr;
    polfit(x, y, 3, 2, a, chisqr);
    EXPECT_NEAR(a[0], 1.0 / 6.0, 1e-14);
    EXPECT_NEAR(a[1], 0.5, 1e-14);
    EXPECT_NEAR(chisqr, 1.0 / 6.0, 1e-14);
  }
}

// The largest system (8 terms) recovers a degree-7 polynomial through 8 points.
TEST(Polfit, EightTerms) {
  const double c[8] = {1.0, -2.0, 0.5, 3.0, -1.0, 0.25, 2.0, -0.75};
  double x[8], y[8];
  for (int i = 0; i < 8; ++i) {
    x[i] = -1.0 + 0.25 * i;
    double v = 0.0, p = 1.0;
    for (int k = 0; k < 8; ++k) v += c[k] * p, p *= x[i];
    y[i] = v;
  }
  double a[8], chisqr;
  polfit(x, y, 8, 8, a, chisqr);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(a[k], c[k], 1e-7) << "term " << k;
  EXPECT_EQ(chisqr, kSingleMarker);
}

// Determinants with closed forms, in 8x8 storage whatever the order.
TEST(Determ, ClosedForms) {
  {
    Matrix8 m{{0, 1}, {1, 0}};  // a zero pivot: one column exchange
    EXPECT_EQ(determ(m.a, 2), -1.0);
  }
  {
    // After the first pivot the (2,2) element vanishes; the exchange runs over rows 2..3 only.
    Matrix8 m{{1, 2, 3}, {4, 8, 5}, {7, 1, 9}};
    EXPECT_NEAR(determ(m.a, 3), -91.0, 1e-12);
  }
  {
    Matrix8 m{{1, 2}, {2, 4}};  // singular: zero pivot with nothing to its right
    EXPECT_EQ(determ(m.a, 2), 0.0);
  }
  {
    Matrix8 m{{5}};
    EXPECT_EQ(determ(m.a, 1), 5.0);
  }
  // Order 8: det(D + u u^T) = det(D) (1 + sum u_i^2 / d_i) with D = diag(1..8), u = (1..1).
  Matrix8 m{};
  double expected = 1.0, sum = 0.0;
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) m.a[k * 8 + j] = (j == k ? j + 1.0 : 0.0) + 1.0;
    expected *= j + 1.0;
    sum += 1.0 / (j + 1.0);
  }
  expected *= 1.0 + sum;
  EXPECT_NEAR(determ(m.a, 8), expected, 1e-9 * expected);
}

TEST(Ply8e, Horner) {
  const double c[4] = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(ply8e(2.0, 2, c), 17.0);          // 1 + 4 + 12
  EXPECT_EQ(ply8e(-2.0, 3, c), 1 - 4 + 12 - 32);
  EXPECT_EQ(ply8e(5.0, 0, c), 1.0);           // degree 0: the constant
  EXPECT_EQ(ply8e(5.0, -1, c), 1.0);          // degree below 0: the constant
}

// Extremes of a sampled series, turning points between samples included.
TEST(Minmax, Cases) {
  struct Case {
    const char* what;
    std::vector<double> y;
    double ymin, ymax;
  } cases[] = {
      {"hump between samples 2 and 3", {0, 1, 1, 0}, 0.0, 9.0 / 8.0},
      {"zero first step fits: vertex at -0.25", {1, 1, 2}, 7.0 / 8.0, 2.0},
      {"strictly increasing: ends only", {1, 2, 4, 8, 9}, 1.0, 9.0},
      {"strictly decreasing: ends only", {9, 8, 4, 2, 1}, 1.0, 9.0},
      {"constant", {3, 3, 3, 3}, 3.0, 3.0},
      {"one value", {-4.5}, -4.5, -4.5},
      {"two values", {2, -1}, -1.0, 2.0},
      // The parabola of (1, 2, 4) has its vertex at -0.75, outside its triple: ignored (it would
      // give 7/8 below the true minimum 1).
      {"vertex outside the triple is ignored", {2, 1, 2, 4}, 1.0, 4.0},
      // The turning point lies on the third sample of the first triple (excluded there) and on
      // the first of the next (included): the maximum is that sample.
      {"vertex on a sample", {0, 3, 4, 3}, 0.0, 4.0},
  };
  for (const auto& c : cases) {
    double ymin = 99, ymax = -99;
    minmax(c.y.data(), static_cast<int32_t>(c.y.size()), ymin, ymax);
    EXPECT_DOUBLE_EQ(ymin, c.ymin) << c.what;
    EXPECT_DOUBLE_EQ(ymax, c.ymax) << c.what;
  }
}

// Eleven samples of a parabola whose top falls between samples, as the scan passes them:
// y = -(k - 4.3)^2 has its maximum 0 at k = 4.3 and its minimum at the last sample.
TEST(Minmax, ElevenSamplesOfAParabola) {
  double y[11];
  for (int k = 0; k < 11; ++k) y[k] = -(k - 4.3) * (k - 4.3);
  double ymin, ymax;
  minmax(y, 11, ymin, ymax);
  EXPECT_NEAR(ymax, 0.0, 1e-13);
  EXPECT_EQ(ymin, y[10]);
}

// Twenty values are accepted; twenty-one stop the run with "STOP DIM EXCEEDED IN MINMAX".
TEST(Minmax, MoreThanTwentyValuesStop) {
  double y[21];
  for (int k = 0; k < 21; ++k) y[k] = std::sin(0.5 * k);
  double ymin, ymax;
  EXPECT_NO_THROW(minmax(y, 20, ymin, ymax));
  try {
    minmax(y, 21, ymin, ymax);
    FAIL() << "no stop";
  } catch (const RunEnd& e) {
    EXPECT_EQ(e.channel(), RunEnd::Channel::StopLine);
    EXPECT_STREQ(e.what(), "DIM EXCEEDED IN MINMAX");
    EXPECT_NE(e.status(), 0);
  }
}
