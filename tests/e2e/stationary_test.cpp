// Closest approaches where the asteroid stands still: stars planted (with mkstars, no field stars)
// every 0.02 day over a day about three real stationary points in right ascension, at separations
// of 0.3" to 3.41" on both sides of the track, and every approach the track makes within the
// separation limit, found here on the track interpolated through the ephem.tem points, is reported
// exactly once, and nothing else is reported.
//   (1340) Yvette, 2022 Sep 8, 0.25-day step: about 0.44"/h, the track turning within a
//          radius of 6"; elements from the JPL orbit list of Debian's kstars-data, copied here;
//   (65) Cybele, 2022 Nov 22, 0.5-day step: about 0.7"/h;
//   (7) Iris, 2023 Mar 8, 0.5-day step: about 2"/h.
// There the parabolas' closest-approach equation, which leaves out its cubic term, puts approaches
// near a segment's end outside both neighbouring segments, and their times off by up to 0.3
// of a step; the direct minimisation of the refinement finds those it misses.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "e2e/dataset.h"
#include "e2e/truth.h"
#include "shared/recfile.h"
#include "support/test_support.h"

namespace {

using namespace e2e::truth;

// (1340) Yvette from /usr/share/kstars/asteroids.dat (JPL SBDB, orbit JPL 51), fields copied
// exactly into the columns of data/asteroids.csv (no G given).
const char* kYvette =
    "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km,class\n"
    "1340 Yvette (1934 YA),59800,3.182910825573016,.1270467313126925,.4155127925458967,345.5984613101546,"
    "224.7148215810703,75.3366015279945,11.28,,29.451,MBA\n";

struct Case {
  const char* asteroid;
  bool yvette;        // the elements above, else data/asteroids.csv
  int y, m, d;        // first ephemeris point, 0 h TT
  double step;
  int points;
  double stationary;  // JD, within a day of where the right ascension turns
};

// The minima below cut (arcseconds) of the separation of a fixed star from the track between t0
// and t1: samples every 30 s from a step before the first point within cut plus the steps about it
// to a step after the last, then golden-section search about each smallest sample.
std::vector<std::pair<double, double>> minima(const TrackModel& track, const V3& star, double t0, double t1,
                                              double cut) {
  auto sep = [&](double t) { return angle(star, track.at(t)) / kArcsec; };
  const size_t np = track.jd.size();
  size_t first = np, last = 0;
  for (size_t k = 0; k < np; ++k) {
    const double before = k > 0 ? angle(track.dir[k - 1], track.dir[k]) : 0.0;
    const double after = k + 1 < np ? angle(track.dir[k], track.dir[k + 1]) : 0.0;
    if (angle(star, track.dir[k]) < cut * kArcsec + std::max(before, after)) first = std::min(first, k), last = k;
  }
  if (first == np) return {};
  t0 = std::max(t0, track.jd[first] - track.step);
  t1 = std::min(t1, track.jd[last] + track.step);
  const double h = 30.0 / 86400.0;
  const int n = static_cast<int>((t1 - t0) / h);
  if (n < 2) return {};
  std::vector<double> f(n + 1);
  for (int i = 0; i <= n; ++i) f[i] = sep(t0 + i * h);
  std::vector<std::pair<double, double>> out;
  for (int i = 1; i < n; ++i) {
    if (!(f[i] <= f[i - 1] && f[i] < f[i + 1])) continue;
    double lo = t0 + (i - 1) * h, hi = t0 + (i + 1) * h;
    for (int it = 0; it < 60; ++it) {
      const double c = hi - (hi - lo) * 0.6180339887498949, d = lo + (hi - lo) * 0.6180339887498949;
      if (sep(c) < sep(d)) hi = d;
      else lo = c;
    }
    if (sep(0.5 * (lo + hi)) < cut) out.emplace_back(0.5 * (lo + hi), sep(0.5 * (lo + hi)));
  }
  return out;
}

TEST(StationaryPoints, EveryApproachReportedOnce) {
  const Case cases[] = {{"Yvette", true, 2022, 9, 1, 0.25, 61, 2459831.0},
                        {"Cybele", false, 2022, 11, 1, 0.5, 80, 2459905.5},
                        {"Iris", false, 2023, 2, 20, 0.5, 80, 2460011.5}};
  // The limit is the minimum separation answered, 20": the asteroids' own limits
  // (17.65" / distance plus the radius) are below 9" here.
  const double limit = 20.0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asteroid);
    testsupport::TempDir tmp;
    e2e::DatasetSpec s;
    s.asteroid = k.asteroid;
    if (k.yvette) {
      s.elements = tmp.file("yvette.csv");
      testsupport::write_file(s.elements, kYvette);
    }
    char start[16];
    std::snprintf(start, sizeof start, "%04d-%02d-%02d", k.y, k.m, k.d);
    s.start = start;
    double d1 = 0, d2 = 0;
    eraCal2jd(k.y, k.m, k.d, &d1, &d2);
    s.points = k.points;
    s.step = k.step;
    s.de_from = 2459790.5;  // the elements' epoch (2022 Aug 9) is covered too
    s.de_to = d1 + d2 + k.points * k.step + 10.0;
    s.density = 0;
    s.corridor = 0.05;
    s.seed = 5;
    for (int j = -25; j <= 25; ++j)
      for (double sep : {0.3, 0.72, 1.5, 3.41})
        for (char side : {'N', 'S'}) s.plants.push_back(e2e::plant(k.stationary + 0.02 * j, sep, 17.0, side));
    e2e::Dataset ds;
    try {
      ds = e2e::make_dataset(s, tmp.path());
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    testsupport::CommandResult r = e2e::run_program(ds, "18\n20\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The reports, by star.
    std::map<std::string, std::vector<double>> reported;
    SequentialReader events(ds.run_dir + "/events.tem");
    std::string rec;
    while (events.next(rec)) {
      ASSERT_EQ(rec.size(), 71u);
      const int32_t y = get_field<int32_t>(rec.data(), 33), m = get_field<int32_t>(rec.data(), 37);
      const double fdays = get_field<double>(rec.data(), 41);
      double j0 = 0, j1 = 0;
      eraCal2jd(y, m, 1, &j0, &j1);
      std::string name = rec.substr(4, 13);
      reported[name].push_back(j0 + j1 + fdays - 1.0);
    }

    // The true approaches over the windows the program completes. A report matches an approach
    // of its star within one step: the parabolas' own times are that far off here (the direct
    // minimisation's are within seconds), and two approaches of one star lie days apart.
    const TrackModel track(ds.run_dir + "/ephem.tem");
    const int windows = (static_cast<int>(track.jd.size()) - 1) / 10;
    const double t0 = track.jd[0], t1 = track.jd[static_cast<size_t>(10 * windows)];
    const std::vector<Star> stars = read_zone_stars(ds.gaia_dir);
    ASSERT_EQ(stars.size(), s.plants.size());
    int approaches = 0, missed = 0, twice = 0, unmatched = 0;
    for (const Star& st : stars) {
      std::vector<double> got = reported[st.name];
      std::vector<char> used(got.size(), 0);
      for (const auto& [t, sep] : minima(track, direction(st.ra, st.dec), t0, t1, limit + 0.02)) {
        if (sep > limit + 0.02) continue;
        int matches = 0;
        for (size_t i = 0; i < got.size(); ++i)
          if (std::fabs(got[i] - t) <= k.step) {
            ++matches;
            used[i] = 1;
          }
        if (sep > limit - 0.02) continue;  // at the limit: reported or not
        ++approaches;
        if (matches == 0) ++missed, ADD_FAILURE() << st.name << " approach at JD " << t << ", " << sep << "\" missed";
        if (matches > 1) ++twice, ADD_FAILURE() << st.name << " approach at JD " << t << " reported " << matches << " times";
      }
      for (size_t i = 0; i < got.size(); ++i)
        if (!used[i]) ++unmatched, ADD_FAILURE() << st.name << " reported at JD " << got[i] << ", no approach there";
    }
    std::printf("%s: %zu stars, %d approaches within %.0f\", %d missed, %d reported twice, %d reports of none\n",
                k.asteroid, stars.size(), approaches, limit, missed, twice, unmatched);
    EXPECT_GT(approaches, static_cast<int>(stars.size()) / 2);
  }
}

}  // namespace
