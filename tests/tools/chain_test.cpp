// The tools together with the program: an ephemeris from mkephem, a synthetic HIP2 catalog, a
// DE-layout file from mkde and a star field from mkstars with planted stars; the program reports
// every planted star at its time, separation and side; and a band of generated stars that the
// program searches as it searches Gaia's.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "formats/ephemfile.h"

#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::read_file;
using testsupport::TempDir;

TEST(ToolChain, PlantedStarsBecomeTheProgramsEvents) {
  std::string program = testsupport::program_path("tavolmink_faint");
  if (!testsupport::file_exists(program)) GTEST_SKIP() << "tavolmink_faint is not built";
  TempDir d;
  namespace fs = std::filesystem;
  fs::create_directories(d.file("data/vondata"));
  fs::create_directories(d.file("data/catalogs"));
  fs::create_directories(d.file("gaia"));
  fs::create_directories(d.file("run"));
  fs::copy_file(testsupport::source_dir() + "/data/leapsec.dat", d.file("data/vondata/leapsec.dat"));
  fs::copy_file(testsupport::source_dir() + "/data/polynomials.dat", d.file("data/vondata/polynomials.dat"));
  ASSERT_EQ(tool("mkde", {"--start", "2459790", "--end", "2460000", "-o", d.file("data/vondata/de440.dat")}, d.path()).status, 0);
  ASSERT_EQ(tool("mkhip2", {"--synthetic", "1", "-o", d.file("data/catalogs/hip2.cat")}, d.path()).status, 0);
  auto e = tool("mkephem", {"--de", d.file("data/vondata/de440.dat"), "--start", "2459945.5", "--step", "1", "--points", "32", "-o",
                            d.file("run/ephem.tem"), testsupport::source_dir() + "/data/asteroids.csv", "Ceres"},
                d.path());
  ASSERT_EQ(e.status, 0) << e.err;
  // (1) Ceres in January 2023, moving east-north-east: 2.5" with the asteroid north of the star,
  // 4" with it south
  auto s = tool("mkstars", {"--ephem", d.file("run/ephem.tem"), "--out", d.file("gaia"), "--density", "0", "--plant",
                            "2459955.3,2.5,16.8,N", "--plant", "2459970.0,4.0,17.2,S"},
                d.path());
  ASSERT_EQ(s.status, 0) << s.err;
  std::vector<std::string> names;
  std::istringstream in(s.out);
  std::string line;
  while (std::getline(in, line)) names.push_back(line.substr(line.find("name=") + 5, 13));
  ASSERT_EQ(names.size(), 2u);

  auto r = testsupport::run_command({program}, "18\n5\n", d.file("run"),
                                    {{"KESTU_DATA", d.file("data")}, {"GAIA_CAT", d.file("gaia") + "/"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string report = read_file(d.file("run/tavolmink.out"));
  // columns 5-17 name, 21-25 separation, 36-39 year, 40-43 month, 44-52 day, 70 side
  struct Want { double sep; const char* month; double day; char side; } want[] = {
      {2.5, " Jan", 10.8, 'N'},   // JD 2459955.3 = 2023 January 10.8
      {4.0, " Jan", 25.5, 'S'}};  // JD 2459970.0 = 2023 January 25.5
  for (size_t k = 0; k < 2; ++k) {
    size_t at = report.find("GA  " + names[k]);
    ASSERT_NE(at, std::string::npos) << names[k] << "\n" << report;
    std::string ev = report.substr(at, report.find('\n', at) - at);
    ASSERT_GE(ev.size(), 125u) << ev;
    EXPECT_NEAR(std::stod(ev.substr(20, 5)), want[k].sep, 0.05) << ev;
    EXPECT_EQ(ev.substr(39, 4), want[k].month) << ev;
    EXPECT_NEAR(std::stod(ev.substr(43, 9)), want[k].day, 0.001) << ev;
    EXPECT_EQ(ev[69], want[k].side) << ev;
  }
}

namespace {

using V3 = std::array<double, 3>;
constexpr double kRad = 3.141592653589793 / 180.0;

V3 unit_vector(double ra, double dec) {
  return {std::cos(dec * kRad) * std::cos(ra * kRad), std::cos(dec * kRad) * std::sin(ra * kRad), std::sin(dec * kRad)};
}
double dot3(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross3(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double angle3(const V3& a, const V3& b) { return std::atan2(std::sqrt(dot3(cross3(a, b), cross3(a, b))), dot3(a, b)); }

// Closest approach of a place to the track drawn as great-circle arcs between its points:
// (separation in arcseconds, Julian date).
std::pair<double, double> track_approach(const std::vector<EphemPoint>& pts, const V3& x) {
  double best = 1e9, when = 0.0;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    V3 a = unit_vector(pts[i].ra, pts[i].dec), b = unit_vector(pts[i + 1].ra, pts[i + 1].dec);
    V3 n = cross3(a, b);
    double nn = std::sqrt(dot3(n, n)), len = angle3(a, b);
    for (double& c : n) c /= nn;
    V3 along = cross3(n, a);
    double s = dot3(x, n);
    double at = std::atan2(dot3(x, along), dot3(x, a));
    double sep, f;
    if (at >= 0.0 && at <= len) {
      sep = std::fabs(std::asin(s)), f = at / len;
    } else {
      double da = angle3(x, a), db = angle3(x, b);
      sep = std::min(da, db), f = da < db ? 0.0 : 1.0;
    }
    if (sep < best) best = sep, when = pts[i].jd + f * (pts[i + 1].jd - pts[i].jd);
  }
  return {best / kRad * 3600.0, when};
}

// The track between its points, 16 steps to each interval: ra and dec interpolated by the cubic
// through the four points about the interval (three at the ends), so that the arcs between the
// steps depart from the curved track by a few mas at most (the points' own arcs, 6 hours long,
// by up to 0.2" here).
std::vector<EphemPoint> dense_track(const std::vector<EphemPoint>& pts) {
  std::vector<EphemPoint> out;
  const size_t n = pts.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t lo = i == 0 ? 0 : std::min(i - 1, n - 4);
    for (int k = 0; k < 16; ++k) {
      double t = pts[i].jd + (pts[i + 1].jd - pts[i].jd) * k / 16.0;
      EphemPoint p{t, 0.0, 0.0, 0.0, 0.0};
      for (size_t a = lo; a < lo + 4; ++a) {
        double w = 1.0;
        for (size_t b = lo; b < lo + 4; ++b)
          if (b != a) w *= (t - pts[b].jd) / (pts[a].jd - pts[b].jd);
        p.ra += w * pts[a].ra;
        p.dec += w * pts[a].dec;
      }
      out.push_back(p);
    }
  }
  out.push_back(pts.back());
  return out;
}

}  // namespace

// mkstars --band over (1) Ceres's latitudes in January 2023, 300 stars per square degree: the
// program, asked for a minimum separation of 30", reports as its events the band's stars that
// pass within 30" of the track, named by their zone and record, with their magnitudes and
// separations.
TEST(ToolChain, BandStarsNearTheTrackAreTheProgramsEvents) {
  std::string program = testsupport::program_path("tavolmink_faint");
  if (!testsupport::file_exists(program)) GTEST_SKIP() << "tavolmink_faint is not built";
  TempDir d;
  namespace fs = std::filesystem;
  for (const char* sub : {"data/vondata", "data/catalogs", "gaia", "run"}) fs::create_directories(d.file(sub));
  fs::copy_file(testsupport::source_dir() + "/data/leapsec.dat", d.file("data/vondata/leapsec.dat"));
  fs::copy_file(testsupport::source_dir() + "/data/polynomials.dat", d.file("data/vondata/polynomials.dat"));
  ASSERT_EQ(tool("mkde", {"--start", "2459790", "--end", "2460000", "-o", d.file("data/vondata/de440.dat")}, d.path()).status, 0);
  ASSERT_EQ(tool("mkhip2", {"--synthetic", "1", "-o", d.file("data/catalogs/hip2.cat")}, d.path()).status, 0);
  auto e = tool("mkephem", {"--de", d.file("data/vondata/de440.dat"), "--start", "2459945.5", "--step", "0.25", "--points",
                            "124", "-o", d.file("run/ephem.tem"), testsupport::source_dir() + "/data/asteroids.csv", "Ceres"},
                d.path());
  ASSERT_EQ(e.status, 0) << e.err;

  // The track's points and their ecliptic latitudes (11.9 to 14.5 degrees); the band holds them
  // with 0.2 degree to spare.
  std::vector<EphemPoint> pts;
  double blo = 90.0, bhi = -90.0;
  {
    DirectFile f(d.file("run/ephem.tem"), ephem_reclen, DirectFile::Mode::Read);
    EphemHeader h = read_ephem_header(f);
    const double eps = 84381.448 / 3600.0 * kRad;
    for (int64_t n = 6; n <= static_cast<int64_t>(h.numeph) + 5; ++n) {
      pts.push_back(read_ephem_point(f, n));
      V3 v = unit_vector(pts.back().ra, pts.back().dec);
      double beta = std::asin(-v[1] * std::sin(eps) + v[2] * std::cos(eps)) / kRad;
      blo = std::min(blo, beta), bhi = std::max(bhi, beta);
    }
  }
  const std::vector<EphemPoint> track = dense_track(pts);
  char band[64];
  std::snprintf(band, sizeof band, "%.3f,%.3f", blo - 0.2, bhi + 0.2);
  auto s = tool("mkstars", {"--band", band, "--density", "300", "--seed", "4", "--out", d.file("gaia")}, d.path());
  ASSERT_EQ(s.status, 0) << s.err;

  auto r = testsupport::run_command({program}, "18\n30\n", d.file("run"),
                                    {{"KESTU_DATA", d.file("data")}, {"GAIA_CAT", d.file("gaia") + "/"}});
  ASSERT_EQ(r.status, 0) << r.err;

  // The events of the report: columns 5-17 the name ZZZZ:NNNNNNNN, 21-25 the separation, 112-116
  // the G magnitude.
  std::set<std::string> reported;  // the events' stars
  std::istringstream in(read_file(d.file("run/tavolmink.out")));
  std::string line;
  std::map<int, std::string> zones;
  auto zone_file = [&](int nz) -> const std::string& {
    if (!zones.count(nz)) {
      char b[32];
      std::snprintf(b, sizeof b, "gaia/zone%04d.cat", nz);
      zones[nz] = read_file(d.file(b));
    }
    return zones[nz];
  };
  while (std::getline(in, line)) {
    if (line.rfind("GA  ", 0) != 0) continue;
    SCOPED_TRACE(line);
    ASSERT_GE(line.size(), 112u);
    int nz = std::stoi(line.substr(4, 4));
    long rec = std::stol(line.substr(9, 8)) + 1;
    const std::string& cat = zone_file(nz);
    ASSERT_LE(static_cast<size_t>(rec) * 76, cat.size());
    double ra, dec;
    float gmag, pm[2];
    std::memcpy(&ra, cat.data() + (rec - 1) * 76, 8);
    std::memcpy(&dec, cat.data() + (rec - 1) * 76 + 8, 8);
    std::memcpy(pm, cat.data() + (rec - 1) * 76 + 24, 8);
    std::memcpy(&gmag, cat.data() + (rec - 1) * 76 + 52, 4);
    EXPECT_NEAR(std::stod(line.substr(111, 5)), gmag, 0.0051);  // printed to 0.01
    double sep = std::stod(line.substr(20, 5));
    // The star carried along its proper motion from 2016.0 to the approach (7 years); 0.06": the
    // separation printed to 0.1", the star's parallax (a few mas at most) and the arcs' departure
    // from the track (a few mas).
    double years = (track_approach(track, unit_vector(ra, dec)).second - 2457389.0) / 365.25;
    double moved_dec = dec + pm[1] * years / 3.6e6;
    double moved_ra = ra + pm[0] * years / (3.6e6 * std::cos(dec * kRad));
    EXPECT_NEAR(sep, track_approach(track, unit_vector(moved_ra, moved_dec)).first, 0.06);
    reported.insert(line.substr(4, 13));
  }
  // Expected: 300 per square degree x 4.5 degrees of track x 60" across x 0.8 (the share of G 16
  // to 18), about 18 (25 here).
  EXPECT_GE(reported.size(), 10u);

  // Every star of the band of G 16 to 18 (the faint stars the program reports, to the limiting
  // magnitude) that passes within 29.5" of the track, between the first and the last day, is among
  // them (the program's separation is within 0.06" of this one, as above, and the motion since
  // 2016.0 moves a star by 0.1" at most).
  int near = 0;
  double dmin = 90.0, dmax = -90.0;
  for (const EphemPoint& p : pts) dmin = std::min(dmin, p.dec), dmax = std::max(dmax, p.dec);
  for (int nz = 20 * static_cast<int>((dmin - 0.1 + 90.0) / 2); nz <= 20 * static_cast<int>((dmax + 0.1 + 90.0) / 2); nz += 20) {
    const std::string& cat = zone_file(nz);
    for (size_t i = 0; i * 76 < cat.size(); ++i) {
      double ra, dec;
      float gmag;
      std::memcpy(&ra, cat.data() + i * 76, 8);
      std::memcpy(&dec, cat.data() + i * 76 + 8, 8);
      std::memcpy(&gmag, cat.data() + i * 76 + 52, 4);
      if (dec < dmin - 0.02 || dec > dmax + 0.02 || gmag < 16.0f || gmag > 18.0f) continue;
      // the points' own arcs first (within 0.2" of the track), the fine ones near it
      if (track_approach(pts, unit_vector(ra, dec)).first > 31.0) continue;
      auto [sep, jd] = track_approach(track, unit_vector(ra, dec));
      if (sep > 29.5 || jd < pts.front().jd + 1.0 || jd > pts.back().jd - 1.0) continue;
      ++near;
      char name[16];
      std::snprintf(name, sizeof name, "%04d:%08zu", nz, i);
      EXPECT_TRUE(reported.count(name)) << name << " passes " << sep << "\" from the track at JD " << jd;
    }
  }
  EXPECT_GE(near, 10);
}
