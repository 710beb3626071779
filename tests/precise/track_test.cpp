// The interpolated track and the small helpers of precise events, against closed forms.
#include <erfa.h>
#include <gtest/gtest.h>

#include <iomanip>

#include <bit>
#include <cmath>
#include <cstdint>

#include "precise/output.h"
#include "precise/rows.h"
#include "precise/precise.h"
#include "shared/failure.h"
#include "shared/recfile.h"
#include "support/test_support.h"

namespace {

// A geocentric track in closed form: a circle of radius 1.5 AU tilted 20 degrees, wobbling in
// distance, with period P days.
void track_at(double t, double P, double r[3], double v[3]) {
  const double w = 2.0 * M_PI / P, c = std::cos(w * t), s = std::sin(w * t), k = std::cos(20.0 * M_PI / 180.0),
               q = std::sin(20.0 * M_PI / 180.0);
  const double rho = 1.5 + 0.2 * std::sin(0.5 * w * t), drho = 0.1 * w * std::cos(0.5 * w * t);
  const double u[3] = {c, s * k, s * q}, du[3] = {-w * s, w * c * k, w * c * q};
  for (int i = 0; i < 3; ++i) r[i] = rho * u[i], v[i] = drho * u[i] + rho * du[i];
}

std::vector<EphemPoint> points_of(double P, double step, int n) {
  std::vector<EphemPoint> pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2460000.5 + i * step;
    double r[3], v[3], ra, dec, rg;
    track_at(t - 2460000.5, P, r, v);
    eraP2s(r, &ra, &dec, &rg);
    pts.push_back({t, eraAnp(ra) * 180.0 / M_PI, dec * 180.0 / M_PI, rg, 0.0});
  }
  return pts;
}

}  // namespace

// Between the points, and at the ends of the file where the stencil is shifted inward: position
// and velocity agree with the closed form within the Lagrange remainder of ten points, at most
// 1.7 AU (1.5 w h)^10 / 10! times max |prod (s - j)| = 0.25 * 9! (an end interval; w = 2 pi / P,
// and 1.5 w the fastest term of the track), and the error estimate is of the size of the true error
// (within a factor of 20 either way where the error is above the rounding of the places).
TEST(AsteroidTrack, InterpolationAndItsErrorEstimate) {
  struct Case { double period, step; } cases[] = {
      {365.25, 1.0},  // the Earth's year: at the rounding of the points
      {30.0, 1.0},    // a close approach's fast turn
      {12.0, 1.0},    // too fast for the step: a large error, and an estimate that says so
  };
  for (const auto& c : cases) {
    AsteroidTrack tr(points_of(c.period, c.step, 60));
    double worst = 0.0, worst_v = 0.0;
    for (double x = 0.13; x < 59.0 * c.step; x += 0.37 * c.step) {
      const double t = 2460000.5 + x;
      double r[3], v[3], rr[3], vv[3];
      tr.state(t, r, v);
      track_at(t - 2460000.5, c.period, rr, vv);  // the instant as represented
      double e[3] = {r[0] - rr[0], r[1] - rr[1], r[2] - rr[2]}, ev[3] = {v[0] - vv[0], v[1] - vv[1], v[2] - vv[2]};
      const double err = eraPm(e), est = tr.error_estimate_au(t);
      worst = std::max(worst, err);
      worst_v = std::max(worst_v, eraPm(ev));
      if (err > 1e-12) {
        EXPECT_LT(err, 20.0 * est) << "period " << c.period << " at " << x;
        EXPECT_LT(est, 20.0 * err) << "period " << c.period << " at " << x;
      }
    }
    const double remainder = 1.7 * std::pow(1.5 * 2.0 * M_PI / c.period * c.step, 10) / 3628800.0 * 0.25 * 362880.0;
    const double bound = std::max(remainder, 1e-12);
    EXPECT_LT(worst, bound) << "period " << c.period;
    EXPECT_LT(worst_v, 10.0 * bound / c.step) << "period " << c.period;
    std::printf("period %g d, step %g d: largest error %.2e AU (bound %.2e), velocity %.2e AU/d\n", c.period, c.step,
                worst, bound, worst_v);
  }
  EXPECT_THROW(AsteroidTrack(points_of(30.0, 1.0, 9)), std::invalid_argument);  // order 9 needs ten
}

namespace {

// The interpolation as a plain triple loop: every factor divided afresh where it is used, the
// derivative of each basis polynomial formed term by term. The track's faster evaluation must give
// these bits exactly (the precise events' output is fixed to the bit).
void plain_lagrange(const std::vector<EphemPoint>& pts, double t, double r[3], double v[3]) {
  const int m = static_cast<int>(pts.size());
  std::vector<double> d(m), y(3 * m);
  for (int j = 0; j < m; ++j) {
    d[j] = pts[j].jd - t;
    const double ra = pts[j].ra * (M_PI / 180.0), dec = pts[j].dec * (M_PI / 180.0);
    const double u[3] = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
    for (int k = 0; k < 3; ++k) y[3 * j + k] = pts[j].rg * u[k];
  }
  for (int k = 0; k < 3; ++k) r[k] = v[k] = 0.0;
  for (int j = 0; j < m; ++j) {
    double l = 1.0;
    for (int q = 0; q < m; ++q)
      if (q != j) l *= (-d[q]) / (d[j] - d[q]);
    for (int k = 0; k < 3; ++k) r[k] += l * y[3 * j + k];
    double lp = 0.0;
    for (int q = 0; q < m; ++q) {
      if (q == j) continue;
      double p = 1.0 / (d[j] - d[q]);
      for (int s = 0; s < m; ++s)
        if (s != j && s != q) p *= (-d[s]) / (d[j] - d[s]);
      lp += p;
    }
    for (int k = 0; k < 3; ++k) v[k] += lp * y[3 * j + k];
  }
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

}  // namespace

// The track's position and velocity are bit for bit those of the plain loop, for every stencil size
// the tool takes (order 1 to 40) and instants between the points, on them, and just beyond the ends:
// a track of order + 1 points is one stencil, whatever the instant.
TEST(AsteroidTrack, StateIsThePlainInterpolationToTheBit) {
  struct Case { int order; double period, step; } cases[] = {
      {1, 30.0, 1.0}, {2, 30.0, 0.5}, {4, 365.25, 0.25}, {9, 365.25, 0.25}, {9, 12.0, 1.0},
      {10, 30.0, 0.5}, {16, 100.0, 1.0}, {23, 300.0, 0.5}, {40, 365.25, 1.0},
  };
  testsupport::Lcg64 rng{12345};
  auto uniform = [&rng] { return rng.uniform(); };
  for (const auto& c : cases) {
    const std::vector<EphemPoint> pts = points_of(c.period, c.step, c.order + 1);
    AsteroidTrack tr(pts, c.order);
    std::vector<double> instants = {pts.front().jd, pts.back().jd, pts.front().jd - 0.1 * c.step,
                                    pts.back().jd + 0.1 * c.step, pts[pts.size() / 2].jd};
    for (int i = 0; i < 2000; ++i) instants.push_back(pts.front().jd + uniform() * (pts.back().jd - pts.front().jd));
    int differ = 0;
    for (double t : instants) {
      double r[3], v[3], rr[3], vv[3], r_only[3];
      tr.state(t, r, v);
      tr.state(t, r_only);
      plain_lagrange(pts, t, rr, vv);
      for (int k = 0; k < 3; ++k)
        if (bits(r[k]) != bits(rr[k]) || bits(v[k]) != bits(vv[k]) || bits(r_only[k]) != bits(rr[k])) ++differ;
    }
    EXPECT_EQ(differ, 0) << "order " << c.order << ": components differing from the plain loop";
  }
}

// The rows' numbers are written as snprintf writes them, for every format the columns use: random
// values over thirty decades of both signs, the exact binary ties of each precision (where the
// rounding rule shows), zeros of both signs and the largest doubles.
TEST(PreciseHelpers, NumbersAsPrintfWritesThem) {
  const char* formats[] = {"%.0f", "%.3f", "%.4f", "%.6f", "%.9f", "%.10f", "%.3g", "%.12f", "%.17g"};
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 1e-300, 1.7976931348623157e308,
                                -1.7976931348623157e308, 4.9e-324, 123456789012.5, 2460772.3130009952};
  for (int k = -4096; k <= 4096; ++k) values.push_back(k / 1024.0);  // ties at every precision up to 10 places
  for (int k = 0; k < 2000; ++k) values.push_back((2 * k + 1) / 2000.0 / 2.0);  // decimal halves, not exact in binary
  testsupport::Lcg64 rng{99};
  for (int i = 0; i < 100000; ++i) values.push_back(rng.spread(15));
  for (const char* f : formats) {
    int differ = 0;
    for (double v : values) {
      char want[512];
      std::snprintf(want, sizeof want, f, v);
      if (printf_number(v, f) != want && ++differ <= 3) ADD_FAILURE() << f << " of " << v << ": " << printf_number(v, f);
    }
    EXPECT_EQ(differ, 0) << f;
  }
  EXPECT_EQ(printf_number(2.5, "%9.2e"), " 2.50e+00");  // other formats: snprintf itself
}

// The row made beside a JSON line is the row the reader reads back from it: numbers, unknown
// values, flags, and texts with and without characters JSON escapes.
TEST(PreciseHelpers, JsonRowIsTheLineReadBack) {
  PreciseEvent plain;
  plain.event = 7;
  plain.jd_tt = 2460772.3130009952;
  plain.utc = "2025-04-08T00:43:12.345Z";
  plain.star.name = "0840:00006250";
  PreciseEvent odd = plain;
  odd.neighbour = "a \"quoted\" \\ name\twith\x01 tab, \xc3\xa9";
  odd.diameter_source = "given";
  for (const PreciseEvent* ev : {&plain, &odd}) {
    PreciseRow row;
    const std::string line = precise_json_line(*ev, &row);
    EXPECT_EQ(line, precise_json_line(*ev));
    EXPECT_EQ(row, parse_precise_row(line, "the line")) << line;
  }
}

// UTC text rounded to the millisecond, the carry into the next day included.
TEST(PreciseHelpers, IsoUtcAndAngles) {
  struct Case { double jd; const char* text; } cases[] = {
      {2451545.0, "2000-01-01T12:00:00.000Z"},
      {2460767.5 + 1.2346 / 86400.0, "2025-04-02T00:00:01.235Z"},
      {2460767.5 - 0.0004 / 86400.0, "2025-04-02T00:00:00.000Z"},
      {2460767.5 - 0.0006 / 86400.0, "2025-04-01T23:59:59.999Z"},
      {2460796.5 - 0.5, "2025-04-30T12:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_utc(c.jd), c.text) << c.jd;
  // against ERFA's calendar and rounding to the millisecond (no leap seconds: a day of 86,400 s),
  // over years 1 to 9999 and past it (the last 10000-01-01)
  testsupport::Lcg64 rng{5};
  for (int i = 0; i < 3000; ++i) {
    const double u = rng.uniform();
    const double jd = i == 0 ? 5373484.5 : 1721426.0 + u * 3650000.0;
    int iy, im, id, f[4];
    ASSERT_EQ(eraD2dtf("", 3, jd, 0.0, &iy, &im, &id, f), 0);
    char want[48];
    std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", iy, im, id, f[0], f[1], f[2], f[3]);
    EXPECT_EQ(iso_utc(jd), want) << std::setprecision(17) << jd;
  }

  // separation and position angle against ERFA, including the angle toward the east (90 deg)
  const double places[][4] = {{1.0, 0.3, 1.0 + 1e-7, 0.3}, {1.0, 0.3, 1.0, 0.3 + 1e-7}, {2.0, -1.2, 2.5, -1.1},
                              {0.1, 1.5, 3.2, 1.4}};
  for (const auto& p : places) {
    double a[3], b[3];
    eraS2c(p[0], p[1], a);
    eraS2c(p[2], p[3], b);
    EXPECT_NEAR(separation(a, b), eraSepp(a, b), 1e-15);
    EXPECT_NEAR(position_angle(a, b), eraAnp(eraPap(a, b)), 1e-9);
  }
}

// A run folder's ephemeris with values no track can have is refused, naming the file, the record
// and the problem.
TEST(RunInputs, RefusedEphemeris) {
  struct Case { int at; EphemPoint bad; int numeph; const char* says; } cases[] = {
      {2, {2460002.5, 10.0, 95.0, 1.0, 90.0}, 4, "record 9: declination"},
      {1, {2460001.5, 10.0, 5.0, 0.0, 90.0}, 4, "record 8: geocentric distance"},
      {2, {2460001.5, 10.0, 5.0, 1.0, 90.0}, 4, "record 9: the time does not increase"},
      {1, {2460001.5, NAN, 5.0, 1.0, 90.0}, 4, "record 8: a value is not a number"},
      {0, {2460000.5, 10.0, 5.0, 1.0, 90.0}, 1, "at least 2 points"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir d;
    {
      DirectFile f(d.file("ephem.tem"), ephem_reclen, DirectFile::Mode::ReadWrite);
      write_ephem_header(f, make_ephem_header("(4) Vesta", 'O', 2460000.5, c.numeph, 1.0, 525.4));
      for (int i = 0; i < 5; ++i) {
        EphemPoint p{2460000.5 + i, 10.0 + 0.1 * i, 5.0, 1.2, 90.0};
        write_ephem_point(f, 7 + i, i == c.at ? c.bad : p);
      }
    }
    try {
      load_run_inputs(d.path());
      ADD_FAILURE() << c.says << ": accepted";
    } catch (const RunEnd& e) {
      EXPECT_NE(std::string(e.what()).find(d.file("ephem.tem")), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(e.status(), kExitFileError);
    }
  }
}
