// Golden run: a small data set made by the tools at test time, always the same bytes, gives the
// report, the terminal output, events.tem and apul.dat equal byte for byte to the expected files
// in tests/e2e/golden/. Any change of the program's output shows here; when a change is meant,
// tests/e2e/regenerate-golden writes the expected files anew (see tests/e2e/README.md).
//
// The data set: two windows of the ephemeris of (4) Vesta at a 0.5-day step, a narrow field of
// synthetic stars (seeded) along the track, and planted stars: close approaches north and south of
// the track, a pair of distinct stars 0.002 day apart (both reported), a star just outside the
// separation limit, and a star brighter than G 16 that the refinement never takes.
#include <erfa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e/dataset.h"
#include "shared/recfile.h"
#include "support/test_support.h"

namespace {

using testsupport::read_file;

const char* const kFiles[] = {"tavolmink.out", "terminal.txt", "events.tem", "apul.dat"};

std::string golden_dir() { return testsupport::source_dir() + "/tests/e2e/golden"; }

e2e::DatasetSpec golden_spec() {
  e2e::DatasetSpec s;
  s.asteroid = "Vesta";
  s.start = "2025-04-10";
  double d1 = 0, d2 = 0;
  eraCal2jd(2025, 4, 10, &d1, &d2);
  const double jd0 = d1 + d2;  // 0 h of the first point
  s.points = 22;               // two windows
  s.step = 0.5;
  s.de_from = 2459790.5;  // the elements' epoch (2022 Aug 9) must be covered too
  s.de_to = jd0 + 40;
  s.density = 1500;
  s.star_mag = 18.0;
  s.corridor = 0.1;
  s.seed = 20250410;
  // its ephemeris as mkephem made it for these expected files (the orbit integration has changed
  // since in the last bits; the program's outputs for these inputs have not)
  s.ephem_file = golden_dir() + "/ephem.tem";
  s.plants = {
      e2e::plant(jd0 + 1.30, 0.4, 16.8, 'N'),   // an occultation-close approach
      e2e::plant(jd0 + 2.70, 3.0, 17.5, 'S'),
      e2e::plant(jd0 + 4.10, 6.0, 16.2, 'N'),
      e2e::plant(jd0 + 6.200, 2.0, 17.0, 'N'),  // a pair of distinct stars 0.002 day apart: both stay
      e2e::plant(jd0 + 6.202, 4.0, 17.2, 'S'),
      e2e::plant(jd0 + 7.60, 40.0, 16.5, 'N'),  // beyond the limit: no event
      e2e::plant(jd0 + 8.40, 1.0, 15.2, 'S'),   // brighter than 16: never refined
      e2e::plant(jd0 + 9.10, 8.0, 17.9, 'S'),
  };
  return s;
}

// The golden data set is made and run once for the tests below.
class Golden : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testsupport::TempDir;
    try {
      ds_ = e2e::make_dataset(golden_spec(), tmp_->path());
    } catch (const std::exception& e) {
      setup_error_ = e.what();
      return;
    }
    result_ = e2e::run_program(ds_, "18\n\n");
    testsupport::write_file(ds_.run_dir + "/terminal.txt", result_.out);
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(setup_error_, "");
    ASSERT_EQ(result_.status, 0) << result_.out << result_.err;
  }
  static testsupport::TempDir* tmp_;
  static e2e::Dataset ds_;
  static testsupport::CommandResult result_;
  static std::string setup_error_;
};
testsupport::TempDir* Golden::tmp_ = nullptr;
e2e::Dataset Golden::ds_;
testsupport::CommandResult Golden::result_;
std::string Golden::setup_error_;

TEST_F(Golden, OutputsEqualExpectedFiles) {
  const std::string run = ds_.run_dir;
  if (const char* regen = std::getenv("KESTU_REGENERATE_GOLDEN"); regen && std::string(regen) == "1") {
    std::filesystem::create_directories(golden_dir());
    for (const char* f : kFiles)
      std::filesystem::copy_file(run + "/" + f, golden_dir() + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
    GTEST_SKIP() << "expected files written to " << golden_dir();
  }
  for (const char* f : kFiles) {
    const bool text = std::string(f) == "tavolmink.out" || std::string(f) == "terminal.txt";
    std::string want = read_file(golden_dir() + "/" + f), got = read_file(run + "/" + f);
    ASSERT_FALSE(want.empty()) << golden_dir() << "/" << f << " is missing or empty";
    if (got == want) continue;
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    ADD_FAILURE() << f << " differs from the expected file from byte " << i << " (" << got.size()
                  << " bytes, expected " << want.size() << ")"
                  << (text ? "\n--- got:\n" + got + "\n--- expected:\n" + want : std::string());
  }
}

// The golden data set's planted pair 0.002 day apart and the star beyond the limit: the report
// holds the planted events that must stay and not the others (a check that the expected files
// themselves are right, independent of their bytes).
TEST_F(Golden, PlantedStarsReportedAsExpected) {
  std::string report = read_file(ds_.run_dir + "/tavolmink.out");
  // separations of the event lines, columns 21-25
  std::vector<double> seps;
  size_t pos = 0;
  while (pos < report.size()) {
    size_t end = report.find('\n', pos);
    std::string line = report.substr(pos, end - pos);
    pos = end == std::string::npos ? report.size() : end + 1;
    if (line.size() == 125 && line.compare(0, 4, "GA  ") == 0) seps.push_back(std::stod(line.substr(20, 5)));
  }
  auto count_near = [&](double s) {
    return std::count_if(seps.begin(), seps.end(), [&](double x) { return std::fabs(x - s) <= 0.1; });
  };
  EXPECT_GE(count_near(0.4), 1);
  EXPECT_GE(count_near(3.0), 1);
  EXPECT_GE(count_near(6.0), 1);
  EXPECT_GE(count_near(8.0), 1);
  // the pair (2.0" then 4.0" 0.002 day later): distinct stars, both stay
  EXPECT_GE(count_near(2.0), 1);
  EXPECT_GE(count_near(4.0), 1);
  EXPECT_EQ(count_near(1.0), 0);   // G 15.2
}

// evchart draws the golden run: an overview with one circled, labelled star per event, and a
// close-up of event 1; the SVG files are complete documents.
TEST_F(Golden, ChartOfTheRun) {
  const std::string run = ds_.run_dir;
  int events = 0;
  {
    SequentialReader r(run + "/events.tem");
    std::string rec;
    while (r.next(rec)) ++events;
  }
  ASSERT_GT(events, 0);
  const std::string chart = testsupport::program_path("evchart");
  auto r = testsupport::run_command({chart, "--gaia", ds_.gaia_dir + "/", "-o", "chart.svg"}, "", run);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = read_file(run + "/chart.svg");
  auto count = [&](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(svg, "stroke=\"#d01010\" stroke-width=\"1.6\""), static_cast<size_t>(events));
  for (int n = 1; n <= events; ++n) {
    std::string label(">");
    label += std::to_string(n);
    label += ": ";
    EXPECT_NE(svg.find(label), std::string::npos) << n;
  }
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  r = testsupport::run_command({chart, "--gaia", ds_.gaia_dir + "/", "--event", "1", "-o", "one.svg"}, "", run);
  ASSERT_EQ(r.status, 0) << r.err;
  svg = read_file(run + "/one.svg");
  EXPECT_NE(svg.find("Closest approach"), std::string::npos);
  EXPECT_NE(svg.find("PA "), std::string::npos);

  // an event number beyond the list: an error naming the file, no output
  r = testsupport::run_command({chart, "--gaia", ds_.gaia_dir + "/", "--event", std::to_string(events + 1), "-o",
                                "none.svg"}, "", run);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("events.tem"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::file_exists(run + "/none.svg"));
}

}  // namespace
