// Star place at epoch: proper motion, parallax, the once-per-search form, against ERFA's eraPmpx.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "common/de_fit.h"
#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "support/test_support.h"
#include "time/etut8.h"
#include "time/starplace.h"

namespace {

std::string de_file() {
  return de_cached_file(testsupport::binary_dir() + "/testdata", 2437296.5, 2461800.5);
}
std::string repo_data(const std::string& name) { return testsupport::source_dir() + "/data/" + name; }

double jd_of(int y, int m, int d, double hours) {
  double djm0, djm;
  eraCal2jd(y, m, d, &djm0, &djm);
  return djm0 + djm + hours / 24.0;
}

class StarPlace : public ::testing::Test {
 protected:
  StarPlace() : jpl(de_file(), 1), ts(jpl, repo_data("leapsec.dat"), repo_data("polynomials.dat")) {}
  JplReader jpl;
  TimeScales ts;
};

struct Star {
  float epoch;
  double ra, dec;
  float plx, rapm, decpm;
};

std::vector<Star> random_stars(int n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> ra(0.0, 24.0), sindec(-0.985, 0.985), plx(0.0, 20.0), ep(2015.0, 2016.5);
  std::normal_distribution<double> pm(0.0, 20.0);
  std::vector<Star> stars;
  for (int i = 0; i < n; ++i) {
    Star s;
    s.epoch = static_cast<float>(ep(rng));
    s.ra = ra(rng);
    s.dec = std::asin(sindec(rng)) / ERFA_DD2R;
    s.plx = static_cast<float>(plx(rng));
    s.rapm = static_cast<float>(std::clamp(pm(rng), -150.0, 150.0));
    s.decpm = static_cast<float>(std::clamp(pm(rng), -150.0, 150.0));
    stars.push_back(s);
  }
  return stars;
}

}  // namespace

// No parallax and no motion: the catalog place exactly.
TEST_F(StarPlace, StillStarStaysPut) {
  double ra, dec;
  radecfix(jpl, ts, jd_of(2023, 5, 17, 3.5), 2016.0f, 13.25, -47.125, 0.0f, 0.0f, 0.0f, ra, dec);
  EXPECT_EQ(ra, 13.25);
  EXPECT_EQ(dec, -47.125);
}

// Proper motion: -36 mas/yr is -1e-5 degree a year and 54 mas/yr at the equator 1e-6 hour; on
// 1 January of a year at 0 h the elapsed time counts the first day in full (Y + 1/365.25 - epoch),
// and 29 February and 1 March of a leap year give the same elapsed time.
TEST_F(StarPlace, ProperMotionStep) {
  double ra, dec;
  const double dt = 1.0 + 1.0 / 365.25;
  radecfix(jpl, ts, jd_of(2021, 1, 1, 0.0), 2020.0f, 3.0, 0.0, 0.0f, 54.0f, -36.0f, ra, dec);
  EXPECT_NEAR(dec, -1e-5 * dt, 1e-16);  // a day more or less would be 3e-13
  EXPECT_NEAR(ra, 3.0 + 1e-6 * dt, 1e-15);
  double ra1, dec1, ra2, dec2;
  radecfix(jpl, ts, jd_of(2024, 2, 29, 0.0), 2016.0f, 7.0, 20.0, 0.0f, 80.0f, -60.0f, ra1, dec1);
  radecfix(jpl, ts, jd_of(2024, 3, 1, 0.0), 2016.0f, 7.0, 20.0, 0.0f, 80.0f, -60.0f, ra2, dec2);
  EXPECT_EQ(ra1, ra2);
  EXPECT_EQ(dec1, dec2);
}

// Parallax with the Earth at X = 1 AU: a star at 6 h on the equator moves toward the Sun (12 h)
// by plx / (15 x 1000 x 3600) hours and not in declination; one at 0 h on the equator not at all
// in right ascension.
TEST(StarPlaceFast, ParallaxDirection) {
  StarEpoch e;
  e.year = 2016.0;
  e.X = 1.0;
  double ra, dec;
  radecfix_at(e, 2016.0f, 6.0, 0.0, 54.0f, 0.0f, 0.0f, ra, dec);
  EXPECT_NEAR(ra, 6.0 + 1e-6, 1e-15);
  EXPECT_NEAR(dec, 0.0, 1e-22);
  radecfix_at(e, 2016.0f, 0.0, 0.0, 54.0f, 0.0f, 0.0f, ra, dec);
  EXPECT_EQ(ra, 0.0);
  EXPECT_EQ(dec, 0.0);
  // The Earth north of the equator (Z = 1): a star on the equator moves south by plx.
  e.X = 0.0;
  e.Z = 1.0;
  radecfix_at(e, 2016.0f, 0.0, 0.0, 36.0f, 0.0f, 0.0f, ra, dec);
  EXPECT_NEAR(dec, -1e-5, 1e-20);
}

// The once-per-search form gives the very bits of the call-by-call form.
TEST_F(StarPlace, OncePerSearchIsBitwiseTheSame) {
  auto stars = random_stars(3000, 7);
  for (double jd : {jd_of(1999, 12, 31, 23.99), jd_of(2016, 7, 1, 0.0), jd_of(2023, 3, 14, 15.9), jd_of(1965, 2, 3, 4.0),
                    jd_of(1955, 6, 1, 0.0) + 0.3}) {
    if (jd < 2437296.5) continue;  // before the planetary file
    StarEpoch e = StarEpoch::at(jpl, ts, jd);
    for (const Star& s : stars) {
      double r1, d1, r2, d2;
      radecfix(jpl, ts, jd, s.epoch, s.ra, s.dec, s.plx, s.rapm, s.decpm, r1, d1);
      radecfix_at(e, s.epoch, s.ra, s.dec, s.plx, s.rapm, s.decpm, r2, d2);
      ASSERT_EQ(std::memcmp(&r1, &r2, sizeof r1), 0) << jd << " " << s.ra << " " << s.dec;
      ASSERT_EQ(std::memcmp(&d1, &d2, sizeof d1), 0) << jd << " " << s.ra << " " << s.dec;
    }
  }
}

// Against ERFA's rigorous space motion and parallax (eraPmpx) for Gaia-like stars over up to ten
// years: agreement to about 1 mas. They differ because the program moves the star linearly in
// right ascension and declination (eraPmpx along a straight line in space: second order in the
// motion, growing toward the poles), counts the elapsed time from the calendar date with the day
// of the month unreduced and 365.25 days a year (eraPmpx in Julian years of TT from the epoch:
// about a day apart, 0.3 mas at 100 mas/yr), applies the parallax to first order, and ignores the
// light time across the Earth's orbit that eraPmpx allows for.
TEST_F(StarPlace, AgreesWithEraPmpx) {
  auto stars = random_stars(2000, 11);
  double worst = 0.0;
  for (double jd : {jd_of(2020, 3, 1, 0.0), jd_of(2024, 9, 22, 18.0), jd_of(2025, 12, 31, 12.0)}) {
    double jdtt = jd + ts.etut8(jd) / 86400.0;
    double pvh[2][3], pvb[2][3];
    eraEpv00(jdtt, 0.0, pvh, pvb);
    for (const Star& s : stars) {
      double ra, dec;
      radecfix(jpl, ts, jd, s.epoch, s.ra, s.dec, s.plx, s.rapm, s.decpm, ra, dec);
      double rc = s.ra * 15.0 * ERFA_DD2R, dc = s.dec * ERFA_DD2R;
      double pr = s.rapm / std::cos(dc) * ERFA_DMAS2R, pd = s.decpm * ERFA_DMAS2R;
      double pmt = (jdtt - (ERFA_DJ00 + (s.epoch - 2000.0) * ERFA_DJY)) / ERFA_DJY;
      double pco[3];
      eraPmpx(rc, dc, pr, pd, s.plx / 1000.0, 0.0, pmt, pvb[0], pco);
      double ra2, dec2;
      eraC2s(pco, &ra2, &dec2);
      double sep = eraSeps(ra * 15.0 * ERFA_DD2R, dec * ERFA_DD2R, ra2, dec2) / ERFA_DMAS2R;
      worst = std::max(worst, sep);
      EXPECT_LT(sep, 1.0) << "star " << s.ra << " " << s.dec << " at " << jd;
    }
  }
  EXPECT_GT(worst, 0.01);  // the two differ measurably: both paths did work
  RecordProperty("worst_mas", std::to_string(worst));
}

// The stops: a window before 1700 in ET - UT, and a date outside the planetary file (the
// reader's line, then "DE error"); the once-per-search form stops alike.
TEST_F(StarPlace, Stops) {
  struct Case { double jd; RunEnd::Channel channel; const char* message; int status; const char* out; } cases[] = {
      {jd_of(1699, 6, 1, 0.0), RunEnd::Channel::StopLine, "Year <1700 in ETUT8", kExitStop, ""},
      {50.0, RunEnd::Channel::StopLine, "Star place at JD 50.000000, outside the years 1 to 9999", kExitStop, ""},
      {jd_of(1950, 6, 1, 0.0), RunEnd::Channel::StdoutLine, " DE error", kExitEphemerisError,
       " ***  Requested JED,  2433433.50 not within ephemeris limits,  2437296.50  2461808.50  ***\n"},
  };
  for (const auto& c : cases) {
    for (int form = 0; form < 2; ++form) {
      testing::internal::CaptureStdout();
      bool ended = false;
      try {
        double ra, dec;
        if (form == 0) {
          radecfix(jpl, ts, c.jd, 2016.0f, 1.0, 2.0, 1.0f, 1.0f, 1.0f, ra, dec);
        } else {
          StarEpoch::at(jpl, ts, c.jd);
        }
      } catch (const RunEnd& e) {
        ended = true;
        EXPECT_EQ(e.channel(), c.channel);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.status(), c.status);
      }
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
      EXPECT_TRUE(ended) << c.message;
    }
  }
}
