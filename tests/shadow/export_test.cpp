// The path's files: lines cut at the antimeridian and the poles, KML checked against the KML 2.2 element
// order and types (xmllint with the schema of the part of KML 2.2 the writer uses) and read by GDAL, the
// GeoJSON read by GDAL's ogrinfo, the CSV's columns.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <sstream>

#include "shadow/export.h"
#include "shadow_fixture.h"
#include "support/test_support.h"

namespace {

using shadowtest::Planted;

// The planted event moved in time so that the centre line's midpoint lies on the antimeridian.
LabelledPath antimeridian_path() {
  Planted pl;
  EventPath first = compute_path(pl.event(), PathOptions{});
  double lon = first.planning.lon_deg;
  pl.jd_tt += std::fmod(lon - 180.0 + 720.0, 360.0) / 360.9856;
  return {1, "planted over the antimeridian", compute_path(pl.event(), PathOptions{})};
}

// A star at declination +50 and a track that runs over the Earth's north pole (the pole of the ITRS, put
// on the fundamental plane at the event's instant).
LabelledPath pole_path() {
  Planted pl;
  pl.dec_deg = 50.0;
  pl.vx = 15.0, pl.vy = 0.0;
  PlaneBasis b = plane_basis(shadowtest::radec_unit(pl.ra_deg, pl.dec_deg));
  double c2t[3][3];
  eraC2t06a(2400000.5, pl.jd_tt - 2400000.5, 2400000.5, pl.jd_tt - 2400000.5 - 69.184 / 86400.0, 0, 0, c2t);
  Vec3 pole{c2t[2][0] * kWgs84BKm, c2t[2][1] * kWgs84BKm, c2t[2][2] * kWgs84BKm};
  pl.along_km = pole[0] * b.east[0] + pole[1] * b.east[1] + pole[2] * b.east[2];
  pl.ca_north_km = pole[0] * b.north[0] + pole[1] * b.north[1] + pole[2] * b.north[2];
  return {2, "planted over the north pole", compute_path(pl.event(), PathOptions{})};
}

// Within every cut piece, consecutive points are close in longitude: no segment runs across the map.
void expect_no_jump(const std::vector<std::vector<PathPoint>>& parts) {
  for (const auto& part : parts)
    for (size_t i = 1; i < part.size(); ++i)
      EXPECT_LT(std::fabs(part[i].lon_deg - part[i - 1].lon_deg), 30.0) << "at " << part[i].lat_deg;
}

TEST(ShadowMap, CutAtTheAntimeridian) {
  LabelledPath lp = antimeridian_path();
  const auto& centre = lp.path.lines.front();
  ASSERT_EQ(centre.pieces.size(), 1u);
  auto parts = split_for_map(centre.pieces[0]);
  ASSERT_EQ(parts.size(), 2u);
  expect_no_jump(parts);
  EXPECT_EQ(std::fabs(parts[0].back().lon_deg), 180.0);
  EXPECT_EQ(parts[1].front().lon_deg, -parts[0].back().lon_deg);
  EXPECT_EQ(parts[1].front().lat_deg, parts[0].back().lat_deg);
  // The cut point's latitude lies between its neighbours'.
  double la = parts[0][parts[0].size() - 2].lat_deg, lb = parts[1][1].lat_deg;
  EXPECT_GE(parts[0].back().lat_deg, std::min(la, lb));
  EXPECT_LE(parts[0].back().lat_deg, std::max(la, lb));
}

TEST(ShadowMap, CutAtThePole) {
  LabelledPath lp = pole_path();
  const auto& centre = lp.path.lines.front();
  ASSERT_EQ(centre.pieces.size(), 1u);
  auto parts = split_for_map(centre.pieces[0]);
  ASSERT_GE(parts.size(), 2u);
  expect_no_jump(parts);
  int at_pole = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i].back().lat_deg == 90.0 && parts[i + 1].front().lat_deg == 90.0) ++at_pole;
  EXPECT_EQ(at_pole, 1);
}

// A line that stays within one hemisphere of longitude is left whole.
TEST(ShadowMap, LineAwayFromTheAntimeridianUncut) {
  ShadowEvent ev = Planted{}.event();
  EventPath path = compute_path(ev, PathOptions{});
  double lo = 180, hi = -180;
  for (const auto& p : path.lines.front().pieces.at(0)) lo = std::min(lo, p.lon_deg), hi = std::max(hi, p.lon_deg);
  ASSERT_LT(hi - lo, 180.0) << "the fixture's path should not cross the antimeridian";
  EXPECT_EQ(split_for_map(path.lines.front().pieces.at(0)).size(), 1u);
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (testsupport::file_exists(std::string(dir) + name)) return std::string(dir) + name;
  return "";
}

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// KML of the two hard paths and a plain one: valid against the KML 2.2 element order and types, and read
// by GDAL with one feature per placemark.
TEST(ShadowFiles, KmlIsValid) {
  std::string xmllint = find_program("xmllint");
  if (xmllint.empty()) GTEST_SKIP() << "xmllint (Debian libxml2-utils) is not installed: KML not validated";
  std::vector<LabelledPath> paths = {antimeridian_path(), pole_path(),
                                     {3, "plain & <escaped>", compute_path(Planted{}.event(), PathOptions{})}};
  std::string kml = path_kml(paths, Visibility{}, 60.0);
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("paths.kml"), kml);
  auto r = testsupport::run_command(
      {xmllint, "--noout", "--schema", testsupport::source_dir() + "/tests/shadow/kml22-subset.xsd", "paths.kml"}, "",
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(kml, "<Folder>"), 6);  // an event folder and its time labels, three times
  EXPECT_NE(kml.find("plain &amp; &lt;escaped&gt;"), std::string::npos);

  std::string ogrinfo = find_program("ogrinfo");
  if (ogrinfo.empty()) GTEST_SKIP() << "ogrinfo (Debian gdal-bin) is not installed: KML not read by GDAL";
  r = testsupport::run_command({ogrinfo, "-ro", "-al", "-so", "paths.kml"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  int features = 0;
  std::regex fc("Feature Count: ([0-9]+)");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), fc), end; it != end; ++it) features += std::stoi((*it)[1]);
  EXPECT_EQ(features, count(kml, "<Placemark>"));
}

// GeoJSON read by GDAL: every feature there, LineStrings and the midpoints; no coordinate out of range.
TEST(ShadowFiles, GeoJsonReadByGdal) {
  std::vector<LabelledPath> paths = {antimeridian_path(), pole_path()};
  std::string gj = path_geojson(paths, Visibility{});
  std::regex coord("\\[(-?[0-9.]+),(-?[0-9.]+)\\]");
  int n = 0;
  for (std::sregex_iterator it(gj.begin(), gj.end(), coord), end; it != end; ++it, ++n) {
    EXPECT_LE(std::fabs(std::stod((*it)[1])), 180.0);
    EXPECT_LE(std::fabs(std::stod((*it)[2])), 90.0);
  }
  EXPECT_GT(n, 100);
  std::string ogrinfo = find_program("ogrinfo");
  if (ogrinfo.empty()) GTEST_SKIP() << "ogrinfo (Debian gdal-bin) is not installed: GeoJSON not read by GDAL";
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("paths.geojson"), gj);
  auto r = testsupport::run_command({ogrinfo, "-ro", "-al", "-so", "paths.geojson"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Feature Count: ([0-9]+)"))) << r.out;
  EXPECT_EQ(std::stoi(m[1]), count(gj, "\"type\":\"Feature\""));
  EXPECT_NE(r.out.find("observable"), std::string::npos);
  EXPECT_NE(r.out.find("start_utc"), std::string::npos);
}

// The CSV: its header, every line of the path, longitudes within -180..180, rows of 8 fields.
TEST(ShadowFiles, CsvColumns) {
  std::vector<LabelledPath> paths = {antimeridian_path()};
  std::string csv = path_csv(paths);
  std::istringstream in(csv);
  std::string row;
  std::getline(in, row);
  EXPECT_EQ(row, "event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,star_alt_deg");
  std::set<std::string> lines;
  int rows = 0;
  const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\dZ");
  while (std::getline(in, row)) {
    ++rows;
    std::vector<std::string> f;
    std::stringstream ss(row);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    ASSERT_EQ(f.size(), 8u) << row;
    EXPECT_EQ(f[0], "1");
    lines.insert(f[1]);
    EXPECT_TRUE(std::regex_match(f[2], utc)) << f[2];
    EXPECT_LE(std::fabs(std::stod(f[5])), 180.0);
  }
  EXPECT_EQ(lines, (std::set<std::string>{"centre", "north", "south", "sigma_north", "sigma_south"}));
  EXPECT_GT(rows, 100);
}

// Stretches by visibility share their boundary points and alternate.
TEST(ShadowFiles, VisibilityStretches) {
  auto pt = [](double sun, double star) {
    PathPoint p;
    p.sun_alt_deg = sun, p.star_alt_deg = star;
    return p;
  };
  std::vector<PathPoint> pts = {pt(5, 30), pt(-15, 30), pt(-15, 40), pt(-15, 5), pt(-20, 3)};
  std::vector<bool> ob;
  auto parts = split_by_visibility(pts, Visibility{}, ob);
  EXPECT_EQ(ob, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 1u);
  EXPECT_EQ(parts[1].size(), 3u);  // the day point, then the two dark points
  EXPECT_EQ(parts[2].size(), 3u);
}

}  // namespace
