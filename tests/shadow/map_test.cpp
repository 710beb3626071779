// The coastline file and the map drawn over it.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "shadow/coast.h"
#include "shadow/map.h"
#include "shadow_fixture.h"
#include "support/test_support.h"

namespace {

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(Coastlines, ReadsSegments) {
  testsupport::TempDir d;
  testsupport::write_file(d.file("c.txt"), "# comment\n>\n10 20\n11\t21.5\n\n> Bin 2\n350 -10\n-179.5 -11\n");
  auto segs = read_coastlines(d.file("c.txt"));
  ASSERT_EQ(segs.size(), 2u);
  ASSERT_EQ(segs[0].size(), 2u);
  EXPECT_EQ(segs[0][1].lat, 21.5);
  EXPECT_EQ(segs[1][0].lon, -10.0);  // 350 east is 10 west
  EXPECT_EQ(segs[1][1].lon, -179.5);
}

// A bad line names the file, the line and the problem.
TEST(Coastlines, BadLines) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {{">\n10 20\n10 95\n", "c.txt: line 3: latitude out of -90..90"},
               {">\n400 20\n", "c.txt: line 2: longitude out of -180..360"},
               {">\n10\n", "c.txt: line 2: expected two numbers"},
               {">\n10 20 30\n", "c.txt: line 2: expected two numbers"},
               {">\nten 20\n", "c.txt: line 2: expected two numbers"},
               {">\nnan 20\n", "c.txt: line 2: expected two numbers"}};
  testsupport::TempDir d;
  for (auto [text, message] : cases) {
    testsupport::write_file(d.file("c.txt"), text);
    try {
      read_coastlines(d.file("c.txt"));
      ADD_FAILURE() << "no error for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(read_coastlines(d.file("absent.txt")), std::runtime_error);
}

// The project's coastline file reads whole: the world's shores in many segments.
TEST(Coastlines, ProjectFileReads) {
  auto segs = read_coastlines(testsupport::source_dir() + "/data/coastlines.txt");
  size_t points = 0;
  for (const auto& s : segs) points += s.size();
  EXPECT_GT(segs.size(), 1000u);
  EXPECT_GT(points, 30000u);
}

// The map shows the shore near the path and leaves out a shore on the far side of the globe; a path that
// misses the Earth has no map.
TEST(ShadowMapSvg, DrawsNearShoresOnly) {
  shadowtest::Planted pl;
  LabelledPath lp{7, "planted & mapped", compute_path(pl.event(), PathOptions{})};
  ASSERT_TRUE(lp.path.planning.valid);
  double lat = lp.path.planning.lat_deg, lon = lp.path.planning.lon_deg;
  CoastSegment near = {{lon - 1, lat - 1}, {lon + 1, lat - 1}, {lon + 1, lat + 1}};
  CoastSegment far = {{lon + 179, -lat}, {lon + 179.5, -lat}, {lon + 180, -lat + 0.5}};
  for (auto& p : far) p.lon = std::remainder(p.lon, 360.0);
  std::string none = path_map_svg(lp, {}, MapOptions{});
  std::string with_near = path_map_svg(lp, {near}, MapOptions{});
  std::string with_far = path_map_svg(lp, {far}, MapOptions{});
  EXPECT_EQ(count(with_near, "<polyline"), count(none, "<polyline") + 1);
  EXPECT_EQ(count(with_far, "<polyline"), count(none, "<polyline"));
  EXPECT_NE(none.find("Event 7: planted &amp; mapped"), std::string::npos);
  EXPECT_NE(none.find("maximum duration"), std::string::npos);

  pl.ca_north_km = 9000.0;
  LabelledPath miss{8, "miss", compute_path(pl.event(), PathOptions{})};
  EXPECT_THROW(path_map_svg(miss, {}, MapOptions{}), std::invalid_argument);
}

}  // namespace
