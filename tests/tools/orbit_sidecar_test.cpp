// The orbit sidecar beside ephem.tem: written and read back unchanged, its path, values out of
// range and malformed lines refused naming the file and line; the diameter from H.
#include "formats/orbitsidecar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "orbit/physical.h"
#include "shared/failure.h"
#include "support/test_support.h"

using testsupport::TempDir;

namespace {

// Sets every optional value, because unknowns are left out of the written text.
// BadFilesNameFileAndLine counts on this: with all keys present the text is 16 lines, and its
// expected line numbers (h on 3, kepler on 13) shift if a field here is left unset.
OrbitSidecar full_sidecar() {
  OrbitSidecar s;
  s.name = "(1) Ceres";
  s.h = 3.34, s.g = 0.15;
  s.diameter_km = 848.4, s.diameter_source = "list";
  s.albedo = 0.09, s.albedo_assumed = false;
  s.ceu_arcsec = 0.012, s.ceu_rate = 4.2e-5, s.ceu_jd = 2461267.5;
  s.epoch_jd = 2461300.5;
  // Order: a, e, i, node, perihelion argument, mean anomaly; angles in degrees.
  s.kepler = {2.76592189, 0.07975072, 10.587505, 80.248993, 73.208090, 295.937548};
  s.has_covariance = true;
  // Differs from epoch_jd on purpose of the check: if the two dates were swapped in writing or
  // reading, the comparison would show it.
  s.covariance_epoch_jd = 2460400.5;
  s.equinoctial = {2.3163963869640321, 0.056670621855756, 0.507509417726954, -0.057222184926718, 0.110911397646651,
                   90.8443698416281};
  // The 21 numbers are the upper triangle row by row, with rows of 6, 5, 4, 3, 2 and 1, so the
  // diagonal falls at 0, 6, 11, 15, 18 and 20. Every value is distinct (k = 6 gives 7e-6, k = 1
  // about -3.3e-10), so a misplaced one is noticed, and the division by 3 gives doubles with no
  // short decimal form.
  for (size_t k = 0; k < 21; ++k) s.covariance[k] = (k == 0 || k == 6 || k == 11 || k == 15 || k == 18 || k == 20) ? 1e-6 * (k + 1) : -1e-9 / 3.0 * k;
  return s;
}

}  // namespace

TEST(OrbitSidecar, WrittenAndReadBackUnchanged) {
  TempDir d;
  OrbitSidecar s = full_sidecar();
  write_orbit_sidecar(d.file("e.orb"), s);
  OrbitSidecar r = read_orbit_sidecar(d.file("e.orb"));
  EXPECT_EQ(r.name, s.name);
  EXPECT_EQ(r.h, s.h);
  EXPECT_EQ(r.g, s.g);
  EXPECT_EQ(r.diameter_km, s.diameter_km);
  EXPECT_EQ(r.diameter_source, s.diameter_source);
  EXPECT_EQ(r.albedo, s.albedo);
  EXPECT_EQ(r.albedo_assumed, s.albedo_assumed);
  EXPECT_EQ(r.ceu_arcsec, s.ceu_arcsec);
  EXPECT_EQ(r.ceu_rate, s.ceu_rate);
  EXPECT_EQ(r.ceu_jd, s.ceu_jd);
  EXPECT_EQ(r.epoch_jd, s.epoch_jd);
  EXPECT_EQ(r.kepler, s.kepler);  // 17 significant digits: every double comes back exactly
  EXPECT_TRUE(r.has_covariance);
  EXPECT_EQ(r.covariance_epoch_jd, s.covariance_epoch_jd);
  EXPECT_EQ(r.equinoctial, s.equinoctial);
  EXPECT_EQ(r.covariance, s.covariance);
  // the symmetric matrix from the triangle: (0,5) is the 6th number, (1,0) = (0,1), (5,5) the last
  EXPECT_EQ(r.cov(0, 5), s.covariance[5]);
  EXPECT_EQ(r.cov(1, 0), s.covariance[1]);
  // Row 2 starts at 6 + 5 = 11 and column 4 lies 2 past its diagonal, so this is number 13.
  EXPECT_EQ(r.cov(2, 4), s.covariance[6 + 5 + 2]);
  EXPECT_EQ(r.cov(5, 5), s.covariance[20]);

  // unknowns are left out and come back unknown
  OrbitSidecar m;
  m.name = "2025 AB";
  m.epoch_jd = 2460800.5;
  m.kepler = {1.5, 0.2, 3.0, 10.0, 20.0, 30.0};
  write_orbit_sidecar(d.file("m.orb"), m);
  OrbitSidecar mr = read_orbit_sidecar(d.file("m.orb"));
  // NaN marks an unknown number and never equals itself, hence isnan here and not a comparison
  // with m.
  EXPECT_TRUE(std::isnan(mr.h) && std::isnan(mr.albedo) && !mr.has_ceu() && !mr.has_covariance);
  EXPECT_EQ(mr.diameter_source, "none");
}

TEST(OrbitSidecar, PathBesideTheEphemeris) {
  EXPECT_EQ(orbit_sidecar_path("ephem.tem"), "ephem.orb");
  // Only a dot in the last path component starts an extension: the one in x.y stays, and a name
  // that merely begins with a dot gets .orb appended.
  EXPECT_EQ(orbit_sidecar_path("run/x.y/ephem.tem"), "run/x.y/ephem.orb");
  EXPECT_EQ(orbit_sidecar_path("run/x.y/ephem"), "run/x.y/ephem.orb");
  EXPECT_EQ(orbit_sidecar_path("run/.hidden"), "run/.hidden.orb");
}

// Each fixture is a valid file with one line changed; the error names the file and the line.
TEST(OrbitSidecar, BadFilesNameFileAndLine) {
  TempDir d;
  std::string good = format_orbit_sidecar(full_sidecar());
  // Swaps one whole line and keeps the newlines around it, so the later lines keep their numbers.
  // The leading newline and trailing space in the search make the key match in full: "h" cannot
  // hit "albedo", nor "epoch_jd" hit "covariance_epoch_jd".
  auto with = [&](const std::string& key, const std::string& line) {
    std::string t = good;
    size_t at = t.find("\n" + key + " ");
    EXPECT_NE(at, std::string::npos) << key;
    size_t end = t.find('\n', at + 1);
    return t.replace(at + 1, end - at - 1, line);
  };
  struct Case { std::string text; std::string expect; } cases[] = {
      {with("h", "h 99"), "line 3: h 99 is outside"},
      {with("diameter_km", "diameter_km inf"), "line 5: diameter_km: \"inf\" is not a finite number"},
      {with("diameter_km", "diameter_km -3"), "line 5: diameter_km -3 is outside"},
      {with("diameter_source", "diameter_source guessed"), "line 6: diameter_source \"guessed\""},
      {with("albedo_assumed", "albedo_assumed yes"), "line 8: albedo_assumed must be 0 or 1"},
      {with("ceu_arcsec", "ceu_arcsec 1e300"), "line 9: ceu_arcsec 1e+300 is outside"},
      {with("kepler", "kepler 2.7 0.1 10 80 73"), "line 13: kepler holds 5 numbers, not 6"},
      {with("kepler", "kepler 2.7 1.5 10 80 73 295"), "line 13: kepler: e 1.5 is outside"},
      {with("covariance_epoch_jd", "covariance_epoch_jd 0"), "line 14: covariance_epoch_jd 0 is outside"},
      {with("name", "name \x1b[2J"), "line 2: name must be"},
      {with("h", "colour 0.7"), "line 3: unknown key \"colour\""},
      {good + "g 0.2\n", "line 17: g again (first on line 4)"},
      {"orbit_sidecar 2\n", "line 1: not an orbit sidecar"},
      {with("kepler", "# no elements"), "no kepler line"},
      {with("equinoctial", "# no equinoctial"), "come together"},
      {"", "empty"}};
  for (const auto& c : cases) {
    testsupport::write_file(d.file("bad.orb"), c.text);
    try {
      read_orbit_sidecar(d.file("bad.orb"));
      // Reached only if the read returns, which means the bad text was accepted.
      ADD_FAILURE() << "accepted: " << c.expect;
    } catch (const RunEnd& e) {
      std::string msg = e.what();
      // rfind with position 0 tests for a prefix: the message must begin with the path.
      EXPECT_EQ(msg.rfind(d.file("bad.orb") + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
    }
  }
}

// D = 1329 km / sqrt(p) x 10^(-H/5), worked by hand: sqrt(0.25) = 0.5, sqrt(0.04) = 0.2,
// 10^(-15/5) = 1e-3; 1329 / sqrt(0.15) = 3431.46 km at H 0.
TEST(OrbitSidecar, DiameterFromH) {
  // The last value is rounded from 0.34314632, a relative error of about 9.5e-7, so the 1e-6
  // tolerance has almost no room to be tightened.
  struct Case { double h, albedo, km; } cases[] = {
      {0.0, 0.25, 2658.0}, {5.0, 0.25, 265.8}, {10.0, 1.0, 13.29}, {15.0, 0.04, 6.645}, {20.0, 0.15, 0.343146}};
  for (const auto& c : cases) EXPECT_NEAR(diameter_from_h(c.h, c.albedo), c.km, 1e-6 * c.km) << c.h << " " << c.albedo;
  // A zero albedo would divide by zero; the result is NaN, meaning unknown, and not infinity.
  EXPECT_TRUE(std::isnan(diameter_from_h(10.0, 0.0)));
  EXPECT_TRUE(std::isnan(diameter_from_h(NAN, 0.15)));

  // where the sidecar's diameter comes from
  Elements el;
  // The same elements gain one source at a time, and each new source must outrank those before it,
  // which stay set: nothing, an estimate from H, the list's diameter, then the caller's. The order
  // of these steps therefore matters.
  el.name = "x";
  el.epoch = 2460000.5, el.a = 2.5, el.e = 0.1;
  OrbitSidecar none = make_orbit_sidecar(el);
  EXPECT_EQ(none.diameter_source, "none");
  EXPECT_EQ(none.diameter_km, 0.0);
  el.h = 15.0, el.has_h = true;
  OrbitSidecar est = make_orbit_sidecar(el, 0.04);
  EXPECT_EQ(est.diameter_source, "estimated");
  EXPECT_NEAR(est.diameter_km, 6.645, 1e-9);
  EXPECT_TRUE(est.albedo_assumed);
  el.albedo = 0.25;  // the list's albedo wins over the default
  OrbitSidecar la = make_orbit_sidecar(el, 0.04);
  // sqrt(0.25) = 0.5 and H is still 15, so 1329 / 0.5 x 1e-3 = 2.658 km; the 0.04 passed in would
  // have given 6.645.
  EXPECT_NEAR(la.diameter_km, 2658.0e-3, 1e-9);
  EXPECT_FALSE(la.albedo_assumed);
  el.diameter = 7.5;
  EXPECT_EQ(make_orbit_sidecar(el).diameter_source, "list");
  EXPECT_EQ(make_orbit_sidecar(el).diameter_km, 7.5);
  // The third argument, 12 km, wins over the list's 7.5.
  OrbitSidecar given = make_orbit_sidecar(el, kDefaultAlbedo, 12.0);
  EXPECT_EQ(given.diameter_source, "given");
  EXPECT_EQ(given.diameter_km, 12.0);
  EXPECT_EQ(orbit_sidecar_problem(given), "");
}
