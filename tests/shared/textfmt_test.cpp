#include "shared/textfmt.h"

#include <gtest/gtest.h>

// Fw.d: correctly rounded, asterisks when too wide, negative zero keeps its sign, and the leading
// zero is the first thing dropped when the field is tight.
TEST(TextFormat, FixedPoint) {
  struct Case { double v; int w, d; const char* want; } cases[] = {
      {4.04, 5, 1, "  4.0"},    {4.05, 5, 1, "  4.0"},  // 4.05 is below 4.05 in binary
      {4.25, 5, 1, "  4.2"},    {4.35, 5, 1, "  4.3"},  {-0.04, 5, 1, " -0.0"},
      {-0.0, 5, 1, " -0.0"},    {999.94, 5, 1, "999.9"}, {999.96, 5, 1, "*****"},
      {-99.96, 5, 1, "*****"},  {-99.94, 5, 1, "-99.9"}, {0.5, 3, 1, "0.5"},
      {0.5, 2, 1, ".5"},        {-0.5, 3, 1, "-.5"},    {12.3456, 9, 5, " 12.34560"},
      {2026.0, 6, 3, "******"}, {17.0, 5, 2, "17.00"},  {7.126, 5, 2, " 7.13"}, {3.0, 3, 0, " 3."},   {59.7, 3, 0, "60."},
      {-0.4, 3, 0, "-0."},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_f(c.v, c.w, c.d), c.want) << c.v << " F" << c.w << "." << c.d;
}

TEST(TextFormat, Integers) {
  EXPECT_EQ(fmt_i(2026, 4), "2026");
  EXPECT_EQ(fmt_i(7, 4), "   7");
  EXPECT_EQ(fmt_i(-123, 4), "-123");
  EXPECT_EQ(fmt_i(12345, 4), "****");
  EXPECT_EQ(fmt_i(-1234, 4), "****");
  // Iw.m: at least m digits; the minus sign needs a column of its own.
  EXPECT_EQ(fmt_im(20, 4, 4), "0020");
  EXPECT_EQ(fmt_im(4, 8, 8), "00000004");
  EXPECT_EQ(fmt_im(-5, 4, 4), "****");
  EXPECT_EQ(fmt_im(-5, 5, 4), "-0005");
  EXPECT_EQ(fmt_im(-5, 6, 2), "   -05");
  EXPECT_EQ(fmt_im(123456789, 8, 8), "********");
  EXPECT_EQ(fmt_im(0, 3, 0), "   ");
}

TEST(TextFormat, TextAndBlanks) {
  EXPECT_EQ(fmt_a("GA  ", 4), "GA  ");
  EXPECT_EQ(fmt_a("ab", 4), "  ab");
  EXPECT_EQ(fmt_a("abcdef", 4), "abcd");
  EXPECT_EQ(fmt_x(3), "   ");
}
