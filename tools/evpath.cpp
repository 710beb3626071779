// evpath: the path of an event's shadow across the Earth, as CSV, KML, GeoJSON and a map.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/outfile.h"
#include "common/png.h"
#include "common/toolcli.h"
#include "precise/precise.h"
#include "uncertainty/eventsigma.h"
#include "shadow/coast.h"
#include "shadow/export.h"
#include "shadow/map.h"
#include "shadow/path.h"

namespace {

// Computes where the shadows of chosen events cross the Earth and writes the paths as CSV, KML,
// GeoJSON and a map. Options are checked first, then the run's inputs are loaded, and each event
// is solved, given its combined uncertainty, turned into a path and written before the next one is
// begun. Only the path chosen for the map outlives its turn in the loop. Output files stay under
// temporary names until every event, the closing text and the map are done, and are then committed
// together, so an error on the way leaves none of them under its final name.
const char* kNotes =
    "Run in a run folder: the path of the shadow of each named event (EVENT: its number in events.tem,\n"
    "from 1), or of every event with --all, across the Earth's surface: the centre line, the northern and\n"
    "southern limits (the asteroid's radius either side) and the one-sigma lines (radius + path_sigma_km:\n"
    "the star's and the orbit's uncertainty across the track combined, see evprecise), as points every\n"
    "--step seconds of UTC with their latitude and longitude, and the altitudes of the Sun and the star\n"
    "there. The events are solved as evprecise solves them, from the same inputs (ephem.tem,\n"
    "events.tem, the Gaia zones from GAIA_CAT, hip2.cat and the DE file and time tables under KESTU_DATA).\n"
    "\n"
    "The CSV columns: event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,star_alt_deg. Without -o, --kml,\n"
    "--geojson or --map the CSV goes to standard output. The map is an SVG, or a PNG through\n"
    "rsvg-convert when its name ends in .png, of the first event whose shadow touches the Earth.\n"
    "\n"
    "Per event it prints the planning numbers (the centre line's midpoint, its maximum duration, the\n"
    "shadow's ground speed, the star's and the Sun's altitude) on standard output, or on standard error\n"
    "when the CSV goes to standard output. An event whose shadow misses the Earth is named with its\n"
    "distance on standard error and has no path; when no event has one, nothing is written and the exit\n"
    "status is 1. The paths of one call hold at most %s points: the event that would pass that stops the\n"
    "run (status 1, no file written). Files are written under a temporary name and renamed when complete.\n"
    "See docs/shadow.md.\n"
    "\n"
    "Exit status: 0 success; 1 a failure (the file named); 2 a usage error.\n";

// "20,000,000".
std::string grouped(long long n) {
  std::string d = std::to_string(n), out;
  for (size_t i = 0; i < d.size(); ++i) {
    // A comma goes in wherever a multiple of three characters is left: 1234567 gets one with 6
    // left and one with 3 left, giving 1,234,567. The test for '-' keeps -123 from becoming -,123.
    if (i > 0 && (d.size() - i) % 3 == 0 && d[i - 1] != '-') out += ',';
    out += d[i];
  }
  return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The length test comes first because the unsigned subtraction would wrap for a shorter s; an
  // empty name therefore ends with nothing asked for here.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  // Only blanks are cut, as in names padded to a fixed width; a text of blanks alone gives an
  // empty string.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The most points all paths of one call may hold (a path of one event holds at most some 400,000
// instants on each of its five lines): a bound on the time and the size of the files. The command
// below takes it as a parameter; this is the one place its value is set.
constexpr long long kMaxTotalPoints = 20000000;

std::string exe_dir() {
  char buf[4096];
  // readlink does not end its result with a null, so the string is built from the returned length.
  // When the link cannot be read, the working folder stands in.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

}  // namespace

// The command. max_total_points: the most points all paths of the call may hold; past it the run
// stops before the event that passes it is written, with no output file left (main passes
// kMaxTotalPoints; a test passes a small number to see the limit hold).
int evpath_command(int argc, char** argv, long long max_total_points);

int evpath_command(int argc, char** argv, long long max_total_points) {
  std::string notes = kNotes;
  // The limit is put into the help text here, so the text follows the parameter. kNotes must keep
  // its %s: without it find returns npos and replace throws.
  notes.replace(notes.find("%s"), 2, grouped(max_total_points));
  ToolCli cli("evpath", "The path of an event's shadow across the Earth, as CSV, KML, GeoJSON and a map.", notes);
  bool all = false, no_sigma = false;
  std::string csv, kml, geojson, map, coast_path;
  double step = 10.0, label = 60.0;
  Visibility vis;
  std::vector<std::string> events;
  cli.app().add_option("EVENT", events, "event numbers in events.tem, from 1")->type_name("INT");
  cli.app().add_flag("--all", all, "every event of events.tem");
  cli.number("--step", step, "seconds between points, 0.1 to 3600 (default 10)");
  cli.app().add_option("-o,--out,--csv", csv, "the points as CSV (default: standard output; see below)")->type_name("PATH");
  cli.app().add_option("--kml", kml, "KML 2.2: a folder per event with its lines and time labels")->type_name("PATH");
  cli.app().add_option("--geojson", geojson, "GeoJSON FeatureCollection of LineStrings with properties")->type_name("PATH");
  cli.app().add_option("--map", map, "a map over coastlines: FILE.svg, or FILE.png (see below)")->type_name("PATH");
  cli.number("--label", label,
             "seconds between time labels on KML and map (default 60; rounded up to a whole number of steps)");
  cli.number("--min-star-alt", vis.min_star_alt_deg,
             "a point is observable with the star at least this high, degrees (default 10)");
  cli.number("--max-sun-alt", vis.max_sun_alt_deg, "... and the Sun at most this high, degrees (default -12)");
  cli.app().add_flag("--no-sigma", no_sigma, "leave out the one-sigma lines");
  cli.app().add_option("--coastlines", coast_path,
                       "coastline file (default $KESTU_COASTLINES, else data/coastlines.txt of the source folder the "
                       "tool was built in)")->type_name("PATH");
  // Everything below runs inside cli.run, which turns a UsageError into exit status 2 and other
  // exceptions into 1; the body therefore just throws.
  return cli.run(argc, argv, [&] {
    const bool sigma = !no_sigma;
    if (!(step >= 0.1 && step <= 3600.0)) throw UsageError("--step must lie between 0.1 and 3600 seconds");
    if (!(label > 0.0 && label <= 86400.0)) throw UsageError("--label must lie between 0 and 86400 seconds");
    if (!map.empty() && !ends_with(map, ".svg") && !ends_with(map, ".png"))
      throw UsageError("--map needs a name ending in .svg or .png");
    if (std::fabs(vis.min_star_alt_deg) > 90.0) throw UsageError("--min-star-alt must lie between -90 and 90");
    if (std::fabs(vis.max_sun_alt_deg) > 90.0) throw UsageError("--max-sun-alt must lie between -90 and 90");
    std::vector<long> wanted = event_numbers(events);
    if (wanted.empty() && !all) throw UsageError("name an event by its number in events.tem, or --all");
    if (!wanted.empty() && all) throw UsageError("name events or give --all, not both");
    // For example, --step 7 with --label 60 gives 8.57 steps, rounded up to 9, so labels come
    // every 63 seconds. A label shorter than the step becomes one step. The 1e-9 keeps a quotient
    // such as 6.0000000001, whole but for rounding, from going up to 7.
    label = std::ceil(label / step - 1e-9) * step;  // labels fall on points: a whole number of steps
    // CSV goes to standard output only when no output at all is named; --kml alone, for instance,
    // writes no CSV.
    const bool csv_to_stdout = csv.empty() && kml.empty() && geojson.empty() && map.empty();
    std::vector<std::string> outputs = {csv, kml, geojson, map};
    // A PNG map is drawn by way of an SVG named after it, so that name takes part in the check for
    // distinct outputs as well.
    if (ends_with(map, ".png")) outputs.push_back(map + ".svg");
    check_distinct_outputs(outputs);
    bool any_stdout = csv_to_stdout;
    for (const std::string& o : outputs) any_stdout = any_stdout || o == "-";
    // The planning lines move to the error stream as soon as any output is "-" or the CSV goes to
    // standard output; otherwise they would be mixed into the data.
    std::FILE* info = any_stdout ? stderr : stdout;

    // The coastlines are read before any work, so that a bad file stops the run early.
    std::vector<CoastSegment> coast;
    if (!map.empty()) {
      // The candidates are folders relative to the program file, so the search does not depend on
      // the run folder the tool is started in.
      if (coast_path.empty()) coast_path = find_coastlines({exe_dir() + "/../..", exe_dir() + "/../../..", exe_dir() + "/.."});
      if (coast_path.empty())
        std::fputs("evpath: no coastline file found (data/coastlines.txt, or --coastlines): the map has none\n", stderr);
      else
        coast = read_coastlines(coast_path);
    }

    RunInputs in = load_run_inputs(".");
    const long count = static_cast<long>(in.events.size());
    // All numbers are checked before the first event is solved, so a wrong one at the end of the
    // list costs no computing. event_numbers has already refused anything below 1.
    for (long n : wanted)
      if (n > count)
        throw ToolError("events.tem: there is no event " + std::to_string(n) + " (it holds " + std::to_string(count) + ")");
    if (all)
      for (long n = 1; n <= count; ++n) wanted.push_back(n);
    // Reached with an empty list only under --all, when the run has no events.
    if (wanted.empty()) throw ToolError("events.tem: holds no event");

    PreciseSolver solver(in);
    EventUncertainty unc(in, run_asteroid_facts(".", trim(std::string(in.header.name, sizeof in.header.name)), ""));
    const AsteroidTrack& track = solver.track();
    const std::string asteroid = trim(std::string(in.header.name, sizeof in.header.name));
    PathOptions opt;
    opt.step_s = step;
    opt.sigma_lines = sigma;

    // The files are opened under temporary names and written event by event, so that only one
    // event's path is held at a time; they are renamed together at the end, or removed on an error.
    std::vector<PendingFile> files;
    PendingFile* csv_file = nullptr;
    PendingFile* kml_file = nullptr;
    PendingFile* geojson_file = nullptr;
    files.reserve(4);  // the pointers above stay valid: at most four files
    // Returns a pointer into files, which holds only as long as the vector does not reallocate. A
    // further output format needs a larger reserve above.
    auto open_file = [&](const std::string& name) {
      files.emplace_back(name);
      return &files.back();
    };
    if (!csv.empty()) csv_file = open_file(csv);
    if (!kml.empty()) kml_file = open_file(kml);
    if (!geojson.empty()) geojson_file = open_file(geojson);
    auto put = [](PendingFile* f, const std::string& text) {
      // A null pointer means the format was not asked for, so callers can put to all formats
      // without testing.
      if (f) f->write(text.data(), text.size());
    };
    auto put_stdout = [](const std::string& text) {
      if (std::fputs(text.c_str(), stdout) == EOF) throw ToolError("standard output: write error");
    };
    // The heads are written once before the loop and the tails once after it; the events' pieces
    // in between form a complete document only together with both.
    put(kml_file, path_kml_head());
    put(geojson_file, path_geojson_head());
    bool geojson_first = true;
    // Counts the events written, not those tried. It also tells path_csv which call is the first,
    // so events skipped for missing the Earth do not disturb that.
    long with_path = 0;
    long long total_points = 0;
    std::unique_ptr<LabelledPath> map_event;  // the first event whose centre line touches the Earth

    for (long n : wanted) {
      PreciseEvent pe = solver.solve(static_cast<int32_t>(n));
      ShadowEvent ev;
      ev.star = {pe.star_u[0], pe.star_u[1], pe.star_u[2]};
      // The lambda refers to the solver's track without copying it; solver is declared outside the
      // loop and outlives each ev.
      ev.asteroid = [&track](double t) {
        double r[3];
        track.state(t, r);
        return Vec3{r[0], r[1], r[2]};
      };
      ev.jd_tt = pe.jd_tt;
      // A diameter of zero or less in the header gives radius 0, so the limits have no distance
      // from the centre line.
      ev.radius_km = in.header.diam > 0.0 ? in.header.diam / 2.0 : 0.0;
      // Has to run before path_sigma_km is read on the next line, or the sigma lines would show
      // the star's share alone.
      unc.apply(pe);  // the orbit's uncertainty joins the star's in path_sigma_km
      ev.sigma_km = pe.path_sigma_km;
      // The difference of the two Julian dates, in days, becomes seconds. UTC is used for UT1 as
      // well, so both offsets are equal; leap seconds keep the two scales within 0.9 s of each
      // other.
      ev.tt_minus_ut1_s = (pe.jd_tt - pe.jd_utc) * 86400.0;
      ev.tt_minus_utc_s = ev.tt_minus_ut1_s;
      LabelledPath lp;
      lp.number = static_cast<int>(n);
      // Exactly two characters of catcode are taken, so it needs no terminating null.
      lp.title = asteroid + " and " + std::string(pe.star.catcode, 2) + " " + pe.star.name;
      // Stars without a sidecar record have a null ids, and a source_id of 0 is treated as none;
      // in both cases the title goes without the Gaia number.
      if (pe.star.ids && pe.star.ids->source_id != 0) lp.title += " (Gaia " + std::to_string(pe.star.ids->source_id) + ")";
      char mag[32];
      // The comma operator puts both the formatting and the appending under the if; a magnitude
      // that is not finite is left out, and mag is then never read uninitialised.
      if (std::isfinite(pe.g)) std::snprintf(mag, sizeof mag, ", mag %.1f", pe.g), lp.title += mag;
      lp.title += ", " + pe.utc.substr(0, 19) + " UTC";
      lp.path = compute_path(ev, opt);
      // A miss is reported and passed over without an error, since other events may still have a
      // path; with_path stays as it was, and the case of no path at all is settled after the loop.
      if (!lp.path.touches_earth()) {
        std::fprintf(stderr,
                     "evpath: event %ld: the shadow misses the Earth (its axis passes %.0f km from the Earth's "
                     "centre; the Earth's radius is %.0f km, the asteroid's %.0f km): no path\n",
                     n, lp.path.ca_km, kWgs84AKm, ev.radius_km);
        continue;
      }
      // Points are summed over all lines and pieces, and over all events so far. The limit is
      // tested before any of this event is written; a total exactly at the limit still passes.
      for (const auto& line : lp.path.lines)
        for (const auto& piece : line.pieces) total_points += static_cast<long long>(piece.size());
      if (total_points > max_total_points) {
        // The files are removed with their temporaries; what is written through (standard output,
        // a pipe) already holds the events before this one.
        std::string through = csv_to_stdout ? "standard output" : "";
        // Names every destination that already received data and cannot be taken back. The CSV on
        // standard output has no PendingFile, which is why it is entered separately above.
        for (const PendingFile& f : files)
          if (f.through())
            through += (through.empty() ? "" : " and ") +
                       (f.final_path() == "-" ? std::string("standard output") : f.final_path());
        throw ToolError("the paths would pass the limit of " + grouped(max_total_points) +
                        " points in one call (at event " + std::to_string(n) + ", " + grouped(total_points) +
                        " points): give a longer --step or fewer events; " +
                        (through.empty() ? std::string("nothing written")
                                         : "no file written, but the events before it already went to " + through));
      }
      const PlanningNumbers& pn = lp.path.planning;
      // Without valid planning numbers the path is still written to the files, but the event
      // cannot serve for the map.
      if (pn.valid)
        std::fprintf(info,
                     "event %ld: midpoint %s at lat %.4f lon %.4f: max duration %.2f s, ground speed %.2f km/s "
                     "(%.2f km/s on the fundamental plane), star altitude %.1f deg, Sun altitude %.1f deg\n",
                     n, iso_utc_tenth(pn.jd_utc).c_str(), pn.lat_deg, pn.lon_deg, pn.max_duration_s, pn.ground_speed_kms,
                     pn.plane_speed_kms, pn.star_alt_deg, pn.sun_alt_deg);
      else
        std::fprintf(info, "event %ld: only a limit or sigma line touches the Earth; the centre line does not\n", n);
      std::vector<LabelledPath> one;
      // From here on lp is moved from; the path is reached through one[0].
      one.push_back(std::move(lp));
      if (csv_file) put(csv_file, path_csv(one, with_path == 0));
      if (csv_to_stdout) put_stdout(path_csv(one, with_path == 0));
      put(kml_file, path_kml_folder(one[0], vis, label));
      put(geojson_file, path_geojson_features(one[0], vis, geojson_first));
      // The path is moved out of one[0], so this must stay after the writes above. Once map_event
      // is set, later events leave it alone.
      if (!map.empty() && one[0].path.planning.valid && !map_event)
        map_event = std::make_unique<LabelledPath>(std::move(one[0]));
      ++with_path;
    }
    // Printed once for the whole call instead of once per event.
    if (!unc.warning().empty()) std::fprintf(stderr, "evpath: %s\n", unc.warning().c_str());
    if (with_path == 0)
      throw ToolError(std::string("no path: the shadow of ") + (wanted.size() == 1 ? "the event" : "every event") +
                      " misses the Earth, nothing written");
    put(kml_file, path_kml_tail());
    put(geojson_file, path_geojson_tail());
    for (PendingFile& f : files) f.close();

    if (!map.empty()) {
      // The CSV, KML and GeoJSON of the same call are given up too, since nothing has been
      // committed yet.
      if (!map_event) throw ToolError(map + ": no event's centre line touches the Earth: no map");
      MapOptions mo;
      mo.label_s = label;
      mo.vis = vis;
      std::string svg = path_map_svg(*map_event, coast, mo);
      if (ends_with(map, ".svg")) {
        files.emplace_back(map);
        files.back().write(svg.data(), svg.size());
        files.back().close();
      } else {
        // The intermediate SVG is closed before the conversion, so that the converter reads the
        // whole text. It is never added to files and so never committed; only the PNG gets its
        // final name.
        PendingFile svg_tmp(map + ".svg");
        svg_tmp.write(svg.data(), svg.size());
        svg_tmp.close();
        files.emplace_back(map);
        // Opened and closed without content: the file only provides the temporary name that
        // svg_to_png fills, after which it is committed like the others.
        files.back().close();
        svg_to_png(svg_tmp.temp_path(), files.back().temp_path(), map);
      }
    }
    // Standard output is buffered, so a full disk may show only at the flush; without this test
    // the run would report success.
    if (csv_to_stdout && std::fflush(stdout) != 0) throw ToolError("standard output: write error");
    // Comes last, after every write, close and conversion has succeeded.
    for (auto& f : files) f.commit();
    return 0;
  });
}

int main(int argc, char** argv) { return evpath_command(argc, argv, kMaxTotalPoints); }
