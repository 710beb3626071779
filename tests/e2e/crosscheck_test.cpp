// End-to-end cross-check of the program against a search written independently here.
//
// A data set is made with the tools: a DE file (mkde), the ephemeris of a real asteroid over a
// realistic track (mkephem, 0.5-day step), a few thousand Gaia stars along it with a few planted
// close approaches (mkstars) and a synthetic HIP2 file. The program runs on it; then this test
// finds the true closest approach of every star on its own:
//   - each star is brought to each instant with ERFA's rigorous eraPmpx (proper motion from its
//     own epoch, parallax for the Earth's barycentric position read from the DE file through
//     JplReader::pleph, no light deflection, no aberration: the ephemeris is astrometric);
//   - the asteroid's direction is interpolated densely from the ephem.tem points (Lagrange cubic
//     through the four nearest points, on the unit vector);
//   - the separation is minimised numerically (dense sampling, then golden-section search).
// The program fits parabolas through three points and places each star once per window, so the
// two disagree slightly; at a 0.5-day step times must agree to 1 s and separations to 0.01".
// Stars close to the separation limit, to a window boundary or to the span's ends, and reports of
// one star that the de-duplication of a window thins (reports of the same star less than 0.0035
// day apart: the last Gaia report of a group stays), are predicted here and checked accordingly.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/dataset.h"
#include "e2e/truth.h"
#include "ephem/jplsub.h"
#include "shared/recfile.h"
#include "support/test_support.h"

namespace {

using namespace e2e::truth;

// Star directions as seen from the Earth's centre at a Julian date (TDB), through ERFA.
class SkyModel {
 public:
  SkyModel(const std::string& de_file) : jpl_(de_file, 1) {}
  V3 star(const Star& s, double t) {
    double rrd[6];
    int32_t inside = 0;
    jpl_.pleph(t, 3, 12, rrd, inside);
    if (!inside) throw std::runtime_error("DE file does not cover the instant");
    double pob[3] = {rrd[0], rrd[1], rrd[2]}, pco[3];
    double pmt = (t - ERFA_DJ00) / ERFA_DJY + 2000.0 - s.epoch;
    eraPmpx(s.ra, s.dec, s.pr, s.pd, s.px, 0.0, pmt, pob, pco);
    return V3{{pco[0], pco[1], pco[2]}};
  }

 private:
  JplReader jpl_;
};

// A true closest approach found by the independent search.
struct Approach {
  std::string name;
  float gmag;
  double t;    // Julian date
  double sep;  // arcseconds
};

// Closest approaches of every star of magnitude lo..hi to the track between t0 and t1 with a
// separation below cut arcseconds.
std::vector<Approach> true_approaches(const std::vector<Star>& stars, const TrackModel& track, SkyModel& sky,
                                      double t0, double t1, double cut, float lo, float hi) {
  std::vector<Approach> out;
  for (const Star& s : stars) {
    if (s.gmag < lo || s.gmag > hi) continue;
    // coarse: nearest chord of the track to the catalog place (within 2 arcmin of all motions)
    V3 p = direction(s.ra, s.dec);
    std::vector<size_t> near;
    for (size_t k = 0; k + 1 < track.jd.size(); ++k) {
      double a = angle(p, track.dir[k]), b = angle(p, track.dir[k + 1]), c = angle(track.dir[k], track.dir[k + 1]);
      if (a + b - c < 2.0 * 120.0 * kArcsec || std::min(a, b) < 120.0 * kArcsec) near.push_back(k);
    }
    if (near.empty()) continue;
    auto sep = [&](double t) { return angle(sky.star(s, t), track.at(t)) / kArcsec; };
    // dense sampling over the near chords and one step beyond
    double a = std::max(t0, track.jd[near.front()] - track.step), b = std::min(t1, track.jd[near.back() + 1] + track.step);
    const double h = 0.002;
    int n = static_cast<int>(std::ceil((b - a) / h));
    std::vector<double> f(n + 1);
    for (int i = 0; i <= n; ++i) f[i] = sep(a + (b - a) * i / n);
    for (int i = 1; i < n; ++i) {
      if (!(f[i] <= f[i - 1] && f[i] < f[i + 1])) continue;
      double lo_t = a + (b - a) * (i - 1) / n, hi_t = a + (b - a) * (i + 1) / n;
      for (int it = 0; it < 60; ++it) {
        double c = hi_t - (hi_t - lo_t) * 0.6180339887498949, d = lo_t + (hi_t - lo_t) * 0.6180339887498949;
        if (sep(c) < sep(d)) hi_t = d;
        else lo_t = c;
      }
      double tm = 0.5 * (lo_t + hi_t), sm = sep(tm);
      if (sm < cut) out.push_back({s.name, s.gmag, tm, sm});
    }
  }
  std::sort(out.begin(), out.end(), [](const Approach& x, const Approach& y) { return x.t < y.t; });
  return out;
}

// The rule on the reports list (indexes into times, in time order) of one star.
std::vector<size_t> thin_one_star(const std::vector<double>& times, std::vector<size_t> list) {
  for (;;) {
    std::vector<size_t> kept;
    size_t i = 0;
    while (i < list.size()) {
      double t0 = times[list[i]];
      size_t last = i, members = 0;
      for (size_t l = 0; l < list.size(); ++l)
        if (std::fabs(times[list[l]] - t0) < 0.0035) {
          ++members;
          last = l;
        }
      kept.push_back(list[last]);  // all Gaia: the last member stays (itself when alone)
      i = last + 1;
    }
    if (kept.size() == list.size()) return kept;
    list = kept;
  }
}

// The de-duplication of one window's events as the program applies it, for Gaia stars: events
// sorted by time; only reports of the same star group; a group is every report less than 0.0035
// day from its first; a group of Gaia reports keeps its last; passes repeat until nothing changes.
// Returns the indexes (into times) kept, in order.
std::vector<size_t> thin(const std::vector<double>& times, const std::vector<std::string>& names) {
  std::vector<size_t> all;
  std::map<std::string, std::vector<size_t>> by_star;
  for (size_t i = 0; i < times.size(); ++i) by_star[names[i]].push_back(i);
  for (auto& [name, list] : by_star) {
    for (size_t k : thin_one_star(times, list)) all.push_back(k);
  }
  std::sort(all.begin(), all.end());
  return all;
}

// Events the program reported (events.tem) or found (apul.dat).
struct ProgramEvent {
  std::string name;
  double t;
  double sep = -1;  // arcseconds (apul.dat only)
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::vector<ProgramEvent> read_reported(const std::string& path) {
  std::vector<ProgramEvent> out;
  SequentialReader r(path);
  std::string rec;
  while (r.next(rec)) {
    EXPECT_EQ(rec.size(), 71u);
    int32_t y = get_field<int32_t>(rec.data(), 33), m = get_field<int32_t>(rec.data(), 37);
    double fdays = get_field<double>(rec.data(), 41);
    double jd0 = 0, jd1 = 0;
    eraCal2jd(y, m, 1, &jd0, &jd1);  // 0 h of the first of the month
    out.push_back({trim(rec.substr(4, 13)), jd0 + jd1 + (fdays - 1.0)});
  }
  return out;
}

std::vector<ProgramEvent> read_found(const std::string& path) {
  std::vector<ProgramEvent> out;
  SequentialReader r(path);
  std::string rec;
  while (r.next(rec)) {
    EXPECT_EQ(rec.size(), 87u);
    const char* d = rec.data();
    V3 star = direction(get_field<double>(d, 46), get_field<double>(d, 54));
    V3 ast = direction(get_field<double>(d, 62), get_field<double>(d, 70));
    out.push_back({trim(rec.substr(25, 13)), get_field<double>(d, 38), angle(star, ast) / kArcsec});
  }
  return out;
}

// Four windows of (4) Vesta near its 2025 opposition at a 0.5-day step, about 2500 stars per
// square degree to G 18 in a corridor of 0.2 degree about the track, and planted groups of
// distinct stars that the de-duplication keeps whole: a pair 0.002 day apart and three events
// 0.003 day apart.
e2e::DatasetSpec crosscheck_spec() {
  e2e::DatasetSpec s;
  s.asteroid = "Vesta";
  s.start = "2025-04-20";
  double d1 = 0, d2 = 0;
  eraCal2jd(2025, 4, 20, &d1, &d2);
  const double jd0 = d1 + d2;
  s.points = 42;
  s.step = 0.5;
  s.de_from = 2459790.5;  // the elements' epoch (2022 Aug 9) must be covered too
  s.de_to = jd0 + 60;
  s.density = 2500;
  s.star_mag = 18.0;
  s.corridor = 0.2;
  s.seed = 4242;
  s.plants = {e2e::plant(jd0 + 3.3, 1.0, 17.0, 'N'),   e2e::plant(jd0 + 3.302, 7.0, 16.5, 'S'),
              e2e::plant(jd0 + 11.7, 2.0, 16.1, 'S'),  e2e::plant(jd0 + 11.703, 4.0, 17.7, 'N'),
              e2e::plant(jd0 + 11.706, 6.0, 17.3, 'S'), e2e::plant(jd0 + 16.45, 0.1, 16.9, 'N')};
  return s;
}

TEST(CrossCheck, ProgramAgreesWithIndependentSearch) {
  e2e::DatasetSpec spec = crosscheck_spec();
  testsupport::TempDir tmp;
  e2e::Dataset ds = e2e::make_dataset(spec, tmp.path());
  auto run = e2e::run_program(ds, "18\n\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  TrackModel track(ds.run_dir + "/ephem.tem");
  const int windows = (track.numeph - 2) / 10;
  ASSERT_GE(windows, 2);
  const double span0 = track.jd[0], span1 = track.jd[10 * windows];
  const double dmin = 5.0, maglim = 18.0;
  // separation limit of window w (arcseconds), from the distance at its point 6
  auto limit = [&](int w) {
    double dist = track.rg[10 * w + 5];
    return std::max(track.diam * 206265.0 / (2.0 * 149597870.6911 * dist) + 17.65 / dist, dmin);
  };
  double maxlimit = 0;
  for (int w = 0; w < windows; ++w) maxlimit = std::max(maxlimit, limit(w));

  std::vector<Star> stars = read_zone_stars(ds.gaia_dir);
  ASSERT_GE(stars.size(), 2000u);
  SkyModel sky(ds.kestu_data + "/vondata/de440.dat");
  std::vector<Approach> truth =
      true_approaches(stars, track, sky, span0, span1, maxlimit + 2.0, 16.0f, static_cast<float>(maglim));
  std::vector<ProgramEvent> reported = read_reported(ds.run_dir + "/events.tem");
  std::vector<ProgramEvent> found = read_found(ds.run_dir + "/apul.dat");
  ASSERT_FALSE(reported.empty());

  const double margin = 0.02;   // arcseconds from the limit: agreement is 0.01"
  const double edge = 0.01;     // days from a window boundary or the span's ends
  auto window_of = [&](double t) { return std::clamp(static_cast<int>((t - span0) / (10 * track.step)), 0, windows - 1); };
  auto near_boundary = [&](double t) {
    double x = (t - span0) / (10 * track.step);
    return std::fabs(x - std::round(x)) * 10 * track.step < edge;
  };

  // which true approaches the program must report: inside the limit of their window, thinned.
  // Near the limit (by the margin), a window boundary or the span's ends the outcome depends on
  // the program's own approximations: such approaches, and their neighbours in a thinning group,
  // are not judged.
  std::vector<bool> unsure(truth.size(), false);
  for (size_t i = 0; i < truth.size(); ++i) {
    double lim = limit(window_of(truth[i].t));
    unsure[i] = std::fabs(truth[i].sep - lim) < margin || near_boundary(truth[i].t) || truth[i].t - span0 < edge ||
                span1 - truth[i].t < edge;
  }
  std::map<int, std::vector<size_t>> by_window;
  for (size_t i = 0; i < truth.size(); ++i)
    if (truth[i].sep <= limit(window_of(truth[i].t)) + margin) by_window[window_of(truth[i].t)].push_back(i);
  std::vector<int> fate(truth.size(), 0);  // 0 not an event, 1 kept, 2 removed by the thinning, 3 not judged
  for (auto& [w, idx] : by_window) {
    std::vector<size_t> events;  // the approaches inside the limit
    for (size_t i : idx)
      if (truth[i].sep <= limit(w)) events.push_back(i);
    std::vector<double> times;
    std::vector<std::string> names;
    for (size_t i : events) {
      times.push_back(truth[i].t);
      names.push_back(truth[i].name);
    }
    std::vector<size_t> kept = thin(times, names);
    for (size_t k = 0; k < events.size(); ++k) fate[events[k]] = std::count(kept.begin(), kept.end(), k) ? 1 : 2;
    for (size_t a : idx)
      for (size_t b : idx) {
        double gap = std::fabs(truth[a].t - truth[b].t);
        // a report of the same star near 0.0035 day makes the grouping depend on the program's
        // own times
        if (a != b && truth[a].name == truth[b].name &&
            (std::fabs(gap - 0.0035) < 2e-4 || (unsure[b] && gap < 0.008)))
          fate[a] = 3;
      }
  }
  for (size_t i = 0; i < truth.size(); ++i)
    if (unsure[i]) fate[i] = 3;

  auto match = [&](const std::string& name, double t) -> const Approach* {
    const Approach* best = nullptr;
    for (const Approach& a : truth)
      if (a.name == name && std::fabs(a.t - t) < 0.01 && (!best || std::fabs(a.t - t) < std::fabs(best->t - t))) best = &a;
    return best;
  };

  // every event found: a true approach within the limit, at the same time and separation
  // Times: the program's three-point parabolas err along the track by up to about 0.02" near
  // opposition at a 0.5-day step (the error grows with the cube of the step and with the change of
  // the track's curvature), which at Vesta's 0.2 degree a day is up to 2.5 s. The time is checked
  // to 1 s or, where the track is fast, to 0.03" of along-track position, whichever is larger.
  auto speed = [&](double t) {  // arcseconds per second
    return angle(track.at(t - 0.005), track.at(t + 0.005)) / kArcsec / 864.0;
  };
  double worst_dt = 0, worst_dsep = 0, worst_along = 0;
  std::string worst_dt_star, worst_dsep_star;
  for (const ProgramEvent& e : found) {
    const Approach* a = match(e.name, e.t);
    ASSERT_NE(a, nullptr) << "program found " << e.name << " at JD " << e.t << " (" << e.sep
                          << "\"), the independent search has no approach within 2\" of the limit";
    EXPECT_LE(a->sep, limit(window_of(e.t)) + margin) << e.name;
    double dt = std::fabs(e.t - a->t) * 86400.0, dsep = std::fabs(e.sep - a->sep);
    const double v = speed(a->t);
    EXPECT_LE(dt, std::max(1.0, 0.03 / v)) << e.name << " time differs by " << dt << " s (" << dt * v
                                            << "\" along the track)";
    worst_along = std::max(worst_along, dt * v);
    EXPECT_LE(dsep, 0.01) << e.name << " separation " << e.sep << "\" against " << a->sep << "\"";
    if (dt > worst_dt) { worst_dt = dt; worst_dt_star = e.name; }
    if (dsep > worst_dsep) { worst_dsep = dsep; worst_dsep_star = e.name; }
  }

  // the report: every approach that must stay is there once, nothing else
  int kept = 0, removed = 0, uncertain = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    int n = 0;
    for (const ProgramEvent& e : reported)
      if (e.name == truth[i].name && std::fabs(e.t - truth[i].t) < 0.01) ++n;
    if (fate[i] == 1) {
      ++kept;
      EXPECT_EQ(n, 1) << truth[i].name << " at JD " << truth[i].t << ", " << truth[i].sep << "\" (limit "
                      << limit(window_of(truth[i].t)) << "\") reported " << n << " times";
    } else if (fate[i] == 2) {
      ++removed;
      EXPECT_EQ(n, 0) << truth[i].name << " at JD " << truth[i].t << " should be thinned out";
    } else if (fate[i] == 0) {
      EXPECT_EQ(n, 0) << truth[i].name << " at JD " << truth[i].t << ", " << truth[i].sep << "\" is outside the limit "
                      << limit(window_of(truth[i].t)) << "\"";
    } else {
      ++uncertain;
    }
  }
  for (const ProgramEvent& e : reported) EXPECT_NE(match(e.name, e.t), nullptr) << "reported " << e.name;
  EXPECT_GE(kept, 10);

  std::printf("cross-check: %zu stars, %d windows, %zu true approaches within limit+2\", %zu events found, "
              "%zu reported; %d must stay, %d thinned, %d near a limit or boundary\n",
              stars.size(), windows, truth.size(), found.size(), reported.size(), kept, removed, uncertain);
  std::printf("cross-check: largest time difference %.3f s (%s; largest along the track %.4f\"), largest "
              "separation difference %.4f\" (%s)\n",
              worst_dt, worst_dt_star.c_str(), worst_along, worst_dsep, worst_dsep_star.c_str());
}

// The thinning rule of the program, as the prediction above applies it (cases of its description).
TEST(CrossCheck, ThinningPrediction) {
  struct Case {
    std::vector<double> times;
    std::vector<std::string> names;
    std::vector<size_t> kept;
  } cases[] = {
      {{1.0}, {"a"}, {0}},
      {{0.0, 0.001}, {"a", "a"}, {1}},
      {{0.0, 0.001}, {"a", "b"}, {0, 1}},
      {{0.0, 0.0035}, {"a", "a"}, {0, 1}},
      {{0.0, 0.003, 0.006}, {"a", "a", "a"}, {2}},
      {{0.0, 0.002, 0.004, 1.0}, {"a", "a", "a", "a"}, {2, 3}},
      {{0.0, 0.001, 0.002}, {"a", "b", "a"}, {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(thin(c.times, c.names), c.kept);
}

}  // namespace
