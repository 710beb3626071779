// evprecise's size, brightness and orbit-uncertainty columns on a run folder: from the orbit
// sidecar mkephem writes, from a sidecar with a covariance or a CEU, and from an --orbit list where
// the folder has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "formats/orbitsidecar.h"
#include "precise/output.h"
#include "precise/precise_fixture.h"

using testsupport::run_command;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMasPerRad = 180.0 / kPi * 3600.0 * 1000.0;
constexpr double kAuKm = 149597870.7;  // mkde's

// The rows of evprecise's CSV as column -> value maps.
std::vector<std::map<std::string, std::string>> rows_of(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::string>> out;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
      if (c == ',') f.push_back(cur), cur.clear();
      else cur += c;
    }
    f.push_back(cur);
    if (names.empty()) {
      names = f;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < f.size() && i < names.size(); ++i) row[names[i]] = f[i];
    out.push_back(row);
  }
  return out;
}

double num(const std::map<std::string, std::string>& r, const std::string& k) {
  auto it = r.find(k);
  EXPECT_TRUE(it != r.end() && !it->second.empty()) << k << " is empty";
  return it == r.end() || it->second.empty() ? NAN : std::stod(it->second);
}

}  // namespace

TEST(EvpreciseOrbit, SidecarCovarianceCeuAndOrbitList) {
  precisetest::RunFolder f;
  ASSERT_NO_FATAL_FAILURE(precisetest::make_run(f, 0.5));
  const std::string prog = testsupport::program_path("evprecise");
  const std::string orb = f.run + "/ephem.orb";
  ASSERT_TRUE(testsupport::file_exists(orb)) << "mkephem writes the sidecar";
  const OrbitSidecar base = read_orbit_sidecar(orb);

  // The sidecar mkephem wrote from data/asteroids.csv: the list's diameter, a V magnitude from H
  // and G, and Vesta's (illustrative) CEU: CEU + rate x days from its date, a circle on the sky.
  ASSERT_TRUE(base.has_ceu());
  auto r = run_command({prog}, "", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = rows_of(r.out);
  ASSERT_GE(rows.size(), 4u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("diameter_source"), "list");
    EXPECT_EQ(num(row, "diameter_km"), 525.4);
    // Vesta (H 3.2) at 1.3 to 2.5 AU from the Earth and the Sun: V between 5 and 9
    EXPECT_GT(num(row, "ast_vmag"), 5.0);
    EXPECT_LT(num(row, "ast_vmag"), 9.0);
    EXPECT_NEAR(num(row, "mag_drop"), num(row, "ast_vmag") - num(row, "combined_mag"), 0.0015);
    EXPECT_EQ(row.at("orbit_sigma_source"), "ceu");
    // mas; the CEU's date is UT (UTC = TT - 69.184 s in 2025); the columns are rounded to 0.0005 mas
    const double expect = (base.ceu_arcsec + base.ceu_rate * (num(row, "jd_tt") - 69.184 / 86400.0 - base.ceu_jd)) * 1000.0;
    EXPECT_NEAR(num(row, "orbit_sigma_along_mas"), expect, 6e-4);
    EXPECT_NEAR(num(row, "orbit_sigma_across_mas"), expect, 6e-4);
  }

  // No orbit uncertainty: the orbit's columns empty, the path's one-sigma the star's alone.
  OrbitSidecar plain = base;
  plain.ceu_arcsec = plain.ceu_rate = plain.ceu_jd = NAN;
  write_orbit_sidecar(orb, plain);
  r = run_command({prog}, "", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& row : rows_of(r.out)) {
    EXPECT_EQ(row.at("orbit_sigma_source"), "none");
    EXPECT_EQ(row.at("orbit_sigma_across_mas"), "");
    EXPECT_EQ(row.at("path_sigma_km"), row.at("sigma_km"));
  }

  // A covariance (made for the test, Vesta's equinoctial elements): along and across differ, and
  // the path's one-sigma is the star's and the orbit's across-track one-sigma in quadrature.
  OrbitSidecar cov = plain;
  {
    const double a = base.kepler[0], e = base.kepler[1], inc = base.kepler[2] * kPi / 180.0;
    const double node = base.kepler[3] * kPi / 180.0, varpi = node + base.kepler[4] * kPi / 180.0;
    cov.has_covariance = true;
    cov.covariance_epoch_jd = base.epoch_jd;
    cov.equinoctial = {a, e * std::sin(varpi), e * std::cos(varpi), std::tan(inc / 2) * std::sin(node),
                       std::tan(inc / 2) * std::cos(node), base.kepler[5] + varpi * 180.0 / kPi};
    const double sig[6] = {1e-9, 1e-8, 1e-8, 5e-8, 5e-8, 3e-6};
    cov.covariance = {};
    for (size_t i = 0, n = 0; i < 6; ++i)
      for (size_t j = i; j < 6; ++j, ++n) cov.covariance[n] = i == j ? sig[i] * sig[i] : 0.0;
  }
  write_orbit_sidecar(orb, cov);
  r = run_command({prog}, "", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
  rows = rows_of(r.out);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("orbit_sigma_source"), "covariance");
    const double along = num(row, "orbit_sigma_along_mas"), across = num(row, "orbit_sigma_across_mas");
    EXPECT_GT(along, 0.0);
    EXPECT_GT(across, 0.0);
    EXPECT_GT(std::fabs(along - across), 0.1 * along) << "a split, not a circle";
    const double across_km = across / kMasPerRad * num(row, "dist_au") * kAuKm;
    // tolerance: the printed columns' rounding (0.0005 mas of across, 0.00005 km of sigma_km)
    EXPECT_NEAR(num(row, "path_sigma_km"), std::hypot(num(row, "sigma_km"), across_km), 2e-3 + 1e-4 * across_km);
    EXPECT_GE(num(row, "time_sigma_s"), num(row, "orbit_sigma_time_s") - 1e-4);
  }

  // No sidecar: the --orbit list's entry for the run's asteroid; a list without it is refused.
  std::filesystem::remove(orb);
  const std::string src = testsupport::source_dir();
  testsupport::write_file(f.run + "/list.csv",
                          "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n"
                          "1 Ceres (A801 AA),59800,2.7666,.0785,10.588,80.26,73.63,291.37,3.34,0.12,939.4\n"
                          "4 Vesta (A807 FA),59800,2.361987199696643,.08840189374260063,7.140782834645754,"
                          "103.800809741353,151.2577798334132,61.19229900418838,3.20,0.32,512.0\n");
  testsupport::write_file(f.run + "/other.csv",
                          "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n"
                          "1 Ceres (A801 AA),59800,2.7666,.0785,10.588,80.26,73.63,291.37,3.34,0.12,939.4\n");
  r = run_command({prog, "1", "--orbit", "list.csv"}, "", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
  rows = rows_of(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("diameter_km"), "512.000");
  EXPECT_EQ(rows[0].at("diameter_source"), "list");
  r = run_command({prog, "1", "--orbit", "other.csv", "-o", "x.csv"}, "", f.run, f.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("other.csv"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::file_exists(f.run + "/x.csv"));
  // Without a sidecar or a list: ephem.tem's diameter, its source unrecorded.
  r = run_command({prog, "1"}, "", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rows_of(r.out).at(0).at("diameter_source"), "given");
}
