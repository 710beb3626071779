// A run folder made by the project's tools for the precise-event tests: (4) Vesta on a two-body
// orbit in April 2025 at a chosen step, planted stars and a thin field of stars along the track,
// and the program's run over it (events.tem, apul.dat).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/de_fit.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

namespace precisetest {

struct RunFolder {
  testsupport::TempDir dir;
  std::string data, gaia, run;
  std::map<std::string, std::string> env() const { return {{"KESTU_DATA", data}, {"GAIA_CAT", gaia}}; }
  // Sets KESTU_DATA and GAIA_CAT in this process (for the library's loaders).
  void export_env() const {
    ::setenv("KESTU_DATA", data.c_str(), 1);
    ::setenv("GAIA_CAT", gaia.c_str(), 1);
  }
};

inline constexpr double kStart = 2460767.5;  // 2025 April 2, 0 h TT

// Makes the folder and runs the program; a failing tool fails the test (fatal). more_plants: further
// --plant values of mkstars.
inline void make_run(RunFolder& f, double step, int days = 40, const std::vector<std::string>& more_plants = {}) {
  namespace fs = std::filesystem;
  using toolstest::tool;
  f.data = f.dir.file("data");
  f.gaia = f.dir.file("gaia") + "/";
  f.run = f.dir.file("run");
  for (const char* d : {"data/vondata", "data/catalogs", "gaia", "run"}) fs::create_directories(f.dir.file(d));
  const std::string src = testsupport::source_dir();
  fs::copy_file(src + "/data/leapsec.dat", f.data + "/vondata/leapsec.dat");
  fs::copy_file(src + "/data/polynomials.dat", f.data + "/vondata/polynomials.dat");
  fs::create_symlink(de_cached_file(testsupport::binary_dir() + "/testdata", 2437296.5, 2461800.5),
                     f.data + "/vondata/de440.dat");
  auto h = tool("mkhip2", {"--synthetic", "1", "-o", f.data + "/catalogs/hip2.cat"}, f.dir.path());
  ASSERT_EQ(h.status, 0) << h.err;
  const int points = static_cast<int>(days / step) + 2;
  auto e = tool("mkephem", {"--de", f.data + "/vondata/de440.dat", "--two-body", "--start", std::to_string(kStart),
                            "--step", std::to_string(step), "--points", std::to_string(points), "-o",
                            f.run + "/ephem.tem", src + "/data/asteroids.csv", "Vesta"},
                f.dir.path());
  ASSERT_EQ(e.status, 0) << e.err;
  // Planted stars (no proper motion, no parallax) at several separations and both sides, and a thin
  // field of stars with proper motions and parallaxes within 40" of the track.
  std::vector<std::string> stars = {"--ephem", f.run + "/ephem.tem", "--out", f.gaia, "--density", "400", "--halfwidth",
                                    "0.011", "--gmin", "16", "--gmax", "17.5", "--seed", "7", "--plant",
                                    "2460772.3130,0.05,16.4,N", "--plant", "2460780.7700,2.40,17.1,S", "--plant",
                                    "2460790.1234,0.80,16.9,N", "--plant", "2460801.6000,7.00,16.2,S"};
  for (const std::string& p : more_plants) stars.insert(stars.end(), {"--plant", p});
  auto s = tool("mkstars", stars, f.dir.path());
  ASSERT_EQ(s.status, 0) << s.err;
  auto r = testsupport::run_command({testsupport::program_path("tavolmink_faint")}, "18\n\n", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace precisetest
