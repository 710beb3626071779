// mkde: writes a planetary ephemeris in the JPL DE440 binary layout, fitted to ERFA's analytic
// models, for any span from 1900 to 2100. See common/de_fit.h for the models and the layout.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/de_fit.h"
#include "common/toolcli.h"
#include "shared/failure.h"

namespace {

const char* const kNotes =
    "Writes a DE440-layout binary planetary ephemeris (32-day records of 1018 Chebyshev\n"
    "coefficients, DE440's item table) covering the Julian dates (TDB) from START to END,\n"
    "fitted to ERFA's models: eraEpv00 (Earth), eraMoon98 (Moon), eraPlan94 (planets),\n"
    "eraNut06a (nutations, zero with --no-nutations). Dates from JD 2415020.5 (1900) to\n"
    "2488434.5 (2101); the span is widened to whole records on DE440's grid. The file is written\n"
    "under a temporary name and renamed when complete.\n"
    "\n"
    "Exit status: 0 success; 1 a failure, the file named; 2 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("mkde", "Writes a DE440-layout planetary ephemeris fitted to ERFA's models.", kNotes);
  DeFitRequest req;
  cli.number("--start", req.start, "first Julian date (TDB)")->required();
  cli.number("--end", req.end, "last Julian date (TDB)")->required();
  cli.out(req.path, "file to write")->required();
  cli.app().add_flag("--no-nutations", [&req](int64_t) { req.nutations = false; }, "write zero nutations");
  return cli.run(argc, argv, [&] {
    DeFitResult r = write_de_file(req);
    std::printf("%s: %d records, JD %.1f to %.1f\n", req.path.c_str(), r.records, r.first, r.last);
    return 0;
  });
}
