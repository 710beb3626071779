/*
 * Builds the folder tree of an end-to-end run and starts the program on it. make_dataset works in
 * dependency order: the DE file, then the ephemeris computed from it, then the stars laid along
 * that ephemeris. The paths it returns in a Dataset are what run_environment and run_program work
 * from. A failing tool or file operation leaves make_dataset as an exception, and what was already
 * written stays in root.
 */
#include "e2e/dataset.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;
using testsupport::program_path;
using testsupport::run_command;

namespace {

// Ten significant digits keep a Julian date whole: 2459790.5 stays "2459790.5", where plain %g
// would give 2.45979e+06.
std::string number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// Runs a tool of the project; a failure throws with the tool's messages.
void tool(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = args;
  // Only the copy gets the full program path; args keeps the short name for the error message.
  argv[0] = program_path(args[0]);
  testsupport::CommandResult r = run_command(argv, "", cwd);
  if (r.status != 0) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    throw std::runtime_error("tool failed (status " + std::to_string(r.status) + "): " + line + "\n" + r.out + r.err);
  }
}

}  // namespace

Dataset make_dataset(const DatasetSpec& spec, const std::string& root) {
  Dataset ds;
  ds.root = root;
  ds.kestu_data = root + "/kestu";
  ds.gaia_dir = root + "/gaia";
  ds.run_dir = root + "/run";
  for (const std::string& d : {ds.kestu_data + "/vondata", ds.kestu_data + "/catalogs", ds.gaia_dir, ds.run_dir})
    fs::create_directories(d);
  const std::string src = testsupport::source_dir();
  // copy_file without options throws if the target exists, so root must not already hold a data
  // set.
  fs::copy_file(src + "/data/leapsec.dat", ds.kestu_data + "/vondata/leapsec.dat");
  fs::copy_file(src + "/data/polynomials.dat", ds.kestu_data + "/vondata/polynomials.dat");
  const std::string de = ds.kestu_data + "/vondata/de440.dat";
  tool({"mkde", "--start", number(spec.de_from), "--end", number(spec.de_to), "-o", de}, root);
  tool({"mkhip2", "-o", ds.kestu_data + "/catalogs/hip2.cat", "--synthetic", std::to_string(spec.seed)}, root);
  // The data sets keep the Newtonian force model they were made with (the expected outputs of the
  // golden run depend on the places to the last bit); mkde's files carry no asteroid masses.
  // Elements of another table are perturbed by the asteroids of data/asteroids.csv all the same.
  const std::string table = src + "/data/asteroids.csv";
  std::vector<std::string> ephem = {"mkephem", "--no-relativity", "--de", de, "--start", spec.start, "--step",
                                    number(spec.step), "--points", std::to_string(spec.points), "-o",
                                    ds.run_dir + "/ephem.tem"};
  // With elements given, the standard table only supplies the perturbers and spec.elements takes
  // its place as the table searched for the asteroid.
  if (!spec.elements.empty()) ephem.insert(ephem.end(), {"--perturbers", table, spec.elements, spec.asteroid});
  else ephem.insert(ephem.end(), {table, spec.asteroid});
  // With ephem_file set the mkephem arguments go unused, so start, step and points must describe
  // that file by the caller's care.
  if (spec.ephem_file.empty()) tool(ephem, root);
  else fs::copy_file(spec.ephem_file, ds.run_dir + "/ephem.tem");
  std::vector<std::string> stars = {"mkstars",  "--ephem", ds.run_dir + "/ephem.tem", "--out", ds.gaia_dir,
                                    "--density", number(spec.density), "--gmax", number(spec.star_mag),
                                    "--halfwidth", number(spec.corridor), "--seed", std::to_string(spec.seed)};
  for (const std::string& p : spec.plants) {
    stars.push_back("--plant");
    stars.push_back(p);
  }
  tool(stars, root);
  return ds;
}

// For example, jd 2460776.8, sep 0.4, mag 16.8, side 'N' gives "2460776.800000,0.400,16.80,N" at
// six decimals.
std::string plant(double jd, double sep, double mag, char side, int decimals) {
  char b[96];
  std::snprintf(b, sizeof b, "%.*f,%.3f,%.2f,%c", decimals, jd, sep, mag, side);
  return b;
}

std::map<std::string, std::string> run_environment(const Dataset& ds) {
  return {{"KESTU_DATA", ds.kestu_data}, {"GAIA_CAT", ds.gaia_dir + "/"}};
}

// Another folder changes only the working directory; the catalogs still come from ds. A nonzero
// status is returned, not thrown, so the caller must check it.
testsupport::CommandResult run_program(const Dataset& ds, const std::string& answers, const std::string& folder) {
  return run_command({program_path("tavolmink_faint")}, answers, folder.empty() ? ds.run_dir : folder,
                     run_environment(ds));
}

}  // namespace e2e
