#include "shared/textfmt.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Fw.d takes its digits as printf's "%#.df" writes them (checked against snprintf itself): random
// values over thirty decades of both signs, the exact binary ties (where the rounding rule shows),
// decimal halves, zeros of both signs, values beyond the exact way's range, for 0 to 12 decimals.
TEST(TextFormat, FixedPointAsPrintfWritesIt) {
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 1e-30, 3e19, -1.8446744073709552e19, 1e300};
  for (int k = -3000; k <= 3000; ++k) values.push_back(k / 1024.0);
  for (int k = 0; k < 1000; ++k) values.push_back((2 * k + 1) / 4000.0);
  testsupport::Lcg64 rng{7};
  for (int i = 0; i < 30000; ++i) values.push_back(rng.spread(15));
  for (int d = 0; d <= 12; ++d) {
    int differ = 0;
    for (double v : values) {
      char want[512];
      std::snprintf(want, sizeof want, "%#*.*f", 400, d, v);
      if (fmt_f(v, 400, d) != want && ++differ <= 3) ADD_FAILURE() << "F400." << d << " of " << v;
    }
    EXPECT_EQ(differ, 0) << d << " decimals";
  }
}

// read_number gives strtod's bits and reach: the texts the rows are written as (every precision
// of random values), long and halfway decimals, the edges of the range, and texts only strtod
// reads (spaces, signs, hexadecimal, words, trailing characters, overflow).
TEST(TextFormat, NumbersReadAsStrtodReadsThem) {
  std::vector<std::string> texts = {"0", "-0", "0.1", "1.", ".5", "-.5", "9007199254740993", "2.2250738585072011e-308",
                                    "4.9e-324", "2e-324", "1.7976931348623157e308", "1.7976931348623159e308", "1e400",
                                    "-1e400", " 1.5", "+2", "0x1p3", "nan", "inf", "-Infinity", "1.5x", "", "-", "e5",
                                    "0.50000000000000011102230246251565404236316680908203125",
                                    "123456789012345678901234567890", "1e-400"};
  testsupport::Lcg64 rng{11};
  for (int i = 0; i < 20000; ++i) {
    const double v = rng.spread(20);
    char buf[64];
    std::snprintf(buf, sizeof buf, i % 3 == 0 ? "%.17g" : i % 3 == 1 ? "%.6f" : "%.3e", v);
    texts.push_back(buf);
    std::string digits = std::to_string(rng.next() % 1000000007) + ".";
    digits += std::to_string(rng.next()) + std::to_string(rng.next());
    texts.push_back(digits);
  }
  int differ = 0;
  for (const std::string& t : texts) {
    char* end = nullptr;
    const double want = std::strtod(t.c_str(), &end);
    size_t used = 0;
    const double got = read_number(t, &used);
    const bool same = std::isnan(want) ? std::isnan(got) : std::memcmp(&want, &got, sizeof got) == 0;
    if ((!same || used != static_cast<size_t>(end - t.c_str())) && ++differ <= 3) ADD_FAILURE() << '"' << t << '"';
  }
  EXPECT_EQ(differ, 0);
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
