// The search window, the binary searches and the phases of the zone scan.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "catalog/window.h"
#include "catalog/zonescan.h"
#include "support/test_support.h"
#include "catalog/catalog_fixture.h"

using namespace cattest;

namespace {



// A zone held in memory: record n has right ascension ra[n-1] hours (at epoch and in the
// catalog alike) and declination dec[n-1] degrees; locate is the binary search over F..L.
struct MemoryZone {
  std::vector<double> ra, dec;
  int32_t F = 1, L = 0;
  bool skip(int32_t, double, double, double) { return false; }  // every star is placed
  bool cut(float) { return false; }
  const SearchFocus* focus() const { return nullptr; }
  void star(int32_t n, ScanStar& s) {
    s.ra = ra.at(n - 1);
    s.dec = dec.at(n - 1);
    s.mag = 17.0f;
    s.nz = 0;
    s.nstar = n;
  }
  int32_t locate(double t) {
    int32_t result = F;
    binsrch([&](int32_t n) { return ra.at(n - 1); }, F, L, t, result);
    return result;
  }
};

// 480 records, one every 0.05 h from 0.025 h to 23.975 h, all on the equator.
MemoryZone even_zone() {
  MemoryZone z;
  for (int k = 1; k <= 480; ++k) {
    z.ra.push_back(0.05 * k - 0.025);
    z.dec.push_back(0.0);
  }
  z.L = 480;
  return z;
}

std::vector<int32_t> range(int32_t a, int32_t b) {
  std::vector<int32_t> v(static_cast<size_t>(b - a + 1));
  std::iota(v.begin(), v.end(), a);
  return v;
}

std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// A box about 6 h on the equator of half-width tan(0.1 h): the corners give 5.9 h to 6.1 h and
// the declinations +-arctan(eta) (closed forms of the gnomonic projection at dec0 = 0).
TEST(SearchWindow, BoxOnTheEquator) {
  double half = std::tan(0.1 * kHrad);
  const_ c = box_at(6.0, 0.0, -half, half, -0.01, 0.02);
  SearchWindow w = search_window(c);
  EXPECT_FALSE(w.pole);
  EXPECT_EQ(w.etapol, 1e30);
  EXPECT_NEAR(w.r1h, 5.9, 1e-13);
  EXPECT_NEAR(w.r2h, 6.1, 1e-13);
  EXPECT_NEAR(w.rx1, 29.9, 1e-13);
  EXPECT_NEAR(w.rx2, -17.9, 1e-13);
  EXPECT_NEAR(w.d1, std::atan(0.02) / kDrad, 1e-12);
  EXPECT_NEAR(w.d2, -std::atan(0.01) / kDrad, 1e-12);
}

// A box that holds the north (south) pole reads the whole circle, up to 89.99999999 degrees; the
// other declination limit keeps the box's own value.
TEST(SearchWindow, PoleBoxes) {
  for (double sign : {1.0, -1.0}) {
    // cot(89.5 deg) = 0.0087 < half the box's height (0.02).
    const_ c = box_at(3.0, sign * 89.5, -0.02, 0.02, -0.02, 0.02);
    SearchWindow w = search_window(c);
    ASSERT_TRUE(w.pole) << sign;
    EXPECT_EQ(w.r1h, 0.0);
    EXPECT_EQ(w.r2h, 24.0);
    EXPECT_EQ(w.rx2, 0.0);
    // The far limit is that of the corners (+-0.02, -+0.02), by ERFA's inverse projection.
    double a, b;
    eraTpsts(0.02, -sign * 0.02, 0.0, sign * 89.5 * kDrad, &a, &b);
    if (sign > 0) {
      EXPECT_DOUBLE_EQ(w.d1, 89.99999999);
      EXPECT_NEAR(w.d2, b / kDrad, 1e-10);
    } else {
      EXPECT_DOUBLE_EQ(w.d2, -89.99999999);
      EXPECT_NEAR(w.d1, b / kDrad, 1e-10);
    }
  }
  // The same box farther from the pole holds none: cot(88 deg) = 0.035 > 0.02.
  EXPECT_FALSE(search_window(box_at(3.0, 88.0, -0.02, 0.02, -0.02, 0.02)).pole);
}

// Binary search over records at 1, 2, 3, 4, 5 h, through both catalogs' record layouts: a match
// gives its record, otherwise the first record above the target (never nlo below the range),
// or nhi above it; a zone of one record gives that record.
TEST(BinarySearch, CatalogLayouts) {
  testsupport::TempDir dir;
  DirectFile hip(dir.file("hip"), Hip2Record::length, DirectFile::Mode::ReadWrite);
  DirectFile gaia(dir.file("gaia"), GaiaRecord::length, DirectFile::Mode::ReadWrite);
  for (int n = 1; n <= 5; ++n) {
    Hip2Record h{};
    h.inum = n;
    h.ra = 15.0 * n;
    unsigned char buf[76];
    h.pack(buf);
    hip.write(n, buf);
    GaiaRecord g{};
    g.ra = 15.0 * n;
    g.pack(buf);
    gaia.write(n, buf);
  }
  struct Case { int32_t nlo, nhi; double t; int32_t expect; } cases[] = {
      {1, 5, 2.5, 3}, {1, 5, 3.0, 3}, {1, 5, 0.5, 2}, {1, 5, 9.0, 5}, {1, 5, 1.0, 1}, {1, 5, 5.0, 5},
      {1, 5, 4.5, 5}, {1, 2, 1.5, 2}, {3, 3, 0.5, 3}, {3, 3, 9.0, 3}, {2, 5, 0.1, 3},
  };
  for (auto [nlo, nhi, t, expect] : cases) {
    int32_t r1 = -7, r2 = -7;
    catsearch(hip, nlo, nhi, t, r1);
    gaiabinsrch(gaia, nlo, nhi, t, r2);
    EXPECT_EQ(r1, expect) << nlo << ".." << nhi << " target " << t;
    EXPECT_EQ(r2, expect) << nlo << ".." << nhi << " target " << t;
  }
}

// A probe that is not a number ends the search with the result it came with; an empty range
// leaves it too. Neither loops.
TEST(BinarySearch, NotANumberAndEmptyRange) {
  std::vector<double> ra = {1.0, 2.0, std::numeric_limits<double>::quiet_NaN(), 4.0, 5.0};
  int32_t result = 1;
  binsrch([&](int32_t n) { return ra.at(n - 1); }, 1, 5, 3.5, result);
  EXPECT_EQ(result, 1);
  result = 4;
  binsrch([&](int32_t n) { return ra.at(n - 1); }, 4, 3, 3.5, result);
  EXPECT_EQ(result, 4);
}

// The records each phase reads, counted and in order, on a zone of one record every 0.05 h.
//   phase 1 (5.9 h to 6.1 h): from one record before the first above 5.9 h (ra 5.925 h, record
//     119) to the first at or beyond 6.1 h (6.125 h, record 123);
//   phase 3 (23.9 h to 24.1 h): records 1 to 3 (the third, 0.125 h, ends the stretch), then from
//     record 478 to the zone's end;
//   phase 2 (-0.1 h to 0.1 h): the same records; in phase 4 the lower limit is -0.1 h, so record
//     478 (23.875 h) passes the coarse test, which it does not in phase 5;
//   the whole circle (0 h to 24 h): record 1, then all records from record 1 again.
TEST(ZoneScan, RecordsReadByPhase) {
  struct Case {
    const char* what;
    double r1h, r2h;
    std::vector<int32_t> reads;
    int32_t passed;  // stars that pass the coarse test
  } cases[] = {
      {"phase 1", 5.9, 6.1, range(118, 123), 4},
      {"phase 3/5", 23.9, 24.1, concat({1, 2, 3}, range(478, 480)), 4},
      {"phase 2/4", -0.1, 0.1, concat({1, 2, 3}, range(478, 480)), 5},
      {"whole circle", 0.0, 24.0, concat({1}, range(1, 480)), 480},
  };
  for (const Case& k : cases) {
    CandidateList cand;
    // A box that takes every star the coarse test lets through.
    const double inf = std::numeric_limits<double>::infinity();
    const_ c = box_at(k.r1h, 0.0, -inf, inf, -inf, inf);
    c.ra0 = 0.5 * (k.r1h + k.r2h) * kHrad;
    SearchWindow w;
    w.r1h = k.r1h;
    w.r2h = k.r2h;
    w.rx1 = k.r1h + 24.0;
    w.rx2 = k.r2h - 24.0;
    w.d1 = 1.0;
    w.d2 = -1.0;
    MemoryZone z = even_zone();
    std::vector<int32_t> trace;
    ScanStats stats;
    stats.trace = &trace;
    zone_scan(c, "GA  ", cand, w, z, 1, 480, &stats);
    EXPECT_EQ(trace, k.reads) << k.what;
    EXPECT_EQ(stats.records_read, static_cast<int64_t>(k.reads.size())) << k.what;
    EXPECT_EQ(cand.size(), static_cast<size_t>(k.passed)) << k.what;
  }
}

// A zone of one record: phase 1 reads it once; phases 2 and 3 read it, find it beyond their
// first stretch, and the binary search sends them back to it for the second.
TEST(ZoneScan, OneRecordZone) {
  struct Case { double r1h; std::vector<int32_t> reads; } cases[] = {{-0.5, {1, 1}}, {5.0, {1}}, {23.5, {1, 1}}};
  for (const auto& [r1h, reads] : cases) {
    CandidateList cand;
    const_ c = box_at(0.0, 0.0, -10.0, 10.0, -10.0, 10.0);
    SearchWindow w;
    w.r1h = r1h;
    w.r2h = r1h + 1.0;
    w.rx1 = w.r1h + 24.0;
    w.rx2 = w.r2h - 24.0;
    w.d1 = 1.0;
    w.d2 = -1.0;
    MemoryZone z;
    z.ra = {12.0};
    z.dec = {0.0};
    z.L = 1;
    std::vector<int32_t> trace;
    ScanStats stats;
    stats.trace = &trace;
    zone_scan(c, "GA  ", cand, w, z, 1, 1, &stats);
    EXPECT_EQ(trace, reads) << r1h;
  }
}

// A star whose place is not a number is outside the window and does not end the stretch: the
// stars after it up to r2h are still tested.
TEST(ZoneScan, NotANumberDoesNotEndTheStretch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CandidateList cand;
  const_ c = box_at(6.0, 0.0, -10.0, 10.0, -10.0, 10.0);
  SearchWindow w;
  w.r1h = 5.9;
  w.r2h = 6.1;
  w.rx1 = 29.9;
  w.rx2 = -17.9;
  w.d1 = 1.0;
  w.d2 = -1.0;
  MemoryZone z = even_zone();
  MemoryZone probe = z;  // the binary search sees the catalog places
  z.ra[119] = nan;        // record 120 at epoch: ra not a number
  z.dec[120] = nan;       // record 121: dec not a number
  struct Scan : MemoryZone {
    MemoryZone* cat;
    int32_t locate(double t) { return cat->locate(t); }
  } scan;
  static_cast<MemoryZone&>(scan) = z;
  scan.cat = &probe;
  std::vector<int32_t> trace;
  ScanStats stats;
  stats.trace = &trace;
  zone_scan(c, "GA  ", cand, w, scan, 1, 480, &stats);
  EXPECT_EQ(trace, range(118, 123));
  EXPECT_EQ(cand.size(), 2u);  // records 119 and 122
}
