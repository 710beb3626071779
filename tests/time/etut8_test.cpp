// ET minus UT: the three regimes against ERFA's eraDat and eraDtdb, the polynomial table, the stops.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "common/de_fit.h"
#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "support/test_support.h"
#include "time/etut8.h"

namespace {

// A planetary file from 1960 December to 2027 (written once into the build folder, reused).
std::string de_file() {
  return de_cached_file(testsupport::binary_dir() + "/testdata", 2437296.5, 2461800.5);
}
std::string repo_data(const std::string& name) { return testsupport::source_dir() + "/data/" + name; }

struct Ended {
  RunEnd::Channel channel;
  std::string message;
  int status;
  std::string out;  // standard output written before the end
};
Ended run_to_end(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const RunEnd& e) {
    return {e.channel(), e.what(), e.status(), testing::internal::GetCapturedStdout()};
  }
  ADD_FAILURE() << "the run did not end";
  return {RunEnd::Channel::Diagnostic, "", -1, testing::internal::GetCapturedStdout()};
}

// TAI-UTC implied by etut8: the result less 32.184 s and less the periodic term at that instant.
double implied_tai_utc(TimeScales& ts, double jd) {
  double dt = ts.etut8(jd);
  double g;
  ts.earthmacor(jd + dt / 86400.0, g);
  return dt - g - 32.184;
}

// A polynomial table of 55 intervals: 1600-1700, 1700-1800 with a0..a3 = 1, 2, 3, 4, then an
// interval inside it (1750-1790, a0 = 100, never used: interval 2 comes first), 1800-1900,
// 1900-1950, 1950-1960.5, then intervals after 2060: no interval holds 1960.5 to 1961.
std::string small_polynomials() {
  std::ostringstream s;
  s << "DeltaT\n(TT-UT1)\nseconds\n\ncubic\nsplines\nintervals\n";
  s << "1 1600.0 1700.0 50.0 0.0 0.0 0.0\n";
  s << "2 1700.0 1800.0 1.0 2.0 3.0 4.0\n";
  s << "3 1750.0 1790.0 100.0 0.0 0.0 0.0\n";
  s << "4 1800.0 1900.0 10.0, 1.0, 0.0, 0.0\n";
  s << "5 1900.0 1950.0 20.0 0.0 0.0 0.0\n";
  s << "6 1950.0 1960.5 30.0 0.0 0.0 0.0\n";
  for (int k = 7; k <= 55; ++k) s << k << " " << 2000 + 10 * k << ".0 " << 2010 + 10 * k << ".0 0 0 0 0\n";
  return s.str();
}

}  // namespace

// TAI-UTC against eraDat on every date of the table, just before each, and between them: exact
// (to rounding) in the leap-second regime; in the early-UTC regime at times before 12 h, where the
// MJD rounded to whole days is the MJD of the day itself (ERFA uses the fraction of the day).
TEST(Etut8, TaiUtcAgainstEraDat) {
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), repo_data("polynomials.dat"));
  std::vector<std::array<int, 3>> dates;
  {
    std::istringstream in(testsupport::read_file(repo_data("leapsec.dat")));
    int y, m, d;
    std::string rest;
    while (in >> y >> m >> d && std::getline(in, rest))
      if (y != 9999) dates.push_back({y, m, d});
  }
  ASSERT_EQ(dates.size(), 13u + 28u);
  dates.push_back({2024, 6, 1});  // after the last entry: the last value goes on
  int checked = 0;
  for (size_t i = 0; i < dates.size(); ++i) {
    auto [y, m, d] = dates[i];
    double djm0, djm;
    ASSERT_EQ(eraCal2jd(y, m, d, &djm0, &djm), 0);
    double jd0 = djm0 + djm;  // 0 h of the date
    // 0 h of the first early-UTC date itself belongs to the polynomial regime.
    std::vector<double> fracs = {0.0, 0.25, 0.4999};
    if (i == 0) fracs.erase(fracs.begin());
    if (i + 1 < dates.size()) {  // midway to the next date, at 0 h and 6 h
      double n0, n1;
      eraCal2jd(dates[i + 1][0], dates[i + 1][1], dates[i + 1][2], &n0, &n1);
      double mid = std::floor((n0 + n1 - jd0) / 2.0);
      fracs.push_back(mid);
      fracs.push_back(mid + 0.25);
    }
    for (double f : fracs) {
      double jd = jd0 + f;
      int iy, im, id;
      double fd;
      eraJd2cal(jd, 0.0, &iy, &im, &id, &fd);
      double want;
      ASSERT_EQ(eraDat(iy, im, id, y < 1972 ? 0.0 : fd, &want), 0);
      EXPECT_NEAR(implied_tai_utc(ts, jd), want, 1e-9) << y << "-" << m << "-" << d << " + " << f;
      ++checked;
    }
    if (y > 1961) {  // a second before 0 h of the date: the previous entry, as ERFA for the day before
      double jd = jd0 - 1.0 / 86400.0;
      int iy, im, id;
      double fd, want;
      eraJd2cal(jd, 0.0, &iy, &im, &id, &fd);
      ASSERT_EQ(eraDat(iy, im, id, y <= 1972 ? 1.0 : fd, &want), 0);  // the rounded MJD is the next day's
      EXPECT_NEAR(implied_tai_utc(ts, jd), want, 1e-9) << "just before " << y << "-" << m << "-" << d;
    }
  }
  EXPECT_GT(checked, 200);
}

// In the early-UTC regime the drift counts whole days: constant from 12 h to just before 12 h.
TEST(Etut8, EarlyUtcDriftByWholeDays) {
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), repo_data("polynomials.dat"));
  const double noon = 2439500.0;  // 1966 October, entry 12: drift 0.002592 s/day
  double a = implied_tai_utc(ts, noon), b = implied_tai_utc(ts, noon + 0.999), c = implied_tai_utc(ts, noon + 1.0);
  EXPECT_NEAR(b, a, 1e-12);
  EXPECT_NEAR(c - a, 0.002592, 1e-12);
}

// The periodic term against ERFA's eraDtdb (TDB-TT at the geocentre, a series of hundreds of
// terms). The single annual term leaves out terms of up to about 35 microseconds in all, and the
// osculating mean anomaly of the Earth itself (not of the Earth-Moon barycentre) swings by up to
// about 0.02 rad with the month (the Moon's pull on the Earth over an eccentricity of 0.017),
// another 35 microseconds: they agree to well within 100 microseconds.
TEST(Etut8, PeriodicTermAgainstEraDtdb) {
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), repo_data("polynomials.dat"));
  std::mt19937_64 rng(32);
  std::uniform_real_distribution<double> u(2437400.5, 2461700.5);
  double worst = 0.0, biggest = 0.0;
  for (int n = 0; n < 400; ++n) {
    double td = u(rng), g;
    ts.earthmacor(td, g);
    double want = eraDtdb(td, 0.0, 0.5, 0.0, 0.0, 0.0);
    worst = std::max(worst, std::fabs(g - want));
    biggest = std::max(biggest, std::fabs(g));
  }
  EXPECT_LT(worst, 1e-4);
  EXPECT_GT(worst, 1e-5);  // the omitted terms do show
  EXPECT_LE(biggest, 0.001658);
  EXPECT_GT(biggest, 0.00165);  // the term reaches its amplitude within the sample
}

// The polynomial regime on a table built for the test: hand-computed values.
TEST(Etut8, PolynomialRegime) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("poly.dat"), small_polynomials());
  JplReader jpl(dir.file("no-de-needed.bin"), 1);  // never opened in this regime
  TimeScales ts(jpl, repo_data("leapsec.dat"), dir.file("poly.dat"));
  const double t1 = 1.0 / 36500.0;  // 2 January 1700 0 h: one day of a common year, in an interval of 100 years
  struct Case { int y, m, d; double hours; double want; const char* why; } cases[] = {
      {1750, 1, 1, 0, 3.25, "t = 1/2: 1 + 2/2 + 3/4 + 4/8; interval 3 is later in the file"},
      {1800, 1, 1, 0, 10.0, "end of interval 2 and start of 4: the earlier interval, t = 1"},
      {1850, 1, 1, 0, 10.5, "t = 1/2 in interval 4: 10 + 1 x 0.5"},
      {1700, 1, 2, 0, 1.0 + 2.0 * t1 + 3.0 * t1 * t1 + 4.0 * t1 * t1 * t1, "one day into 1700"},
      {1950, 1, 1, 0, 20.0, "1950.0: end of interval 5 (constant 20) and start of 6 (30): 5 wins"},
      {1950, 1, 1, 12, 30.0, "a moment later: interval 6"},
  };
  for (auto [y, m, d, hours, want, why] : cases) {
    double djm0, djm;
    eraCal2jd(y, m, d, &djm0, &djm);
    EXPECT_NEAR(ts.etut8(djm0 + djm + hours / 24.0), want, 1e-12) << y << ": " << why;
  }
  // 1 March 0 h: year + 60/366 in a leap year, + 59/365 in a common year.
  double djm0, djm;
  eraCal2jd(1804, 3, 1, &djm0, &djm);
  EXPECT_NEAR(ts.etut8(djm0 + djm), 10.0 + (4.0 + 60.0 / 366.0) / 100.0, 1e-12);
  eraCal2jd(1803, 3, 1, &djm0, &djm);
  EXPECT_NEAR(ts.etut8(djm0 + djm), 10.0 + (3.0 + 59.0 / 365.0) / 100.0, 1e-12);
  eraCal2jd(1960, 6, 1, &djm0, &djm);
  EXPECT_EQ(ts.etut8(djm0 + djm), 30.0);
}

// The real Delta T table at the start of an interval gives its a0 (1900.0: -1.977 s).
TEST(Etut8, RealTableAt1900) {
  JplReader jpl("/nonexistent", 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), repo_data("polynomials.dat"));
  EXPECT_NEAR(ts.etut8(2415020.5), -5.017 + 0.134 + 3.138 - 0.232, 1e-12);  // end of 1895-1900 wins
  EXPECT_NEAR(ts.etut8(2415020.5 + 365.0 / 2.0),
              -1.977 + 5.715 * 0.1 + 2.443 * 0.01 - 1.257 * 0.001, 1e-12);  // 1900.5: t = 0.1
}

// The stops: a window before 1700 (even where the table covers it), a year outside the table,
// and a date outside the planetary file (the reader's line, then "JPL ephemeris error").
TEST(Etut8, Stops) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("poly.dat"), small_polynomials());
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), dir.file("poly.dat"));
  double djm0, djm;
  eraCal2jd(1699, 12, 31, &djm0, &djm);
  Ended e = run_to_end([&] { ts.etut8(djm0 + djm + 0.9); });
  EXPECT_EQ(e.channel, RunEnd::Channel::StopLine);
  EXPECT_EQ(e.message, "Year <1700 in ETUT8");
  EXPECT_EQ(e.status, kExitStop);

  eraCal2jd(1960, 12, 1, &djm0, &djm);
  e = run_to_end([&] { ts.etut8(djm0 + djm); });
  EXPECT_EQ(e.channel, RunEnd::Channel::StopLine);
  EXPECT_EQ(e.message, "ETUT8 Year not found in polynomial.dat?");
  EXPECT_EQ(e.status, kExitStop);

  e = run_to_end([&] { ts.etut8(2470000.5); });
  EXPECT_EQ(e.channel, RunEnd::Channel::StdoutLine);
  EXPECT_EQ(e.message, " JPL ephemeris error");
  EXPECT_EQ(e.status, kExitEphemerisError);
  EXPECT_EQ(e.out.substr(0, 29), " ***  Requested JED,  2470000") << e.out;
  EXPECT_NE(e.out.find("not within ephemeris limits,  2437296.50  2461808.50  ***\n"), std::string::npos) << e.out;
}

// Bad tables: no leap-second entry, a line cut short, a value that is not a number, a missing
// file; each a file error naming the file.
TEST(Etut8, BadTables) {
  testsupport::TempDir dir;
  std::string leap = testsupport::read_file(repo_data("leapsec.dat"));
  size_t first_leap = leap.find("1972");
  struct Case { std::string name, content, says; } cases[] = {
      {"empty.dat", leap.substr(0, first_leap) + "9999 1 1 0.0\n", "no entry"},
      {"cut.dat", leap.substr(0, first_leap) + "1972 1\n", "end of file"},
      {"word.dat", leap.substr(0, first_leap) + "1972 1 1 ten\n9999 1 1 0\n", "'ten' is not a number"},
      // Dates the calendar cannot take, or out of order, are refused by line.
      {"month0.dat", leap.substr(0, first_leap) + "1972 0 1 10.0\n9999 1 1 0\n", "line 14: date 1972 0 1"},
      {"month13.dat", leap.substr(0, first_leap) + "1972 13 1 10.0\n9999 1 1 0\n", "date 1972 13 1"},
      {"hugeyear.dat", leap.substr(0, first_leap) + "2000000000 1 1 10.0\n9999 1 1 0\n", "date 2000000000 1 1"},
      {"early0.dat", "1961 0 1 1.4 37300 0.001\n" + leap.substr(leap.find('\n') + 1), "line 1: date 1961 0 1"},
      {"mjd.dat", "1961 1 1 1.4 2147483647 0.001\n" + leap.substr(leap.find('\n') + 1), "day number 2147483647"},
      {"order.dat", leap.substr(0, first_leap) + "1973 1 1 10.0\n1972 7 1 11.0\n9999 1 1 0\n",
       "line 15: the date is not later"},
  };
  for (const auto& c : cases) {
    testsupport::write_file(dir.file(c.name), c.content);
    JplReader jpl("/nonexistent", 1);
    TimeScales ts(jpl, dir.file(c.name), repo_data("polynomials.dat"));
    Ended e = run_to_end([&] { ts.etut8(2451545.0); });
    EXPECT_EQ(e.channel, RunEnd::Channel::Diagnostic) << c.name;
    EXPECT_EQ(e.status, kExitFileError);
    EXPECT_NE(e.message.find(dir.file(c.name)), std::string::npos) << e.message;
    EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
  }
  JplReader jpl("/nonexistent", 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), dir.file("absent.dat"));
  Ended e = run_to_end([&] { ts.etut8(2451545.0); });
  EXPECT_EQ(e.status, kExitFileError);
  EXPECT_NE(e.message.find("absent.dat"), std::string::npos);

  // A polynomial interval that ends before it starts.
  std::string poly = small_polynomials();
  poly.replace(poly.find("2 1700.0 1800.0"), 15, "2 1800.0 1700.0");
  testsupport::write_file(dir.file("poly.dat"), poly);
  TimeScales tp(jpl, repo_data("leapsec.dat"), dir.file("poly.dat"));
  e = run_to_end([&] { tp.etut8(2451545.0); });
  EXPECT_EQ(e.status, kExitFileError);
  EXPECT_NE(e.message.find("line 9: the interval's first year is not before its last"), std::string::npos) << e.message;
}

// An instant before the calendar's first year, or not a number, is below 1700 all the same.
TEST(Etut8, InstantsBeforeTheCalendar) {
  JplReader jpl("/nonexistent", 1);
  TimeScales ts(jpl, repo_data("leapsec.dat"), repo_data("polynomials.dat"));
  for (double jd : {50.0, -1.0e20, std::nan("")}) {
    Ended e = run_to_end([&] { ts.etut8(jd); });
    EXPECT_EQ(e.message, "Year <1700 in ETUT8") << jd;
    EXPECT_EQ(e.status, kExitStop);
  }
}
