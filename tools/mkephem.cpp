// mkephem: writes the asteroid ephemeris ephem.tem for one asteroid from its osculating elements,
// by numerical integration with the perturbations of the Sun, the eight planets and the Moon.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "orbit/ephemwriter.h"
#include "orbit/group.h"
#include "orbit/orbit.h"
#include "common/outfile.h"
#include "common/toolcli.h"
#include "formats/ephemfile.h"
#include "formats/orbitsidecar.h"
#include "orbit/lists.h"
#include "orbit/physical.h"
#include "shared/paths.h"
#include "shared/utf8.h"
#include "time/calendar.h"

namespace {

// Builds an ephemeris in one pass: checks the options, reads the elements and picks the object,
// opens the DE file and verifies that it covers the span, gathers the perturbing asteroids,
// integrates, and writes the ephemeris with its sidecar. The checks run from cheap to costly, so a
// bad option is refused before a file is opened and an uncovered date before the integration
// starts. The outputs are written last, from one set of elements, start, step and options, so the
// two files agree.
const char* kHelp =
    "ELEMENTS: osculating heliocentric elements, ecliptic and equinox J2000, in one of these\n"
    "layouts, recognised by content, plain or gzip-compressed (MPCORB.DAT.gz is read as it is):\n"
    "a CSV table with the columns name, epoch_mjd (TDB), a (AU), e, i, om, w, ma (degrees) and\n"
    "optionally H, G, diameter_km, albedo, ceu_arcsec, ceu_rate_arcsec_per_day, ceu_date (the\n"
    "layout of data/asteroids.csv); lines of the MPC's MPCORB format; the Lowell Observatory's\n"
    "astorb.dat; the JSON of the JPL Small-Body Database query service; OEF 2.0 orbits with their\n"
    "covariance (NEODyS/AstDyS .eq1 files).\n"
    "OBJECT picks one: its number (\"1\" or \"(1)\"), a word of its name (\"Ceres\"), or its full\n"
    "name; it may be left out when the file holds one object.\n"
    "\n"
    "The orbit is integrated in the barycentric frame with Runge-Kutta-Fehlberg 7(8), the Sun,\n"
    "Mercury to Neptune, the Earth and the Moon attracting the asteroid, their places and GM\n"
    "constants from the DE file (DE440's GM values for any the file lacks): from the elements'\n"
    "epoch to the nearest node of a fixed grid (the points, or m nodes a step with m = ceil(step /\n"
    "0.5)) with step control (Boost.Odeint, tolerance 1e-14), then node to node by fixed steps\n"
    "whose error estimate meets the same tolerance (a step that does not is redone in halves).\n"
    "Each point is the geocentric astrometric place: ICRF right ascension and declination in\n"
    "degrees of the asteroid at t - tau seen from the Earth at t, tau the light time (iterated on\n"
    "the quintic Hermite polynomial of the nodes before t), no aberration; the geocentric distance\n"
    "in AU along that path; the solar elongation in degrees. Times are TDB, which the program\n"
    "takes as its E.T.\n"
    "\n"
    "Records written: 1 a text line saying what wrote the file; 2 to 5 the header (numeph = the\n"
    "number of points, jd0 = the first point, units = the step, hcoef/gcoef = H and G); 6 the\n"
    "first point (the program reads records 7 to numeph+5, that is every point but the first);\n"
    "7 onward the following points. The output is written under a temporary name and renamed\n"
    "when complete.\n"
    "\n"
    "Beside the output (X.tem) goes its orbit sidecar X.orb: the name, H, G, the diameter and\n"
    "where it came from (list, estimated, given, none), the albedo, the ephemeris uncertainty\n"
    "(CEU, its rate and date) and the orbit's covariance when the list gives them. The diameter\n"
    "written into both is --diameter, else the list's, else estimated from H as\n"
    "D = 1329 km / sqrt(albedo) x 10^(-H/5) with the list's albedo or --albedo, else 0.\n"
    "\n"
    "The default step of 0.25 day keeps the program's interpolation error far below a second:\n"
    "at a 1-day step the event times of a main-belt asteroid near opposition move by about 16 s,\n"
    "at 0.25 day by about 0.05 s.\n"
    "\n"
    "Exit status: 0 success; 1 a failure (the file named); 2 a usage error.\n";

// Fewest points of a useful file: the program reads its ephemeris in windows of 12 points.
constexpr long kMinPoints = 12;

// Tries the text as a plain number first, which is then the Julian date as it stands; failing
// that, reads it as a calendar date. "2460000.5" is returned unchanged, while "2024-05-01T12:30"
// goes through julian with the seconds at 0.
double parse_date(const std::string& s) {
  double jd;
  if (parse_number(s, jd)) return jd;
  // The time fields start at zero because sscanf leaves what it does not reach untouched: a date
  // alone means 0h. sep has no starting value and may be read only when more than three fields
  // were converted.
  int y, mo, d, h = 0, mi = 0;
  double sec = 0.0;
  char sep;
  // The count of converted fields tells the layouts apart: 3 is a date alone, 6 adds hh:mm and 7
  // adds the seconds. "2024-05-01T12" gives 5, a time cut short, and is refused; an empty text
  // gives EOF, which is below 3.
  int n = std::sscanf(s.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &d, &sep, &h, &mi, &sec);
  if (n < 3 || (n > 3 && n < 6) || (n > 3 && sep != 'T' && sep != ' ') || mo < 1 || mo > 12 || d < 1 || d > 31)
    throw UsageError("--start \"" + s + "\" is neither a Julian date nor YYYY-MM-DD[Thh:mm[:ss]]");
  return julian(y, mo, d, h, mi, sec);
}

// Looks at the byte stored first in a 16-bit 1: it is 1 on a little-endian machine and 0 on a
// big-endian one. The JplReader objects below are given the answer.
uint8_t host_little_endian() {
  uint16_t probe = 1;
  unsigned char b;
  std::memcpy(&b, &probe, 1);
  return b == 1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("mkephem", "Writes the asteroid ephemeris file (default ephem.tem) for one asteroid.", kHelp);
  std::string out = "ephem.tem", de_path = de440_path(), name, start, elements, object;
  double step = 0.25, diameter = 0.0, albedo = kDefaultAlbedo;
  long points = 60;
  std::string fdisp_text = "O";
  bool two_body = false, no_asteroids = false, no_relativity = false;
  std::string perturber_file, masses_file;
  cli.app().add_option("ELEMENTS", elements, "file of osculating elements (see below)")->required();
  cli.app().add_option("OBJECT", object, "the object of the file (see below)");
  cli.app().add_option("--start", start,
                       "first point: a Julian date, or YYYY-MM-DD[Thh:mm[:ss]] (TDB) (default: the elements' epoch)");
  cli.number("--step", step, "days between points (default 0.25; see below)");
  // The handle is kept so that --days can exclude this option: both set points, and the later
  // assignment would silently win.
  CLI::Option* points_opt =
      cli.integer("--points", points, "number of points (default 60; at least 12, one window of the program)");
  double days = 0.0;
  CLI::Option* days_opt = cli.number("--days", days,
             "days covered from --start in whole windows of the program (10 steps each): sets --points to 10 x "
             "windows + 2")
      ->excludes(points_opt);
  cli.app().add_option("--name", name,
                       "asteroid name, 25 characters at most (default: the elements' name, \"1 Ceres (A801 AA)\" "
                       "written as \"(1) Ceres\")");
  // The handle tells a diameter of 0 given by the user from the default 0, a difference the value
  // alone cannot show.
  CLI::Option* diameter_opt = cli.number(
      "--diameter", diameter,
      "diameter, km, 0 to 10000 (default: the list's diameter, else estimated from H and the albedo, else 0)");
  cli.number("--albedo", albedo, "geometric albedo for a diameter estimated from H when the list gives none (default 0.15)");
  cli.app().add_option("--fdisp", fdisp_text, "print disposition letter: P, D or another (default O: no printing)");
  cli.app().add_option("--de", de_path,
                       "JPL DE binary file (default: the program's de440.dat, under $KESTU_DATA when set); it must "
                       "cover the elements' epoch and all points");
  CLI::Option* tb = cli.app().add_flag("--two-body", two_body, "the Sun's attraction alone (no perturbations, no relativity)");
  cli.app().add_flag("--no-asteroids", no_asteroids, "leave out the perturbing asteroids")->excludes(tb);
  cli.app().add_flag("--no-relativity", no_relativity, "leave out the Sun's relativistic term")->excludes(tb);
  cli.app().add_option("--perturbers", perturber_file,
                       "elements of the perturbing asteroids (default: the ELEMENTS file)")->excludes(tb);
  cli.app().add_option("--masses", masses_file,
                       "DE file whose constants MA0001 ... give the asteroids' masses (default: the --de file)")
      ->excludes(tb);
  cli.out(out, "file to write (default ephem.tem)");
  return cli.run(argc, argv, [&] {
    // Written as a negated comparison so that a NaN, for which every ordering comparison is false,
    // is refused too. The range checks below use the same form.
    if (!(step > 0.0)) throw UsageError("--step must be positive");
    if (diameter_opt->count() > 0 && !(diameter >= 0.0 && diameter <= ephem_max_diameter_km))
      throw UsageError("--diameter must lie between 0 and 10000 km");
    if (days_opt->count() > 0) {
      // Bounding the quotient keeps the cast to long and the multiplication below within range.
      if (!(days > 0.0 && days / step <= 1e7)) throw UsageError("--days must be positive and at most 10000000 steps");
      // As the batch counts them: the steps that cover the days, rounded up to whole windows.
      const double steps = std::ceil(days / step - 1e-9);
      // The small subtractions stop a rounding error in a division from adding a step or a window.
      // With a step of 0.25, 25 days are 100 steps, 10 windows and 102 points; 26 days are 104
      // steps, 11 windows and 112 points. The max gives a very short span one window.
      const long windows = std::max(1L, static_cast<long>(std::ceil(steps / 10.0 - 1e-12)));
      points = 10 * windows + 2;
    }
    // This check and the next come after the --days block, so they also cover a number of points
    // derived from it.
    if (points < kMinPoints)
      throw UsageError("--points " + std::to_string(points) + " is too few: the program reads the ephemeris in windows of " +
                       std::to_string(kMinPoints) + " points, so a file needs at least " + std::to_string(kMinPoints));
    if (points > 10000000) throw UsageError("--points must not exceed 10000000");
    if (name.size() > 25) throw UsageError("--name is longer than 25 characters");
    if (!(albedo > 0.0 && albedo <= 2.0)) throw UsageError("--albedo must lie above 0 and at most 2");
    if (fdisp_text.size() != 1) throw UsageError("--fdisp takes one letter");
    const char fdisp = fdisp_text[0];

    ElementsList whole = read_elements_list(elements);
    const Elements& el = pick_object(whole, object, elements);
    if (!whole.unusable.empty())
      std::fprintf(stderr, "mkephem: note: %zu record(s) of %s cannot be used and are passed over (the first: %s)\n",
                   whole.unusable.size(), elements.c_str(), whole.unusable[0].error.c_str());
    // The same list serves as the default source of the perturbers' elements, so it must outlive
    // the selection below; whole holds it to the end of the lambda.
    const std::vector<Elements>& list = whole.usable;
    EphemerisOptions opts;
    opts.name = name;
    opts.fdisp = fdisp;
    opts.albedo = albedo;
    // -1 stands for "not given", outside the accepted range, so that an explicit --diameter 0
    // still reaches the writer as 0.
    opts.diameter = diameter_opt->count() ? diameter : -1.0;
    // --two-body clears both flags, --no-relativity only the second.
    opts.forces = ForceModel{!two_body, !two_body && !no_relativity};
    // A file that covers whole windows has 10 x windows + 2 points. The default of 60 leaves a
    // remainder of 8: 52 points are searched, 8 are not, and the note offers 52 or 62. It is only
    // a note; the file is written with the points asked for.
    if ((points - 2) % 10 != 0) {
      const long searched = (points - 2) / 10 * 10 + 2;
      std::fprintf(stderr,
                   "mkephem: note: the program searches whole windows of 10 steps: it never searches the last %s "
                   "of %ld (--points %ld or %ld, or --days, cover whole windows)\n",
                   count_of(points - searched, "point", "points").c_str(), points, searched, searched + 10);
    }
    // The default start is the elements' own epoch. The range check that follows applies to it as
    // well, not just to a date from the command line.
    double jd0 = start.empty() ? el.epoch : parse_date(start);
    if (!(jd0 >= 2305447.5 && jd0 <= 2634166.5)) throw UsageError("--start lies outside the years 1600 to 2500");

    JplReader de(de_path, host_little_endian());
    DeConstants k = de_constants(de, de_path);
    {
      // Every date the integration and the light time reach must lie in the DE file.
      const double* span = de.header().span;
      // An empty answer means that the span is covered; otherwise it is the error text. The test
      // needs the speed of light from k, because the light time reaches back before the first
      // point, so the constants must be read first.
      const std::string why = uncovered_span(el, jd0, step, points, k.c, span[0], span[1], de_path);
      if (!why.empty()) throw ToolError(why);
    }
    // Only the asteroid masses and their count are taken over; the other constants in k stay those
    // of the --de file that also gives the places. The count has to move with the masses, since
    // the next block uses it to decide whether any asteroid can perturb.
    if (!masses_file.empty()) {
      JplReader other(masses_file, host_little_endian());
      DeConstants m = de_constants(other, masses_file);
      std::copy(std::begin(m.gm_asteroid), std::end(m.gm_asteroid), std::begin(k.gm_asteroid));
      k.asteroids_found = m.asteroids_found;
    }
    std::vector<Perturber> pert;
    std::string asteroids_said = "no asteroids";
    if (!two_body && !no_asteroids) {
      // A DE file without asteroid masses is no failure: pert stays empty and the run goes on with
      // the other forces. A --perturbers file is not even opened in that case.
      if (k.asteroids_found == 0) {
        std::fprintf(stderr,
                     "mkephem: note: %s has no asteroid masses (constants MA0001 ...; files made by mkde have "
                     "none; see --masses): the asteroids do not perturb the orbit\n",
                     (masses_file.empty() ? de_path : masses_file).c_str());
      } else {
        std::vector<Elements> plist = perturber_file.empty() ? list : read_elements_file(perturber_file);
        const std::string& pfile = perturber_file.empty() ? elements : perturber_file;
        std::string missing;
        // The target's number goes along because the list, by default, comes from the same file as
        // the target itself. Asteroids that lack elements or a mass come back in missing and are
        // reported, not treated as errors.
        pert = select_perturbers(plist, k, asteroid_number(el.name), missing);
        if (!missing.empty())
          std::fprintf(stderr, "mkephem: note: no elements in %s or no mass in the DE file for asteroid(s) %s: left out\n",
                       pfile.c_str(), missing.c_str());
        // Counts the asteroids actually selected, so those named in missing are not included.
        opts.asteroids = static_cast<long>(pert.size());  // as record 1 has always said it
        asteroids_said = count_of(static_cast<long long>(pert.size()), "asteroid", "asteroids") + " (masses from " +
                         (masses_file.empty() ? de_path : masses_file) + ")";
      }
    }
    // The spec takes the same el, jd0, step and points as the integration on the next line; a
    // change to one call must be made to the other, or the header would disagree with the records.
    const EphemerisSpec spec = ephemeris_spec(el, jd0, step, points, opts);
    const std::vector<EphemPoint> pts = ephemeris_points(de, k, opts.forces, pert, el, jd0, step, points);
    // Nothing has been written under the output's name until here, so a failure in any step above
    // leaves an earlier file as it was.
    write_ephemeris_outputs(out, spec, el, pts, ephemeris_sidecar_text(el, opts));
    std::string model_text = two_body ? "two-body"
                                      : std::string("perturbed, ") + (no_relativity ? "no relativity" : "relativity") +
                                            ", " + asteroids_said;
    std::fprintf(stderr, "mkephem: %ld points of %s from JD %.5f every %g days written to %s (%s, %d constants from %s)\n",
                 points, spec.name.c_str(), jd0, step, out.c_str(), model_text.c_str(), k.from_file, de_path.c_str());
    return 0;
  });
}
