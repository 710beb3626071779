// mkephem: places from osculating elements. The two-body orbit agrees with Kepler's equation
// solved here; the integration returns to its start; the light time obeys its definition; and the
// drift of two-body from perturbed places of (1) Ceres over 6 months is stated.
#include <array>
#include <cmath>
#include <cstdio>

#include <zlib.h>

#include "orbit/orbit.h"
#include "formats/ephemfile.h"
#include "formats/orbitsidecar.h"
#include "ephem/jplsub.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kMas = kDeg / 3600000.0;
constexpr double kEpoch = 2459800.5;  // MJD 59800, the epoch of the shipped elements
// (1) Ceres, as in data/asteroids.csv
constexpr double kA = 2.766619044655007, kE = .07863575691875528, kI = 10.58679512153367, kNode = 80.2664361119415,
                 kPeri = 73.53162522557164, kM = 334.3271698971151;
constexpr double kGms = 2.9591220828411956e-04;            // DE440's GM of the Sun, AU^3/day^2
constexpr double kC = 299792.458 * 86400.0 / 149597870.7;  // AU/day

// A DE file for 2022 July to 2023 August, made once by the project's mkde.
class MkephemTest : public WithDeFile<MkephemTest> {
 protected:
  static std::string elements() { return testsupport::source_dir() + "/data/asteroids.csv"; }
};

std::vector<EphemPoint> points(const std::string& path, int first, int last) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
  std::vector<EphemPoint> out;
  for (int n = first; n <= last; ++n) out.push_back(read_ephem_point(f, n));
  return out;
}

double separation(double ra1, double dec1, double ra2, double dec2) {
  double a = std::sin((dec2 - dec1) * kDeg / 2), b = std::sin((ra2 - ra1) * kDeg / 2);
  return 2.0 * std::asin(std::sqrt(a * a + std::cos(dec1 * kDeg) * std::cos(dec2 * kDeg) * b * b));
}

// Heliocentric equatorial position of Ceres at t on the unperturbed ellipse: Kepler's equation by
// fixed-point iteration, then the rotations Rz(-node) Rx(-i) Rz(-peri) and the obliquity.
std::array<double, 3> kepler_position(double t) {
  double n = std::sqrt(kGms / (kA * kA * kA));
  double m = kM * kDeg + n * (t - kEpoch);
  double ea = m;
  for (int k = 0; k < 200; ++k) ea = m + kE * std::sin(ea);
  double nu = 2.0 * std::atan(std::sqrt((1 + kE) / (1 - kE)) * std::tan(ea / 2));
  double r = kA * (1 - kE * std::cos(ea));
  double u = kPeri * kDeg + nu, om = kNode * kDeg, inc = kI * kDeg;
  double x = r * (std::cos(om) * std::cos(u) - std::sin(om) * std::sin(u) * std::cos(inc));
  double y = r * (std::sin(om) * std::cos(u) + std::cos(om) * std::sin(u) * std::cos(inc));
  double z = r * std::sin(u) * std::sin(inc);
  double eps = 84381.448 / 3600.0 * kDeg;
  return {x, y * std::cos(eps) - z * std::sin(eps), y * std::sin(eps) + z * std::cos(eps)};
}

}  // namespace

// Perturbations off: every place within 1 mas of the Kepler ellipse seen with light time from
// the Earth, the Sun and the Earth taken from the DE file by the program's reader.
TEST_F(MkephemTest, TwoBodyAgreesWithKeplersEquation) {
  TempDir d;
  auto r = tool("mkephem", {"--two-body", "--de", de(), "--start", "2459850.5", "--step", "10", "--points", "30", "-o",
                            d.file("e.tem"), elements(), "Ceres"},
                d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  JplReader jpl(de(), 1);
  double worst = 0;
  for (const EphemPoint& p : points(d.file("e.tem"), 6, 35)) {
    double earth[6], sun[6];
    int32_t in = 1;
    jpl.pleph(p.jd, 3, 12, earth, in);
    double tau = 0, v[3] = {0, 0, 0}, dist = 0;
    for (int k = 0; k < 10; ++k) {
      jpl.pleph(p.jd - tau, 11, 12, sun, in);
      std::array<double, 3> h = kepler_position(p.jd - tau);
      for (int j = 0; j < 3; ++j) v[j] = h[j] + sun[j] - earth[j];
      dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      tau = dist / kC;
    }
    double ra = std::atan2(v[1], v[0]) / kDeg, dec = std::asin(v[2] / dist) / kDeg;
    if (ra < 0) ra += 360;
    double s = separation(ra, dec, p.ra, p.dec);
    worst = std::max(worst, s);
    EXPECT_LT(s, 1.0 * kMas) << "jd " << p.jd;
    EXPECT_NEAR(p.rg, dist, 1e-9) << "jd " << p.jd;
  }
  std::printf("two-body places against Kepler's equation: largest difference %.4f mas\n", worst / kMas);
}

// The perturbed integration carried a year forward and back returns within 1 km.
TEST_F(MkephemTest, YearForwardAndBack) {
  JplReader jpl(de(), 1);
  DeConstants k = de_constants(jpl, de());
  EXPECT_EQ(k.from_file, 12);
  Elements el;
  el.epoch = kEpoch, el.a = kA, el.e = kE, el.i = kI, el.node = kNode, el.peri = kPeri, el.ma = kM;
  OrbitModel m(jpl, k, true, kEpoch);
  State x0 = m.initial_state(el), x = x0;
  m.propagate(x, kEpoch, kEpoch + 365.25);
  double moved = std::hypot(x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]);
  EXPECT_GT(moved, 1.0);  // it did go somewhere
  m.propagate(x, kEpoch + 365.25, kEpoch);
  double back_km = std::hypot(x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]) * 149597870.7;
  std::printf("a year forward and back: %.3e km from the start\n", back_km);
  EXPECT_LT(back_km, 1.0);
}

// The light time: the place at t is the direction from the Earth at t to the asteroid at t - tau,
// with tau = distance / c, the asteroid's state carried there separately; to 0.1 mas.
TEST_F(MkephemTest, LightTimeDefinition) {
  TempDir d;
  auto r = tool("mkephem", {"--de", de(), "--start", "2459900.5", "--step", "20", "--points", "12", "-o",
                            d.file("e.tem"), elements(), "(1)"},
                d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  JplReader jpl(de(), 1);
  DeConstants k = de_constants(jpl, de());
  Elements el;
  el.epoch = kEpoch, el.a = kA, el.e = kE, el.i = kI, el.node = kNode, el.peri = kPeri, el.ma = kM;
  OrbitModel m(jpl, k, ForceModel{}, kEpoch);  // mkephem's default forces (no asteroid masses in mkde's file)
  for (const EphemPoint& p : points(d.file("e.tem"), 6, 13)) {
    double tau = p.rg / kC;
    State x = m.initial_state(el);
    m.propagate(x, kEpoch, p.jd - tau);
    double earth[6];
    int32_t in = 1;
    jpl.pleph(p.jd, 3, 12, earth, in);
    double v[3] = {x[0] - earth[0], x[1] - earth[1], x[2] - earth[2]};
    double dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double ra = std::atan2(v[1], v[0]) / kDeg, dec = std::asin(v[2] / dist) / kDeg;
    if (ra < 0) ra += 360;
    EXPECT_LT(separation(ra, dec, p.ra, p.dec), 0.1 * kMas) << "jd " << p.jd;
    EXPECT_NEAR(dist, p.rg, 1e-10);
    // the elongation: angle Sun-Earth-asteroid
    double sun[6];
    jpl.pleph(p.jd, 11, 3, sun, in);
    double cosang = (sun[0] * v[0] + sun[1] * v[1] + sun[2] * v[2]) / dist / std::hypot(sun[0], sun[1], sun[2]);
    EXPECT_NEAR(p.sel, std::acos(cosang) / kDeg, 1e-6);
  }
}

// (1) Ceres over 6 months from the elements' epoch: how far the two-body places drift from the
// perturbed ones (Jupiter's pull dominates); the figure is printed.
TEST_F(MkephemTest, CeresTwoBodyDriftOverSixMonths) {
  TempDir d;
  std::vector<std::string> common = {"--de", de(), "--start", "2459800.5", "--step", "16.5", "--points", "12"};
  auto a = common, b = common;
  a.insert(a.end(), {"-o", d.file("p.tem"), elements(), "1"});
  b.insert(b.end(), {"--two-body", "-o", d.file("t.tem"), elements(), "1"});
  ASSERT_EQ(tool("mkephem", a, d.path()).status, 0);
  ASSERT_EQ(tool("mkephem", b, d.path()).status, 0);
  EphemPoint p0 = points(d.file("p.tem"), 6, 17)[0], p1 = points(d.file("p.tem"), 6, 17)[11];
  EphemPoint t0 = points(d.file("t.tem"), 6, 17)[0], t1 = points(d.file("t.tem"), 6, 17)[11];
  double at_epoch = separation(p0.ra, p0.dec, t0.ra, t0.dec) / kDeg * 3600;
  double drift = separation(p1.ra, p1.dec, t1.ra, t1.dec) / kDeg * 3600;
  std::printf("(1) Ceres, two-body against perturbed: %.4f arcsec at the epoch, %.2f arcsec after 181.5 days, "
              "distance %.3e AU apart\n",
              at_epoch, drift, std::fabs(p1.rg - t1.rg));
  EXPECT_LT(at_epoch, 0.01);  // the same osculating start
  EXPECT_GT(drift, 1.0);      // perturbations of some arcseconds at least
  EXPECT_LT(drift, 600.0);    // and not a wrong orbit
}

// An MPCORB line of the same elements (rounded as the MPC prints them) gives the same places.
TEST_F(MkephemTest, MpcorbLine) {
  TempDir d;
  char line[256];
  std::snprintf(line, sizeof line, "%-7s %5.2f %5.2f %-5s %9.5f  %9.5f  %9.5f  %9.5f  %9.7f %11.8f %11.7f", "00001",
                3.33, 0.12, "K2289", kM, kPeri, kNode, kI, kE, 0.21412, kA);
  std::string s = line;
  s.resize(166, ' ');
  s += "(1) Ceres";
  testsupport::write_file(d.file("MPCORB.DAT"), "MPCORB header line\n----------\n" + s + "\n");
  std::vector<std::string> common = {"--de", de(), "--start", "2459900.5", "--points", "12"};
  auto a = common, b = common;
  a.insert(a.end(), {"-o", d.file("m.tem"), d.file("MPCORB.DAT")});
  b.insert(b.end(), {"-o", d.file("c.tem"), elements(), "Ceres"});
  auto r = tool("mkephem", a, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(tool("mkephem", b, d.path()).status, 0);
  EphemHeader h = read_ephem_header(DirectFile(d.file("m.tem"), ephem_reclen, DirectFile::Mode::Read));
  EXPECT_EQ(std::string(h.name, 25), "(1) Ceres                ");
  EXPECT_EQ(h.numeph, 12);
  EXPECT_EQ(h.jd0, 2459900.5);
  EphemPoint pm = points(d.file("m.tem"), 8, 8)[0], pc = points(d.file("c.tem"), 8, 8)[0];
  EXPECT_LT(separation(pm.ra, pm.dec, pc.ra, pc.dec) / kDeg * 3600, 0.5);
  EXPECT_EQ(pm.jd, 2459900.5 + 2 * 0.25);  // record 8: the third point at the default step

  // MPCORB.DAT.gz as the MPC ships it: read as it is, the same ephemeris
  std::string text = testsupport::read_file(d.file("MPCORB.DAT"));
  gzFile g = gzopen(d.file("MPCORB.DAT.gz").c_str(), "wb");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gzwrite(g, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(g), Z_OK);
  auto z = common;
  z.insert(z.end(), {"-o", d.file("z.tem"), d.file("MPCORB.DAT.gz")});
  r = tool("mkephem", z, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(d.file("z.tem")), testsupport::read_file(d.file("m.tem")));
}

// Bad input: an unknown object, a malformed MPCORB line, a DE file that does not cover the span.
// Each names the file and leaves no output.
TEST_F(MkephemTest, RefusedInput) {
  TempDir d;
  std::string bad(120, ' ');
  bad.replace(20, 5, "K22Z9");
  bad.replace(26, 9, "  1.00000");
  bad.replace(92, 11, "  2.7000000");
  testsupport::write_file(d.file("bad.dat"), bad + "\n");
  struct Case { std::vector<std::string> args; std::string expect; int status; } cases[] = {
      {{elements(), "Nosuch"}, "no object \"Nosuch\"", 1},
      {{d.file("bad.dat")}, "bad.dat:1: columns 38-46", 1},
      {{"--start", "2461000.5", elements(), "4"}, "the DE file does not cover JD", 1},
      {{"--start", "2023-13-01", elements(), "4"}, "--start \"2023-13-01\"", 2},  // a usage error
      {{"--diameter", "-5", elements(), "4"}, "--diameter must lie between 0 and 10000 km", 2},
      {{"--diameter", "1e5", elements(), "4"}, "--diameter must lie between 0 and 10000 km", 2},
      {{"--diameter", "inf", elements(), "4"}, "--diameter", 2},
      {{"--days", "0", elements(), "4"}, "--days must be positive", 2}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--de", de(), "-o", d.file("e.tem")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = tool("mkephem", args, d.path());
    EXPECT_EQ(r.status, c.status) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::file_exists(d.file("e.tem")));
  }
}

// --days covers its span in whole windows of 10 steps, as the batch counts them; --points that
// leaves a partial window is written with a note saying how many points the program never searches.
TEST_F(MkephemTest, WholeWindows) {
  TempDir d;
  struct Case { std::vector<std::string> args; int32_t numeph; std::string note; } cases[] = {
      {{"--days", "5", "--step", "0.25"}, 22, ""},      // 20 steps: two windows
      {{"--days", "5.1", "--step", "0.25"}, 32, ""},    // 21 steps: three windows
      {{"--days", "0.5", "--step", "0.25"}, 12, ""},    // at least one window
      {{"--points", "22"}, 22, ""},
      {{"--points", "25"}, 25, "never searches the last 3 points of 25"},
      {{"--points", "23"}, 23, "never searches the last 1 point of 23"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--de", de(), "--two-body", "-o", d.file("e.tem")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {elements(), "4"});
    auto r = tool("mkephem", args, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    DirectFile f(d.file("e.tem"), ephem_reclen, DirectFile::Mode::Read);
    EXPECT_EQ(read_ephem_header(f).numeph, c.numeph) << c.args[1];
    if (c.note.empty()) EXPECT_EQ(r.err.find("never searches"), std::string::npos) << r.err;
    else EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
  }
}

// The full table of 150 asteroids as the project's reference data holds it (some rows without G)
// is read whole; objects are found by number and by name.
TEST_F(MkephemTest, RealElementsTable) {
  REQUIRE_SHARED_DATA();
  std::string table = testsupport::shared_data_dir() + "/asteroid-elements.csv";
  struct Case { const char* key; const char* name; double diameter; } cases[] = {
      {"2", "(2) Pallas               ", 513.0}, {"Hygiea", "(10) Hygiea              ", 407.12}};
  for (const auto& c : cases) {
    TempDir d;
    auto r = tool("mkephem", {"--de", de(), "--start", "2459900.5", "--points", "12", "-o", d.file("e.tem"), table, c.key},
                  d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EphemHeader h = read_ephem_header(DirectFile(d.file("e.tem"), ephem_reclen, DirectFile::Mode::Read));
    EXPECT_EQ(std::string(h.name, 25), c.name);
    EXPECT_EQ(h.diam, c.diameter);
    EphemPoint p = points(d.file("e.tem"), 7, 7)[0];
    EXPECT_GT(p.rg, 0.5);  // a main-belt asteroid seen from the Earth
    EXPECT_LT(p.rg, 5.0);
  }
}

// The full model: with the masses of the DE440 excerpt, (1) Ceres is perturbed by the other 15
// asteroids (not by itself); 100 days from the epoch they move it by well under 0.01" but not by
// nothing. Without masses (mkde's file alone) a note says so and no asteroid is used.
TEST_F(MkephemTest, AsteroidPerturbers) {
  TempDir d;
  auto plain = tool("mkephem", {"--de", de(), "--start", "2459900.5", "--points", "12", "-o", d.file("n.tem"),
                                elements(), "1"},
                    d.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("has no asteroid masses"), std::string::npos) << plain.err;
  REQUIRE_SHARED_DATA();
  const std::string masses = testsupport::shared_data_dir() + "/de440/de440-2023.bin";
  auto full = tool("mkephem", {"--de", de(), "--masses", masses, "--start", "2459900.5", "--points", "12", "-o",
                               d.file("a.tem"), elements(), "1"},
                   d.path());
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.err.find("15 asteroids"), std::string::npos) << full.err;
  EphemPoint a = points(d.file("a.tem"), 17, 17)[0], n = points(d.file("n.tem"), 17, 17)[0];
  double moved = separation(a.ra, a.dec, n.ra, n.dec) / kDeg * 3600;
  std::printf("(1) Ceres moved by the other 15 asteroids after %.2f days: %.2e arcsec\n", a.jd - kEpoch, moved);
  EXPECT_GT(moved, 1e-6);
  EXPECT_LT(moved, 0.01);
}

// A list without a diameter: mkephem estimates it from H (albedo 0.15 or --albedo) and writes it
// into ephem.tem, and the orbit sidecar beside it says where it came from; --diameter replaces
// it. A name of two-byte letters is cut to 25 bytes at a character boundary.
TEST_F(MkephemTest, DiameterAndOrbitSidecar) {
  TempDir d;
  std::string name = "(1) C\xc3\xa9r\xc3\xa8s \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // 28 bytes
  char row[400];
  std::snprintf(row, sizeof row, "name,epoch_mjd,a,e,i,om,w,ma,H,G\n%s,59800,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,15,0.15\n",
                name.c_str(), kA, kE, kI, kNode, kPeri, kM);
  testsupport::write_file(d.file("list.csv"), row);
  std::vector<std::string> common = {"--de", de(), "--start", "2459900.5", "--points", "12"};
  struct Case { std::vector<std::string> extra; double diam; const char* source; } cases[] = {
      {{}, 1329.0 / std::sqrt(0.15) * 1e-3, "estimated"},
      {{"--albedo", "0.04"}, 6.645, "estimated"},
      {{"--diameter", "12.5"}, 12.5, "given"},
      {{"--diameter", "0"}, 0.0, "none"}};
  for (const auto& c : cases) {
    auto args = common;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-o", d.file("e.tem"), d.file("list.csv")});
    auto r = tool("mkephem", args, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EphemHeader h = read_ephem_header(DirectFile(d.file("e.tem"), ephem_reclen, DirectFile::Mode::Read));
    EXPECT_NEAR(h.diam, c.diam, 1e-9) << c.source;
    OrbitSidecar s = read_orbit_sidecar(d.file("e.orb"));
    EXPECT_EQ(s.diameter_source, c.source);
    EXPECT_EQ(s.diameter_km, h.diam);
    EXPECT_EQ(s.name, name);  // the elements' full name, to find the object in its list again
    EXPECT_EQ(s.h, 15.0);
    EXPECT_EQ(s.kepler[0], kA);
    EXPECT_EQ(s.epoch_jd, kEpoch);
    // the name in ephem.tem: 24 bytes ending before the 2-byte letter that would need bytes 25-26
    std::string header_name(h.name, 25);
    EXPECT_EQ(header_name, name.substr(0, 24) + " ");
  }
  for (const char* bad : {"-1", "inf", "nan", "20000"}) {
    auto args = common;
    args.insert(args.end(), {"--diameter", bad, "-o", d.file("x.tem"), d.file("list.csv")});
    EXPECT_EQ(tool("mkephem", args, d.path()).status, 2) << bad;
    EXPECT_FALSE(testsupport::file_exists(d.file("x.orb")));
  }
}

// A list with a record that cannot be used: the other objects are still made (a note names the
// record passed over), and asking for that object gives its reason with the file and line.
TEST_F(MkephemTest, UnusableRecordOfAnotherObject) {
  TempDir d;
  char rows[400];
  std::snprintf(rows, sizeof rows, "name,epoch_mjd,a,e,i,om,w,ma\n1 Ceres,59800,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n"
                "90377 Sedna,59800,600,0.85,11.9,144.4,311.3,358.1\n", kA, kE, kI, kNode, kPeri, kM);
  testsupport::write_file(d.file("l.csv"), rows);
  std::vector<std::string> common = {"--de", de(), "--start", "2459900.5", "--points", "12", "-o", d.file("e.tem"), d.file("l.csv")};
  auto args = common;
  args.push_back("Ceres");
  auto r = tool("mkephem", args, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 record(s) of " + d.file("l.csv") + " cannot be used"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("l.csv:3: aphelion beyond 1000 AU"), std::string::npos) << r.err;
  args = common;
  args.push_back("Sedna");
  r = tool("mkephem", args, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("l.csv:3: aphelion beyond 1000 AU"), std::string::npos) << r.err;
  args = common;
  args.push_back("Nosuch");
  r = tool("mkephem", args, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no object \"Nosuch\""), std::string::npos) << r.err;
}
