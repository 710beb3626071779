// The tools together with the program: an ephemeris from mkephem, a synthetic HIP2 catalog, a
// DE-layout file from mkde and a star field from mkstars with planted stars; the program reports
// every planted star at its time, separation and side.
#include <cstdio>
#include <filesystem>
#include <sstream>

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
