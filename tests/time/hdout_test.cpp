// Sexagesimal text fields and the carry of their rounding.
#include "time/hdout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/failure.h"

TEST(Hdout, Fields) {
  struct Case {
    double value;
    int32_t ndec;
    char kind, sep;
    int32_t n;
    const char* out;
  } cases[] = {
      {12.5, 2, 'H', ':', 12, " 12:30:00.00"},
      {12.5, 6, 'H', ' ', 16, " 12 30 00.000000"},
      {24.0 - 1e-11, 6, 'H', ' ', 16, " 00 00 00.000000"},  // carry through minutes and hours, wrap
      {24.0, 6, 'H', ' ', 16, " 24 00 00.000000"},          // no carry, no wrap
      {-3.5, 1, 'H', ' ', 11, " 03 30 00.0"},               // hours carry no sign
      {90.0 - 1e-10, 5, 'D', ' ', 15, "+90 00 00.00000"},
      {-0.5, 5, 'D', ' ', 15, "-00 30 00.00000"},
      {-1e-9, 5, 'D', ' ', 15, " 00 00 00.00000"},           // rounds to zero: no sign
      {-1e-7, 5, 'D', ' ', 15, "-00 00 00.00036"},           // does not: keeps its sign
      {0.0, 5, 'D', ' ', 15, " 00 00 00.00000"},
      {10.0 + 59.0 / 60.0 + 59.9999999 / 3600.0, 5, 'D', ' ', 15, "+11 00 00.00000"},
      {1.0 + 2.0 / 60.0 + 5.25 / 3600.0, 2, 'D', ':', 12, "+01:02:05.25"},  // leading zero of seconds
      {45.5, 1, 'D', ' ', 14, "+45 30 00.0   "},                           // blank-filled on the right
      {123.5, 0, 'D', ' ', 10, "+** 30 00."},                              // whole part too wide
      {-12.5, 0, 'L', ' ', 11, "-012 30 00."},
      {123.75, 3, 'L', ':', 14, "+123:45:00.000"},
      {12.5, 9, 'H', ' ', 20, " 12 30 00           "},  // no seconds digits beyond 6 decimals
  };
  for (const auto& c : cases)
    EXPECT_EQ(hdout(c.value, c.ndec, c.kind, c.sep, c.n), c.out)
        << c.value << " ndec " << c.ndec << " kind " << c.kind;
}

// Every number of decimals from 0 to 6 on the same angle, 1 deg 2 min 3.4567891 s.
TEST(Hdout, EveryNdec) {
  const double v = 1.0 + 2.0 / 60.0 + 3.4567891 / 3600.0;
  const char* expected[7] = {"+01 02 03.", "+01 02 03.5", "+01 02 03.46", "+01 02 03.457",
                             "+01 02 03.4568", "+01 02 03.45679", "+01 02 03.456789"};
  for (int32_t ndec = 0; ndec <= 6; ++ndec)
    EXPECT_EQ(hdout(v, ndec, 'D', ' ', ndec + 10), expected[ndec]) << "ndec " << ndec;
}

// The shortest fields are accepted; one character less writes the error line and stops.
TEST(Hdout, FieldTooSmallStops) {
  EXPECT_NO_THROW(hdout(1.0, 6, 'H', ' ', 16));
  EXPECT_NO_THROW(hdout(1.0, 0, 'L', ' ', 11));
  struct Case { int32_t ndec; char kind; int32_t n; } cases[] = {{6, 'H', 15}, {0, 'L', 10}, {5, 'D', 14}};
  for (auto c : cases) {
    try {
      hdout(1.0, c.ndec, c.kind, ' ', c.n);
      ADD_FAILURE() << "no stop for " << c.kind << " " << c.n;
    } catch (const RunEnd& e) {
      EXPECT_EQ(e.channel(), RunEnd::Channel::StdoutLine);
      EXPECT_STREQ(e.what(), " ERROR -- OUT field too small");
      EXPECT_EQ(e.status(), kExitFieldTooSmall);
    }
  }
}

// A value that is not a number prints as asterisks instead of an undefined conversion.
TEST(Hdout, NotANumberPrintsAsterisks) {
  EXPECT_EQ(hdout(std::numeric_limits<double>::quiet_NaN(), 5, 'D', ' ', 15), " **************");
}

// The carry on its own.
TEST(Dmsfix, Carry) {
  struct Case {
    int32_t ndec;
    char kind;
    int32_t whole, minutes;
    double seconds;
    int32_t whole2, minutes2;
    double seconds2;
  } cases[] = {
      {2, 'D', 0, 59, 59.996, 1, 0, 0.0},
      {2, 'D', 3, 10, 59.994, 3, 10, 59.994},        // below the rounding edge: unchanged
      {2, 'D', 3, 10, 60.0 - 0.005, 3, 11, 0.0},     // at the edge: carried
      {6, 'H', 23, 59, 59.9999999, 0, 0, 0.0},       // wraps to 0 h
      {6, 'D', 23, 59, 59.9999999, 24, 0, 0.0},      // degrees do not wrap
      {5, 'D', 0, 0, 4e-6, 0, 0, 0.0},               // prints as zero: seconds 0
      {5, 'D', 0, 0, 6e-6, 0, 0, 6e-6},
      {5, 'D', 1, 0, 4e-6, 1, 0, 4e-6},
  };
  for (auto c : cases) {
    int32_t w = c.whole, m = c.minutes;
    double s = c.seconds;
    dmsfix(c.ndec, c.kind, w, m, s);
    EXPECT_EQ(w, c.whole2) << c.whole << " " << c.minutes << " " << c.seconds;
    EXPECT_EQ(m, c.minutes2) << c.whole << " " << c.minutes << " " << c.seconds;
    EXPECT_EQ(s, c.seconds2) << c.whole << " " << c.minutes << " " << c.seconds;
  }
}
