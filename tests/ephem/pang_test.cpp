// Position angle from point 1 to point 2: 0 along increasing second coordinate, 90 along
// increasing first coordinate.
#include "ephem/pang.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Pang, Directions) {
  struct Case { double a1, d1, a2, d2, pa; } cases[] = {
      {0, 0, 0, 1, 0.0},       {0, 0, 1, 0, 90.0},      {0, 0, 0, -1, 180.0},
      {0, 0, -1, 0, 270.0},    {0, 0, -1, 1, 315.0},    {0, 0, 1, 1, 45.0},
      {0, 0, 1, -1, 135.0},    {0, 0, -1, -1, 225.0},   {0.3, -0.2, 0.3, -0.2, 0.0},
      // Only the differences count, in any common unit.
      {1e-4, 2e-4, 1e-4 + 3e-6, 2e-4 - 3e-6 * std::sqrt(3.0), 150.0},
  };
  for (auto c : cases) {
    double pa = -1;
    pang(pa, c.a1, c.d1, c.a2, c.d2);
    EXPECT_NEAR(pa, c.pa, 1e-12) << c.a2 - c.a1 << ", " << c.d2 - c.d1;
  }
}

// A direction a hair west of north comes out just below 360 (or 360 itself), never negative.
TEST(Pang, TinyNegativeAngleWraps) {
  double pa;
  pang(pa, 0, 0, -1e-10, 1);
  EXPECT_GT(pa, 359.9999);
  EXPECT_LE(pa, 360.0);
  pang(pa, 0, 0, -1e-20, 1);
  EXPECT_EQ(pa, 360.0);  // 360 - 5.7e-19 rounds to 360
}
