// Julian dates and calendar dates (proleptic Gregorian), checked against an independent day count.
#include "time/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (era arithmetic, H. Hinnant's closed form).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
constexpr double kJdUnixEpoch = 2440587.5;  // 1970-01-01 0 h

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_length(int y, int m) {
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : len[m - 1];
}

struct Instant {
  int32_t y, m, d, h, mi;
  double s;
};
Instant calen_of(double jd) {
  Instant t{};
  calen(jd, t.y, t.m, t.d, t.h, t.mi, t.s);
  return t;
}

}  // namespace

TEST(Calendar, NamedDates) {
  struct Case { int32_t y, m, d, h, mi; double s, jd; } cases[] = {
      {2000, 1, 1, 12, 0, 0.0, 2451545.0},  // J2000.0
      {2000, 1, 1, 0, 0, 0.0, 2451544.5},
      {1858, 11, 17, 0, 0, 0.0, 2400000.5},  // modified Julian date 0
      {1970, 1, 1, 0, 0, 0.0, 2440587.5},
      {1582, 10, 15, 0, 0, 0.0, 2299160.5},  // first day of the Gregorian reform
      {1582, 10, 4, 0, 0, 0.0, 2299149.5},   // still Gregorian before it
      {1, 1, 1, 0, 0, 0.0, 1721425.5},
      {9999, 12, 31, 0, 0, 0.0, 5373483.5},
      {2000, 1, 32, 0, 0, 0.0, 2451575.5},   // day 32 of January is 1 February
      {2000, 1, 1, 25, 0, 0.0, 2451545.5 + 1.0 / 24.0},  // hour 25 is 1 h of 2 January
  };
  for (const auto& c : cases)
    EXPECT_EQ(julian(c.y, c.m, c.d, c.h, c.mi, c.s), c.jd) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_EQ(julian(2000, 1, 32, 0, 0, 0.0), julian(2000, 2, 1, 0, 0, 0.0));
}

// calen at the standard epoch and around midnight: the minute offset of the time of day leaves a
// bias of 3.66e-9 s; a tenth of a microday before midnight stays on the previous day.
TEST(Calendar, CalenAroundMidnight) {
  Instant t = calen_of(2451545.0);
  EXPECT_EQ(t.y, 2000); EXPECT_EQ(t.m, 1); EXPECT_EQ(t.d, 1); EXPECT_EQ(t.h, 12); EXPECT_EQ(t.mi, 0);
  EXPECT_NEAR(t.s, 3.66e-9, 1e-11);
  t = calen_of(2451544.5);
  EXPECT_EQ(t.y, 2000); EXPECT_EQ(t.m, 1); EXPECT_EQ(t.d, 1); EXPECT_EQ(t.h, 0); EXPECT_EQ(t.mi, 0);
  EXPECT_NEAR(t.s, 3.66e-9, 1e-11);
  t = calen_of(2451544.5 - 1e-7);
  EXPECT_EQ(t.y, 1999); EXPECT_EQ(t.m, 12); EXPECT_EQ(t.d, 31); EXPECT_EQ(t.h, 23); EXPECT_EQ(t.mi, 59);
  EXPECT_GT(t.s, 59.99);
  EXPECT_LT(t.s, 60.0);
}

// 29 February exists in 2000 and 2400, not in 1700, 1800, 1900 or 2100, at every hour.
TEST(Calendar, LeapDays) {
  for (int32_t h = 0; h < 24; ++h) {
    for (int32_t y : {2000, 2400, 1996, 4}) {
      Instant t = calen_of(julian(y, 2, 29, h, 30, 0.0));
      EXPECT_EQ(t.m, 2) << y;
      EXPECT_EQ(t.d, 29) << y;
      EXPECT_EQ(t.h, h) << y;
    }
    for (int32_t y : {1700, 1800, 1900, 2100, 100}) {
      Instant t = calen_of(julian(y, 2, 28, h, 30, 0.0) + 1.0);
      EXPECT_EQ(t.y, y);
      EXPECT_EQ(t.m, 3) << y;
      EXPECT_EQ(t.d, 1) << y;
      EXPECT_EQ(t.h, h) << y;
    }
  }
}

// Every day of the years 1 to 9999: julian at 0 h equals the independent day count, and calen of
// an instant during that day returns the same instant to within the resolution of the Julian date
// (about 1e-4 s; a whole minute may come back as the previous minute and seconds below 60).
TEST(Calendar, EveryDayOfYears1To9999) {
  int64_t index = 0;
  int failures = 0;
  for (int32_t y = 1; y <= 9999 && failures < 5; ++y) {
    for (int32_t m = 1; m <= 12; ++m) {
      for (int32_t d = 1; d <= month_length(y, m); ++d, ++index) {
        const int64_t days = days_from_civil(y, m, d);
        const double jd0 = kJdUnixEpoch + static_cast<double>(days);
        if (julian(y, m, d, 0, 0, 0.0) != jd0) {
          ADD_FAILURE() << "julian " << y << "-" << m << "-" << d;
          ++failures;
        }
        // A time of day that sweeps hours, minutes and seconds, whole minutes included.
        const int32_t h = static_cast<int32_t>(index % 24);
        const int32_t mi = static_cast<int32_t>((index * 7) % 60);
        const double s = static_cast<double>((index * 13) % 60) + 0.25 * static_cast<double>(index % 4);
        const double jd = julian(y, m, d, h, mi, s);
        const double sec_of_day = h * 3600.0 + mi * 60.0 + s;
        if (std::fabs((jd - jd0) * 86400.0 - sec_of_day) > 2e-4) {
          ADD_FAILURE() << "julian time of day " << y << "-" << m << "-" << d;
          ++failures;
        }
        const Instant t = calen_of(jd);
        const bool ranges = t.m >= 1 && t.m <= 12 && t.d >= 1 && t.d <= 31 && t.h >= 0 && t.h < 24 &&
                            t.mi >= 0 && t.mi < 60 && t.s >= 0.0 && t.s < 60.0;
        const double diff = static_cast<double>(days_from_civil(t.y, t.m, t.d) - days) * 86400.0 +
                            ((t.h * 3600.0 + t.mi * 60.0 + t.s) - sec_of_day);
        if (!ranges || t.d > month_length(t.y, t.m) || std::fabs(diff) > 2e-4) {
          ADD_FAILURE() << "calen of " << y << "-" << m << "-" << d << " " << h << ":" << mi << ":" << s
                        << " gives " << t.y << "-" << t.m << "-" << t.d << " " << t.h << ":" << t.mi
                        << ":" << t.s;
          ++failures;
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// The time-of-day step: a fraction a rounding error below a whole hour or minute counts as it.
TEST(Calendar, Dhm8e) {
  struct Case { double f; int32_t h, mi; double s, tol; } cases[] = {
      {0.0, 0, 0, 3.66e-9, 1e-11},
      {0.5, 12, 0, 3.66e-9, 1e-9},
      {std::nextafter(5.0 / 24.0, 0.0), 5, 0, 0.0, 1e-7},
      {std::nextafter(630.0 / 1440.0, 0.0), 10, 30, 0.0, 1e-7},
      {(13.0 * 3600.0 + 14.0 * 60.0 + 15.5) / 86400.0, 13, 14, 15.5, 1e-7},
      {1.0 - 1e-9, 23, 59, 59.9999136, 1e-6},
  };
  for (const auto& c : cases) {
    int32_t h, mi;
    double s;
    dhm8e(c.f, h, mi, s);
    EXPECT_EQ(h, c.h) << c.f;
    EXPECT_EQ(mi, c.mi) << c.f;
    EXPECT_NEAR(s, c.s, c.tol) << c.f;
    EXPECT_GE(s, 0.0);
    EXPECT_LT(s, 60.0);
  }
}
