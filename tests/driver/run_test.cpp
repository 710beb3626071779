// Whole runs of the driver on synthetic ephemerides with planted stars: the heading block and end
// line, the windows of the scan, events checked against an independent computation of the closest
// approach on the sphere, restarts, the crossing of 0 h, and the print commands.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "formats/eventrecords.h"
#include "driver_fixture.h"
#include "time/calendar.h"

namespace {

using namespace drivertest;
using Vec = std::array<double, 3>;

Vec unit(double ra_deg, double dec_deg) {
  double r = ra_deg * kRad, d = dec_deg * kRad;
  return {std::cos(d) * std::cos(r), std::cos(d) * std::sin(r), std::sin(d)};
}
Vec add(const Vec& a, double fa, const Vec& b, double fb) {
  return {a[0] * fa + b[0] * fb, a[1] * fa + b[1] * fb, a[2] * fa + b[2] * fb};
}
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void radec(const Vec& v, double& ra_deg, double& dec_deg) {
  ra_deg = std::atan2(v[1], v[0]) / kRad;
  if (ra_deg < 0) ra_deg += 360.0;
  dec_deg = std::asin(v[2]) / kRad;
}
double separation(const Vec& a, const Vec& b) { return std::atan2(std::sqrt(dot(cross(a, b), cross(a, b))), dot(a, b)); }

// A great circle through P0 = (100 deg, +20 deg) heading 70 deg from north toward east, run at a
// uniform 0.02 deg per step: on the tangent plane a straight line.
struct GreatCircle {
  Vec p0 = unit(100.0, 20.0);
  Vec north = {-std::sin(20 * kRad) * std::cos(100 * kRad), -std::sin(20 * kRad) * std::sin(100 * kRad),
               std::cos(20 * kRad)};
  Vec east = {-std::sin(100 * kRad), std::cos(100 * kRad), 0.0};
  Vec u = add(north, std::cos(70 * kRad), east, std::sin(70 * kRad));
  Vec pole = cross(p0, u);  // mostly north: sin 70 of it
  double rate = 0.02 * kRad;
  Vec at(double k) const { return add(p0, std::cos(rate * k), u, std::sin(rate * k)); }
  TrackPoint point(int k) const {
    TrackPoint t;
    radec(at(k), t.ra, t.dec);
    return t;
  }
  // The star offset by `arcsec` from the track point of step k, toward the pole (+) or away (-):
  // the closest approach is then exactly that point and that separation.
  Vec star(double k, double arcsec) const {
    double d = arcsec * kArcsec;
    return add(at(k), std::cos(d), pole, std::sin(d));
  }
};

constexpr double kJd0 = 2460000.125;  // 2023 Feb 24, 15 h
constexpr double kUnits = 0.1;

EphemHeader header(int32_t numeph, char fdisp = 'O') {
  return make_ephem_header("(433) Eros", fdisp, kJd0, numeph, kUnits, 16.8);
}

const char* kHeading =
    "Appulses by (433) Eros               \n"
    "\n"
    "Start date: 2023 Feb 24.625\n"
    "\n"
    "GAIA/HIP2 catalog search. Limiting mag:  17.0\n"
    "\n"
    "      Star         Minimum               Date                Star to           RA     (2000.0)     Dec"
    "                 Solar\n"
    "     Number       Separation            (E.T.)               Asteroid             (Epoch of Event)"
    "             Mag     Elong\n"
    "                   (arcsec)                                  Pos Ang \n"
    " \n";

// A run over too few points for one window: the heading block, then the end line, which shows the
// start of the ephemeris since the scan got no further. events.tem from an earlier run is emptied;
// apul.dat keeps what it held.
TEST(Run, HeadingBlockAndEndLineWithoutWindow) {
  DriverRun r;
  write_track(r.file("ephem.tem"), header(11), 1.5, [](int k) { return TrackPoint{10.0 + 0.01 * k, 5.0}; });
  testsupport::write_file(r.file("events.tem"), "old events");
  // apul.dat holding one record of an earlier run (87 bytes framed by its length markers).
  std::string old_apul(95, 'a');
  put_field(old_apul.data(), 0, int32_t{87});
  put_field(old_apul.data(), 91, int32_t{87});
  testsupport::write_file(r.file("apul.dat"), old_apul);
  r.run("17\n\n");
  EXPECT_EQ(r.report(), std::string(kHeading) + "\nEnd date: 2023 Feb 24.625\n");
  EXPECT_EQ(r.terminal,
            "GAIA/HIP2 catalog occultation prediction program\n\n"
            "Enter limiting magnitude: Enter minimum separation (arcsec), <CR> for default: "
            "Appulses by (433) Eros               \n\n");
  EXPECT_EQ(testsupport::read_file(r.file("events.tem")), "");
  EXPECT_EQ(testsupport::read_file(r.file("apul.dat")), old_apul);
  EXPECT_EQ(r.summary.windows, 0);
  EXPECT_EQ(r.summary.params.mag, 17.0);
  EXPECT_TRUE(r.calls.empty());
}

// A single point: the scan reads nothing beyond the header, so the point's own record need not be
// there, and the run ends as one without a window.
TEST(Run, SinglePointNeedsOnlyTheHeader) {
  DriverRun r;
  write_track(r.file("ephem.tem"), header(1), 1.5, [](int k) { return TrackPoint{10.0 + 0.01 * k, 5.0}; });
  std::string bytes = testsupport::read_file(r.file("ephem.tem"));
  bytes.resize(5 * 83);
  testsupport::write_file(r.file("ephem.tem"), bytes);
  r.run("17\n\n");
  EXPECT_EQ(r.report(), std::string(kHeading) + "\nEnd date: 2023 Feb 24.625\n");
  EXPECT_EQ(r.summary.windows, 0);
}

// Heading columns as laid out: texts of line 1 start in columns 7, 20, 42, 62, 80, 87, 100, 120.
TEST(Run, HeadingColumns) {
  std::vector<std::string> lines = lines_of(kHeading);
  const std::string& l1 = lines[6];
  EXPECT_EQ(l1.size(), 124u);
  std::pair<const char*, size_t> l1cols[] = {{"Star", 7}, {"Minimum", 20}, {"Date", 42}, {"Star to", 62},
                                             {"RA", 80},  {"(2000.0)", 87}, {"Dec", 100}, {"Solar", 120}};
  for (auto [text, col] : l1cols) EXPECT_EQ(l1.find(text), col - 1) << text;
  const std::string& l2 = lines[7];
  EXPECT_EQ(l2.size(), 124u);
  std::pair<const char*, size_t> l2cols[] = {{"Number", 6},   {"Separation", 19}, {"(E.T.)", 41},
                                             {"Asteroid", 62}, {"(Epoch of Event)", 83}, {"Mag", 112},
                                             {"Elong", 120}};
  for (auto [text, col] : l2cols) EXPECT_EQ(l2.find(text), col - 1) << text;
  EXPECT_EQ(lines[8].size(), 69u);
  EXPECT_EQ(lines[8].find(" Pos Ang "), 60u);
}

// (numeph - 2) / 10 windows; each window starts with the last point of the one before, so the
// point of record 17 is point 11 of window 1 and point 1 of window 2.
TEST(Run, WindowCountAndSharedEndPoints) {
  struct Case {
    int32_t numeph;
    int windows;
  } cases[] = {{11, 0}, {12, 1}, {21, 1}, {22, 2}, {32, 3}};
  for (const Case& k : cases) {
    DriverRun r;
    write_track(r.file("ephem.tem"), header(k.numeph), 1.5, [](int i) { return TrackPoint{10.0 + 0.01 * i, 5.0}; });
    r.run("17\n5\n");
    EXPECT_EQ(r.summary.windows, k.windows) << k.numeph;
    ASSERT_EQ(static_cast<int>(r.calls.size()), k.windows) << k.numeph;
    EXPECT_EQ(count_of(r.terminal, "Complete thru: "), k.windows);
    // Epoch of the searches: the middle of points 1 and 11 = records 7 + 10 w and 17 + 10 w.
    for (int w = 0; w < k.windows; ++w) {
      EXPECT_EQ(r.calls[w].jdut, ((kJd0 + 10 * w * kUnits) + (kJd0 + (10 * w + 10) * kUnits)) * 0.5);
    }
    if (k.windows >= 1) {
      // Point 11 of window 1 is record 17: 2023 Feb 25, 15 h.
      EXPECT_NE(r.terminal.find("Complete thru: 2023 Feb 25.625\n"), std::string::npos);
    }
    if (k.windows == 2) {
      EXPECT_NE(r.report().find("\nEnd date: 2023 Feb 26.625\n"), std::string::npos);
    }
  }
}

// A file shorter than its header says, or a point count below 1: the run stops before writing
// anything, with an error naming the file and the first missing record (or the count).
TEST(Run, EphemerisShorterThanItsHeader) {
  struct Case {
    int32_t numeph;
    size_t records;
    const char* message;
  } cases[] = {{22, 25, "ephem.tem: record 26 is missing"},
               {12, 16, "ephem.tem: record 17 is missing"},
               {0, 20, "ephem.tem: record 4: the point count numeph is 0"}};
  for (const Case& k : cases) {
    DriverRun r;
    write_track(r.file("ephem.tem"), header(k.numeph), 1.5, [](int i) { return TrackPoint{10.0 + 0.01 * i, 5.0}; });
    std::string bytes = testsupport::read_file(r.file("ephem.tem"));
    bytes.resize(k.records * 83, '\0');
    testsupport::write_file(r.file("ephem.tem"), bytes);
    testsupport::write_file(r.file("events.tem"), "old events");
    try {
      r.run("17\n5\n");
      ADD_FAILURE() << "no error for numeph " << k.numeph;
    } catch (const RunEnd& e) {
      EXPECT_EQ(e.status(), kExitFileError);
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.report(), "");
    EXPECT_EQ(testsupport::read_file(r.file("events.tem")), "old events");
    EXPECT_TRUE(r.calls.empty());
  }
}

// Times the calendar cannot take (not a number, 1e20, before the year 1) or that do not follow
// the point before, in the header or any point of a window: a file error naming the file and the
// record, and the outputs of the earlier run kept.
TEST(Run, EphemerisTimesOutOfRange) {
  const double nan = std::nan("");
  struct Case { int64_t record; size_t offset; double value; const char* message; } cases[] = {
      {4, 0, nan, "ephem.tem: record 4: start time jd0 nan"},
      {4, 0, 1e20, "ephem.tem: record 4: start time jd0"},
      {7, 0, nan, "ephem.tem: record 7: time nan is not a date"},
      {9, 0, nan, "ephem.tem: record 9: time nan is not a date"},
      {12, 0, -1e6, "ephem.tem: record 12: time -1000000.000000 is not a date"},
      {17, 0, 1e20, "ephem.tem: record 17: time"},
      {14, 0, kJd0, "ephem.tem: record 14: time 2460000.125000 is not later than the point before"},
      {10, 16, nan, "ephem.tem: record 10: a place or distance that is not a finite number"},
  };
  for (const Case& k : cases) {
    DriverRun r;
    write_track(r.file("ephem.tem"), header(22), 1.5, [](int i) { return TrackPoint{10.0 + 0.01 * i, 5.0}; });
    std::string bytes = testsupport::read_file(r.file("ephem.tem"));
    std::memcpy(&bytes[(k.record - 1) * 83 + k.offset], &k.value, 8);
    testsupport::write_file(r.file("ephem.tem"), bytes);
    testsupport::write_file(r.file("events.tem"), "old events");
    try {
      r.run("17\n5\n");
      ADD_FAILURE() << "no error for " << k.message;
    } catch (const RunEnd& e) {
      EXPECT_EQ(e.status(), kExitFileError);
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(testsupport::read_file(r.file("events.tem")), "old events") << k.message;
  }
}

// Events on a great-circle track, checked against the exact closest approach on the sphere: the
// star is planted at a chosen separation perpendicular to the track at a chosen step, so the event
// time is that step, the asteroid's place that track point, and the separation that offset.
TEST(Run, EventsMatchTheExactClosestApproachOnTheSphere) {
  GreatCircle g;
  struct Plant {
    double k;       // step of closest approach (0 at record 7)
    double arcsec;  // + toward the pole of the track (north of it), - away
    bool gaia;
    char side;      // 'N' when the asteroid passes north of the star
  } plants[] = {
      {3.0, 4.0, true, 'S'},    // tmin = 0 in segment 3 of window 1: 3 steps after point 1
      {7.7, 3.0, false, 'S'},   // HIP2, segment 7
      {13.4, -4.0, true, 'N'},  // window 2, segment 3
  };
  DriverRun r;
  write_track(r.file("ephem.tem"), header(22), 2.0, [&](int k) { return g.point(k); });
  int n = 0;
  for (const Plant& p : plants) {
    double ra, dec;
    radec(g.star(p.k, p.arcsec), ra, dec);
    r.stars.push_back({ra / 15.0, dec, p.gaia ? 17.25f : 16.5f, p.gaia, 33, 42 + n++});
  }
  r.run("18\n\n");
  ASSERT_EQ(r.summary.events, 3);

  std::vector<std::string> apul = records_of(r.file("apul.dat"));
  std::vector<std::string> events = records_of(r.file("events.tem"));
  ASSERT_EQ(apul.size(), 3u);
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::string> lines = lines_of(r.report());
  std::vector<std::string> event_lines;
  for (const std::string& l : lines)
    if (l.rfind("GA  ", 0) == 0 || l.rfind("HP  ", 0) == 0) event_lines.push_back(l);
  ASSERT_EQ(event_lines.size(), 3u);

  for (size_t i = 0; i < 3; ++i) {
    const Plant& p = plants[i];
    AppulseRecord a = AppulseRecord::unpack(reinterpret_cast<const unsigned char*>(apul[i].data()));
    EventListRecord ev = EventListRecord::unpack(reinterpret_cast<const unsigned char*>(events[i].data()));
    Vec star = g.star(p.k, p.arcsec);
    Vec closest = g.at(p.k);
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(a.name, 25), "(433) Eros               ");
    EXPECT_NEAR(a.jds, kJd0 + p.k * kUnits, 1e-6);  // about 0.1 s
    Vec star_back = unit(a.rastr / kRad, a.decstr / kRad);
    Vec ast_back = unit(a.raast / kRad, a.decast / kRad);
    EXPECT_LT(separation(star_back, star), 1e-11);
    EXPECT_LT(separation(ast_back, closest) / kArcsec, 0.001);
    EXPECT_NEAR(separation(star_back, ast_back) / kArcsec, std::fabs(p.arcsec), 1e-3);
    EXPECT_EQ(std::string(ev.catcode, 4), p.gaia ? "GA  " : "HP  ");
    EXPECT_EQ(std::string(ev.strname, 13), p.gaia ? "0033:0000004" + std::to_string(1 + i)
                                                  : "00004" + std::to_string(1 + i) + "       ");
    EXPECT_EQ(ev.magtype, p.gaia ? 'G' : 'V');

    // Report line: separation, side, and the position angle from the star toward the asteroid,
    // counted from north toward decreasing right ascension (toward increasing tse).
    const std::string& l = event_lines[i];
    EXPECT_EQ(l.substr(20, 5), p.arcsec == 3.0 ? "  3.0" : "  4.0");
    EXPECT_EQ(l[69], p.side);
    double ra_s, dec_s;
    radec(star, ra_s, dec_s);
    Vec n_s = {-std::sin(dec_s * kRad) * std::cos(ra_s * kRad), -std::sin(dec_s * kRad) * std::sin(ra_s * kRad),
               std::cos(dec_s * kRad)};
    Vec e_s = {-std::sin(ra_s * kRad), std::cos(ra_s * kRad), 0.0};
    Vec d = add(closest, 1.0, star, -1.0);
    double pa = std::atan2(-dot(d, e_s), dot(d, n_s)) / kRad;
    if (pa < 0) pa += 360.0;
    // The program counts the angle from the eta axis of the tangent plane, which at the star
    // differs from the local north by the convergence of the meridians, (ra - ra0) sin dec: up to
    // 0.02 deg here; with the rounding to 0.1 deg, 0.08 deg in all.
    EXPECT_NEAR(std::stod(l.substr(63, 5)), pa, 0.08);
    // Elongation: 100 + k degrees at step k, interpolated by the segment's parabola.
    EXPECT_NEAR(std::stod(l.substr(120, 5)), 100.0 + p.k, 0.051);
  }
  // Event at tmin = 0 in segment 3: 3 steps after point 1 of window 1, 2023 Feb 24 15 h + 0.3 day.
  EXPECT_NE(event_lines[0].find("2023 Feb 24.92500"), std::string::npos) << event_lines[0];
}

// The count of event lines runs on across windows: with 7 events in window 1 and 5 in window 2,
// the line holding one blank follows the 3rd event line of window 2.
TEST(Run, PagingCountRunsAcrossWindows) {
  GreatCircle g;
  DriverRun r;
  write_track(r.file("ephem.tem"), header(22), 2.0, [&](int k) { return g.point(k); });
  const double steps[] = {0.6, 1.9, 3.3, 4.5, 5.9, 7.1, 8.6, 11.2, 12.7, 14.1, 16.3, 18.8};
  int n = 0;
  for (double k : steps) {
    double ra, dec;
    radec(g.star(k, n % 2 ? 2.5 : -2.5), ra, dec);
    r.stars.push_back({ra / 15.0, dec, 17.0f, true, 2, ++n});
  }
  r.run("17\n\n");
  ASSERT_EQ(r.summary.events, 12);
  std::vector<std::string> lines = lines_of(r.report());
  std::vector<int> event_at;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("GA  ", 0) == 0) event_at.push_back(static_cast<int>(i));
  ASSERT_EQ(event_at.size(), 12u);
  EXPECT_EQ(lines[event_at[9] + 1], " ");
  EXPECT_EQ(event_at[10], event_at[9] + 2);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(event_at[i + 1], event_at[i] + 1) << i;
  // Progress lines on the terminal: after the 7 event lines of window 1 and after the last 5.
  std::vector<std::string> term = lines_of(r.terminal);
  int progress = 0, events_before = 0;
  for (const std::string& l : term) {
    if (l.rfind("GA  ", 0) == 0) ++events_before;
    if (l.rfind("Complete thru: ", 0) == 0) {
      EXPECT_EQ(events_before, progress == 0 ? 7 : 12);
      ++progress;
    }
  }
  EXPECT_EQ(progress, 2);
}

// A track that runs 0.01 deg per step and then leaps in one step across several degrees: the fitted
// parabola of the last segment turns beyond the track and near the box edge, so the window is
// searched again with a larger box, once for a leap of 4 deg and twice for 10 deg. The star met in
// segment 1 is reported once and appended to apul.dat once.
TEST(Run, RestartsWithMessageAndEventsOnce) {
  struct Case {
    double leap;
    int restarts;
  } cases[] = {{4.0, 1}, {10.0, 2}};
  for (const Case& k : cases) {
    DriverRun r;
    auto track = [&](int i) {
      double ra = 30.0 - 0.01 * std::min(i, 8);
      if (i >= 9) ra -= k.leap;
      if (i >= 10) ra -= 0.001;
      return TrackPoint{ra, 0.0};
    };
    write_track(r.file("ephem.tem"), header(12), 1.0, track);
    r.stars.push_back({29.99 / 15.0, 4.0 / 3600.0, 17.0f, true, 45, 7});
    r.run("17\n\n");
    SCOPED_TRACE(k.leap);
    EXPECT_EQ(r.summary.restarts, k.restarts);
    EXPECT_EQ(static_cast<int>(r.calls.size()), k.restarts + 1);
    // Each search has a larger box than the one before.
    for (size_t c = 1; c < r.calls.size(); ++c) EXPECT_GT(r.calls[c].cst.tsemax, r.calls[c - 1].cst.tsemax);
    const std::string msg = "\nAsteroid outside of plate area.  Restart interval 2023 Feb 24.625 to 2023 Feb 25.625\n\n";
    EXPECT_EQ(count_of(r.report(), msg), k.restarts);
    EXPECT_EQ(count_of(r.terminal, msg), k.restarts);
    EXPECT_EQ(count_of(r.report(), "GA  0045:00000006"), 1);
    EXPECT_EQ(count_of(r.terminal, "GA  0045:00000006"), 1);
    EXPECT_EQ(records_of(r.file("events.tem")).size(), 1u);
    EXPECT_EQ(records_of(r.file("apul.dat")).size(), 1u);
    // The restart messages come before the event line of their window.
    EXPECT_LT(r.report().rfind("Restart interval"), r.report().find("GA  0045"));
  }
}

// A track moving west across 0 h, unwrapped to negative right ascensions: a star at -0.01 rad is
// reported at 23 h 57 min 42.49 s and written to events.tem as 2 pi - 0.01.
TEST(Run, StarWestOfZeroHours) {
  DriverRun r;
  auto track = [](int k) {
    double ra = 0.3 - 0.1 * k;
    return TrackPoint{ra < 0 ? ra + 360.0 : ra, 5.0 + 0.001 * k};
  };
  write_track(r.file("ephem.tem"), header(12), 1.0, track);
  const double ra_star = -0.01 / kRad;  // degrees
  const double k_star = (0.3 - ra_star) / 0.1;
  r.stars.push_back({(ra_star + 360.0) / 15.0, 5.0 + 0.001 * k_star + 3.0 / 3600.0, 17.0f, true, 47, 1});
  r.run("17\n\n");
  ASSERT_EQ(r.summary.events, 1);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_NEAR(r.calls[0].cst.ra0, -0.2 * kRad, 1e-12);
  std::vector<std::string> events = records_of(r.file("events.tem"));
  ASSERT_EQ(events.size(), 1u);
  EventListRecord ev = EventListRecord::unpack(reinterpret_cast<const unsigned char*>(events[0].data()));
  EXPECT_NEAR(ev.rass, 2 * kPi - 0.01, 1e-12);
  AppulseRecord a = AppulseRecord::unpack(reinterpret_cast<const unsigned char*>(records_of(r.file("apul.dat"))[0].data()));
  EXPECT_NEAR(a.rastr, -0.01, 1e-12);  // apul.dat keeps the value unreduced
  EXPECT_NE(r.report().find(" 23 57 42.49"), std::string::npos) << r.report();
}

// A blank magnitude answer reads 0: the run completes and reports nothing.
TEST(Run, BlankMagnitudeReportsNothing) {
  GreatCircle g;
  DriverRun r;
  write_track(r.file("ephem.tem"), header(12), 2.0, [&](int k) { return g.point(k); });
  double ra, dec;
  radec(g.star(4.0, 2.0), ra, dec);
  r.stars.push_back({ra / 15.0, dec, 17.0f, true, 1, 1});
  r.run("\n\n");
  EXPECT_EQ(r.summary.params.mag, 0.0);
  EXPECT_EQ(r.summary.windows, 1);
  EXPECT_EQ(r.summary.events, 0);
  EXPECT_EQ(testsupport::read_file(r.file("events.tem")), "");
}

// The print disposition: P prints, D prints and removes olmink.out, anything else runs nothing.
TEST(Run, PrintCommands) {
  struct Case {
    char fdisp;
    std::vector<std::string> commands;
  } cases[] = {{'P', {"mpage -o -l1 tavolmink.out"}},
               {'D', {"mpage -o -l1 tavolmink.out", "rm olmink.out"}},
               {'O', {}},
               {' ', {}}};
  for (const Case& k : cases) {
    DriverRun r;
    write_track(r.file("ephem.tem"), header(11, k.fdisp), 1.0, [](int i) { return TrackPoint{1.0 * i, 0.0}; });
    r.run("17\n\n");
    EXPECT_EQ(r.commands, k.commands) << k.fdisp;
  }
}

}  // namespace
