// evprecise: the precise closest approach of the events of a run, solved again from the run's inputs.
#include <cstdio>
#include <string>
#include <vector>

#include "common/outfile.h"
#include "common/toolcli.h"
#include "uncertainty/preciserun.h"

namespace {

// Turns the command line into a PreciseRunOptions, has precise_run_text solve the run in the
// current folder, and delivers the returned text to standard output or to a named file. The
// options are bound to local variables when registered, and the lambda given to cli.run reads them
// once parsing has filled them. The whole result is in memory before the first byte goes out, so a
// solve that throws leaves no partial output.
const char* kNotes =
    "Run in a run folder: solves the closest approach of each event of events.tem again, without the\n"
    "report's three-point parabolas, and writes one row per event (every event when none is named;\n"
    "EVENT is its number in events.tem, from 1): CSV with a header, or JSON lines with --json. Of\n"
    "every event, one whose time lies outside the ephemeris points (an approach found just past the\n"
    "run's first or last point) gets no row, and a warning names it; named, it is an error.\n"
    "\n"
    "Inputs as the program finds them: ephem.tem, events.tem and (for the report's values) apul.dat\n"
    "in the working folder; the Gaia zone files (and their .sid sidecars) from GAIA_CAT; hip2.cat,\n"
    "de440.dat, leapsec.dat and polynomials.dat under KESTU_DATA.\n"
    "\n"
    "The asteroid's place comes from a Lagrange interpolation of its geocentric position vector over\n"
    "the ephemeris points; the star's place at the instant itself (proper motion, annual parallax);\n"
    "the Sun's light deflection of both is applied; times are TT with UTC beside. The columns and\n"
    "what is modelled are described in docs/precise.md.\n"
    "\n"
    "The asteroid's diameter, H and G, and its orbit's uncertainty (a covariance, carried to the\n"
    "events with the planets, the Moon and the Sun's relativistic term; or a CEU, a circle on the sky)\n"
    "come from the orbit sidecar ephem.orb beside ephem.tem, or where there is none from the run's\n"
    "asteroid in the --orbit list. They give the magnitudes and the drop, the orbit's one-sigma along\n"
    "and across the track, and path_sigma_km and time_sigma_s: the star's and the orbit's one-sigma\n"
    "combined in quadrature.\n"
    "\n"
    "Exit status: 0 success; 1 a failure (the file named); 2 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("evprecise", "Solves the closest approach of a run's events again, from the run's inputs.", kNotes);
  bool json = false;
  std::string out;
  // The help of --order quotes this default as 9, so a change to the constant needs a change to
  // that text.
  long order = AsteroidTrack::default_order;
  std::vector<std::string> events;
  cli.app().add_option("EVENT", events, "event numbers in events.tem, from 1 (default: every event)")->type_name("INT");
  cli.app().add_flag("--json", json, "JSON lines (one object per event) instead of CSV with a header");
  cli.out(out, "file to write, under a temporary name renamed when complete (default: standard output)");
  cli.integer("--order", order, "order of the interpolation of the ephemeris, 1 to 40 (default 9: ten points)");
  std::string orbit;
  cli.app().add_option("--orbit", orbit,
                       "orbit list (MPCORB, CSV, astorb.dat, JPL SBDB JSON, OEF .eq1; plain or gzip) whose entry for the "
                       "run's asteroid gives its size, H, G and orbit uncertainty when the folder has no ephem.orb")
      ->type_name("FILE");
  return cli.run(argc, argv, [&] {
    // Checked while order is still a long, so the later cast to int cannot lose anything. An order
    // of n takes n + 1 points: 9 uses ten.
    if (order < 1 || order > 40) throw UsageError("--order must lie between 1 and 40");
    std::vector<long> wanted = event_numbers(events);

    PreciseContext context;  // the program's data paths
    PreciseRunOptions options;
    options.events = wanted;
    options.json = json;
    options.order = static_cast<int>(order);
    options.orbit_list = orbit;
    const PreciseRunText run = precise_run_text(".", context, options);
    // The warning goes to standard error, which keeps the CSV or JSON lines on standard output fit
    // for a pipe.
    if (!run.warning.empty()) std::fprintf(stderr, "evprecise: %s\n", run.warning.c_str());
    const std::string& text = run.text;
    if (out.empty()) {
      // fputs may only fill the buffer; the flush forces the text out, so a full disk or a closed
      // pipe is reported here instead of being lost after a status of 0.
      if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        throw ToolError("standard output: write error");
    } else {
      // The final name appears only at commit: if the write throws, commit is never reached.
      PendingFile f(out);
      f.write(text.data(), text.size());
      f.commit();
    }
    return 0;
  });
}
