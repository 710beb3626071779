// tavolmink_batch report: the static web site of a batch's events.
#include "batch/report.h"

#include <erfa.h>
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "batch/error.h"
#include "batch/folder.h"
#include "batch/report_assets.h"
#include "batch/report_sites.h"
#include "precise/rows.h"
#include "batch/store.h"
#include "batch/worker.h"
#include "shadow/coast.h"
#include "shared/markup.h"

namespace fs = std::filesystem;

namespace {

// Builds the static web report of a batch. parse turns the command line into Options, and
// run_report loads the batch row, the events and, when asked, the sites from the database into one
// vector of Event. Jobs run by run_parallel then call the tools and store their results, or a note
// on what went wrong, in those same Event objects, so the vector must not grow once pointers to
// its elements exist. When the jobs have joined, a single thread writes the pages and data scripts
// into a temporary folder beside the site, which is renamed into place last; a failure before the
// renames leaves an earlier report where it was.
const char* kUsage =
    "Usage: tavolmink_batch report --dir DIR [-o SITE] [--from DATE] [--to DATE] [--gmax G] [-j N]\n"
    "                              [--coastlines FILE] [--sites FILE.csv] [--db-only]\n";

// Printed after kUsage on standard output for -h or --help; a usage error prints kUsage alone, on
// standard error.
const char* kHelp =
    "\n"
    "Writes the web report of the batch in DIR: a static site (default DIR/report) that works opened from\n"
    "disk or from any plain web server. index.html lists the events (sortable, filterable by time,\n"
    "magnitude, asteroid and whether the shadow touches the Earth) under the batch's parameters; each\n"
    "event has a page with a map of its shadow's path over coastlines, its star chart, every number of\n"
    "the precise event and links to the path's KML, GeoJSON and CSV. The site is written under a\n"
    "temporary name and renamed when complete; an earlier report at SITE is replaced.\n"
    "\n"
    "  -o SITE            folder of the site (default DIR/report)\n"
    "  --from, --to DATE  events from (inclusive) and to (exclusive) these instants, TT,\n"
    "                     YYYY-MM-DD[Thh:mm[:ss]] or a Julian date (as export takes them)\n"
    "  --gmax G           events of stars of magnitude at most G\n"
    "  -j N               tools run at once (default: the number of cores)\n"
    "  --coastlines FILE  shorelines of the maps (default $KESTU_COASTLINES, else data/coastlines.txt of\n"
    "                     the project folder the program was built from, else one installed beside it)\n"
    "  --sites FILE.csv   the observers' sites (name, lat_deg, lon_deg, alt_m): a page per site with its\n"
    "                     events, the sites on each event's map and a site filter in the index; the\n"
    "                     numbers are those tavolmink_batch sites stored in the database (run it first)\n"
    "  --db-only          the database's values only: evprecise, evpath and evchart are not run (no\n"
    "                     precise numbers, paths or charts)\n"
    "\n"
    "For every event, in its asteroid's folder and with the batch's KESTU_DATA and GAIA_CAT: evprecise\n"
    "--json (the precise numbers), evpath (path.csv, path.kml, and path.js: the GeoJSON the map loads)\n"
    "and evchart --event (the chart). A tool that fails for an event leaves that part of its page blank\n"
    "with the tool's message.\n"
    "The map library is copied from Debian's libjs-leaflet; nothing is fetched from the network when a\n"
    "page is viewed.\n";

// A wrong command line. It derives from BatchError, so report_main has to catch it before
// std::exception to give exit status 2 and the usage text instead of status 1.
struct UsageError : BatchError {
  using BatchError::BatchError;
};

using Row = std::map<std::string, std::optional<std::string>>;

// ---------------------------------------------------------------------------------------------
// Small helpers.

std::string get(const Row& r, const std::string& name) {
  // An absent column and a NULL one both come back as an empty string. The pages rely on this: a
  // database without some column shows a blank cell and raises no error.
  auto it = r.find(name);
  return it == r.end() || !it->second ? std::string() : *it->second;
}

// Rounds to the given number of decimals, so fixed(12.34567, 4) gives "12.3457". The result is cut
// to the 63 characters the buffer holds.
std::string fixed(double v, int digits) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

std::string now_utc() {
  time_t t = std::time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return b;
}

// The stream is tested once, after close: a failed open makes the write do nothing and leaves the
// fail bit set, and data still in the buffer is flushed by close, so testing earlier would miss a
// full disk.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  if (!f) throw BatchError(path + ": cannot write: " + std::strerror(errno));
}

// The tool's last message line, starting with the tool's name.
std::string tool_message(const std::string& tool, const std::string& err_file) {
  // The error file may hold many lines; its last non-blank one, cut to 400 characters, stands for
  // the failure. A line that already starts with the tool's name is kept as it is, so the name
  // does not appear twice.
  std::string l = last_line(err_file, 400);
  if (l.empty()) return tool + " failed without a message";
  return l.rfind(tool, 0) == 0 ? l : tool + ": " + l;
}

// Folder of the running executable, from the link Linux keeps in /proc. When the link cannot be
// read, the working folder takes its place, and the tool and coastline searches then start there.
fs::path self_dir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

// A program beside this one, else on PATH; "" when none.
std::string find_tool(const std::string& name) { return find_beside(name, self_dir().string()); }

// The coastline file: the option, $KESTU_COASTLINES, data/coastlines.txt of the project folder this
// program was built from (known when the build was configured), else one installed beside the
// program (its folder or one of the three above it, each with data/coastlines.txt).
std::string coastline_file(const std::string& option) {
  // A file named by the option is returned without a look at it or at the other places; if it
  // cannot be read, that shows when run_report calls read_coastlines.
  if (!option.empty()) return option;
  std::vector<std::string> folders;
#ifdef KESTU_PROJECT_DIR
  // Pushed first, so the project folder comes ahead of the folders around the executable in the
  // list given to find_coastlines.
  folders.push_back(KESTU_PROJECT_DIR);
#endif
  fs::path d = self_dir();
  // Takes the program's folder and up to three above it: from /opt/a/build/bin these are
  // /opt/a/build/bin, /opt/a/build, /opt/a and /opt. The root is its own parent, so the break
  // keeps it from being listed repeatedly.
  for (int up = 0; up < 4 && !d.empty(); ++up, d = d.parent_path()) {
    folders.push_back(d.string());
    if (d == d.parent_path()) break;
  }
  std::string found = find_coastlines(folders);
  if (found.empty())
    throw BatchError("no coastline file: data/coastlines.txt is neither in the project folder this program was built "
                     "from nor beside " + self_dir().string() + "; give --coastlines FILE or set KESTU_COASTLINES");
  return found;
}

// Copies a file of a Debian package into the site; a missing file names the package to install.
void copy_packaged(const std::string& from, const fs::path& to, const std::string& package) {
  // An error in creating the folder is not reported here: the copy below then fails too, and its
  // message names the target.
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (!fs::is_regular_file(from)) throw BatchError(from + ": not found (install the Debian package " + package + ")");
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw BatchError(to.string() + ": cannot copy from " + from + ": " + ec.message());
}

// The layout of the package is kept, with the images in a folder beside leaflet.css, because the
// style sheet refers to them by relative paths.
void copy_libraries(const fs::path& assets) {
  const std::string js = "/usr/share/javascript/";
  copy_packaged(js + "leaflet/leaflet.js", assets / "leaflet/leaflet.js", "libjs-leaflet");
  copy_packaged(js + "leaflet/leaflet.css", assets / "leaflet/leaflet.css", "libjs-leaflet");
  for (const char* img : {"layers.png", "layers-2x.png", "marker-icon.png", "marker-icon-2x.png", "marker-shadow.png"})
    copy_packaged(js + "leaflet/images/" + img, assets / "leaflet/images" / img, "libjs-leaflet");
}

// Runs jobs on n threads; each job catches its own errors.
void run_parallel(std::vector<std::function<void()>>& jobs, long n) {
  // The shared counter hands out job indices. The increment is atomic, so two threads cannot get
  // the same job, and a thread that draws an index past the end stops. With 3 jobs and 8 threads,
  // five of them stop at once. The vector must not change while the threads run.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k; (k = next++) < jobs.size();) jobs[k]();
  };
  std::vector<std::thread> threads;
  for (long t = 0; t < std::max(1L, n); ++t) threads.emplace_back(worker);
  // Joining is also what lets the caller read the jobs' results without a lock. An exception that
  // left a job would end the whole program through std::terminate, hence the rule that jobs catch
  // their own.
  for (std::thread& t : threads) t.join();
}

// ---------------------------------------------------------------------------------------------
// The events of the report.

struct Event {
  Row db;                  // the database's columns (export's names)
  // key and seq together identify an event in the database and in the sites' rows; id is built
  // from both and names the folder in links, so it has to stay the same in the index, the site
  // pages and on disk.
  std::string key, id;     // the asteroid's key; the page's folder name under events/
  long seq = 0;            // number in events.tem
  std::string asteroid;    // "(4) Vesta"
  // Filled together with precise_fields and only when evprecise's row passed the checks in
  // run_report. The pages take an empty map as the sign that precise_note is to be shown instead.
  Row precise;             // evprecise's columns; empty when not computed
  std::vector<std::pair<std::string, std::optional<std::string>>> precise_fields;  // the same in its order
  // Set before the tools run when a part cannot be computed at all, and by a tool's job when it
  // fails. precise_note also explains a missing or mismatched row.
  std::string precise_note, path_note, chart_note;  // why a part is missing
  bool has_path = false, has_chart = false;
  bool missing_folder = false;  // the asteroid's folder is gone: no tool can run
  // Pointers into SitesPart's data.rows, so that vector must neither change nor go away while
  // events are in use. The list stays empty when no sites were given, which is why event_page may
  // use its sites pointer inside loops over it.
  std::vector<const ReportSiteRow*> site_rows;  // the sites' numbers of this event (report --sites)
};

// The sites of the report: the sites and their rows, and each site's folder under sites/.
struct SitesPart {
  ReportSites data;
  // Runs parallel to data.sites and is indexed by ReportSiteRow's site. The leading number keeps
  // the folders apart when two names come out as the same file name.
  std::vector<std::string> folders;  // "1-Name": the file's order, the name made a file name
};

// The asteroid as a reader names it: "(4) Vesta", "(4)", "2004 MN4".
std::string asteroid_label(const Row& r) {
  // A name that merely repeats the number is dropped: number "4" with name "4" gives "(4)", not
  // "(4) 4". Without number and name the key is used.
  std::string num = get(r, "asteroid_number"), name = get(r, "asteroid_name"), key = get(r, "asteroid_key");
  if (!num.empty()) return "(" + num + ")" + (name.empty() || name == num ? "" : " " + name);
  return name.empty() ? key : name;
}

// Shadow-path CSV of evpath: the whole-minute points of the centre line as [lat, lon, "hh:mm"].
std::string centre_ticks(const std::string& csv_path) {
  // The result is pasted into a script, so a missing file yields an empty array and path.js
  // remains valid.
  auto text = read_file(csv_path);
  if (!text) return "[]";
  std::stringstream ss(*text);
  std::string line;
  std::getline(ss, line);  // header: event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,star_alt_deg
  std::string out = "[";
  while (std::getline(ss, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string field;
    while (std::getline(ls, field, ',')) f.push_back(field);
    // The length test must come before the text is indexed: compare at position 17 throws when the
    // string is shorter than that, and the substr below reads from position 11.
    if (f.size() < 6 || f[1] != "centre" || f[2].size() < 20) continue;
    // Position 17 is where the seconds start. "2025-04-07T12:56:00.0Z" has "00.0" there and
    // becomes the tick "12:56", while "2025-04-07T12:56:10.0Z" is skipped.
    if (f[2].compare(17, 4, "00.0") != 0) continue;  // "YYYY-MM-DDThh:mm:ss.sZ": whole minutes only
    // The coordinates go into the script without quotes, so a field that is no number would break
    // the whole file; such a row is left out.
    if (!is_number(f[4]) || !is_number(f[5])) continue;
    out += (out.size() > 1 ? "," : "") + std::string("[") + f[4] + "," + f[5] + "," + js_string(f[2].substr(11, 5)) + "]";
  }
  return out + "]";
}

// Flags of the star that deserve a reader's eye, from evprecise's columns.
std::string star_flags(const Row& p) {
  std::vector<std::string> f;
  std::string ruwe = get(p, "ruwe");
  // The is_number test guards std::stod, which throws on other text, and also covers a blank
  // value. The limit is strict and is repeated in the index page's footer: "1.523" gives "RUWE
  // 1.52", "1.4" gives no flag.
  if (is_number(ruwe) && std::stod(ruwe) > 1.4) f.push_back("RUWE " + fixed(std::stod(ruwe), 2));
  if (get(p, "duplicated_source") == "1") f.push_back("duplicated source");
  std::string nss = get(p, "non_single_star");
  if (is_number(nss) && std::stod(nss) > 0) f.push_back("non-single star " + nss);
  std::string ipd = get(p, "ipd_frac_multi_peak");
  if (is_number(ipd) && std::stod(ipd) > 0) f.push_back("multi-peak " + ipd + "%");
  if (get(p, "phot_variable_flag") == "VARIABLE") f.push_back("variable");
  std::string nb = get(p, "neighbour");
  // The neighbour is reported whether or not its separation is known. A name with separation
  // "3.27" gives the name followed by " at 3.3" and the arcsecond sign.
  if (!nb.empty()) {
    std::string sep = get(p, "neighbour_sep_arcsec");
    f.push_back("neighbour " + nb + (is_number(sep) ? " at " + fixed(std::stod(sep), 1) + "\"" : ""));
  }
  std::string s;
  for (const std::string& x : f) s += (s.empty() ? "" : "; ") + x;
  return s;
}

// TT is 32.184 s ahead of TAI, and TAI is ahead of UTC by the leap seconds eraDat returns for the
// date. The preset 37 is used when eraJd2cal rejects the Julian date, and then gives 69.184 s.
double tt_minus_utc_s(double jd_tt) {
  int iy, im, id;
  double fd, dat = 37.0;
  if (eraJd2cal(jd_tt, 0.0, &iy, &im, &id, &fd) == 0) eraDat(iy, im, id, fd, &dat);
  return 32.184 + dat;
}

// ---------------------------------------------------------------------------------------------
// The pages.

const std::vector<std::pair<std::string, std::string>> kBatchFields = {
    {"elements", "Elements file"}, {"format", "Layout"}, {"start", "Start"}, {"days", "Days"},
    {"step", "Step (days)"}, {"points", "Ephemeris points"}, {"limmag", "Limiting magnitude"},
    {"minsep", "Minimum separation (arcsec)"}, {"selection", "Selection"}, {"names", "Names"},
    {"limit_count", "Limit"}, {"hmax", "H at most"}, {"updated_utc", "Database updated"}};
// Pairs of a column of the table batch and its label, like the list above. index_page writes these
// labels without escaping, so a new one has to be valid HTML as it stands; a column the database
// lacks leaves its cell blank.
const std::vector<std::pair<std::string, std::string>> kDataFields = {
    {"de_file", "Planetary ephemeris"}, {"hip2_file", "HIP2 catalog"}, {"gaia_cat", "Gaia zone files"},
    {"leapsec_file", "Leap seconds"}, {"polynomials_file", "Delta T polynomials"}, {"kestu_data", "KESTU_DATA"}};

// The columns of issue's size, brightness and uncertainty, from the database (NULL-safe: blank).
const std::vector<std::pair<std::string, std::string>> kSizeFields = {
    {"diameter_km", "Diameter (km)"}, {"diameter_source", "Diameter from"}, {"ast_vmag", "Asteroid V"},
    {"combined_mag", "Combined magnitude"}, {"mag_drop", "Magnitude drop"},
    {"orbit_sigma_along_mas", "Orbit sigma along track (mas)"}, {"orbit_sigma_across_mas", "Orbit sigma across track (mas)"},
    {"orbit_sigma_time_s", "Orbit sigma in time (s)"}, {"orbit_sigma_source", "Orbit sigma from"},
    {"path_sigma_km", "Path one-sigma (km)"}, {"time_sigma_s", "Time one-sigma (s)"}};
// A site's numbers of an event, on the event's page.
const std::vector<std::pair<std::string, std::string>> kSiteEventFields = {
    {"utc_site", "UTC at the site"}, {"dist_km", "from centre line (km)"}, {"ground_dist_km", "on the ground (km)"},
    {"inside", "inside"}, {"prob", "probability"}, {"duration_s", "duration (s)"}, {"time_sigma_s", "time sigma (s)"},
    {"star_alt_deg", "star alt. (deg)"}, {"sun_alt_deg", "Sun alt. (deg)"}};

// Leaves the head element open, so the caller adds its scripts and then closes it. The argument up
// is the relative way to the site's root: empty for the index, "../../" for event and site pages.
// Relative links are what let the site work straight from disk.
std::string head(const std::string& title, const std::string& up) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         xml_escape(title) + "</title>\n<link rel=\"stylesheet\" href=\"" + up + "assets/report.css\">\n";
}

// Writes the frame only: the events table is left empty here and is drawn in the browser by
// assets/index.js. data/events.js is loaded before that script so that window.REPORT_EVENTS exists
// when it runs.
std::string index_page(const Row& batch, const std::string& dir, const std::string& range, size_t events,
                       const std::string& tools_note, const SitesPart* sites) {
  std::string h = head("Events of the batch " + dir, "");
  h += "<script src=\"data/events.js\"></script>\n"
       "<script src=\"assets/index.js\"></script>\n</head>\n<body>\n";
  h += "<h1>Occultations and appulses: " + std::to_string(events) + " events</h1>\n";
  h += "<p class=\"lead\">Batch <code>" + xml_escape(dir) + "</code>" + (range.empty() ? "" : ", " + xml_escape(range)) +
       ". Report written " + now_utc() + ".</p>\n";
  if (!tools_note.empty()) h += "<p class=\"note\">" + xml_escape(tools_note) + "</p>\n";
  h += "<div class=\"params\"><table class=\"kv\" id=\"batch\"><caption>Parameters</caption>\n";
  for (auto& [k, label] : kBatchFields)
    h += "<tr><th>" + label + "</th><td>" + xml_escape(get(batch, k)) + "</td></tr>\n";
  h += "</table>\n<table class=\"kv\" id=\"files\"><caption>Data files</caption>\n";
  for (auto& [k, label] : kDataFields)
    h += "<tr><th>" + label + "</th><td><code>" + xml_escape(get(batch, k)) + "</code></td></tr>\n";
  h += "</table></div>\n";
  if (sites) {
    h += "<p class=\"sites\">Sites:";
    for (size_t k = 0; k < sites->data.sites.size(); ++k)
      h += std::string(k ? "," : "") + " <a href=\"sites/" + sites->folders[k] + "/index.html\">" +
           xml_escape(sites->data.sites[k].name) + "</a>";
    h += "</p>\n";
  }
  h += "<form id=\"filters\" onsubmit=\"return false\">\n"
       "<label>UTC from <input id=\"f-from\" type=\"text\" placeholder=\"YYYY-MM-DD[Thh:mm]\" size=\"17\"></label>\n"
       "<label>to <input id=\"f-to\" type=\"text\" placeholder=\"YYYY-MM-DD[Thh:mm]\" size=\"17\"></label>\n"
       "<label>magnitude at most <input id=\"f-gmax\" type=\"number\" step=\"0.1\" style=\"width:5em\"></label>\n"
       "<label>asteroid <input id=\"f-asteroid\" type=\"text\" size=\"12\"></label>\n"
       "<label><input id=\"f-earth\" type=\"checkbox\"> shadow touches the Earth</label>\n";
  if (sites) {
    h += "<label>site <select id=\"f-site\"><option value=\"\">any</option>";
    // The option's value is the site's index from 0, the same number index_row lists in its last
    // column. The folder names count from 1, so the two must not be mixed up.
    for (size_t k = 0; k < sites->data.sites.size(); ++k)
      h += "<option value=\"" + std::to_string(k) + "\">" + xml_escape(sites->data.sites[k].name) + "</option>";
    h += "</select></label>\n";
  }
  h += 
       "<label>search <input id=\"f-search\" type=\"search\" size=\"14\"></label>\n"
       "<span id=\"f-count\"></span>\n</form>\n";
  h += "<div id=\"events-wrap\"><table id=\"events\"></table></div>\n"
       "<p class=\"foot\">Times UTC. Separation as the report gives it (arcsec) and as solved precisely (mas). "
       "Width, speed and duration of the shadow on the plane through the Earth's centre. "
       "Flags: Gaia RUWE above 1.4, duplicated source, non-single star, multi-peak image fraction, "
       "variable, a neighbour within 10 arcsec.</p>\n</body>\n</html>\n";
  return h;
}

// Called after the tools have finished, since has_path, has_chart and the notes decide which parts
// the page gets. sites may be null, and then the event has no site rows.
std::string event_page(const Event& e, const LatLon& sun, const SitesPart* sites) {
  // The precise time is preferred and the reported one takes its place when evprecise gave
  // nothing; the Gaia source number further down follows the same rule.
  std::string utc = get(e.precise, "utc");
  if (utc.empty()) utc = get(e.db, "utc");
  std::string star = get(e.db, "star"), catalog = get(e.db, "catalog");
  std::string title = e.asteroid + " and " + catalog + " " + star + ", " + utc;
  std::string h = head(title, "../../");
  h += "<link rel=\"stylesheet\" href=\"../../assets/leaflet/leaflet.css\">\n"
       "<script src=\"../../assets/leaflet/leaflet.js\"></script>\n"
       "<script src=\"../../assets/coastlines.js\"></script>\n";
  // run_report writes path.js under the same condition, so the page does not ask for a file that
  // is not there. The script stands before event.js, which needs its data.
  if (e.has_path) h += "<script src=\"path.js\"></script>\n";
  std::string site_data;
  // One array per site: name, latitude, longitude, distance from the centre line, probability. The
  // order is part of the agreement with assets/event.js, so a change here needs one there.
  for (const ReportSiteRow* r : e.site_rows) {
    const Site& st = sites->data.sites[r->site];
    site_data += std::string(site_data.empty() ? "" : ",") + "[" + js_string(st.name) + "," + fixed(st.lat_deg, 6) + "," +
                 fixed(st.lon_deg, 6) + "," + js_number(get(r->values, "dist_km")) + "," +
                 js_number(get(r->values, "prob")) + "]";
  }
  h += "<script>window.REPORT_EVENT = {title: " + js_string(title) + ", subsolar: [" + fixed(sun.lat_deg, 4) + "," +
       fixed(sun.lon_deg, 4) + "],\nsites: [" + site_data + "]};</script>\n";
  h += "<script src=\"../../assets/event.js\"></script>\n</head>\n<body>\n";
  h += "<p class=\"nav\"><a href=\"../../index.html\">All events</a></p>\n";
  h += "<h1>" + xml_escape(e.asteroid) + " &middot; " + xml_escape(catalog) + " " + xml_escape(star) + "</h1>\n";
  std::string sid = get(e.precise, "source_id");
  if (sid.empty()) sid = get(e.db, "source_id");
  h += "<p class=\"lead\">Closest approach " + xml_escape(utc) + " UTC" +
       (sid.empty() ? "" : " &middot; Gaia DR3 " + xml_escape(sid)) + "</p>\n";
  h += "<div class=\"links\">Files: ";
  // The GeoJSON link has no address: run_report moves the content of path.geojson into path.js and
  // deletes the file, so the link has to get its data from the loaded script.
  if (e.has_path)
    h += "<a href=\"path.kml\">KML</a> <a id=\"geojson-link\" download=\"path.geojson\">GeoJSON</a> "
         "<a href=\"path.csv\">CSV</a> ";
  if (!e.precise.empty()) h += "<a href=\"precise.json\">precise event (JSON)</a>";
  h += "</div>\n<div class=\"row\">\n<div class=\"mapbox\"><div id=\"map\"></div>\n";
  h += "<p class=\"legend\"><span class=\"k centre\"></span> centre line <span class=\"k limit\"></span> limits "
       "<span class=\"k sigma\"></span> one sigma &middot; thick where observable (Sun below -12&deg;, star above "
       "10&deg;) &middot; dots each minute &middot; shaded: night side at the closest approach</p>\n"
       "<p class=\"credit\">Map drawn with Leaflet; shorelines from GSHHG (Wessel and Smith, LGPL).</p>\n";
  if (!e.has_path)
    h += "<p class=\"note\" id=\"path-note\">No path: " + xml_escape(e.path_note) + "</p>\n";
  h += "</div>\n<div class=\"chartbox\">";
  if (e.has_chart)
    h += "<a href=\"chart.svg\"><img id=\"chart\" src=\"chart.svg\" alt=\"Star chart of the event\"></a>";
  else
    h += "<p class=\"note\">No chart: " + xml_escape(e.chart_note) + "</p>";
  h += "</div>\n</div>\n";

  h += "<div class=\"row\"><table class=\"kv\" id=\"report-values\"><caption>As the program reported it</caption>\n";
  const std::vector<std::pair<std::string, std::string>> dbf = {
      {"asteroid_key", "Asteroid key"}, {"seq", "Event in events.tem"}, {"star", "Star"}, {"catalog", "Catalog"},
      {"jd_tt", "Julian date (TT)"}, {"utc", "UTC"}, {"sep_arcsec", "Separation (arcsec)"},
      {"pa_report_deg", "Position angle as reported (deg, from north toward decreasing RA)"}, {"side", "Side"},
      {"mag", "Magnitude"}, {"band", "Band"}, {"elong_deg", "Solar elongation (deg)"},
      {"ra_deg", "Star RA (deg)"}, {"dec_deg", "Star Dec (deg)"}};
  for (auto& [k, label] : dbf) h += "<tr><th>" + xml_escape(label) + "</th><td>" + xml_escape(get(e.db, k)) + "</td></tr>\n";
  h += "</table>\n<table class=\"kv\" id=\"precise-values\"><caption>The precise event</caption>\n";
  // The columns are shown under evprecise's own names and in its order, from precise_fields,
  // because the map in precise is sorted by name. A null value gives a blank cell.
  if (e.precise.empty()) {
    h += "<tr><td>Not computed: " + xml_escape(e.precise_note) + "</td></tr>\n";
  } else {
    for (auto& [k, v] : e.precise_fields)
      h += "<tr><th>" + xml_escape(k) + "</th><td>" + xml_escape(v ? *v : std::string()) + "</td></tr>\n";
  }
  h += "</table>\n";
  // The asteroid's size, brightness and the uncertainties, as the database holds them (a batch of
  // an older layout has none: no table).
  std::string size_rows;
  for (auto& [k, label] : kSizeFields) {
    // Here the database's value wins and evprecise's fills a blank; index_row looks the other way
    // round. Rows blank in both are left out, and with no row at all the table is too.
    std::string v = get(e.db, k).empty() ? get(e.precise, k) : get(e.db, k);
    if (!v.empty()) size_rows += "<tr><th>" + xml_escape(label) + "</th><td>" + xml_escape(v) + "</td></tr>\n";
  }
  if (!size_rows.empty())
    h += "<table class=\"kv\" id=\"size-values\"><caption>Size, brightness, uncertainty</caption>\n" + size_rows + "</table>";
  h += "</div>\n";
  if (sites) {
    h += "<table class=\"kv sites\" id=\"site-values\"><caption>Sites</caption>\n<tr><th>site</th>";
    for (auto& [k, label] : kSiteEventFields) h += "<th>" + xml_escape(label) + "</th>";
    h += "</tr>\n";
    for (const ReportSiteRow* r : e.site_rows) {
      h += "<tr class=\"site\"><td><a href=\"../../sites/" + sites->folders[r->site] + "/index.html\">" +
           xml_escape(sites->data.sites[r->site].name) + "</a></td>";
      for (auto& [k, label] : kSiteEventFields) h += "<td>" + xml_escape(get(r->values, k)) + "</td>";
      h += "</tr>\n";
    }
    if (e.site_rows.empty()) h += "<tr><td colspan=\"9\">None of the sites has this event.</td></tr>\n";
    h += "</table>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

// A site's page: its place and its events (the table drawn by assets/index.js from events.js).
std::string site_page(const Site& st, size_t rows) {
  // The page loads the events.js of its own folder instead of the index's, and shares index.js
  // with the index page. rows is the count write_site_pages kept while it built that file, so the
  // heading agrees with the table.
  std::string h = head("Events seen from " + st.name, "../../");
  h += "<script src=\"events.js\"></script>\n<script src=\"../../assets/index.js\"></script>\n</head>\n<body>\n";
  h += "<p class=\"nav\"><a href=\"../../index.html\">All events</a></p>\n";
  h += "<h1>" + xml_escape(st.name) + ": " + std::to_string(rows) + " events</h1>\n";
  h += "<p class=\"lead\">Latitude " + fixed(st.lat_deg, 5) + "&deg;, longitude " + fixed(st.lon_deg, 5) +
       "&deg; (WGS84, east), " + fixed(st.alt_m, 0) + " m. Times are the closest approach seen from the site (UTC); "
       "distance from the centre line on the fundamental plane (km, + north) and on the ground; the probability "
       "of an occultation at the site.</p>\n";
  h += "<form id=\"filters\" onsubmit=\"return false\">\n"
       "<label>UTC from <input id=\"f-from\" type=\"text\" placeholder=\"YYYY-MM-DD[Thh:mm]\" size=\"17\"></label>\n"
       "<label>to <input id=\"f-to\" type=\"text\" placeholder=\"YYYY-MM-DD[Thh:mm]\" size=\"17\"></label>\n"
       "<label>magnitude at most <input id=\"f-gmax\" type=\"number\" step=\"0.1\" style=\"width:5em\"></label>\n"
       "<label>asteroid <input id=\"f-asteroid\" type=\"text\" size=\"12\"></label>\n"
       "<label>search <input id=\"f-search\" type=\"search\" size=\"14\"></label>\n"
       "<span id=\"f-count\"></span>\n</form>\n";
  h += "<div id=\"events-wrap\"><table id=\"events\"></table></div>\n</body>\n</html>\n";
  return h;
}

// The columns of the index's data (data/events.js), in the order of each row; assets/index.js finds
// them by name.
const char* const kIndexColumns[] = {"id", "utc", "asteroid", "star", "source_id", "mag", "band", "sep_arcsec",
                                     "sep_mas", "max_duration_s", "shadow_width_km", "shadow_kms", "sun_elong_deg",
                                     "moon_sep_deg", "moon_illum", "touches_earth", "ruwe", "flags", "diameter_km",
                                     "diameter_source", "ast_vmag", "mag_drop", "path_sigma_km", "time_sigma_s", "sites"};

// One row of the index's data. The magnitude is the database's value as it holds it (the page
// rounds it once, and filters on it as export --gmax does); source_id a string (19 digits).
std::string index_row(const Event& e) {
  // The values below must follow kIndexColumns one for one, 25 in all, because the rows are plain
  // arrays whose positions get their meaning from that list. A new column needs an entry in both
  // places, at the same position.
  const Row& p = e.precise;
  // Takes evprecise's value and falls back on the database's column, whose name may differ: the
  // elongation is sun_elong_deg when computed and otherwise the report's elong_deg. With --db-only
  // the map is empty and the fallback supplies whatever the database has.
  auto pick = [&](const char* precise, const char* db) {
    std::string v = get(p, precise);
    return v.empty() && db ? get(e.db, db) : v;
  };
  std::string touches = get(p, "touches_earth");
  std::string utc = get(e.db, "utc");
  std::string r = "[";
  r += js_string(e.id) + ",";
  // Cuts the time after the whole seconds without rounding: "2025-04-07T12:56:12.345Z" becomes
  // "2025-04-07T12:56:12".
  r += js_string(utc.substr(0, std::min<size_t>(utc.size(), 19))) + ",";
  r += js_string(e.asteroid) + ",";
  r += js_string(get(e.db, "catalog") + " " + get(e.db, "star")) + ",";
  r += js_string(pick("source_id", "source_id")) + ",";
  r += js_number(get(e.db, "mag")) + ",";
  r += js_string(get(e.db, "band")) + ",";
  r += js_number(get(e.db, "sep_arcsec")) + ",";
  r += js_number(pick("sep_mas", "sep_mas")) + ",";
  r += js_number(get(p, "max_duration_s")) + ",";
  r += js_number(get(p, "shadow_width_km")) + ",";
  r += js_number(get(p, "shadow_kms")) + ",";
  r += js_number(pick("sun_elong_deg", "elong_deg")) + ",";
  r += js_number(get(p, "moon_sep_deg")) + ",";
  r += js_number(get(p, "moon_illum")) + ",";
  // Three states: 1, 0, and null when evprecise gave no answer, so an unknown is not shown as a
  // miss. The comma is made a std::string because two character pointers cannot be added.
  r += (touches == "true" ? "1" : touches == "false" ? "0" : "null") + std::string(",");
  r += js_number(get(p, "ruwe")) + ",";
  r += js_string(star_flags(p)) + ",";
  r += js_number(pick("diameter_km", "diameter_km")) + ",";
  r += js_string(pick("diameter_source", "diameter_source")) + ",";
  r += js_number(pick("ast_vmag", "ast_vmag")) + ",";
  r += js_number(pick("mag_drop", "mag_drop")) + ",";
  r += js_number(pick("path_sigma_km", "path_sigma_km")) + ",";
  r += js_number(pick("time_sigma_s", "time_sigma_s")) + ",[";
  // The set sorts the sites and drops repeats, so rows for sites 2, 0 and 2 give [0,2]. The
  // numbers are indices into the list of names written at the end of data/events.js.
  std::set<size_t> at;
  for (const ReportSiteRow* s : e.site_rows) at.insert(s->site);
  for (size_t k : at) {
    if (k != *at.begin()) r += ',';
    r += std::to_string(k);
  }
  // The first bracket closes the list of sites, which is empty for an event without any, and the
  // second closes the row.
  return r + "]]";
}

// ---------------------------------------------------------------------------------------------
// The command.

struct Options {
  std::string dir, site, from, to, gmax, coastlines, sites;
  // 0 means that -j was not given; run_report then takes the number of cores.
  long jobs = 0;
  bool db_only = false;
};

// Keeps the values as text except for the job count; dates and the magnitude are converted in
// run_report, and a repeated option takes its last value.
Options parse(int argc, char** argv) {
  Options o;
  const std::set<std::string> valued = {"--dir", "-o", "--from", "--to", "--gmax", "-j", "--coastlines", "--sites"};
  // Starts at 2 because the first argument is the subcommand's own name.
  for (int k = 2; k < argc; ++k) {
    std::string s = argv[k], v;
    std::string name = s;
    bool inline_value = false;
    // Splits at the first equals sign, so the value may contain more of them: "--sites=a=b.csv"
    // gives the option --sites and the file a=b.csv.
    if (s.rfind("--", 0) == 0 && s.find('=') != std::string::npos) {
      name = s.substr(0, s.find('='));
      v = s.substr(s.find('=') + 1);
      inline_value = true;
    } else if (s.size() > 2 && s.rfind("-j", 0) == 0) {  // -j4
      name = "-j";
      v = s.substr(2);
      inline_value = true;
    }
    if (valued.count(name)) {
      if (!inline_value) {
        if (k + 1 >= argc) throw UsageError(name + " needs a value");
        // The next argument is taken whatever it looks like, even with a leading dash, and the
        // increment keeps the loop from reading it as an option.
        v = argv[++k];
      }
      if (name == "--dir") o.dir = v;
      else if (name == "-o") o.site = v;
      else if (name == "--from") o.from = v;
      else if (name == "--to") o.to = v;
      else if (name == "--gmax") o.gmax = v;
      else if (name == "--coastlines") o.coastlines = v;
      else if (name == "--sites") o.sites = v;
      else {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        // Text left after the digits shows in *end, so "8x" is refused. A number too large for
        // long is clamped by strtol to the largest one and so fails the upper limit as well.
        if (v.empty() || *end || n < 1 || n > 256) throw UsageError("-j must be a whole number from 1 to 256");
        o.jobs = n;
      }
    } else if (name == "--db-only" && !inline_value) {
      // Takes no value: "--db-only=1" does not reach this branch and is refused as an unknown
      // option.
      o.db_only = true;
    } else {
      throw UsageError((s.size() > 1 && s[0] == '-' ? "unknown option " : "unexpected operand ") + s);
    }
  }
  if (o.dir.empty()) throw UsageError("report needs --dir DIR");
  return o;
}

// Reads the single row of batch settings with whatever columns the table has, so a database with
// more or fewer columns still loads. The values feed both the index page and the tools'
// environment.
Row batch_row(sqlite3* db, const std::string& path) {
  Row r;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT * FROM batch WHERE id = 1", -1, &st, nullptr) != SQLITE_OK)
    throw BatchError(path + ": " + sqlite3_errmsg(db));
  if (sqlite3_step(st) == SQLITE_ROW) {
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      // SQLite owns this text and may release it at the next call on the statement, so it is
      // copied into the row at once. A null pointer stands for SQL NULL and becomes an empty
      // optional.
      const unsigned char* t = sqlite3_column_text(st, k);
      r[sqlite3_column_name(st, k)] = t ? std::optional<std::string>(reinterpret_cast<const char*>(t)) : std::nullopt;
    }
  }
  sqlite3_finalize(st);
  if (r.empty()) throw BatchError(path + ": the table batch holds no row (load the batch first)");
  return r;
}

// Removes a folder tree when the report fails before it is complete.
struct TempTree {
  // run_report sets keep after the tree has been renamed into place; on every exception before
  // that the destructor removes the half-built site. The error_code form is used because an
  // exception thrown from a destructor during unwinding would end the program.
  fs::path path;
  bool keep = false;
  ~TempTree() {
    std::error_code ec;
    if (!keep && !path.empty()) fs::remove_all(path, ec);
  }
};

// A file of this name in SITE is what allows a later run to replace the folder. Without it
// run_report refuses, so that -o pointed at some other folder does not delete it.
const char* kMarker = ".tavolmink-report";

// Folders a report run leaves beside SITE while it works: SITE.tmpPID (the site being written) and
// SITE.oldPID (an earlier report moved aside). Those of a run that is no longer alive (killed before
// it could clean up) are removed; those of a live process, and anything else, are left alone.
void sweep_dead_runs(const fs::path& site) {
  // If the parent folder cannot be read, the error_code form gives an empty iteration and nothing
  // is swept.
  std::error_code ec;
  const std::string base = site.filename().string();
  for (const auto& entry : fs::directory_iterator(site.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    // The name must be longer than the base and the four characters of ".tmp" or ".old", so at
    // least one digit follows. For the site "report", "report.tmp4321" splits into ".tmp" and
    // "4321".
    if (name.size() <= base.size() + 4 || name.compare(0, base.size(), base) != 0) continue;
    std::string kind = name.substr(base.size(), 4), digits = name.substr(base.size() + 4);
    if ((kind != ".tmp" && kind != ".old") || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0')
      continue;
    // At most 9 digits are left here, so the number fits both long and pid_t. The refusal of a
    // leading 0 also rules out process id 0, which for kill means the caller's whole process
    // group.
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 is not delivered and only tests for the process. ESRCH alone proves that it is
    // gone; EPERM, for one, means that it lives under another user, and its folder is kept.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    std::error_code ec2;
    // Symbolic links and plain files are skipped even when their names match; only real folders
    // are removed.
    if (entry.is_directory(ec2) && !entry.is_symlink(ec2)) fs::remove_all(entry.path(), ec2);
    if (ec2) std::fprintf(stderr, "report: %s: cannot remove the leftover of a dead run: %s\n", entry.path().c_str(),
                          ec2.message().c_str());
  }
}

// The columns of a site page's data (sites/N-NAME/events.js), in the order of each row.
const char* const kSiteColumns[] = {"id", "utc", "asteroid", "star", "mag", "band", "dist_km", "ground_dist_km", "inside",
                                    "prob", "duration_s", "time_sigma_s", "star_alt_deg", "star_az_deg", "sun_alt_deg",
                                    "moon_alt_deg", "moon_sep_deg", "moon_illum", "ast_vmag", "mag_drop"};

// A page per site: its rows of site_events for the events of the report, by the site's time.
void write_site_pages(const SitesPart& sp, const std::vector<Event>& events, const fs::path& root) {
  // Joins the sites' rows to the events by asteroid key and number. The pointers refer to the
  // caller's vector, which is not altered here.
  std::map<std::pair<std::string, long>, const Event*> by_key;
  for (const Event& e : events) by_key[{e.key, e.seq}] = &e;
  std::vector<std::string> data(sp.data.sites.size());
  std::vector<size_t> count(sp.data.sites.size());
  for (const ReportSiteRow& r : sp.data.rows) {
    auto it = by_key.find({r.asteroid_key, r.seq});
    // The database holds site rows for events that --from, --to or --gmax left out of this report.
    // They are dropped, as no page exists for them.
    if (it == by_key.end()) continue;
    const Event& e = *it->second;
    std::string utc = get(r.values, "utc_site");
    std::string row = "[" + js_string(e.id) + "," + js_string(utc.substr(0, std::min<size_t>(utc.size(), 19))) + "," +
                      js_string(e.asteroid) + "," + js_string(get(e.db, "catalog") + " " + get(e.db, "star")) + "," +
                      js_number(get(e.db, "mag")) + "," + js_string(get(e.db, "band"));
    // The first six columns come from the event and were written above; from dist_km, index 6, on
    // the column's name is also its name in the site's row. A new column taken from the event has
    // to go before that point, and the 6 has to move with it.
    for (size_t c = 6; c < std::size(kSiteColumns); ++c) {
      row += ',';
      row += js_number(get(r.values, kSiteColumns[c]));
    }
    // The counter serves twice: while it is 0 no separator is written, and its final value is the
    // number of events in the page's heading.
    data[r.site] += (count[r.site]++ ? ",\n" : "") + row + "]";
  }
  // Runs over the sites and not over the rows, so a site without events still gets a page, with an
  // empty table. The index links to every site's folder.
  for (size_t k = 0; k < sp.data.sites.size(); ++k) {
    fs::path d = root / "sites" / sp.folders[k];
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) throw BatchError(d.string() + ": cannot create: " + ec.message());
    std::string js = "// The events of the site " + std::to_string(k + 1) + ": one array per event, in the order of columns.\n"
                     "window.REPORT_EVENTS = {kind: \"site\", base: \"../../\", columns: [";
    for (size_t c = 0; c < std::size(kSiteColumns); ++c) {
      if (c) js += ',';
      js += js_string(kSiteColumns[c]);
    }
    write_text((d / "events.js").string(), js + "],\nrows: [\n" + data[k] + "\n]};\n");
    write_text((d / "index.html").string(), site_page(sp.data.sites[k], count[k]));
  }
}

// Does the whole job in a fixed order: check the input, load the events, build the tree, run the
// tools, write the pages, swap the folders. What goes wrong for one event becomes a note on its
// page; what breaks the report as a whole is thrown.
int run_report(const Options& o) {
  BatchFolder folder(absolute_path(o.dir));
  EventStore::Filter filter;
  std::string range;
  if (!o.from.empty()) filter.jd_from = parse_date(o.from, "--from"), range += "from " + o.from + " TT";
  if (!o.to.empty()) filter.jd_to = parse_date(o.to, "--to"), range += std::string(range.empty() ? "" : " ") + "to " + o.to + " TT";
  if (!o.gmax.empty()) {
    char* end = nullptr;
    filter.gmax = std::strtod(o.gmax.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12a" is caught by *end. It also
    // accepts "inf" and "nan", which the second test refuses.
    if (*end || !std::isfinite(filter.gmax)) throw UsageError("--gmax \"" + o.gmax + "\" is not a number");
    range += std::string(range.empty() ? "" : ", ") + "magnitude at most " + o.gmax;
  }
  if (!fs::is_regular_file(folder.database())) throw BatchError(folder.database() + ": no database (has the batch run?)");
  std::string coast_file = coastline_file(o.coastlines);
  std::vector<CoastSegment> coast;
  try {
    // read_coastlines reports trouble as std::runtime_error; it is rethrown as BatchError with the
    // same text.
    coast = read_coastlines(coast_file);
  } catch (const std::runtime_error& e) {
    throw BatchError(e.what());
  }
  // A segment with fewer than two points draws no line. They are removed before the test for an
  // empty list, so a file made up of such segments is refused.
  std::erase_if(coast, [](const CoastSegment& s) { return s.size() < 2; });
  if (coast.empty()) throw BatchError(coast_file + ": holds no coastline segment");

  EventStore store(folder.database());
  Row batch = batch_row(store.handle(), folder.database());
  std::vector<Event> events;
  store.each_event(filter, [&](const std::vector<std::string>& names, const std::vector<std::optional<std::string>>& v) {
    Event e;
    for (size_t k = 0; k < names.size(); ++k) e.db[names[k]] = v[k];
    e.key = get(e.db, "asteroid_key");
    e.seq = std::atol(get(e.db, "seq").c_str());
    // The number alone would not do, since each asteroid's events are counted separately: event 12
    // of two asteroids needs two folders. The key passes through file_name because this is used as
    // a folder name and inside links.
    e.id = file_name(e.key) + "-" + std::to_string(e.seq);
    e.asteroid = asteroid_label(e.db);
    events.push_back(std::move(e));
  });

  std::optional<SitesPart> sites;
  if (!o.sites.empty()) {
    sites.emplace();
    sites->data = read_report_sites(store.handle(), folder.database(), o.sites, folder.dir());
    for (size_t k = 0; k < sites->data.sites.size(); ++k)
      sites->folders.push_back(std::to_string(k + 1) + "-" + file_name(sites->data.sites[k].name));
    // From here on events must not grow or be reordered: this map, and later the jobs, hold
    // pointers to its elements. The events in turn point into sites->data.rows, which stays put
    // for the rest of the run.
    std::map<std::pair<std::string, long>, Event*> by_key;
    for (Event& e : events) by_key[{e.key, e.seq}] = &e;
    for (const ReportSiteRow& r : sites->data.rows)
      if (auto it = by_key.find({r.asteroid_key, r.seq}); it != by_key.end()) it->second->site_rows.push_back(&r);
  }
  const SitesPart* sp = sites ? &*sites : nullptr;

  fs::path site = absolute_path(o.site.empty() ? folder.path("report") : o.site);
  // Checked before anything is written, so a mistyped -o costs neither time nor data. A folder
  // that does not exist yet is fine.
  if (fs::exists(site) && !fs::exists(site / kMarker))
    throw BatchError(site.string() + ": exists and is not a report of tavolmink_batch (give another -o or remove it)");
  sweep_dead_runs(site);
  // The temporary tree lies in the same parent folder as the site, because the final rename cannot
  // cross file systems. The process id in its name keeps two runs apart and lets sweep_dead_runs
  // tell whether the owner is alive.
  TempTree tmp{site.string() + ".tmp" + std::to_string(::getpid())};
  std::error_code ec;
  // Clears a folder that a dead process with the same id may have left: sweep_dead_runs passes
  // over this process's own id.
  fs::remove_all(tmp.path, ec);
  for (const char* d : {"assets", "data", "events"}) {
    fs::create_directories(tmp.path / d, ec);
    if (ec) throw BatchError((tmp.path / d).string() + ": cannot create: " + ec.message());
  }
  copy_libraries(tmp.path / "assets");
  write_text((tmp.path / "assets/report.css").string(), report_css());
  write_text((tmp.path / "assets/index.js").string(), report_index_js());
  write_text((tmp.path / "assets/event.js").string(), report_event_js());
  {
    // The shorelines are written as a script that sets a variable, not as data to fetch, because
    // browsers restrict fetching for pages opened from disk.
    std::string js = "// Shorelines from " + fs::path(coast_file).filename().string() + ": [lon, lat, lon, lat, ...] per segment\n";
    js += "window.COASTLINES = [\n";
    for (size_t s = 0; s < coast.size(); ++s) {
      js += s ? ",\n[" : "[";
      for (size_t k = 0; k < coast[s].size(); ++k) {
        if (k) js += ',';
        // Longitude comes first, as the header line of the file says. Three decimals keep a point
        // to about 100 m on the ground.
        js += fixed(coast[s][k].lon, 3);
        js += ',';
        js += fixed(coast[s][k].lat, 3);
      }
      js += "]";
    }
    write_text((tmp.path / "assets/coastlines.js").string(), js + "];\n");
  }

  // The tools, run in each asteroid's folder with the batch's data settings.
  std::string tools_note;
  // An empty path means that the tool is not run. With --db-only all three stay empty, so no job
  // is queued and the notes explain why.
  std::string evprecise, evpath, evchart;
  if (o.db_only) {
    tools_note = "Database values only: the precise numbers, the paths and the charts were not computed (--db-only).";
  } else {
    evprecise = find_tool("evprecise"), evpath = find_tool("evpath"), evchart = find_tool("evchart");
    std::string missing;
    for (auto [p, n] : {std::pair{&evprecise, "evprecise"}, {&evpath, "evpath"}, {&evchart, "evchart"}})
      if (p->empty()) missing += std::string(missing.empty() ? "" : ", ") + n;
    if (!missing.empty()) tools_note = "Not found beside tavolmink_batch nor on PATH: " + missing + " (their parts are blank).";
  }
  // The tools get the data settings stored with the batch and not those of the caller's shell, so
  // their numbers rest on the same files as the events.
  std::vector<std::string> env = {"KESTU_DATA=" + get(batch, "kestu_data"), "GAIA_CAT=" + get(batch, "gaia_cat")};
  // Holds evprecise's output and messages for each asteroid. It lies inside the temporary tree, so
  // a failed run removes it too, and it is deleted before the site is renamed.
  fs::path work = tmp.path / "work";
  fs::create_directories(work, ec);
  for (Event& e : events) {
    fs::create_directories(tmp.path / "events" / e.id, ec);
    if (ec) throw BatchError((tmp.path / "events" / e.id).string() + ": cannot create: " + ec.message());
    const char* why = o.db_only ? "not asked for (--db-only)" : nullptr;
    e.precise_note = why ? why : evprecise.empty() ? "evprecise was not found" : "";
    e.path_note = why ? why : evpath.empty() ? "evpath was not found" : "";
    e.chart_note = why ? why : evchart.empty() ? "evchart was not found" : "";
    // The tools work inside the asteroid's folder, so without it none can run. The event keeps its
    // page and gets one common note in place of three separate failures.
    if (!o.db_only && !fs::is_directory(folder.asteroid_dir(e.key))) {
      e.missing_folder = true;
      e.precise_note = e.path_note = e.chart_note = folder.asteroid_dir(e.key) + ": no such folder";
    }
  }
  // hardware_concurrency may return 0 when the number is not known; at least one thread is used
  // then.
  long jobs = o.jobs > 0 ? o.jobs : std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
  std::vector<std::function<void()>> tasks;
  // evprecise takes many event numbers in one call, so it runs once per asteroid, whereas evpath
  // and evchart run once per event. For 3 asteroids with 10 events each that makes 3 calls and 60.
  std::map<std::string, std::vector<Event*>> by_asteroid;
  for (Event& e : events)
    if (!e.missing_folder) by_asteroid[e.key].push_back(&e);
  if (!evprecise.empty()) {
    for (auto& [key, list] : by_asteroid) {
      // key and list are copied into the job because the loop has moved on by the time it runs.
      // The other locals are held by reference, which works because run_parallel joins its threads
      // before run_report goes on.
      tasks.push_back([&, key = key, list = list] {
        std::string out = (work / (file_name(key) + ".precise")).string(), err = out + ".err";
        std::vector<std::string> argv = {evprecise, "--json", "-o", out};
        for (Event* e : list) argv.push_back(std::to_string(e->seq));
        std::string note;
        try {
          ChildStatus st = run_child(argv, folder.asteroid_dir(key), env, "", err, err);
          if (st.exit_status != 0) note = tool_message("evprecise", err);
        } catch (const std::exception& x) {
          note = x.what();
        }
        std::map<long, std::vector<std::pair<std::string, std::optional<std::string>>>> rows;
        // The output is parsed only after a clean exit. One line that cannot be parsed sets the
        // note, and the loop below then discards all rows of this asteroid, including those
        // already read.
        if (note.empty()) {
          try {
            std::stringstream ss(read_file(out).value_or(""));
            std::string line;
            for (long n = 1; std::getline(ss, line); ++n) {
              auto r = parse_flat_json(line, out + ": line " + std::to_string(n));
              // A row without an event number is filed under 0, which matches no event as the
              // numbers start at 1.
              long ev = 0;
              for (auto& [k, v] : r)
                if (k == "event" && v) ev = std::atol(v->c_str());
              rows[ev] = std::move(r);
            }
          } catch (const std::exception& x) {
            note = x.what();
          }
        }
        // No lock is needed: an event belongs to one asteroid, so no other evprecise job writes to
        // it. precise is filled only in the last branch, when the row exists and names the same
        // star as the database; in the other cases the note says why.
        for (Event* e : list) {
          auto it = rows.find(e->seq);
          Row r;
          if (it != rows.end()) r.insert(it->second.begin(), it->second.end());
          if (!note.empty()) e->precise_note = note;
          else if (it == rows.end()) e->precise_note = "evprecise gave no row for event " + std::to_string(e->seq);
          else if (get(r, "star") != get(e->db, "star"))
            e->precise_note = "evprecise's event " + std::to_string(e->seq) + " is of star " + get(r, "star") +
                              ", the database's of " + get(e->db, "star") + " (the run's files changed since it was loaded)";
          else e->precise = std::move(r), e->precise_fields = it->second;
        }
      });
    }
  }
  for (Event& ev : events) {
    if (ev.missing_folder) continue;
    // The lambdas copy what they capture, and a captured reference would copy the whole Event, so
    // that the results went into the copy. The pointer avoids this. The jobs for path, chart and
    // precise numbers may run at once on one event, as they write different members.
    Event* e = &ev;
    fs::path d = tmp.path / "events" / e->id;
    std::string dir = folder.asteroid_dir(e->key), seq = std::to_string(e->seq);
    if (!evpath.empty())
      tasks.push_back([=] {
        // The messages are written into the event's folder and deleted at the end of the job, so
        // they are not published with the site.
        std::string err = (d / "evpath.txt").string();
        try {
          ChildStatus st = run_child({evpath, seq, "--csv", (d / "path.csv").string(), "--kml", (d / "path.kml").string(),
                                      "--geojson", (d / "path.geojson").string()},
                                     dir, env, "", err, err);
          // Both are required: a zero exit status without path.geojson would leave path.js with
          // nothing to load. The chart's job applies the same rule to chart.svg.
          e->has_path = st.exit_status == 0 && fs::is_regular_file(d / "path.geojson");
          if (!e->has_path) e->path_note = tool_message("evpath", err);
        } catch (const std::exception& x) {
          e->path_note = x.what();
        }
        std::error_code ec2;
        fs::remove(err, ec2);
      });
    if (!evchart.empty())
      tasks.push_back([=, &batch] {
        std::string err = (d / "evchart.txt").string();
        try {
          ChildStatus st = run_child({evchart, "--ephem", "ephem.tem", "--events", "events.tem", "--gaia",
                                      get(batch, "gaia_cat"), "--mag", get(batch, "limmag"), "--event", seq, "-o",
                                      (d / "chart.svg").string()},
                                     dir, env, "", err, err);
          e->has_chart = st.exit_status == 0 && fs::is_regular_file(d / "chart.svg");
          if (!e->has_chart) e->chart_note = tool_message("evchart", err);
        } catch (const std::exception& x) {
          e->chart_note = x.what();
        }
        std::error_code ec2;
        fs::remove(err, ec2);
      });
  }
  // Nothing below may move above this call: the notes, flags and precise values are complete only
  // when all jobs have ended.
  run_parallel(tasks, jobs);
  fs::remove_all(work, ec);

  long with_precise = 0, with_path = 0, with_chart = 0;
  std::string data = "// The events of the report: one array per event, in the order of columns.\nwindow.REPORT_EVENTS = {columns: [";
  for (size_t k = 0; k < std::size(kIndexColumns); ++k) {
    if (k) data += ',';
    data += js_string(kIndexColumns[k]);
  }
  data += "],\nrows: [\n";
  // Runs in the order the database gave, whatever order the jobs finished in, so the rows of the
  // index come out the same for any -j.
  for (size_t k = 0; k < events.size(); ++k) {
    Event& e = events[k];
    fs::path d = tmp.path / "events" / e.id;
    if (!e.precise.empty()) {
      ++with_precise;
      std::string j = "{";
      for (auto& [name, v] : e.precise_fields) j += (j.size() > 1 ? "," : "") + js_string(name) + ":" + json_value(v);
      write_text((d / "precise.json").string(), j + "}\n");
    }
    if (e.has_path) {
      // The path once, as the data the page's map loads (and offers as GeoJSON).
      ++with_path;
      std::string geojson = read_file((d / "path.geojson").string()).value_or("");
      while (!geojson.empty() && std::isspace(static_cast<unsigned char>(geojson.back()))) geojson.pop_back();
      write_text((d / "path.js").string(), "window.REPORT_PATH = " + script_json(geojson) + ";\nwindow.REPORT_TICKS = " +
                                              centre_ticks((d / "path.csv").string()) + ";\n");
      // The content now lives in path.js, and keeping both would double the size of each path on
      // disk.
      fs::remove(d / "path.geojson", ec);
    }
    if (e.has_chart) ++with_chart;
    // The database's time is the fallback; the precise one replaces it when it is a number. Only
    // the night side on the map depends on it.
    double jd = std::atof(get(e.db, "jd_tt").c_str());
    std::string jdp = get(e.precise, "jd_tt");
    if (is_number(jdp)) jd = std::stod(jdp);
    // TT minus UTC is passed where the function wants TT minus UT1. The two clocks are kept within
    // 0.9 s of each other, which shifts the point by less than 0.004 degree in longitude.
    LatLon sun = subsolar_point(jd, tt_minus_utc_s(jd));
    write_text((d / "index.html").string(), event_page(e, sun, sp));
    data += (k ? ",\n" : "") + index_row(e);
  }
  data += "\n],\nsites: [";
  if (sp)
    for (size_t k = 0; k < sp->data.sites.size(); ++k) data += (k ? "," : "") + js_string(sp->data.sites[k].name);
  write_text((tmp.path / "data/events.js").string(), data + "]};\n");
  if (sp) write_site_pages(*sp, events, tmp.path);
  write_text((tmp.path / "index.html").string(), index_page(batch, folder.dir(), range, events.size(), tools_note, sp));
  // Written after all the pages, still inside the temporary tree, so that the next run accepts the
  // finished site as one it may replace.
  write_text((tmp.path / kMarker).string(), "written by tavolmink_batch report " + now_utc() + "\n");

  // Into place: an earlier report is moved aside first, then removed.
  fs::path old = site.string() + ".old" + std::to_string(::getpid());
  // A folder cannot be renamed onto one that is not empty, so the earlier report has to be moved
  // aside first. Between the two renames there is no folder under the site's name.
  bool had_old = fs::exists(site);
  if (had_old) {
    fs::rename(site, old, ec);
    if (ec) throw BatchError(site.string() + ": cannot move the earlier report aside: " + ec.message());
  }
  fs::rename(tmp.path, site, ec);
  if (ec) {
    std::error_code ec2;
    // Puts the earlier report back when the new one cannot take its place. The exception then lets
    // TempTree remove the new tree.
    if (had_old) fs::rename(old, site, ec2);
    throw BatchError(site.string() + ": cannot rename " + tmp.path.string() + " to it: " + ec.message());
  }
  tmp.keep = true;
  // An error here does not fail the report, which is already in place. What remains carries this
  // process's id and is swept by a later run.
  if (had_old) fs::remove_all(old, ec);

  std::fprintf(stderr, "report: %zu events; precise numbers %ld, paths %ld, charts %ld\n", events.size(), with_precise,
               with_path, with_chart);
  // Failures of single events are listed on standard error and do not change the exit status. A
  // missing chart shows in the count above and on the event's page, not in this list.
  for (const Event& e : events) {
    if (!o.db_only && !e.has_path && !e.path_note.empty())
      std::fprintf(stderr, "report: %s: no path: %s\n", e.id.c_str(), e.path_note.c_str());
    if (!o.db_only && e.precise.empty() && !e.precise_note.empty())
      std::fprintf(stderr, "report: %s: no precise numbers: %s\n", e.id.c_str(), e.precise_note.c_str());
  }
  // The path of the index page is the sole output on standard output of a normal run, so a script
  // can read it from there.
  std::printf("%s\n", (site / "index.html").c_str());
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::optional<std::string>>> parse_flat_json(const std::string& line, const std::string& what) {
  // Turns the row reader's own error type into BatchError with the same text.
  try {
    return parse_precise_row(line, what);
  } catch (const PreciseRowError& e) {
    throw BatchError(e.what());
  }
}

LatLon subsolar_point(double jd_tt, double tt_minus_ut1_s) {
  // The Sun's geocentric direction: minus the Earth's heliocentric position (light time and aberration
  // move it by 20 arcsec, nothing on a map of the night side).
  double pvh[2][3], pvb[2][3];
  // Fills position and velocity of the Earth, heliocentric in pvh and barycentric in pvb; only the
  // heliocentric position is used.
  eraEpv00(jd_tt, 0.0, pvh, pvb);
  double sun[3] = {-pvh[0][0], -pvh[0][1], -pvh[0][2]};
  // Into the Earth's frame by frame bias and precession (IAU 2006) and the Greenwich mean sidereal
  // time: nutation and the equation of the equinoxes, left out, move the point by under 20 arcsec
  // more, and the full IAU 2000A series cost milliseconds an event (a report of 100,000 events).
  double rbp[3][3], mean[3];
  eraPmat06(jd_tt, 0.0, rbp);
  eraRxp(rbp, sun, mean);
  // For 69.184 s the difference is about 0.0008 day. Sidereal time needs UT1 for the Earth's
  // rotation and TT for precession, hence the two dates in the next call.
  double ut1 = jd_tt - tt_minus_ut1_s / 86400.0;
  double gmst = eraGmst06(ut1, 0.0, jd_tt, 0.0);
  // Turns the vector about the pole by the sidereal angle, from the sky's axes to those of the
  // Earth. A Sun whose right ascension equals the Greenwich sidereal time ends up at longitude 0.
  double t[3] = {std::cos(gmst) * mean[0] + std::sin(gmst) * mean[1], -std::sin(gmst) * mean[0] + std::cos(gmst) * mean[1],
                 mean[2]};
  double r = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  LatLon p;
  // Dividing by the length removes the distance, so the unit of the vector does not matter. The
  // longitude comes out between -180 and 180 degrees, positive to the east.
  p.lat_deg = std::asin(t[2] / r) * 180.0 / M_PI;
  p.lon_deg = std::atan2(t[1], t[0]) * 180.0 / M_PI;
  return p;
}

// Returns 0 on success or help, 2 for a wrong command line and 1 for any other failure.
int report_main(int argc, char** argv) {
  try {
    // Help is looked for before parse runs, so it is printed even when --dir is missing or another
    // argument is wrong.
    for (int k = 2; k < argc; ++k)
      if (std::strcmp(argv[k], "-h") == 0 || std::strcmp(argv[k], "--help") == 0) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
      }
    return run_report(parse(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tavolmink_batch report: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavolmink_batch report: %s\n", e.what());
    return 1;
  }
}
