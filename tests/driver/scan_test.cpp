// The corridor of a window (right-ascension unwrapping, tangent point, box and margin), the
// separation limit, and the refinement of candidates on hand-made windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "driver/scan.h"
#include "driver_fixture.h"
#include "ephem/polfit.h"
#include "time/calendar.h"

namespace {

using namespace drivertest;

// Separation limit: 100 km at 2 AU is 0.0345" of radius plus 17.65/2 = 8.825", about 8.86"; at
// 5 AU the sum is about 3.54", below the minimum of 5".
TEST(Corridor, SeparationLimit) {
  EXPECT_NEAR(separation_limit(100.0, 2.0, 5.0) * 206265.0, 8.8595, 1e-3);
  EXPECT_EQ(separation_limit(100.0, 5.0, 5.0), 5.0 / 206265.0);
  EXPECT_EQ(separation_limit(100.0, 5.0, 2.5) * 206265.0, 100.0 * 206265.0 / (2.0 * 149597870.6911 * 5.0) + 17.65 / 5.0);
}

Window track_window(double ra_first, double ra_step, double dec_first, double dec_step) {
  Window w;
  for (int k = 1; k <= 11; ++k) {
    double ra = std::fmod(ra_first + ra_step * (k - 1) + 720.0, 360.0);
    w.ra[k] = ra;
    w.dec[k] = dec_first + dec_step * (k - 1);
    w.jdp[k] = 2460000.5 + 0.1 * (k - 1);
    w.sel[k] = 100.0;
  }
  w.distm = 5.0 / 206265.0;
  w.distm2 = w.distm * w.distm;
  return w;
}

// A track crossing 0 h in either sense is unwrapped into one run of values; the tangent point
// lies in its middle and the box stays about 1 degree wide plus the margins.
TEST(Corridor, TrackCrossingZeroHours) {
  struct Case {
    double first, step, ra0_deg, last;
  } cases[] = {
      {359.5, 0.1, 360.0, 360.5},  // 359.5 ... 359.9, 0.0 ... 0.5 become 359.5 ... 360.5
      {0.3, -0.1, -0.2, -0.7},     // 0.3 ... 0.0, 359.9 ... 359.3 become 0.3 ... -0.7
  };
  for (const Case& k : cases) {
    Window w = track_window(k.first, k.step, 5.0, 0.01);
    const_ c;
    corridor(w, c);
    EXPECT_NEAR(w.ra[11], k.last, 1e-9) << k.first;
    EXPECT_NEAR(c.ra0, k.ra0_deg * kRad, 1e-12) << k.first;
    EXPECT_NEAR(c.dec0, 5.05 * kRad, 1e-12);
    const double f = 600.0 * kArcsec;
    EXPECT_NEAR(c.tsemax - c.tsemin, 1.0 * kRad * std::cos(5.05 * kRad) + 2 * f, 2e-4) << k.first;
    EXPECT_NEAR(c.etamax - c.etamin, 0.1 * kRad + 2 * f, 1e-5) << k.first;
    // The track runs toward decreasing tse when the right ascension grows.
    EXPECT_EQ(w.tse[11] < w.tse[1], k.step > 0) << k.first;
  }
}

// The margin around the track is 600" until 4 distm exceeds it.
TEST(Corridor, MarginOfTheSearchBox) {
  struct Case {
    double distm_arcsec, margin_arcsec;
  } cases[] = {{5.0, 600.0}, {150.0, 600.0}, {200.0, 800.0}};
  for (const Case& k : cases) {
    Window w = track_window(100.0, 0.01, -20.0, 0.005);
    w.distm = k.distm_arcsec / 206265.0;
    const_ c;
    corridor(w, c);
    double lo = w.tse[1], hi = w.tse[1];
    for (int i = 2; i <= 11; ++i) lo = std::min(lo, w.tse[i]), hi = std::max(hi, w.tse[i]);
    EXPECT_NEAR((lo - c.tsemin) * 206265.0, k.margin_arcsec, 1e-3) << k.distm_arcsec;
    EXPECT_NEAR((c.tsemax - hi) * 206265.0, k.margin_arcsec, 1e-3) << k.distm_arcsec;
  }
}

// A window built directly in standard coordinates: segment 1 (points 1 to 3) follows the given
// parabolas at t = -0.5, 0, 0.5, the later points run far away along tse so that only segment 1
// holds the star. The box is wide open so that no restart is asked.
struct RefineFixture {
  Window w;
  RunParams p;
  CandidateList cands;
  std::vector<RefinedEvent> events;
  std::vector<StarKey> last;
  char name[25];

  RefineFixture(double s, double distm) {
    for (int k = 1; k <= 11; ++k) {
      double t = (k - 2) * 0.5;
      if (k <= 3) {
        w.tse[k] = s * (t + 0.5 * t * t);
        w.eta[k] = s * t * t;
      } else {
        w.tse[k] = s * (0.625 + 10.0 * (k - 3));
        w.eta[k] = s * 0.25;
      }
      w.sel[k] = 90.0 + k;
      w.jdp[k] = 2460000.5 + 0.1 * (k - 1);
    }
    w.start = CalDate::of(w.jdp[1]);
    w.end = CalDate::of(w.jdp[11]);
    w.distm = distm;
    w.distm2 = distm * distm;
    p.cst.tsemin = p.cst.etamin = -1.0;
    p.cst.tsemax = p.cst.etamax = 1.0;
    p.mag = 18.0;
    std::memset(name, ' ', sizeof name);
  }
  void add(double x, double y, float vmag) {
    Candidate& r = cands.emplace_back();
    std::memcpy(r.catcode, "GA  ", 4);
    r.nz = 20;
    r.nstar = 1;
    r.tse = x;
    r.eta = y;
    r.vmag = vmag;
  }
  RefineContext context() const { return RefineContext{p.cst, p.mag, 0.1, name}; }
  int32_t refine_all(std::vector<AppulseRecord>& ap) {
    EXPECT_TRUE(refine(w, context(), cands, events, ap, last));
    EXPECT_EQ(events.size(), ap.size());
    return static_cast<int32_t>(events.size());
  }
  RefinedEvent event(int n) { return events.at(static_cast<size_t>(n - 1)); }
};

// Track x = s (t + t^2/2), y = s t^2 and a star at (0, 0.6 s) on its concave side. The quadratic
// of the closest approach has the roots 2/15 (nearest point) and 0 (the vertex, a greatest
// distance, though only 0.6 s from the star, within the limit). Only the first is an event; its
// time is 2 (2/15 + 0.5) steps after point 1.
TEST(Refine, BothRootsInsideTheSegmentOneIsAMaximum) {
  const double s = 1e-4;
  RefineFixture f(s, 1.0 * s);
  f.add(0.0, 0.6 * s, 17.0f);
  std::vector<AppulseRecord> ap;
  ASSERT_EQ(f.refine_all(ap), 1);
  RefinedEvent e = f.event(1);
  const double tmin = 2.0 / 15.0;
  EXPECT_NEAR(e.jds - f.w.jdp[1], 2.0 * (tmin + 0.5) * 0.1, 1e-9);
  const double x = s * (tmin + 0.5 * tmin * tmin), y = s * tmin * tmin;
  EXPECT_NEAR(e.dis, std::hypot(x, y - 0.6 * s) * 206264.80624709636, 1e-6);
  EXPECT_EQ(e.dcode, 'S');  // the track passes below the star
  EXPECT_EQ(std::string(e.strname, 13), "0020:00000000");
  EXPECT_EQ(e.magtype, 'G');
  EXPECT_EQ(ap.size(), 1u);
}

// Only magnitudes from 16.0 to mag are refined.
TEST(Refine, MagnitudeEdges) {
  struct Case {
    float vmag;
    double mag;
    int events;
  } cases[] = {{15.9f, 18.0, 0}, {16.0f, 16.0, 1}, {16.0f, 15.99, 0}, {17.5f, 17.5, 1},
               {17.5f, 17.4, 0}, {16.5f, 0.0, 0}};
  for (const Case& k : cases) {
    const double s = 1e-4;
    RefineFixture f(s, 1.0 * s);
    f.p.mag = k.mag;
    f.add(0.0, 0.6 * s, k.vmag);
    std::vector<AppulseRecord> ap;
    EXPECT_EQ(f.refine_all(ap), k.events) << k.vmag << " " << k.mag;
  }
}

// A segment whose fitted track turns beyond the search box less the edge margin asks for a
// restart, and the box grows by a tenth of its size, at least by the margin.
TEST(Refine, TurningPointNearTheBoxEdgeAsksForRestart) {
  const double s = 1e-4;
  RefineFixture f(s, 5.0 / 206265.0);
  // eta of segment 1 turns at t = 0 with value 0; the restart comes when the turning value lies
  // below the box edge plus wid (width, 30", as 2 distm is smaller).
  f.p.cst.etamin = -width + 1e-12;
  std::vector<AppulseRecord> ap;
  EXPECT_FALSE(refine(f.w, f.context(), f.cands, f.events, ap, f.last));
  f.p.cst.etamin = -width - 1e-12;
  EXPECT_TRUE(refine(f.w, f.context(), f.cands, f.events, ap, f.last));

  const_ c;
  c.tsemin = -0.01, c.tsemax = 0.01, c.etamin = -1e-4, c.etamax = 1e-4;
  enlarge_box(c, 5.0 / 206265.0);
  EXPECT_NEAR(c.tsemax, 0.012, 1e-15);
  EXPECT_NEAR(c.etamax, 1e-4 + 1.4544410434e-4, 1e-15);
}

// What the focus holds, on the windows of a turning track moving slowly and fast beside the limit:
// every point of a segment's box within distm of the first four segments' fitted tracks at a time
// from the overshoot before the start (-0.51) to the end (0.5), and the last segment's whole box.
TEST(Refine, FocusHoldsTheTracksWithinTheLimit) {
  for (const double limit : {0.4, 0.004}) {
    for (int u0 : {0, 10}) {
      const double s = 2e-4, distm = limit * s;
      Window w;
      for (int k = 1; k <= 11; ++k) {
        const double u = u0 + k - 1;
        w.tse[k] = s * (0.1 * u * u - u);
        w.eta[k] = s * (0.3 * u + 0.8 * std::sin(0.9 * u));
        w.sel[k] = 90.0;
      }
      w.distm = distm;
      const WindowFits fits = fit_window(w);
      const SearchFocus focus = window_focus(fits, distm);
      int held = 0;
      for (int k = 0; k < 4; ++k) {
        const SegmentFit& f = fits.seg[k];
        for (int i = 0; i <= 2020; ++i) {
          const double t = -0.5 - segment_overshoot + (0.5 + 0.5 + segment_overshoot) * i / 2020.0;
          for (int j = 0; j < 72; ++j) {
            const double a = 6.283185307179586 * j / 72.0;
            const double x = ply8e(t, 2, f.a) + distm * std::cos(a), y = ply8e(t, 2, f.b) + distm * std::sin(a);
            if (!(f.tsmin <= x && x <= f.tsmax && f.emin <= y && y <= f.emax)) continue;
            ++held;
            ASSERT_TRUE(focus.holds(x, y))
                << "segment " << k + 1 << " t " << t << " at " << j * 5 << " degrees, limit " << limit;
          }
        }
      }
      EXPECT_GT(held, 4 * 2000 * 60);
      const SegmentFit& f = fits.seg[4];
      for (int i = 0; i <= 100; ++i)
        for (int j = 0; j <= 100; ++j)
          ASSERT_TRUE(focus.holds(f.tsmin + (f.tsmax - f.tsmin) * i / 100.0, f.emin + (f.emax - f.emin) * j / 100.0));
    }
  }
}

// The window's focus leaves out only stars that change nothing: on two chained windows of a track
// that turns (its tse stands still in the first window), with thousands of stars over the boxes
// and hundreds planted within 1.3 distm of the tracks about every segment's ends, refine given
// only the stars inside the focus hands out exactly what it hands out given them all: the events
// and records, the stars with a root in the last segment's range, the carry (reports, pending
// approaches, stars falling at the end), for the second window as the last and as not the last.
// The limit is taken large (the boxes' margin decides) and small beside the track's move in the
// overshoot of a segment (the pieces' time range decides).
TEST(Refine, FocusKeepsEveryStarThatMatters) {
  for (const double limit : {0.4, 0.004}) {
    const double s = 2e-4, distm = limit * s;
    auto window = [&](int u0) {
      Window w;
      for (int k = 1; k <= 11; ++k) {
        const double u = u0 + k - 1;
        w.tse[k] = s * (0.1 * u * u - u);
        w.eta[k] = s * (0.3 * u + 0.8 * std::sin(0.9 * u));
        w.sel[k] = 90.0 + u;
        w.jdp[k] = 2460000.5 + 0.25 * u;
      }
      w.start = CalDate::of(w.jdp[1]);
      w.end = CalDate::of(w.jdp[11]);
      w.distm = distm;
      w.distm2 = distm * distm;
      return w;
    };
    const Window wa = window(0), wb = window(10);
    const WindowFits fa = fit_window(wa), fb = fit_window(wb);
    const_ c;
    c.tsemin = c.etamin = -1.0;
    c.tsemax = c.etamax = 1.0;
    char name[25];
    std::memset(name, ' ', sizeof name);

    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " of a step");
      std::mt19937_64 rng(seed);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      CandidateList stars;
      auto add = [&](double x, double y) {
        Candidate& r = stars.emplace_back();
        std::memcpy(r.catcode, "GA  ", 4);
        r.nz = 20;
        r.nstar = static_cast<int32_t>(stars.size());
        r.tse = x;
        r.eta = y;
        r.vmag = static_cast<float>(15.8 + 2.4 * unit(rng));
      };
      double xlo = 1.0, xhi = -1.0, ylo = 1.0, yhi = -1.0;
      for (const WindowFits* f : {&fa, &fb})
        for (const SegmentFit& g : f->seg) {
          xlo = std::min(xlo, g.tsmin), xhi = std::max(xhi, g.tsmax);
          ylo = std::min(ylo, g.emin), yhi = std::max(yhi, g.emax);
          for (double end : {-0.5, 0.5})
            for (int n = 0; n < 100; ++n) {
              const double t = end + (n % 2 ? 0.06 : 0.025) * (unit(rng) - 0.5), r = 1.3 * distm * unit(rng);
              const double a = 6.283185307 * unit(rng);
              add(ply8e(t, 2, g.a) + r * std::cos(a), ply8e(t, 2, g.b) + r * std::sin(a));
            }
        }
      for (int n = 0; n < 6000; ++n) add(xlo + (xhi - xlo) * unit(rng), ylo + (yhi - ylo) * unit(rng));

      struct Chain {
        std::vector<RefinedEvent> events[2];
        std::vector<AppulseRecord> appulses[2];
        std::vector<StarKey> last[2];
        WindowCarry carry[2];
      };
      auto run = [&](bool focused, bool b_last) {
        Chain ch;
        const Window* ws[2] = {&wa, &wb};
        const WindowFits* fs[2] = {&fa, &fb};
        for (int i = 0; i < 2; ++i) {
          const SearchFocus focus = window_focus(*fs[i], distm);
          CandidateList cands;
          for (const Candidate& r : stars)
            if (!focused || focus.holds(r.tse, r.eta)) cands.push_back(r);
          if (focused) {
            EXPECT_LT(cands.size(), stars.size() / 2) << "the focus should leave out most of the stars";
          }
          const RefineContext rc{c, 18.0, 0.25, name, i ? &ch.last[0] : nullptr, i == 1 && b_last,
                                 i ? &ch.carry[0] : nullptr};
          EXPECT_TRUE(refine(*ws[i], rc, cands, ch.events[i], ch.appulses[i], ch.last[i], &ch.carry[i], fs[i]));
          std::sort(ch.last[i].begin(), ch.last[i].end());
        }
        return ch;
      };
      auto same_event = [](const RefinedEvent& x, const RefinedEvent& y) {
        return x.jds == y.jds && x.dis == y.dis && std::memcmp(x.strname, y.strname, 13) == 0 && x.rastr == y.rastr &&
               x.decstr == y.decstr && x.selm == y.selm && x.angmin == y.angmin && x.dcode == y.dcode;
      };
      auto same_appulse = [](const AppulseRecord& x, const AppulseRecord& y) {
        unsigned char px[AppulseRecord::length], py[AppulseRecord::length];
        x.pack(px);
        y.pack(py);
        return std::memcmp(px, py, sizeof px) == 0;
      };
      for (bool b_last : {false, true}) {
        const Chain all = run(false, b_last), focused = run(true, b_last);
        for (int i = 0; i < 2; ++i) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", window " + std::to_string(i + 1) + (b_last ? ", last" : ""));
          EXPECT_GT(all.events[i].size(), 20u);
          EXPECT_TRUE(std::equal(all.events[i].begin(), all.events[i].end(), focused.events[i].begin(),
                                 focused.events[i].end(), same_event));
          EXPECT_TRUE(std::equal(all.appulses[i].begin(), all.appulses[i].end(), focused.appulses[i].begin(),
                                 focused.appulses[i].end(), same_appulse));
          EXPECT_EQ(all.last[i], focused.last[i]);
          EXPECT_EQ(all.carry[i].falling_at_end, focused.carry[i].falling_at_end);
          EXPECT_EQ(all.carry[i].reports, focused.carry[i].reports);
          ASSERT_EQ(all.carry[i].pending.size(), focused.carry[i].pending.size());
          for (size_t k = 0; k < all.carry[i].pending.size(); ++k) {
            EXPECT_TRUE(all.carry[i].pending[k].star == focused.carry[i].pending[k].star);
            EXPECT_TRUE(same_event(all.carry[i].pending[k].event, focused.carry[i].pending[k].event));
          }
        }
      }
    }
  }
}

}  // namespace
