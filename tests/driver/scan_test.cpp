// The corridor of a window (right-ascension unwrapping, tangent point, box and margin), the
// separation limit, and the refinement of candidates on hand-made windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "driver/scan.h"
#include "driver_fixture.h"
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

}  // namespace
