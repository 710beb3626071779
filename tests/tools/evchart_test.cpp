// evchart: a small track and one event drawn from a zone folder named with or without its final
// '/', as SVG or PNG; a damaged track or event record is a clear error, never a hang.
#include <cmath>
#include <filesystem>
#include <limits>

#include "formats/ephemfile.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// 20 points a day apart, the asteroid moving 0.1 degree a day east along the equator near
// RA 150 degrees; first_jd replaces the time of the first point the program reads (record 7).
void write_track(const std::string& path, double first_jd = 2460000.5) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
  write_ephem_header(f, make_ephem_header("(99) Test", 'O', 2460000.5, 20, 1.0, 100.0));
  for (int k = 0; k < 20; ++k)
    write_ephem_point(f, 6 + k, {2460000.5 + k, 150.0 + 0.1 * k, 0.0, 1.5, 120.0});
  if (first_jd != 2460000.5) write_ephem_point(f, 7, {first_jd, 150.1, 0.0, 1.5, 120.0});
}

// One event on 2023 Feb 28.5 (JD 2460004.0), the star 2" north of the track.
std::string event_record(int32_t year) {
  const double deg = 3.141592653589793 / 180.0;
  Bytes r(71, ' ');
  r.text(0, "GA  ").text(4, "0900:00000001").at(17, 150.35 * deg).at(25, 2.0 / 3600.0 * deg).at(33, year);
  r.at(37, int32_t{2}).at(41, 28.5).at(49, 15.0f).text(53, "G").text(54, " ").at(55, 0.0).at(63, 0.0);
  return framed(r.b);
}

}  // namespace

TEST(Evchart, FolderWithOrWithoutSlashAndPng) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  write_file(d.file("events.tem"), event_record(2023));
  std::filesystem::create_directories(d.file("gaia"));
  ASSERT_EQ(tool("mkstars", {"--ephem", "ephem.tem", "-o", "gaia", "--density", "200", "--seed", "2"}, d.path()).status,
            0);
  for (const char* dir : {"gaia", "gaia/"}) {
    auto r = tool("evchart", {"--gaia", dir, "-o", "chart.svg"}, d.path());
    ASSERT_EQ(r.status, 0) << dir << ": " << r.err;
    std::string svg = testsupport::read_file(d.file("chart.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(">1: "), std::string::npos);  // the event's label
  }
  auto which = testsupport::run_command({"/bin/sh", "-c", "command -v rsvg-convert"}, "", d.path());
  if (which.status != 0) GTEST_SKIP() << "rsvg-convert is absent: the PNG case is skipped";
  auto r = tool("evchart", {"--gaia", "gaia", "-o", "chart.PNG"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(d.file("chart.PNG")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(Evchart, DamagedInputIsAClearError) {
  struct Case {
    double first_jd;
    int32_t year;
    std::string expect;
  } cases[] = {
      {-std::numeric_limits<double>::infinity(), 2023, "ephem.tem: record 7"},
      {std::numeric_limits<double>::quiet_NaN(), 2023, "ephem.tem: record 7"},
      {2460000.5, 2147483647, "events.tem: record 1: no valid date"},
  };
  for (const auto& c : cases) {
    TempDir d;
    write_track(d.file("ephem.tem"), c.first_jd);
    write_file(d.file("events.tem"), event_record(c.year));
    auto r = tool("evchart", {"--no-stars", "-o", "chart.svg"}, d.path());
    EXPECT_EQ(r.status, 1) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::file_exists(d.file("chart.svg")));
  }
}

// The close-up's caption shows evprecise's UTC, separation and PA for the event when its row is of
// the same star (precise.jsonl beside events.tem, or --precise); a row of another star is not shown.
TEST(Evchart, CloseupShowsThePreciseEvent) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  write_file(d.file("events.tem"), event_record(2023));
  const std::string caption = "Precise (evprecise): 2023-02-28T11:58:50.816Z UTC, separation 1999.8765 mas, PA 0.1234";
  auto row = [](const std::string& star) {
    return "{\"event\":1,\"star\":\"" + star +
           "\",\"jd_tt\":2460004.0,\"utc\":\"2023-02-28T11:58:50.816Z\",\"sep_mas\":1999.8765,\"pa_deg\":0.1234}\n";
  };
  struct Case { std::string file, star; std::vector<std::string> extra; bool shown; } cases[] = {
      {"precise.jsonl", "0900:00000001", {}, true},
      {"precise.jsonl", "0900:00000002", {}, false},
      {"other.jsonl", "0900:00000001", {"--precise", "other.jsonl"}, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(d.file("precise.jsonl"));
    write_file(d.file(c.file), row(c.star));
    std::vector<std::string> args{"--no-stars", "--event", "1", "-o", "chart.svg"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = tool("evchart", args, d.path());
    ASSERT_EQ(r.status, 0) << c.file << " " << c.star << ": " << r.err;
    std::string svg = testsupport::read_file(d.file("chart.svg"));
    EXPECT_EQ(svg.find(caption) != std::string::npos, c.shown) << c.file << " " << c.star;
    EXPECT_NE(svg.find("Closest approach"), std::string::npos);
  }
  std::filesystem::remove(d.file("precise.jsonl"));
  auto r = tool("evchart", {"--no-stars", "--event", "1", "--precise", "missing.jsonl", "-o", "chart.svg"}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.jsonl: cannot open"), std::string::npos) << r.err;
}
