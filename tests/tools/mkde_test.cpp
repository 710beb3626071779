// mkde: a DE440-layout file fitted to ERFA's models, read back through the program's reader.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common/de_fit.h"
#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "support/test_support.h"

namespace {

// One small file for the whole program: 2023 January to April, as the DE440 excerpt.
class MkdeFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    DeFitRequest req;
    req.start = 2459952.5;
    req.end = 2460048.5;
    req.path = dir_->file("small.de");
    result_ = write_de_file(req);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path() { return dir_->file("small.de"); }
  static testsupport::TempDir* dir_;
  static DeFitResult result_;
};
testsupport::TempDir* MkdeFile::dir_ = nullptr;
DeFitResult MkdeFile::result_;

double dist3(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

TEST_F(MkdeFile, SpanOnDe440Grid) {
  EXPECT_EQ(result_.first, 2459952.5);
  EXPECT_EQ(result_.last, 2460048.5);
  EXPECT_EQ(result_.records, 3);
  EXPECT_EQ(testsupport::read_file(path()).size(), 5u * 8144u);
  JplReader r(path(), 1);
  EXPECT_EQ(r.header().span[0], 2459952.5);
  EXPECT_EQ(r.header().span[2], 32.0);
  EXPECT_EQ(r.header().aukm, 149597870.7);
  EXPECT_EQ(r.header().emratio, 81.30056822149722);
}

// Same item table (the coefficient pointers) as genuine DE440.
TEST_F(MkdeFile, ItemTableOfDe440) {
  REQUIRE_SHARED_DATA();
  std::string ours = testsupport::read_file(path());
  std::string de = testsupport::read_file(testsupport::shared_data_dir() + "/de440/de440-2023.bin");
  EXPECT_EQ(ours.substr(2696, 2856 - 2696), de.substr(2696, 2856 - 2696));
}

// Every item read back through the reader agrees with the model it was fitted to: 1e-9 AU in
// position. The file's velocity is the derivative of its series; it is compared with a central
// difference of the model's positions (eraPlan94's own velocities are not the derivatives of its
// positions: they differ by up to 1e-5 AU/day for the outer planets).
TEST_F(MkdeFile, ReadsBackToTheModels) {
  JplReader r(path(), 1);
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> u(2459952.5, 2460048.5);
  struct Req { int target, centre, item; } reqs[] = {
      {1, 12, 1}, {2, 12, 2}, {13, 12, 3}, {4, 12, 4}, {5, 12, 5}, {6, 12, 6},
      {7, 12, 7}, {8, 12, 8}, {9, 12, 9}, {10, 3, 10}, {11, 12, 11}};
  const double h = 1.0 / 256.0;  // exact in the dates; difference error below 5e-10 AU/day for Mercury
  for (int n = 0; n < 300; ++n) {
    double jd = n == 0 ? 2459952.5 + h : n == 1 ? 2460048.5 - h : u(rng);
    for (auto [target, centre, item] : reqs) {
      double got[6], want[6], before[6], after[6];
      int32_t inside;
      r.pleph(jd, target, centre, got, inside);
      ASSERT_EQ(inside, 1);
      de_model(item, jd, want);
      de_model(item, jd - h, before);
      de_model(item, jd + h, after);
      for (int j = 0; j < 3; ++j) want[3 + j] = (after[j] - before[j]) / (2.0 * h);
      EXPECT_LT(dist3(got, want), 1e-9) << "item " << item << " at " << jd;
      EXPECT_LT(dist3(got + 3, want + 3), 2e-9) << "item " << item << " at " << jd;
    }
    double nut[6], want[6];
    int32_t inside;
    r.pleph(jd, 14, 3, nut, inside);
    de_model(12, jd, want);
    EXPECT_NEAR(nut[0], want[0], 1e-10) << jd;  // radians: 20 microarcseconds
    EXPECT_NEAR(nut[1], want[1], 1e-10) << jd;
  }
}

// The barycentric and heliocentric Earth from the file against ERFA's eraEpv00 called here.
TEST_F(MkdeFile, EarthAgainstEpv00) {
  JplReader r(path(), 1);
  for (double jd : {2459952.5, 2459970.37, 2459984.5, 2460001.999, 2460048.5}) {
    double pvh[2][3], pvb[2][3], bary[6], helio[6];
    int32_t inside;
    eraEpv00(jd, 0.0, pvh, pvb);
    r.pleph(jd, 3, 12, bary, inside);
    r.pleph(jd, 3, 11, helio, inside);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(bary[j], pvb[0][j], 1e-9) << jd;
      EXPECT_NEAR(helio[j], pvh[0][j], 1e-9) << jd;
      EXPECT_NEAR(bary[3 + j], pvb[1][j], 1e-9) << jd;
      EXPECT_NEAR(helio[3 + j], pvh[1][j], 1e-9) << jd;
    }
  }
}

// The models are in DE440's frame (equatorial, ICRS-aligned): against genuine DE440 the
// heliocentric Earth agrees to a few km (eraEpv00's accuracy), the barycentre of the models lies
// about 120 km from DE440's (eraEpv00 was fitted to DE405, with other outer masses), the Moon and
// the planets agree to arcseconds. A model left in the ecliptic would be off by 0.4 of its distance.
TEST_F(MkdeFile, ModelsInDe440Frame) {
  REQUIRE_SHARED_DATA();
  JplReader de(testsupport::shared_data_dir() + "/de440/de440-2023.bin", 1);
  struct Case { int target, centre, item; double tol_au; } cases[] = {
      {3, 11, 0, 5e-8},     // Earth, heliocentric
      {3, 12, -1, 2e-6},    // Earth, barycentric
      {10, 3, 10, 3e-7},    // Moon, geocentric: 0.0026 AU x 20 arcsec
      {11, 12, 11, 2e-6},   // Sun, barycentric
      {2, 12, 2, 1e-5},     // Venus
      {5, 12, 5, 1e-3},     // Jupiter: 5 AU x 40 arcsec
      {8, 12, 8, 2e-3},     // Neptune
      {9, 12, 9, 1e-1},     // Pluto: two-body orbit, arcminutes
  };
  for (double jd : {2459960.5, 2460030.25}) {
    for (auto [target, centre, item, tol] : cases) {
      double got[6], want[6];
      int32_t inside;
      de.pleph(jd, target, centre, got, inside);
      if (item <= 0) {
        double bary[6], helio[6];
        de_model_earth(jd, bary, helio);
        std::memcpy(want, item == 0 ? helio : bary, sizeof want);
      } else {
        de_model(item, jd, want);
      }
      EXPECT_LT(dist3(got, want), tol) << "target " << target << " at " << jd;
    }
  }
}

TEST(Mkde, RefusesSpansOutside1900To2100) {
  testsupport::TempDir dir;
  struct Case { double start, end; } cases[] = {{2415000.5, 2416000.5}, {2488000.5, 2489000.5}, {2451545.0, 2451545.0}};
  for (auto [start, end] : cases) {
    DeFitRequest req;
    req.start = start;
    req.end = end;
    req.path = dir.file("x.de");
    EXPECT_THROW(write_de_file(req), RunEnd) << start << " " << end;
    EXPECT_FALSE(testsupport::file_exists(req.path));
  }
}

// The command: help, a bad argument and an unwritable folder fail cleanly, leaving no file.
TEST(Mkde, Command) {
  testsupport::TempDir dir;
  std::string mkde = testsupport::program_path("mkde");
  auto help = testsupport::run_command({mkde, "--help"}, "", dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: mkde"), std::string::npos);
  auto bad = testsupport::run_command({mkde, "--start", "abc", "--end", "2451600.5", "-o", "x.de"}, "", dir.path());
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("abc"), std::string::npos);
  auto nodir = testsupport::run_command(
      {mkde, "--start", "2451545", "--end", "2451600.5", "-o", dir.file("no/such/x.de")}, "", dir.path());
  EXPECT_NE(nodir.status, 0);
  EXPECT_NE(nodir.err.find("no/such/x.de"), std::string::npos) << nodir.err;
  auto ok = testsupport::run_command(
      {mkde, "--start", "2451545", "--end", "2451600.5", "--no-nutations", "-o", "y.de"}, "", dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  JplReader r(dir.file("y.de"), 1);
  EXPECT_EQ(r.header().span[0], 2451536.5);  // widened to DE440's record grid
  EXPECT_EQ(r.header().span[1], 2451600.5);
  double nut[6];
  int32_t inside;
  r.pleph(2451550.0, 14, 3, nut, inside);
  EXPECT_EQ(nut[0], 0.0);
}

// ephstate on a mkde file: the header and the record check, states as the reader gives them, and
// clear failures for a cut file, a file that is no ephemeris, a date outside and a bad code.
TEST_F(MkdeFile, Ephstate) {
  std::string eph = testsupport::program_path("ephstate");
  auto info = testsupport::run_command({eph, path(), "--info"}, "", dir_->path());
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char* want : {"Span: JD 2459952.50 to 2460048.50, 32.00 days per record", "Constants: 14",
                           "AU: 149597870.700000 km", "EMRAT: 81.300568221497215", "   10  Moon (geocentric)           441     13      8",
                           "Data records: 3 in the file, 3 for the span", "Title: ERFA MODELS IN DE440 LAYOUT"})
    EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;

  auto st = testsupport::run_command({eph, path(), "3", "11", "2460000.25", "2460010.5"}, "", dir_->path());
  EXPECT_EQ(st.status, 0) << st.err;
  JplReader r(path(), 1);
  double pv[6];
  int32_t inside;
  r.pleph(2460000.25, 3, 11, pv, inside);
  char line[400];
  std::snprintf(line, sizeof line, "2460000.250000 3 11 %.17e %.17e %.17e %.17e %.17e %.17e\n", pv[0], pv[1], pv[2],
                pv[3], pv[4], pv[5]);
  EXPECT_EQ(st.out.substr(0, std::strlen(line)), line);

  std::string bytes = testsupport::read_file(path());
  testsupport::write_file(dir_->file("cut.de"), bytes.substr(0, bytes.size() - 8144));
  testsupport::write_file(dir_->file("text.de"), std::string(20000, 'a'));
  struct Case { std::vector<std::string> args; std::string err; } cases[] = {
      {{dir_->file("cut.de"), "--info"}, "holds 2 data records, its span needs 3"},
      {{dir_->file("text.de"), "--info"}, "record 1: bad span"},
      {{dir_->file("absent.de"), "--info"}, "absent.de: cannot open"},
      {{path(), "3", "12", "2470000.5"}, "outside the file's span"},
      {{path(), "3", "16", "2460000.5"}, "centre 1 to 13"},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), eph);
    auto res = testsupport::run_command(c.args, "", dir_->path());
    EXPECT_NE(res.status, 0) << c.err;
    EXPECT_NE(res.err.find(c.err), std::string::npos) << res.err;
  }
}

// At both ends of the allowed dates (1900 and 2100) the fit is as close to the models.
TEST(Mkde, FitsAtBothEnds) {
  testsupport::TempDir dir;
  for (auto [start, end] : {std::pair{2415020.5, 2415030.5}, std::pair{2488420.5, 2488434.5}}) {
    DeFitRequest req;
    req.start = start;
    req.end = end;
    req.path = dir.file("end.de");
    DeFitResult res = write_de_file(req);
    EXPECT_LE(res.first, start);
    EXPECT_GE(res.last, end);
    JplReader r(req.path, 1);
    for (int k = 0; k <= 64; ++k) {
      double jd = res.first + (res.last - res.first) * k / 64.0;
      for (int item : {1, 3, 5, 10, 11}) {
        double got[6], want[6];
        int32_t inside;
        r.pleph(jd, item == 3 ? 13 : item, item == 10 ? 3 : 12, got, inside);
        ASSERT_EQ(inside, 1);
        de_model(item, jd, want);
        EXPECT_LT(dist3(got, want), 1e-9) << "item " << item << " at " << jd;
      }
    }
  }
}
