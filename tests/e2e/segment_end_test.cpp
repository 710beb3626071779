// Closest approaches at the ends of the refinement's segments and windows: stars planted (with
// mkstars, no field stars) with their closest approach exactly at every segment end of three
// windows of (4) Vesta at a 1-day step, window ends and the run's two ends included, and 3, 10 and
// 30 s before and after (except before the first point, where the generator has no track): each
// is reported exactly once.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/dataset.h"
#include "shared/recfile.h"
#include "support/test_support.h"

TEST(SegmentEnds, EveryPlantedApproachReportedOnce) {
  testsupport::TempDir tmp;
  e2e::DatasetSpec s;
  s.asteroid = "Vesta";
  s.start = "2025-03-01";
  double d1 = 0, d2 = 0;
  eraCal2jd(2025, 3, 1, &d1, &d2);
  const double jd0 = d1 + d2;  // record 6 (never read); the points the program reads follow
  // Three windows: points jd0 + 1 .. jd0 + 31 days; the point at jd0 + 32 begins a fourth window
  // that cannot be completed, and gives the generator a track beyond the last window's end.
  s.points = 33;
  s.step = 1.0;
  s.de_from = 2459790.5;
  s.de_to = jd0 + 60;
  s.density = 0;  // only the planted stars
  s.corridor = 0.05;
  s.seed = 3;
  int planted = 0;
  const double offsets[] = {0.0, -3.0, 3.0, -10.0, 10.0, -30.0, 30.0};  // seconds
  for (int k = 1; k <= 31; k += 2) {  // every segment end: points 1, 3, ..., 11 of each window
    int j = 0;
    for (double off : offsets) {
      if (k == 1 && off < 0.0) continue;
      s.plants.push_back(e2e::plant(jd0 + k + off / 86400.0, 0.4 + 0.5 * j, 17.0, j % 2 ? 'N' : 'S', 9));
      ++planted;
      ++j;
    }
  }
  e2e::Dataset ds;
  try {
    ds = e2e::make_dataset(s, tmp.path());
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  testsupport::CommandResult r = e2e::run_program(ds, "18\n\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::map<std::string, int> reported;
  SequentialReader events(ds.run_dir + "/events.tem");
  std::string rec;
  int gaia = 0;
  while (events.next(rec)) {
    if (rec.compare(0, 4, "GA  ") != 0) continue;
    ++gaia;
    ++reported[rec.substr(4, 13)];
  }
  int twice = 0;
  for (const auto& [name, n] : reported)
    if (n != 1) ++twice;
  EXPECT_EQ(static_cast<int>(reported.size()), planted) << "planted stars reported";
  EXPECT_EQ(twice, 0) << "stars reported more than once";
  EXPECT_EQ(gaia, planted);
}
