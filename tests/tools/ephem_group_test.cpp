// Ephemerides integrated as a group (orbit/group.h): each member's ephem.tem and orbit sidecar are
// byte for byte those mkephem writes for the asteroid alone, a member that fails fails alone, and
// every place agrees with an independent computation: the adaptive integration of OrbitModel with
// the light time integrated back (the way mkephem worked before the group).
//
// The members, from the real lists (the reference data's table of the largest asteroids, Debian's
// kstars-data asteroids.dat, the astorb sample): main-belt asteroids ((1) Ceres, itself one of the
// perturbers, and (4) Vesta), a Jupiter trojan ((588) Achilles), a centaur (2020 MK4), a TNO of
// another epoch ((2022 FM12), epoch 2022 March 28, before the start: carried forward alone to
// the grid), a TNO of aphelion 900 AU ((2020 YR3): the longest light-time history), an
// asteroid whose elements (astorb, epoch 2026) the DE file does not cover, and a near-Earth
// asteroid made for the test (the lists hold none with a close approach in a span the reference
// data covers): its elements put it 57000 km from the Earth 20 days after its epoch, where its
// steps need halving. The start
// lies 10 days before the common epoch 2022 August 9, so those members are first carried back.
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "ephem/jplsub.h"
#include "formats/ephemfile.h"
#include "orbit/ephemwriter.h"
#include "orbit/group.h"
#include "orbit/lists.h"
#include "orbit/orbit.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kStart = 2459790.5;  // 2022 July 30
constexpr double kStep = 0.25;
constexpr long kPoints = 242;          // 60.25 days
constexpr double kApproach = 2459820.5;  // the near-Earth asteroid's close approach
const char* const kKstars = "/usr/share/kstars/asteroids.dat";

// Osculating ecliptic elements of the heliocentric equatorial state (r, v) at t, for the epoch
// epoch (the mean anomaly carried on the ellipse): the plain two-body formulas.
Elements elements_of(const double r[3], const double v[3], double gm, double t, double epoch) {
  const double eps = 84381.448 / 3600.0 * kPi / 180.0, c = std::cos(eps), s = std::sin(eps);
  const double p[3] = {r[0], c * r[1] + s * r[2], -s * r[1] + c * r[2]};
  const double q[3] = {v[0], c * v[1] + s * v[2], -s * v[1] + c * v[2]};
  const double rn = std::hypot(p[0], p[1], p[2]), v2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
  const double rv = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
  const double h[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
  const double hn = std::hypot(h[0], h[1], h[2]);
  double ev[3];
  for (int j = 0; j < 3; ++j) ev[j] = ((v2 - gm / rn) * p[j] - rv * q[j]) / gm;
  Elements el;
  el.name = "Near-Earth test asteroid";
  el.epoch = epoch;
  el.a = 1.0 / (2.0 / rn - v2 / gm);
  el.e = std::hypot(ev[0], ev[1], ev[2]);
  el.i = std::acos(h[2] / hn) * 180.0 / kPi;
  const double node = std::atan2(h[0], -h[1]);
  const double nv[3] = {std::cos(node), std::sin(node), 0.0};
  double w = std::acos((nv[0] * ev[0] + nv[1] * ev[1]) / el.e);
  if (ev[2] < 0) w = 2 * kPi - w;
  double nu = std::acos((ev[0] * p[0] + ev[1] * p[1] + ev[2] * p[2]) / (el.e * rn));
  if (rv < 0) nu = 2 * kPi - nu;
  const double ea = 2.0 * std::atan(std::sqrt((1 - el.e) / (1 + el.e)) * std::tan(nu / 2));
  const double n = std::sqrt(gm / (el.a * el.a * el.a));
  el.node = node * 180.0 / kPi;
  el.peri = w * 180.0 / kPi;
  el.ma = std::remainder((ea - el.e * std::sin(ea)) - n * (t - epoch), 2 * kPi) * 180.0 / kPi;
  el.h = 22.0;
  el.has_h = true;
  return el;
}

std::string csv_row(const Elements& el) {
  char b[400];
  std::snprintf(b, sizeof b, "%s,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", el.name.c_str(),
                el.epoch - 2400000.5, el.a, el.e, el.i, el.node, el.peri, el.ma, el.h, el.g);
  return b;
}

// The geocentric position (AU, ICRF) of a point: the distance along the direction.
std::array<double, 3> position(const EphemPoint& p) {
  const double ra = p.ra * kPi / 180, dec = p.dec * kPi / 180;
  return {p.rg * std::cos(dec) * std::cos(ra), p.rg * std::cos(dec) * std::sin(ra), p.rg * std::sin(dec)};
}

class EphemGroup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::shared_data_dir().empty() || !testsupport::file_exists(kKstars)) return;
    dir_ = new TempDir;
    auto r = tool("mkde", {"--start", "2459600", "--end", "2459900", "-o", de()}, dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = testsupport::shared_data_dir();
    std::vector<Elements> big = read_elements_file(data + "/asteroid-elements.csv");
    std::vector<Elements> kstars = read_elements_list(kKstars).usable;
    std::vector<Elements> astorb = read_elements_file(data + "/orbits/astorb-sample.dat");
    JplReader jpl(de(), 1);
    DeConstants k = de_constants(jpl, de());
    double earth[6], sun[6];
    int32_t in = 1;
    jpl.pleph(kApproach, 3, 12, earth, in);
    jpl.pleph(kApproach, 11, 12, sun, in);
    double rr[3], vv[3];
    for (int j = 0; j < 3; ++j) {
      rr[j] = earth[j] - sun[j] + (j == 0 ? 0.0004 : 0.0);  // 60000 km from the Earth
      vv[j] = earth[3 + j] - sun[3 + j] + (j == 1 ? 0.002 : 0.0005);  // 3.6 km/s relative
    }
    Elements late = find_object(astorb, "Ceres", "astorb");
    late.name = "Ceres of 2026";
    std::vector<Elements> members = {find_object(big, "1", "big"), find_object(big, "4", "big"),
                                     find_object(kstars, "588", "kstars"), find_object(kstars, "(2020 MK4)", "kstars"),
                                     find_object(kstars, "(2022 FM12)", "kstars"), find_object(kstars, "(2020 YR3)", "kstars"),
                                     late, elements_of(rr, vv, k.gm[0], kApproach, 2459800.5)};
    std::string csv = "name,epoch_mjd,a,e,i,om,w,ma,H,G\n";
    for (const Elements& el : members) csv += csv_row(el);
    testsupport::write_file(list(), csv);
    names_ = new std::vector<std::string>;
    for (const Elements& el : members) names_->push_back(el.name);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete names_;
    dir_ = nullptr;
    names_ = nullptr;
  }
  void SetUp() override {
    REQUIRE_SHARED_DATA();
    if (!testsupport::file_exists(kKstars)) GTEST_SKIP() << kKstars << " is missing (Debian's kstars-data, scripts/deps)";
  }
  static std::string de() { return dir_->file("de.bin"); }
  static std::string list() { return dir_->file("members.csv"); }
  static std::string masses() { return testsupport::shared_data_dir() + "/de440/de440-2023.bin"; }
  static std::string perturber_list() { return testsupport::shared_data_dir() + "/asteroid-elements.csv"; }
  static inline TempDir* dir_ = nullptr;
  static inline std::vector<std::string>* names_ = nullptr;

  // The constants of the DE file with the asteroids' masses of the DE440 excerpt, and the 16
  // perturbers, as mkephem takes them with --masses and --perturbers.
  struct Model {
    JplReader jpl{de(), 1};
    DeConstants k;
    std::vector<Perturber> pert;
    Model() {
      k = de_constants(jpl, de());
      JplReader m(masses(), 1);
      DeConstants mk = de_constants(m, masses());
      std::copy(std::begin(mk.gm_asteroid), std::end(mk.gm_asteroid), std::begin(k.gm_asteroid));
      std::string missing;
      pert = select_perturbers(read_elements_file(perturber_list()), k, 0, missing);
      EXPECT_EQ(pert.size(), 16u) << missing;
    }
  };

  struct Result {
    EphemerisSpec spec;
    std::vector<EphemPoint> points;
    std::string error;
    long halved = 0;
  };
  // Runs the group over the members' list; results by name.
  static std::map<std::string, Result> run_group(Model& m, std::vector<Elements>& els) {
    els = read_elements_file(list());
    EphemerisGroup g(m.jpl, m.k, ForceModel{}, m.pert, kStart, kStep, kPoints);
    std::map<std::string, Result> out;
    for (const Elements& el : els) {
      EphemerisOptions o;
      o.asteroids = perturbers_felt(m.pert, el);
      g.add(el, ephemeris_spec(el, kStart, kStep, kPoints, o));
    }
    g.run([&](const MemberResult& r) { out[r.el->name] = {*r.spec, r.points, r.error, r.halved}; });
    return out;
  }
};

// Every member written from the group is byte for byte mkephem's file for it alone (ephem.tem and
// its sidecar); the member the DE file does not cover fails with that reason and the others are
// made all the same, as mkephem alone refuses it.
TEST_F(EphemGroup, MembersAreTheirLoneFiles) {
  Model m;
  std::vector<Elements> els;
  auto results = run_group(m, els);
  ASSERT_EQ(results.size(), names_->size());
  for (const Elements& el : els) {
    const Result& r = results.at(el.name);
    TempDir d;
    std::vector<std::string> args = {"--de", de(), "--masses", masses(), "--perturbers", perturber_list(), "--start",
                                     "2459790.5", "--step", "0.25", "--points", std::to_string(kPoints), "-o",
                                     d.file("alone.tem"), list(), el.name};
    auto lone = tool("mkephem", args, d.path());
    if (el.name == "Ceres of 2026") {
      EXPECT_NE(r.error.find("the DE file does not cover JD"), std::string::npos) << r.error;
      EXPECT_TRUE(r.points.empty());
      EXPECT_EQ(lone.status, 1);
      EXPECT_NE(lone.err.find("does not cover JD"), std::string::npos) << lone.err;
      continue;
    }
    ASSERT_EQ(lone.status, 0) << el.name << ": " << lone.err;
    ASSERT_EQ(r.error, "") << el.name;
    ASSERT_EQ(r.points.size(), static_cast<size_t>(kPoints));
    write_ephemeris_outputs(d.file("group.tem"), r.spec, el, r.points, ephemeris_sidecar_text(el, EphemerisOptions{}));
    EXPECT_EQ(testsupport::read_file(d.file("group.tem")), testsupport::read_file(d.file("alone.tem"))) << el.name;
    EXPECT_EQ(testsupport::read_file(d.file("group.orb")), testsupport::read_file(d.file("alone.orb"))) << el.name;
    std::printf("%-26s steps halved %ld\n", el.name.c_str(), r.halved);
  }
  // the near-Earth asteroid's steps near the approach needed halving; the main belt's none
  EXPECT_GT(results.at("Near-Earth test asteroid").halved, 0);
  EXPECT_EQ(results.at("4 Vesta (A807 FA)").halved, 0);
}

// Every place of every member against the adaptive integration carried from point to point with
// the light time integrated back (OrbitModel::propagate and astrometric_place, tolerance 1e-14),
// the geocentric positions compared. Tolerances: 1e-12 AU for the main belt, the trojan, the
// centaur and the TNOs: both integrations meet a local error of 1e-14 of the state per step,
// which over the ~250 to 800 steps from the epoch adds to some 1e-14 (main belt) to 1e-13 AU
// (50 AU away), and the quintic Hermite light time errs by far less at these rates (measured:
// 5e-15 AU for Ceres and Vesta, 2e-13 AU for (2022 FM12)). 1e-9 AU (150 m) for the near-Earth
// asteroid passing 57000 km from the Earth, where the encounter magnifies the steps' 1e-14 AU
// errors of either integration (measured: 1.7e-10 AU).
TEST_F(EphemGroup, PlacesAgreeWithTheAdaptiveIntegration) {
  Model m;
  std::vector<Elements> els;
  auto results = run_group(m, els);
  for (const Elements& el : els) {
    const Result& r = results.at(el.name);
    if (!r.error.empty()) continue;
    const MemberSpan span = member_span(el, kStart, kStep, kPoints, m.k.c);
    std::string missing;
    std::vector<Perturber> own = select_perturbers(read_elements_file(perturber_list()), m.k, asteroid_number(el.name), missing);
    OrbitModel om(m.jpl, m.k, ForceModel{}, el.epoch);
    om.add_perturbers(own, span.perturbers_lo, span.perturbers_hi);
    State x = om.initial_state(el);
    double t = el.epoch, worst = 0.0, closest = 1e9;
    for (long n = 0; n < kPoints; ++n) {
      const double tn = kStart + static_cast<double>(n) * kStep;
      om.propagate(x, t, tn);
      t = tn;
      const Place p = astrometric_place(om, x, tn, m.k.c);
      const auto a = position(r.points[static_cast<size_t>(n)]);
      const auto b = position({tn, p.ra, p.dec, p.dist, p.sel});
      const double diff = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
      worst = std::max(worst, diff);
      closest = std::min(closest, p.dist);
      EXPECT_EQ(r.points[static_cast<size_t>(n)].jd, tn);
      EXPECT_NEAR(r.points[static_cast<size_t>(n)].sel, p.sel, 1e-7);
    }
    const bool nea = el.name == "Near-Earth test asteroid";
    std::printf("%-26s largest difference %.3e AU (nearest the Earth %.5f AU)\n", el.name.c_str(), worst, closest);
    EXPECT_LT(worst, nea ? 1e-9 : 1e-12) << el.name;
    if (nea) {
      EXPECT_LT(closest, 0.01);  // the close approach is in the span
    }
  }
}

// The perturbers' tables reach a few days beyond a member's span. A member whose span the DE file
// covers but whose tables it does not (its epoch 0.6 day after the file's start) fails alone with
// that reason: the tables of the others (one set, the union of its members' spans) never reach it.
TEST_F(EphemGroup, MemberWhoseTablesLeaveTheDeFileFailsAlone) {
  Model m;
  Elements vesta = find_object(read_elements_file(list()), "4", "members");
  Elements early = vesta;
  early.name = "Vesta of an early epoch";
  early.epoch = m.jpl.header().span[0] + 0.6;
  EphemerisGroup g(m.jpl, m.k, ForceModel{}, m.pert, kStart, kStep, kPoints);
  EphemerisSpec spec;
  spec.jd0 = kStart, spec.step = kStep, spec.points = kPoints;
  g.add(early, spec);
  g.add(vesta, spec);
  std::vector<std::string> errors;
  std::vector<size_t> made;
  g.run([&](const MemberResult& r) {
    errors.push_back(r.error);
    made.push_back(r.points.size());
  });
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("over which the perturbing asteroids are tabulated"), std::string::npos) << errors[0];
  EXPECT_EQ(made[0], 0u);
  EXPECT_EQ(errors[1], "");
  EXPECT_EQ(made[1], static_cast<size_t>(kPoints));
}

}  // namespace
