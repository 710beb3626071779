// The Gaia and HIP2 searches on generated catalogs: zones read, names, epochs, the stars found
// against a brute-force projection of every star, the two reading modes, and bad catalogs.
#include <erfa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "catalog/catalog_fixture.h"
#include "catalog/catalog_search.h"
#include "catalog/indexstore.h"
#include "formats/gaiafile.h"
#include "geometry/projection.h"
#include "shared/failure.h"
#include "support/test_support.h"

using namespace cattest;

namespace {

constexpr double kJd = 2460000.5;  // 2023 February 25, 0 h UT


std::vector<Candidate> candidates(const CandidateList& l, int32_t n) {
  return std::vector<Candidate>(l.begin(), l.begin() + n);
}

std::string name_of(const Candidate& r) {
  char name[13];
  r.name(name);
  return std::string(name, 13);
}

// The two lists hold the same candidates, to the bit.
bool same_candidates(const CandidateList& a, const CandidateList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(a[i].catcode, b[i].catcode, 4) != 0 || a[i].nz != b[i].nz || a[i].nstar != b[i].nstar ||
        std::memcmp(&a[i].tse, &b[i].tse, 8) != 0 || std::memcmp(&a[i].eta, &b[i].eta, 8) != 0 ||
        std::memcmp(&a[i].vmag, &b[i].vmag, 4) != 0)
      return false;
  }
  return true;
}

// A catalog search with the box of a parameter block: each search appends to the list out and
// leaves the list's length in ncand; the Gaia search starts the list afresh, as the scan does.
struct Searcher {
  CatalogSearch s;
  const_& c;
  CandidateList& out;
  int32_t ncand = 0;
  void gaiasrch(double jd) {
    out.clear();
    s.gaiasrch(c, jd, out);
    ncand = static_cast<int32_t>(out.size());
  }
  void hip2srch(double jd) {
    s.hip2srch(c, jd, out);
    ncand = static_cast<int32_t>(out.size());
  }
  ScanStats& stats() { return s.stats(); }
};

// Sets GAIA_CAT for one test and restores the former value.
class GaiaCat {
 public:
  explicit GaiaCat(const std::string& v) {
    const char* old = std::getenv("GAIA_CAT");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("GAIA_CAT", v.c_str(), 1);
  }
  ~GaiaCat() {
    if (had_) setenv("GAIA_CAT", old_.c_str(), 1);
    else unsetenv("GAIA_CAT");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The message of the run end that f raises, with its status.
template <class F>
std::pair<std::string, int> run_end_of(F&& f) {
  try {
    f();
  } catch (const RunEnd& e) {
    return {e.what(), e.status()};
  }
  return {"", -1};
}

class CatalogSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    eph_ = new Ephemeris(dir_->file("de.dat"), kJd - 10, kJd + 10, testsupport::source_dir());
  }
  static void TearDownTestSuite() {
    delete eph_;
    delete dir_;
  }
  static testsupport::TempDir* dir_;
  static Ephemeris* eph_;

  testsupport::TempDir work_;
  CandidateList cand_;
  std::string gaia_ = work_.path() + "/";
  std::string hip2_ = work_.file("hip2.cat");

  Searcher search(const_& c, ReadMode mode = ReadMode::Mapped) {
    return Searcher{CatalogSearch(*eph_->jpl, *eph_->ts, hip2_, mode), c, cand_};
  }
};
testsupport::TempDir* CatalogSearchTest::dir_ = nullptr;
Ephemeris* CatalogSearchTest::eph_ = nullptr;

// A parallax up to 50 mas and motions up to 200 mas/yr each way.
void ordinary_motion(Lcg& rng, GaiaRecord& r) {
  r.plx = static_cast<float>(50.0 * rng.next());
  r.rapm = static_cast<float>(400.0 * (rng.next() - 0.5));
  r.decpm = static_cast<float>(400.0 * (rng.next() - 0.5));
}

// Fields that are not numbers in some stars (by their number i): parallax, motion, magnitude, epoch.
void spoil_fields(GaiaRecord& r, int i) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (i % 997 == 0) r.plx = nan;
  if (i % 991 == 0) r.decpm = nan;
  if (i % 983 == 0) r.gmag = nan;
  if (i % 977 == 0) r.epoch = nan;
}

// Random stars without motion in zones 880 and 900 (-2 to +2 degrees), over the whole circle, a
// denser field about 6 h and at both ends of the circle.
std::map<int32_t, std::vector<GaiaRecord>> equator_zones() {
  std::map<int32_t, std::vector<GaiaRecord>> zones;
  Lcg rng(7);
  for (int32_t nz : {880, 900}) {
    double south = -90.0 + nz / 10.0;
    std::vector<GaiaRecord>& v = zones[nz];
    for (int i = 0; i < 3000; ++i) v.push_back(gaia_star(360.0 * rng.next(), south + 2.0 * rng.next()));
    for (double center : {0.0, 90.0, 359.9}) {
      for (int i = 0; i < 1500; ++i) {
        double ra = std::fmod(center - 1.0 + 2.0 * rng.next() + 360.0, 360.0);
        v.push_back(gaia_star(ra, south + 2.0 * rng.next(), static_cast<float>(12.0 + 8.0 * rng.next())));
      }
    }
    std::sort(v.begin(), v.end(), [](const GaiaRecord& a, const GaiaRecord& b) { return a.ra < b.ra; });
  }
  return zones;
}

}  // namespace

// The star in record 5 of zone 20 is named 0020:00000004, band G, with its G magnitude; the
// zone's files are found under the GAIA_CAT prefix.
TEST_F(CatalogSearchTest, GaiaNameOfRecordFiveInZoneTwenty) {
  std::vector<GaiaRecord> recs;
  for (int i = 1; i <= 9; ++i) recs.push_back(gaia_star(90.0 + 1.875 * (i - 5), -87.0, 10.0f + i));
  write_zone(gaia_, 20, recs);
  GaiaCat env(gaia_);
  // Record 5 at 90 degrees: 1.875 degrees of right ascension are 1.7e-3 rad at -87 degrees.
  const_ c = box_at(6.0, -87.0, -1e-3, 1e-3, -1e-3, 1e-3);
  Searcher s = search(c);
  s.gaiasrch(kJd);
  ASSERT_EQ(s.ncand, 1);
  Candidate r = candidates(cand_, 1)[0];
  EXPECT_EQ(name_of(r), "0020:00000004");
  EXPECT_EQ(r.color(), 'G');
  EXPECT_EQ(r.vmag, 15.0f);
  EXPECT_EQ(std::string(r.catcode, 4), "GA  ");
}

// Every star that lies inside the box, by ERFA's projection of every star of the two zones, is
// found once, in zone order (south to north) and record order, with its standard coordinates;
// windows inside 0-24 h, below 0 h and beyond 24 h. The record-by-record reading gives the same
// candidate file.
TEST_F(CatalogSearchTest, GaiaFindsExactlyTheStarsInTheBox) {
  auto zones = equator_zones();
  for (auto& [nz, recs] : zones) write_zone(gaia_, nz, recs);
  GaiaCat env(gaia_);
  struct Case { double ra0h, dec0d; } cases[] = {{6.0, 0.3}, {0.0, -0.5}, {23.995, 1.0}, {0.004, 0.0}};
  for (auto [ra0h, dec0d] : cases) {
    const_ c = box_at(ra0h, dec0d, -0.011, 0.011, -0.009, 0.011);
    std::vector<std::pair<std::string, std::pair<double, double>>> expect;
    for (auto& [nz, recs] : zones) {
      for (size_t i = 0; i < recs.size(); ++i) {
        double xi, eta;
        // Status 0: the star lies on the tangent point's side of the sky (not an antistar).
        int j = eraTpxes(recs[i].ra * kDrad, recs[i].dec * kDrad, c.ra0, c.dec0, &xi, &eta);
        if (j == 0 && -xi >= c.tsemin && -xi <= c.tsemax && eta >= c.etamin && eta <= c.etamax) {
          char name[40];
          std::snprintf(name, sizeof name, "%04d:%08zu", nz, i);
          expect.push_back({name, {-xi, eta}});
        }
      }
    }
    ASSERT_GT(expect.size(), 20u);
    Searcher s = search(c);
    s.gaiasrch(kJd);
    std::vector<Candidate> got = candidates(cand_, s.ncand);
    ASSERT_EQ(s.ncand, static_cast<int32_t>(expect.size())) << ra0h << " " << dec0d;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(name_of(got[i]), expect[i].first);
      EXPECT_NEAR(got[i].tse, expect[i].second.first, 1e-13);
      EXPECT_NEAR(got[i].eta, expect[i].second.second, 1e-13);
    }
    // The scan reads only stretches of the two zones (15000 records), not the whole of them.
    EXPECT_LT(s.stats().records_read, 5000);
    const CandidateList fast = cand_;
    CandidateList other;
    CatalogSearch ref(*eph_->jpl, *eph_->ts, hip2_, ReadMode::RecordByRecord);
    ref.gaiasrch(c, kJd, other);
    EXPECT_TRUE(same_candidates(other, fast));
  }
}

// Each record is brought from its own epoch: two stars at the same catalog place, epochs 2015.5
// and 2016.0, moving 36000 mas/yr (0.01 degree a year) north, stand 0.005 degree apart at the
// instant; each at dec + 0.01 (year - epoch) with year = 2023 + (25 + 31) / 365.25 (the instant is
// 2023 February 25, 0 h).
TEST_F(CatalogSearchTest, GaiaRecordEpochs) {
  std::vector<GaiaRecord> recs = {gaia_star(90.0, 1.0, 17.0f, 2015.5f), gaia_star(90.0, 1.0, 17.0f, 2016.0f)};
  for (GaiaRecord& r : recs) r.decpm = 36000.0f;
  write_zone(gaia_, 900, recs);
  GaiaCat env(gaia_);
  const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
  Searcher s = search(c);
  s.gaiasrch(kJd);
  ASSERT_EQ(s.ncand, 2);
  double year = 2023.0 + 56.0 / 365.25;
  std::vector<Candidate> got = candidates(cand_, 2);
  for (int i = 0; i < 2; ++i) {
    double dec = 1.0 + 0.01 * (year - recs[i].epoch);
    double xi, eta;
    eraTpxes(c.ra0, dec * kDrad, c.ra0, c.dec0, &xi, &eta);
    EXPECT_NEAR(got[i].eta, eta, 1e-12) << "epoch " << recs[i].epoch;
    EXPECT_NEAR(got[i].tse, 0.0, 1e-12);
  }
  EXPECT_NEAR(got[0].eta - got[1].eta, 0.005 * kDrad, 1e-9);
}

// A box that holds the north pole reads zone 1780 whole (its first record twice: once in the
// first stretch, up to 0 h, and again in the second); HIP2 reads its zone 1 whole likewise.
TEST_F(CatalogSearchTest, PoleBoxReadsTheWholeZone) {
  std::vector<GaiaRecord> recs;
  Lcg rng(3);
  for (int i = 0; i < 400; ++i) recs.push_back(gaia_star(360.0 * (i + rng.next()) / 400.0, 88.0 + 2.0 * rng.next()));
  write_zone(gaia_, 1780, recs);
  write_hip2(hip2_, 5);
  GaiaCat env(gaia_);
  const_ c = box_at(3.0, 89.5, -0.01, 0.01, -0.012, 0.012);
  Searcher s = search(c);
  s.gaiasrch(kJd);
  EXPECT_EQ(s.stats().records_read, 401);
  int32_t inside = 0;
  for (const GaiaRecord& r : recs) {
    double xi, eta;
    eraTpxes(r.ra * kDrad, r.dec * kDrad, c.ra0, c.dec0, &xi, &eta);
    if (std::fabs(xi) <= 0.01 && eta >= -0.012 && eta <= 0.012) ++inside;
  }
  EXPECT_EQ(s.ncand, inside);
  int32_t gaia_count = s.ncand;
  s.stats() = ScanStats{};
  s.hip2srch(kJd);
  EXPECT_EQ(s.stats().records_read, nstct[1] - nstct[0] + 1);
  EXPECT_GE(s.ncand, gaia_count);
}

// HIP2: the stars inside the box by ERFA's projection of every record, named by star number
// minus one with band V, after the Gaia candidates; zones 8 and 9 for a box across +10 degrees,
// and a box across the zone boundary at 0 degrees and 0 h.
TEST_F(CatalogSearchTest, Hip2FindsExactlyTheStarsInTheBox) {
  write_hip2(hip2_, 11);
  DirectFile cat(hip2_, 36, DirectFile::Mode::Read);
  std::vector<Hip2Record> all;
  unsigned char raw[36];
  for (int32_t n = 1; n < nstct[18]; ++n) {
    cat.read(n, raw);
    all.push_back(Hip2Record::unpack(raw));
  }
  struct Case { double ra0h, dec0d; } cases[] = {{6.0, 10.0}, {0.0, 0.0}, {13.0, -45.0}};
  for (auto [ra0h, dec0d] : cases) {
    const_ c = box_at(ra0h, dec0d, -0.05, 0.05, -0.06, 0.04);
      cand_.assign(3, Candidate{});  // the Gaia candidates of the window
    std::set<std::string> expect;
    for (const Hip2Record& r : all) {
      double xi, eta;
      int j = eraTpxes(r.ra * kDrad, r.dec * kDrad, c.ra0, c.dec0, &xi, &eta);
      if (j == 0 && -xi >= c.tsemin && -xi <= c.tsemax && eta >= c.etamin && eta <= c.etamax) {
        char name[40];
        std::snprintf(name, sizeof name, "%06d       ", r.inum - 1);
        expect.insert(name);
      }
    }
    ASSERT_GT(expect.size(), 2u);
    Searcher s = search(c);
    s.hip2srch(kJd);
    ASSERT_EQ(s.ncand - 3, static_cast<int32_t>(expect.size())) << ra0h << " " << dec0d;
    std::set<std::string> got;
    std::vector<Candidate> all_cands = candidates(cand_, s.ncand);
    for (size_t i = 3; i < all_cands.size(); ++i) {
      got.insert(name_of(all_cands[i]));
      EXPECT_EQ(all_cands[i].color(), 'V');
      EXPECT_EQ(all_cands[i].vmag, 8.0f);
      EXPECT_EQ(std::string(all_cands[i].catcode, 4), "HP  ");
    }
    EXPECT_EQ(got, expect) << ra0h << " " << dec0d;
  }
}

// The program's reading (mapped, once-per-search instant, stars passed over on their catalog
// place) and the record-by-record reading give the same candidates, to the bit, on thousands of
// stars with parallaxes, proper motions and epochs of their own, extreme stars (10"/yr, 800 mas,
// fields that are not numbers) among them, Gaia and HIP2 in one window; with the magnitude cut,
// the mapped way gives exactly the reference's candidates from 16 to the limit.
TEST_F(CatalogSearchTest, MappedAndRecordByRecordAgree) {
  Lcg rng(21);
  std::vector<GaiaRecord> recs;
  for (int i = 0; i < 20000; ++i) {
    GaiaRecord r = gaia_star(88.5 + 3.0 * rng.next(), 2.0 * rng.next(), static_cast<float>(10 + 10 * rng.next()),
                             static_cast<float>(2015.0 + 1.5 * rng.next()));
    ordinary_motion(rng, r);
    if (i % 100 == 0) {  // extreme motions and parallaxes
      r.plx = 800.0f;
      r.rapm = static_cast<float>(rng.next() < 0.5 ? -10000.0 : 10000.0);
      r.decpm = static_cast<float>(rng.next() < 0.5 ? -10000.0 : 10000.0);
    }
    spoil_fields(r, i);
    recs.push_back(r);
  }
  std::sort(recs.begin(), recs.end(), [](const GaiaRecord& a, const GaiaRecord& b) { return a.ra < b.ra; });
  write_zone(gaia_, 900, recs);
  // HIP2 with motions and parallaxes: rewrite the generated file's stars near 6 h, +1 degree.
  write_hip2(hip2_, 2);
  {
    DirectFile cat(hip2_, 36, DirectFile::Mode::ReadWrite);
    unsigned char raw[36];
    for (int32_t n = nstct[8]; n < nstct[9]; ++n) {
      cat.read(n, raw);
      Hip2Record h = Hip2Record::unpack(raw);
      h.dec = 2.0 * rng.next();
      h.plx = static_cast<float>(200.0 * rng.next());
      h.rapm = static_cast<float>(1000.0 * (rng.next() - 0.5));
      h.decpm = static_cast<float>(1000.0 * (rng.next() - 0.5));
      h.pack(raw);
      cat.write(n, raw);
    }
  }
  GaiaCat env(gaia_);
  CandidateList lists[3];
  ScanStats stats[3];
  ReadMode modes[3] = {ReadMode::Mapped, ReadMode::RecordByRecord, ReadMode::Mapped};
  for (int m = 0; m < 3; ++m) {
    const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
    CatalogSearch s(*eph_->jpl, *eph_->ts, hip2_, modes[m]);
    if (m == 2) s.set_magnitude_cut(17.0);
    s.gaiasrch(c, kJd, lists[m]);
    s.hip2srch(c, kJd, lists[m]);
    stats[m] = s.stats();
  }
  EXPECT_GT(lists[0].size(), 2000u);
  EXPECT_GT(stats[0].records_read, 5000);
  EXPECT_EQ(stats[0].records_read, stats[1].records_read);
  EXPECT_EQ(stats[2].records_read, stats[1].records_read);
  EXPECT_TRUE(same_candidates(lists[0], lists[1])) << "candidates differ";
  // The reference places every star it reads; the band of the box (0.43 to 1.57 degrees) holds
  // about half the zone's stars, so the mapped way places far fewer.
  EXPECT_EQ(stats[1].placed, stats[1].records_read);
  EXPECT_LT(stats[0].placed, stats[0].records_read * 7 / 10);
  EXPECT_LT(stats[2].placed, stats[0].placed);
  CandidateList taken;
  for (const Candidate& k : lists[1])
    if (!(k.vmag < 16.0 || k.vmag > 17.0)) taken.push_back(k);
  EXPECT_GT(taken.size(), 100u);
  EXPECT_LT(taken.size(), lists[1].size());
  EXPECT_TRUE(same_candidates(lists[2], taken)) << "the magnitude cut changed other candidates";
}

// An empty bin ends the binary search and the scan reads the right stretch, whatever first
// record the empty bin's line gives: the stretch starts at the last record of the bin below.
TEST_F(CatalogSearchTest, EmptyBinEndsAndReadsTheRightStretch) {
  // One star every 0.05 h, none from 5.9 h to 6.4 h (bin 25, 6.0-6.25 h, is empty).
  std::vector<GaiaRecord> recs;
  for (int k = 0; k < 480; ++k) {
    double h = 0.05 * k + 0.025;
    if (h > 5.9 && h < 6.4) continue;
    recs.push_back(gaia_star(15.0 * h, 1.0));
  }
  int32_t istart[96], count[96];
  natural_index(recs, istart, count);
  ASSERT_EQ(count[24], 0);
  // Stars at 5.875 h (record 118) and 6.425 h (record 119): a window from 6.1 h to 6.5 h starts
  // at record 117 (one before the last record of bin 24) and ends at 6.525 h (record 121).
  std::vector<int32_t> expect = {117, 118, 119, 120, 121};
  double half = std::tan(0.2 * kHrad);
  for (int32_t empty_start : {istart[24], 0, 1, 100000}) {
    istart[24] = empty_start;
    write_index(gaia_index_name(gaia_, 900), istart, count);
    write_stars(gaia_star_name(gaia_, 900), recs);
    GaiaCat env(gaia_);
    const_ c = box_at(6.3, 1.0, -half, half, -0.01, 0.01);
    Searcher s = search(c);
    std::vector<int32_t> trace;
    s.stats().trace = &trace;
    s.gaiasrch(kJd);
    EXPECT_EQ(trace, expect) << "empty bin's istart " << empty_start;
    EXPECT_EQ(s.ncand, 2);  // 6.425 h and 6.475 h
  }
  // An empty first bin: the scan starts at record 1.
  std::vector<GaiaRecord> late;
  for (int k = 1; k <= 20; ++k) late.push_back(gaia_star(3.75 + 0.5 * k, 1.0));
  write_zone(gaia_, 900, late);
  GaiaCat env(gaia_);
  const_ c = box_at(0.1, 1.0, -0.01, 0.01, -0.01, 0.01);
  Searcher s = search(c);
  std::vector<int32_t> trace;
  s.stats().trace = &trace;
  s.gaiasrch(kJd);
  EXPECT_EQ(trace, std::vector<int32_t>{1});
}

// A record whose place is not a number is outside the window and does not end the scan: the
// stars behind it are found.
TEST_F(CatalogSearchTest, NotANumberRecordsAreSkipped) {
  std::vector<GaiaRecord> recs;
  for (int k = 0; k < 40; ++k) recs.push_back(gaia_star(89.0 + 0.05 * k, 1.0));
  recs[20].ra = std::numeric_limits<double>::quiet_NaN();
  recs[22].dec = std::numeric_limits<double>::quiet_NaN();
  write_zone(gaia_, 900, recs);
  GaiaCat env(gaia_);
  const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
  Searcher s = search(c);
  s.gaiasrch(kJd);
  std::set<std::string> got;
  for (const Candidate& r : candidates(cand_, s.ncand)) got.insert(name_of(r));
  // Within +-0.01 rad (0.573 degree) of 90 degrees: records 10..30 (ra 89.45 .. 90.5); 20, 22 not.
  std::set<std::string> expect;
  for (int k = 0; k < 40; ++k) {
    if (k == 20 || k == 22) continue;
    if (std::fabs(89.0 + 0.05 * k - 90.0) * std::cos(1.0 * kDrad) <= 0.01 / kDrad - 1e-6) {
      char name[16];
      std::snprintf(name, sizeof name, "0900:%08d", k);
      expect.insert(name);
    }
  }
  EXPECT_EQ(got, expect);
}

// GAIA_CAT is used whole, however long (no cut at 80 characters), without its trailing blanks.
TEST_F(CatalogSearchTest, LongGaiaPrefix) {
  std::string deep = work_.path() + "/" + std::string(90, 'd') + "/";
  std::filesystem::create_directories(deep);
  write_zone(deep, 900, {gaia_star(90.0, 1.0)});
  GaiaCat env(deep + "   ");
  EXPECT_EQ(gaia_path(), deep);
  const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
  Searcher s = search(c);
  s.gaiasrch(kJd);
  EXPECT_EQ(s.ncand, 1);
}

// Bad catalogs end the run with a file error naming the file: a missing index or star file, a
// star file shorter than its index says, a missing HIP2 file or one shorter than the zone
// table. A zone whose index holds no record is read as empty.
TEST_F(CatalogSearchTest, BadCatalogsNameTheFile) {
  GaiaCat env(gaia_);
  const std::string acc = gaia_index_name(gaia_, 900), cat = gaia_star_name(gaia_, 900);
  std::vector<GaiaRecord> recs;
  for (int k = 0; k < 50; ++k) recs.push_back(gaia_star(80.0 + 0.5 * k, 1.0));
  int32_t istart[96], count[96];
  natural_index(recs, istart, count);

  struct Case {
    const char* what;
    std::function<void()> make;
    std::string file;
  } cases[] = {
      {"missing index", [&] { write_stars(cat, recs); }, acc},
      {"missing star file", [&] { write_index(acc, istart, count); }, cat},
      {"short star file",
       [&] {
         write_index(acc, istart, count);
         write_stars(cat, std::vector<GaiaRecord>(recs.begin(), recs.end() - 1));
       },
       cat},
  };
  for (const Case& k : cases) {
    std::remove(acc.c_str());
    std::remove(cat.c_str());
    k.make();
    const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
    Searcher s = search(c);
    auto [msg, status] = run_end_of([&] { s.gaiasrch(kJd); });
    EXPECT_EQ(status, kExitFileError) << k.what;
    EXPECT_NE(msg.find(k.file), std::string::npos) << k.what << ": " << msg;
  }

  // An index without records: nothing read, no error.
  int32_t none[96] = {}, ones[96];
  for (int b = 0; b < 96; ++b) ones[b] = 1;
  write_index(acc, ones, none);
  write_stars(cat, {});
  const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
  Searcher s = search(c);
  s.gaiasrch(kJd);
  EXPECT_EQ(s.ncand, 0);
  EXPECT_EQ(s.stats().records_read, 0);

  // HIP2: missing, then one record short.
  auto [missing, st1] = run_end_of([&] { s.hip2srch(kJd); });
  EXPECT_EQ(st1, kExitFileError);
  EXPECT_NE(missing.find(hip2_), std::string::npos) << missing;
  write_hip2(hip2_, 1);
  ASSERT_EQ(truncate(hip2_.c_str(), static_cast<off_t>(36) * (nstct[18] - 2)), 0);
  auto [shortmsg, st2] = run_end_of([&] { s.hip2srch(kJd); });
  EXPECT_EQ(st2, kExitFileError);
  EXPECT_NE(shortmsg.find(hip2_), std::string::npos) << shortmsg;
  EXPECT_NE(shortmsg.find("117953"), std::string::npos) << shortmsg;
}

namespace {

// Stars about (ra_deg, 1 degree) in zone 900 (0 to 2 degrees), 4,000 per square degree, with
// parallaxes, motions and epochs of their own: every tenth moving 9"/yr in each coordinate, every
// hundredth 20"/yr (west or north and south) with a parallax of 800 mas (beyond the declination
// index's ordinary stars), and some fields that are not numbers.
std::vector<GaiaRecord> varied_stars(uint64_t seed, double ra_deg, double width_deg, int count) {
  Lcg rng(seed);
  std::vector<GaiaRecord> recs;
  for (int i = 0; i < count; ++i) {
    double ra = std::fmod(ra_deg - 0.5 * width_deg + width_deg * rng.next() + 360.0, 360.0);
    GaiaRecord r = gaia_star(ra, 2.0 * rng.next(), static_cast<float>(15 + 3 * rng.next()),
                             static_cast<float>(2015.0 + 1.5 * rng.next()));
    ordinary_motion(rng, r);
    if (i % 100 == 0) {
      r.plx = 800.0f;
      r.rapm = static_cast<float>(rng.next() < 0.5 ? -20000.0 : 200.0);
      r.decpm = static_cast<float>(rng.next() < 0.5 ? -20000.0 : 20000.0);
    } else if (i % 10 == 5) {  // fast, but within the index's ordinary stars
      r.rapm = static_cast<float>(rng.next() < 0.5 ? -9000.0 : 9000.0);
      r.decpm = static_cast<float>(rng.next() < 0.5 ? -9000.0 : 9000.0);
    }
    spoil_fields(r, i);
    recs.push_back(r);
  }
  std::sort(recs.begin(), recs.end(), [](const GaiaRecord& a, const GaiaRecord& b) { return a.ra < b.ra; });
  return recs;
}

// A focus as a window's refinement makes it: boxes along a track on the tangent plane from (t0, e0)
// to (t1, e1), each a piece's extent widened by m (radians).
SearchFocus track_focus(double t0, double e0, double t1, double e1, double m) {
  SearchFocus f;
  for (int k = 0; k < SearchFocus::kBoxes; ++k) {
    constexpr double n = SearchFocus::kBoxes;
    const double ta = t0 + (t1 - t0) * k / n, tb = t0 + (t1 - t0) * (k + 1) / n;
    const double ea = e0 + (e1 - e0) * k / n, eb = e0 + (e1 - e0) * (k + 1) / n;
    f.tsmin[k] = std::fmin(ta, tb) - m;
    f.tsmax[k] = std::fmax(ta, tb) + m;
    f.emin[k] = std::fmin(ea, eb) - m;
    f.emax[k] = std::fmax(ea, eb) + m;
  }
  return f;
}

}  // namespace

// With a focus, the searches give exactly the reference's candidates (every star read and placed)
// that lie in one of its boxes, with the magnitude cut, and read the same records: on a track
// crossing the tangent point's meridian, one wholly east of it, one across 0 h, and one leaving the
// search box; searched alone, and over shared places (with the index of the records by
// declination) twice at one instant and again at the next instants. Far fewer stars are placed, and
// the index passes over most records.
TEST_F(CatalogSearchTest, FocusLeavesOutOnlyTheStarsOutsideItsBoxes) {
  std::vector<GaiaRecord> recs = varied_stars(31, 90.0, 3.0, 24000);
  for (const GaiaRecord& r : varied_stars(32, 0.0, 3.0, 24000)) recs.push_back(r);
  // Stars that end the stretch about 6 h: just below its end on their catalog places, away from
  // every box of the focus, and moving 9"/yr east, beyond the end.
  const double r2 = search_window(box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01)).r2h * 15.0;
  for (int i = 0; i < 40; ++i) {
    GaiaRecord r = gaia_star(r2 - 0.0004 * (i + 1), 1.42 + 0.003 * i, 16.5f, 2015.5f);
    r.rapm = 9000.0f;
    recs.push_back(r);
  }
  struct Case {
    const char* what;
    double ra0h;
    SearchFocus focus;
  } cases[] = {
      {"across the meridian", 6.0, track_focus(-0.008, -0.006, 0.008, 0.004, 3e-4)},
      {"east of the meridian", 6.0, track_focus(-0.009, 0.005, -0.002, -0.007, 2e-4)},
      {"across 0 h", 0.0, track_focus(0.007, -0.003, -0.007, 0.002, 3e-4)},
      {"leaving the box", 6.0, track_focus(0.004, 0.0, 0.014, 0.012, 3e-4)},
  };
  // Stars of motions beyond what the index bounds (150"/yr, always read), placed at the middle of
  // every box of the focus from catalog places about 0.32 degrees west of it, among records whose
  // right ascensions lie away from the box.
  constexpr float kWildMag = 16.25f;
  for (const Case& k : cases)
    for (int b = 0; b < SearchFocus::kBoxes; ++b) {
      const const_ c = box_at(k.ra0h, 1.0, -0.01, 0.01, -0.01, 0.01);
      double ra, dec;
      geometry::deproject({c.ra0, c.sdec0, c.cdec0}, 0.5 * (k.focus.tsmin[b] + k.focus.tsmax[b]),
                          0.5 * (k.focus.emin[b] + k.focus.emax[b]), ra, dec);
      const double moved = 1.5e5 * ((kJd - 2457206.375) / 365.25) / 3.6e6 / std::cos(dec);  // degrees
      GaiaRecord r = gaia_star(std::fmod(ra / kDrad - moved + 360.0, 360.0), dec / kDrad, kWildMag, 2015.5f);
      r.rapm = 1.5e5f;
      recs.push_back(r);
    }
  std::sort(recs.begin(), recs.end(), [](const GaiaRecord& a, const GaiaRecord& b) { return a.ra < b.ra; });
  write_zone(gaia_, 900, recs);
  write_hip2(hip2_, 2);
  GaiaCat env(gaia_);
  const double jds[3] = {kJd, kJd + 0.8, kJd + 1.6};
  CatalogSearch shared(*eph_->jpl, *eph_->ts, hip2_);
  shared.set_magnitude_cut(17.0);
  shared.share_places();
  int64_t placed_focused = 0, placed_reference = 0, read = 0;
  for (double jd : jds) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(jd));
      const_ c = box_at(k.ra0h, 1.0, -0.01, 0.01, -0.01, 0.01);
      CandidateList reference, want;
      CatalogSearch ref(*eph_->jpl, *eph_->ts, hip2_, ReadMode::RecordByRecord);
      ref.gaiasrch(c, jd, reference);
      ref.hip2srch(c, jd, reference);
      for (const Candidate& r : reference)
        if (!(r.vmag < 16.0 || r.vmag > 17.0) && k.focus.holds(r.tse, r.eta)) want.push_back(r);
      EXPECT_GT(want.size(), 20u);
      EXPECT_GT(std::count_if(want.begin(), want.end(), [&](const Candidate& r) { return r.vmag == kWildMag; }), 0);
      placed_reference += ref.stats().placed;

      CatalogSearch alone(*eph_->jpl, *eph_->ts, hip2_);
      alone.set_magnitude_cut(17.0);
      alone.set_focus(&k.focus);
      CandidateList got;
      alone.gaiasrch(c, jd, got);
      alone.hip2srch(c, jd, got);
      EXPECT_TRUE(same_candidates(got, want)) << "alone: " << got.size() << " candidates, " << want.size() << " expected";
      EXPECT_EQ(alone.stats().records_read, ref.stats().records_read);
      placed_focused += alone.stats().placed;

      for (int again = 0; again < 2; ++again) {
        const ScanStats before = shared.stats();
        shared.set_focus(&k.focus);
        CandidateList s;
        shared.gaiasrch(c, jd, s);
        shared.hip2srch(c, jd, s);
        shared.set_focus(nullptr);
        EXPECT_TRUE(same_candidates(s, want)) << "shared, search " << again + 1 << ": " << s.size() << " candidates";
        EXPECT_EQ(shared.stats().records_read - before.records_read, ref.stats().records_read);
      }
      read += ref.stats().records_read;
    }
  }
  EXPECT_LT(placed_focused, placed_reference / 5);
  EXPECT_GT(shared.stats().indexed, read);  // of the 2 * read records the shared searches read
}

// The zones' indexes by declination kept in a store's room: the blocks a search of another process
// (forked after the room was made) made are taken as they are, and give the same candidates; a
// block found being made (as a process killed while making it leaves it), or a room made for
// another file of the zone, leaves the search to make its own.
TEST_F(CatalogSearchTest, IndexRoomSharedByForkedProcesses) {
  write_zone(gaia_, 900, varied_stars(41, 90.0, 3.0, 24000));
  write_hip2(hip2_, 2);
  GaiaCat env(gaia_);
  const SearchFocus focus = track_focus(-0.008, -0.006, 0.008, 0.004, 3e-4);
  const_ c = box_at(6.0, 1.0, -0.01, 0.01, -0.01, 0.01);
  auto search = [&](CatalogSearch& s) {
    s.set_magnitude_cut(17.0);
    s.set_focus(&focus);
    CandidateList got;
    s.gaiasrch(c, kJd, got);
    return got;
  };
  CatalogSearch ref(*eph_->jpl, *eph_->ts, hip2_, ReadMode::RecordByRecord);
  CandidateList all, want;
  ref.gaiasrch(c, kJd, all);
  for (const Candidate& r : all)
    if (!(r.vmag < 16.0 || r.vmag > 17.0) && focus.holds(r.tse, r.eta)) want.push_back(r);
  ASSERT_GT(want.size(), 20u);

  IndexStore store(gaia_);
  ASSERT_GT(store.reserved(), 0u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CatalogSearch s(*eph_->jpl, *eph_->ts, hip2_);
    s.share_places(&store);
    const bool ok = same_candidates(search(s), want) && s.index_blocks_made() > 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked search";

  CatalogSearch taken(*eph_->jpl, *eph_->ts, hip2_);
  taken.share_places(&store);
  EXPECT_TRUE(same_candidates(search(taken), want));
  EXPECT_EQ(taken.index_blocks_made(), 0);  // every block was the forked search's
  EXPECT_GT(taken.stats().indexed, 0);

  // every block of the room marked as being made
  DirectFile cat(gaia_star_name(gaia_, 900), GaiaRecord::length, DirectFile::Mode::Read);
  auto room = store.room(900, gaia_star_name(gaia_, 900), cat);
  ASSERT_TRUE(room.has_value());
  IndexStore fresh(gaia_);
  auto blank = fresh.room(900, gaia_star_name(gaia_, 900), cat);
  ASSERT_TRUE(blank.has_value());
  for (int64_t k = 0; k < blank->count; ++k) blank->state[k] = 1;
  CatalogSearch making(*eph_->jpl, *eph_->ts, hip2_);
  making.share_places(&fresh);
  EXPECT_TRUE(same_candidates(search(making), want));
  EXPECT_GT(making.index_blocks_made(), 0);

  // the zone file written again after the room was made: no room for it
  write_zone(gaia_, 900, varied_stars(41, 90.0, 3.0, 24000));
  DirectFile again(gaia_star_name(gaia_, 900), GaiaRecord::length, DirectFile::Mode::Read);
  EXPECT_FALSE(store.room(900, gaia_star_name(gaia_, 900), again).has_value());
  EXPECT_FALSE(store.room(900, gaia_star_name(gaia_ + "./", 900), cat).has_value());
  CatalogSearch other(*eph_->jpl, *eph_->ts, hip2_);
  other.share_places(&store);
  EXPECT_TRUE(same_candidates(search(other), want));
  EXPECT_GT(other.index_blocks_made(), 0);
}

// The shared searches give back the pages of a zone that no search of the last two instants read;
// given a bound of the process's resident memory that it is under, they keep them mapped instead,
// for a later search that reads them again. Pages mapped: the kilobytes /proc/self/smaps gives for
// the zone file's mapping.
TEST_F(CatalogSearchTest, SharedSearchesGiveBackPagesOthersNoLongerRead) {
  write_zone(gaia_, 900, varied_stars(43, 90.0, 6.0, 240000));  // 18 MB of records over 6 degrees
  write_hip2(hip2_, 2);
  GaiaCat env(gaia_);
  const std::string zone = std::filesystem::canonical(gaia_star_name(gaia_, 900)).string();
  auto mapped_kb = [&] {
    std::ifstream smaps("/proc/self/smaps");
    long kb = 0;
    bool in = false;
    for (std::string line; std::getline(smaps, line);) {
      if (line.find(" r--s ") != std::string::npos || line.find(" r-xs ") != std::string::npos ||
          line.find(" rw-p ") != std::string::npos || line.find(" r--p ") != std::string::npos ||
          line.find(" ---p ") != std::string::npos || line.find(" r-xp ") != std::string::npos)
        in = line.size() >= zone.size() && line.compare(line.size() - zone.size(), zone.size(), zone) == 0;
      else if (in && line.rfind("Rss:", 0) == 0)
        kb += std::atol(line.c_str() + 4);
    }
    return kb;
  };
  // a box west and one east of the middle, 1.1 degrees wide each and 3 degrees apart: the west one
  // at the first instant, the east one at the next three
  const const_ west = box_at(5.9, 1.0, -0.01, 0.01, -0.01, 0.01), east = box_at(6.1, 1.0, -0.01, 0.01, -0.01, 0.01);
  for (int64_t keep : {int64_t{0}, int64_t{1} << 62}) {
    SCOPED_TRACE(keep == 0 ? "no bound" : "under the bound");
    CatalogSearch s(*eph_->jpl, *eph_->ts, hip2_);
    s.set_magnitude_cut(17.0);
    s.share_places(nullptr, keep);
    long kb[4] = {};
    for (int k = 0; k < 4; ++k) {
      CandidateList got;
      s.gaiasrch(k == 0 ? west : east, kJd + 0.8 * k, got);
      kb[k] = mapped_kb();
    }
    // each box reads about 3.5 MB of records
    EXPECT_GT(kb[0], 2000);
    EXPECT_GT(kb[1], kb[0] + 2000);
    if (keep == 0) {
      EXPECT_LT(kb[2], kb[1] - 2000) << "the west box's pages were not given back at the third instant";
      EXPECT_GE(kb[2], kb[1] - kb[0] - 400);
    } else {
      EXPECT_GE(kb[2], kb[1]);
      EXPECT_GE(kb[3], kb[1]);
    }
  }
}
