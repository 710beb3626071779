// evpath: the path of an event's shadow across the Earth, as CSV, KML, GeoJSON and a map.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/outfile.h"
#include "common/toolcli.h"
#include "precise/precise.h"
#include "shadow/coast.h"
#include "shadow/export.h"
#include "shadow/map.h"
#include "shadow/path.h"

extern char** environ;

namespace {

const char* kHelp =
    "Usage: evpath [EVENT ...] [--all] [--step SECONDS] [--csv FILE] [--kml FILE] [--geojson FILE]\n"
    "              [--map FILE.svg|FILE.png]\n"
    "\n"
    "Run in a run folder: the path of the shadow of each named event (EVENT: its number in events.tem,\n"
    "from 1), or of every event with --all, across the Earth's surface: the centre line, the northern and\n"
    "southern limits (the asteroid's radius either side) and the one-sigma lines (radius + sigma_km),\n"
    "as points every SECONDS of UTC with their latitude and longitude, and the altitudes of the Sun and\n"
    "the star there. The events are solved as evprecise solves them, from the same inputs (ephem.tem,\n"
    "events.tem, the Gaia zones from GAIA_CAT, hip2.cat and the DE file and time tables under KESTU_DATA).\n"
    "\n"
    "Options:\n"
    "  --all               every event of events.tem\n"
    "  --step SECONDS      time between points (default 10)\n"
    "  --csv FILE          the points as CSV (event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,\n"
    "                      star_alt_deg); without --csv, --kml, --geojson or --map the CSV goes to\n"
    "                      standard output\n"
    "  --kml FILE          KML 2.2: a folder per event with its lines and time labels\n"
    "  --geojson FILE      GeoJSON FeatureCollection of LineStrings with properties\n"
    "  --map FILE          a map (SVG, or PNG through rsvg-convert when FILE ends in .png) of the first\n"
    "                      event whose shadow touches the Earth, over coastlines\n"
    "  --label SECONDS     time between time labels on KML and map (default 60; rounded up to a whole\n"
    "                      number of steps)\n"
    "  --min-star-alt DEG  a point is observable with the star at least this high (default 10)\n"
    "  --max-sun-alt DEG   ... and the Sun at most this high (default -12)\n"
    "  --no-sigma          leave out the one-sigma lines\n"
    "  --coastlines FILE   coastline file (default $KESTU_COASTLINES, else data/coastlines.txt of the\n"
    "                      source folder the tool was built in)\n"
    "\n"
    "Per event it prints the planning numbers (the centre line's midpoint, its maximum duration, the\n"
    "shadow's ground speed, the star's and the Sun's altitude) on standard output, or on standard error\n"
    "when the CSV goes to standard output. An event whose shadow misses the Earth is named with its\n"
    "distance on standard error and has no path; when no event has one, nothing is written and the exit\n"
    "status is 1. Files are written under a temporary name and renamed when complete. See docs/shadow.md.\n"
    "Exit status 0 on success, 1 on a failure (the message names the file and the problem), 2 on a usage\n"
    "error.\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string exe_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

// Runs rsvg-convert to turn svg into png; a missing program or a failure is a ToolError.
void svg_to_png(const std::string& svg, const std::string& png, const std::string& final_name) {
  std::vector<std::string> args = {"rsvg-convert", "-o", png, svg};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "rsvg-convert", nullptr, nullptr, argv.data(), environ) != 0)
    throw ToolError(final_name + ": rsvg-convert (Debian librsvg2-bin) cannot be started to make the PNG");
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw ToolError(final_name + ": rsvg-convert failed to make the PNG (or is not installed: Debian librsvg2-bin)");
}

}  // namespace

int main(int argc, char** argv) {
  return run_tool("evpath", argc, argv, [](std::vector<std::string>& args) {
    ArgReader a(args);
    bool all = false, sigma = true;
    std::string csv, kml, geojson, map, coast_path;
    double step = 10.0, label = 60.0;
    Visibility vis;
    std::vector<long> wanted;
    auto usage = [](const std::string& msg) {
      std::fprintf(stderr, "evpath: %s (see --help)\n", msg.c_str());
      return 2;
    };
    while (a.more()) {
      if (a.option("--help") || a.option("-h")) {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a.option("--all")) {
        all = true;
      } else if (a.option("--step")) {
        step = a.number();
        if (!(step >= 0.1 && step <= 3600.0)) return usage("--step must lie between 0.1 and 3600 seconds");
      } else if (a.option("--label")) {
        label = a.number();
        if (!(label > 0.0 && label <= 86400.0)) return usage("--label must lie between 0 and 86400 seconds");
      } else if (a.option("--csv")) {
        csv = a.value();
      } else if (a.option("--kml")) {
        kml = a.value();
      } else if (a.option("--geojson")) {
        geojson = a.value();
      } else if (a.option("--map")) {
        map = a.value();
        if (!ends_with(map, ".svg") && !ends_with(map, ".png")) return usage("--map needs a name ending in .svg or .png");
      } else if (a.option("--coastlines")) {
        coast_path = a.value();
      } else if (a.option("--min-star-alt")) {
        vis.min_star_alt_deg = a.number();
        if (std::fabs(vis.min_star_alt_deg) > 90.0) return usage("--min-star-alt must lie between -90 and 90");
      } else if (a.option("--max-sun-alt")) {
        vis.max_sun_alt_deg = a.number();
        if (std::fabs(vis.max_sun_alt_deg) > 90.0) return usage("--max-sun-alt must lie between -90 and 90");
      } else if (a.option("--no-sigma")) {
        sigma = false;
      } else {
        std::string s = a.next();
        long n;
        if (!parse_integer(s, n) || n < 1) return usage(s + " is neither an option nor an event number");
        wanted.push_back(n);
      }
    }
    if (wanted.empty() && !all) return usage("name an event by its number in events.tem, or --all");
    if (!wanted.empty() && all) return usage("name events or give --all, not both");
    label = std::ceil(label / step - 1e-9) * step;  // labels fall on points: a whole number of steps
    const bool csv_to_stdout = csv.empty() && kml.empty() && geojson.empty() && map.empty();
    std::FILE* info = csv_to_stdout ? stderr : stdout;

    // The coastlines are read before any work, so that a bad file stops the run early.
    std::vector<CoastSegment> coast;
    if (!map.empty()) {
      if (coast_path.empty()) coast_path = find_coastlines({exe_dir() + "/../..", exe_dir() + "/../../..", exe_dir() + "/.."});
      if (coast_path.empty())
        std::fputs("evpath: no coastline file found (data/coastlines.txt, or --coastlines): the map has none\n", stderr);
      else
        coast = read_coastlines(coast_path);
    }

    RunInputs in = load_run_inputs(".");
    const long count = static_cast<long>(in.events.size());
    for (long n : wanted)
      if (n > count)
        throw ToolError("events.tem: there is no event " + std::to_string(n) + " (it holds " + std::to_string(count) + ")");
    if (all)
      for (long n = 1; n <= count; ++n) wanted.push_back(n);
    if (wanted.empty()) throw ToolError("events.tem: holds no event");

    PreciseSolver solver(in);
    const AsteroidTrack& track = solver.track();
    const std::string asteroid = trim(std::string(in.header.name, sizeof in.header.name));
    PathOptions opt;
    opt.step_s = step;
    opt.sigma_lines = sigma;

    std::vector<LabelledPath> paths;
    for (long n : wanted) {
      PreciseEvent pe = solver.solve(static_cast<int32_t>(n));
      ShadowEvent ev;
      ev.star = {pe.star_u[0], pe.star_u[1], pe.star_u[2]};
      ev.asteroid = [&track](double t) {
        double r[3];
        track.state(t, r);
        return Vec3{r[0], r[1], r[2]};
      };
      ev.jd_tt = pe.jd_tt;
      ev.radius_km = in.header.diam > 0.0 ? in.header.diam / 2.0 : 0.0;
      ev.sigma_km = pe.sigma_km;
      ev.tt_minus_ut1_s = (pe.jd_tt - pe.jd_utc) * 86400.0;
      ev.tt_minus_utc_s = ev.tt_minus_ut1_s;
      LabelledPath lp;
      lp.number = static_cast<int>(n);
      lp.title = asteroid + " and " + std::string(pe.star.catcode, 2) + " " + pe.star.name;
      if (pe.star.ids && pe.star.ids->source_id != 0) lp.title += " (Gaia " + std::to_string(pe.star.ids->source_id) + ")";
      char mag[32];
      if (std::isfinite(pe.g)) std::snprintf(mag, sizeof mag, ", mag %.1f", pe.g), lp.title += mag;
      lp.title += ", " + pe.utc.substr(0, 19) + " UTC";
      lp.path = compute_path(ev, opt);
      if (!lp.path.touches_earth()) {
        std::fprintf(stderr,
                     "evpath: event %ld: the shadow misses the Earth (its axis passes %.0f km from the Earth's "
                     "centre; the Earth's radius is %.0f km, the asteroid's %.0f km): no path\n",
                     n, lp.path.ca_km, kWgs84AKm, ev.radius_km);
        continue;
      }
      const PlanningNumbers& pn = lp.path.planning;
      if (pn.valid)
        std::fprintf(info,
                     "event %ld: midpoint %s at lat %.4f lon %.4f: max duration %.2f s, ground speed %.2f km/s "
                     "(%.2f km/s on the fundamental plane), star altitude %.1f deg, Sun altitude %.1f deg\n",
                     n, iso_utc_tenth(pn.jd_utc).c_str(), pn.lat_deg, pn.lon_deg, pn.max_duration_s, pn.ground_speed_kms,
                     pn.plane_speed_kms, pn.star_alt_deg, pn.sun_alt_deg);
      else
        std::fprintf(info, "event %ld: only a limit or sigma line touches the Earth; the centre line does not\n", n);
      paths.push_back(std::move(lp));
    }
    if (paths.empty())
      throw ToolError(std::string("no path: the shadow of ") + (wanted.size() == 1 ? "the event" : "every event") +
                      " misses the Earth, nothing written");

    // Everything is computed; the files are written under temporary names and renamed together.
    std::vector<PendingFile> files;
    auto text_file = [&](const std::string& name, const std::string& text) {
      files.emplace_back(name);
      files.back().write(text.data(), text.size());
      files.back().close();
    };
    if (!csv.empty()) text_file(csv, path_csv(paths));
    if (!kml.empty()) text_file(kml, path_kml(paths, vis, label));
    if (!geojson.empty()) text_file(geojson, path_geojson(paths, vis));
    if (!map.empty()) {
      const LabelledPath* first = nullptr;
      for (const auto& lp : paths)
        if (lp.path.planning.valid && !first) first = &lp;
      if (!first) throw ToolError(map + ": no event's centre line touches the Earth: no map");
      MapOptions mo;
      mo.label_s = label;
      mo.vis = vis;
      std::string svg = path_map_svg(*first, coast, mo);
      if (ends_with(map, ".svg")) {
        text_file(map, svg);
      } else {
        PendingFile svg_tmp(map + ".svg");
        svg_tmp.write(svg.data(), svg.size());
        svg_tmp.close();
        files.emplace_back(map);
        files.back().close();
        svg_to_png(svg_tmp.temp_path(), files.back().temp_path(), map);
      }
    }
    if (csv_to_stdout) {
      std::string text = path_csv(paths);
      if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        throw ToolError("standard output: write error");
    }
    for (auto& f : files) f.commit();
    return 0;
  });
}
