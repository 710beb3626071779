// Data sets for the end-to-end tests, made by the project's tools at test time.
//
// A data set is a folder holding:
//   kestu/     the fixed data paths (KESTU_DATA): vondata/de440.dat (mkde), vondata/leapsec.dat and
//              vondata/polynomials.dat (copies of data/), catalogs/hip2.cat (mkhip2 --synthetic)
//   gaia/      the Gaia zone files (mkstars), GAIA_CAT = "<folder>/gaia/"
//   run/       the run folder: ephem.tem (mkephem), and the program's outputs
// Everything is generated deterministically from the description below: the same description gives the same
// bytes on every run of the same build.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace e2e {

struct DatasetSpec {
  std::string asteroid;        // name or number of a row of the elements
  std::string elements;        // CSV table of elements holding it (default data/asteroids.csv)
  // An ephem.tem to take as it is in place of mkephem's: a data set whose expected outputs are
  // pinned to the bit keeps its inputs so (the golden run's, made once by mkephem).
  std::string ephem_file;
  std::string start;           // first ephemeris point, "YYYY-MM-DD" (0 h TT)
  int points = 0;              // ephemeris points (numeph)
  double step = 0.5;           // days between points
  double de_from = 0, de_to = 0;  // span of the DE file, Julian dates
  double density = 0;          // Gaia stars per square degree to the magnitude limit
  double star_mag = 18.0;      // faintest generated magnitude
  double corridor = 0.3;       // half-width of the generated region about the track, degrees
  unsigned seed = 1;           // seed of mkstars and mkhip2
  std::vector<std::string> plants;  // --plant values of mkstars
};

struct Dataset {
  std::string root;        // the folder
  std::string kestu_data;  // KESTU_DATA
  std::string gaia_dir;    // folder of the zone files (without the final '/')
  std::string run_dir;     // working directory of the run, holds ephem.tem
};

// A --plant value of mkstars, "JD,SEP,MAG,SIDE": a star whose closest approach is at jd (written
// with `decimals` decimals), sep arcseconds from the track on side 'N' or 'S', of magnitude mag.
std::string plant(double jd, double sep, double mag, char side, int decimals = 6);

// Makes the data set in folder root (which exists). Fails the test (fatal) when a tool fails.
Dataset make_dataset(const DatasetSpec& spec, const std::string& root);

// The environment of a run on the data set: KESTU_DATA, and GAIA_CAT with its final '/'.
std::map<std::string, std::string> run_environment(const Dataset& ds);

// Runs tavolmink_faint on the data set with the answers given as its input, in folder (default:
// the data set's run folder).
testsupport::CommandResult run_program(const Dataset& ds, const std::string& answers, const std::string& folder = "");

}  // namespace e2e
