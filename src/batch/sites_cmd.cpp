/*
 * Works out what each given site sees of each event in the batch database and writes the result as
 * CSV, JSON lines or calendars. sites_main checks the command line first, then loads the events
 * sorted by asteroid so that each asteroid's track and precise rows are read once. For an event it
 * fills one SiteEventInput, passes it with each site to site_circumstances and keeps the rows that
 * meet the limits. The rows are then sorted, written out and last of all stored by save_site_rows.
 * Errors travel as exceptions to the end of sites_main, where their type decides the exit status.
 */
#include "batch/sites_cmd.h"

#include <erfa.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "batch/error.h"
#include "batch/folder.h"
#include "batch/site_store.h"
#include "batch/store.h"
#include "precise/precise.h"
#include "precise/rows.h"
#include "shared/failure.h"
#include "sites/rows.h"
#include "sites/track.h"

namespace fs = std::filesystem;

namespace {

const char* kSitesUsage =
    "Usage: tavolmink_batch sites --dir DIR (--site NAME,LAT,LON[,ALT_M] ... | --sites FILE.csv) [--within KM]\n"
    "                       [--min-star-alt DEG] [--max-sun-alt DEG] [--min-prob P] [--from DATE] [--to DATE]\n"
    "                       [--gmax G] [--csv | --json | --ics] [-o FILE] [--report-url URL]\n";

const char* kSitesHelp =
    "\n"
    "For every site and every event of the batch whose shadow touches the Earth, the event as the site\n"
    "sees it (WGS84, the site's altitude included; light time counted from the site): the UTC of the\n"
    "closest approach there, the distance from the centre line on the fundamental plane (dist_km, + north)\n"
    "and on the ground, inside the limits or not, the probability of an occultation (the shadow's\n"
    "across-track place a Gaussian of the event's one-sigma: path_sigma_km of precise.jsonl, else the\n"
    "star's sigma_km; 1 or 0 without one), the duration, the time's one-sigma, the star's altitude and\n"
    "azimuth, the Sun's altitude, the Moon's altitude, separation and illumination, the asteroid's\n"
    "magnitude and the drop. Needs each asteroid's ephem.tem and precise.jsonl (events without precise\n"
    "values are left out and counted).\n"
    "\n"
    "  --site NAME,LAT,LON[,ALT_M]  a site (degrees, east longitude, metres; repeatable)\n"
    "  --sites FILE.csv   sites from a CSV file with the columns name, lat_deg, lon_deg, alt_m\n"
    "  --within KM        keep a site's event when |dist_km| is at most KM (default: any distance)\n"
    "  --min-star-alt DEG ... when the star stands at least DEG high (default 0)\n"
    "  --max-sun-alt DEG  ... when the Sun stands at most DEG high (default: any)\n"
    "  --min-prob P       ... when the probability is at least P (default 0)\n"
    "  --from, --to, --gmax  the events' time (TT; from inclusive, to exclusive) and star magnitude\n"
    "  --csv (default), --json (one object a line) or --ics (one RFC 5545 calendar per site: -o names a\n"
    "                   folder that receives SITE.ics); -o FILE, default standard output\n"
    "  --report-url URL   the web report's address, for the calendar's links to the event pages\n"
    "\n"
    "Rows are sorted by the site's time. The database gains the tables sites and site_events: each named\n"
    "site's rows are replaced by the rows kept. Exit status: 0 success; 1 a failure (the file named);\n"
    "2 a usage error.\n";

// A mistake on the command line, kept apart from other BatchErrors so that sites_main can print
// the usage and return 2 instead of 1.
struct SitesUsage : BatchError {
  using BatchError::BatchError;
};

// Accepts a text only when strtod consumes all of it and the result is finite: "12km" stops at the
// k, and "1e999" overflows to infinity, so both are refused. what names the option in the message.
double number(const std::string& text, const std::string& what) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
    throw SitesUsage(what + " \"" + text + "\" is not a number");
  return v;
}

std::string json_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else o += static_cast<char>(c);
  }
  return o + "\"";
}

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string o = "\"";
  for (char c : s) o += c == '"' ? std::string("\"\"") : std::string(1, c);
  return o + "\"";
}

// Makes one path component of a site's name. A slash becomes '_', and a name that is empty or
// starts with a dot gets '_' in front, so ".." turns into "_.." and does not lead out of the
// folder.
std::string file_part(const std::string& name) {
  std::string o;
  for (unsigned char c : name) o += (std::isalnum(c) || c == '-' || c == '_' || c == '.') && c < 0x80 ? static_cast<char>(c) : '_';
  if (o.empty() || o[0] == '.') o = "_" + o;
  return o;
}

// An event of the database with what the sites need of it.
struct DbEvent {
  long long id = 0;
  long seq = 0;
  std::string star, source_id, key, name;
  // NAN stands for SQL NULL; jd_precise, sep_mas and pa_deg serve when the precise row lacks the
  // value.
  double mag = NAN, jd_tt = NAN, jd_precise = NAN, sep_mas = NAN, pa_deg = NAN;
};

// Gives nothing for a missing row, an empty value, trailing text or a non-finite number, so
// callers can chain value_or to a fallback without telling these cases apart.
std::optional<double> value_of(const PreciseRow* row, const char* key) {
  if (!row) return std::nullopt;
  std::string v = precise_value(*row, key);
  if (v.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end != v.c_str() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// TT - UTC in seconds from a precise row's jd_tt and utc text ("YYYY-MM-DDThh:mm:ss.sssZ"), the
// program's own offset; else from ERFA's leap seconds.
double tt_minus_utc(const PreciseRow* row, double jd_tt) {
  if (row) {
    std::string u = precise_value(*row, "utc");
    int y, mo, d, h, mi;
    double s;
    if (u.size() >= 20 && std::sscanf(u.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &y, &mo, &d, &h, &mi, &s) == 6) {
      double j0, j1;
      if (eraCal2jd(y, mo, d, &j0, &j1) == 0) {
        double jd_utc = j0 + j1 + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
        double off = (jd_tt - jd_utc) * 86400.0;
        // With TAI - UTC at 37 s the offset is 32.184 + 37 = 69.184 s; a result outside 0 to 300 s
        // means the two times do not belong together, and ERFA's table is used.
        if (off > 0.0 && off < 300.0) return off;
      }
    }
  }
  // 37 s stands only if the date cannot be converted; otherwise eraDat overwrites it with its TAI
  // - UTC for that day. TT runs 32.184 s ahead of TAI.
  double dat = 37.0;
  int iy, im, id;
  double fd;
  if (eraJd2cal(jd_tt, 0.0, &iy, &im, &id, &fd) == 0) eraDat(iy, im, id, fd, &dat);
  return 32.184 + dat;
}

}  // namespace

int sites_main(int argc, char** argv) {
  try {
    std::vector<std::string> site_texts;
    std::map<std::string, std::string> v;
    std::set<std::string> flags;
    static const std::set<std::string> with_value = {"--dir", "--sites", "--within", "--min-star-alt", "--max-sun-alt", "--min-prob",
                                                     "--from", "--to", "--gmax", "-o", "--out", "--report-url"};
    for (int k = 2; k < argc; ++k) {
      std::string s = argv[k], name = s, value;
      bool has = false;
      // Splits at the first '=' only, so a value may hold more of them. The short form -o takes
      // its value from the next argument alone.
      if (s.rfind("--", 0) == 0 && s.find('=') != std::string::npos) name = s.substr(0, s.find('=')), value = s.substr(s.find('=') + 1), has = true;
      if (name == "-h" || name == "--help") {
        std::fputs(kSitesUsage, stdout);
        std::fputs(kSitesHelp, stdout);
        return 0;
      }
      if (name == "--site" || with_value.count(name)) {
        if (!has) {
          if (k + 1 >= argc) throw SitesUsage(name + " needs a value");
          // The next argument is taken whatever it looks like, which lets --max-sun-alt -12 pass a
          // negative number.
          value = argv[++k];
        }
        // --out is stored under -o, so giving both spellings counts as giving it twice; of the
        // options with a value only --site may repeat.
        if (name == "--site") site_texts.push_back(value);
        else if (v.count(name == "--out" ? "-o" : name)) throw SitesUsage(name + " given twice");
        else v[name == "--out" ? "-o" : name] = value;
      } else if (!has && (name == "--csv" || name == "--json" || name == "--ics")) {
        flags.insert(name);
      } else {
        throw SitesUsage(s.size() > 1 && s[0] == '-' ? "unknown option " + s : "unexpected operand " + s);
      }
    }
    if (!v.count("--dir")) throw SitesUsage("sites needs --dir DIR");
    // The two sides are equal when both sources are given and when neither is, so this demands
    // exactly one.
    if (site_texts.empty() == !v.count("--sites")) throw SitesUsage("give the sites by --site NAME,LAT,LON[,ALT_M] or by --sites FILE.csv");
    if (flags.size() > 1) throw SitesUsage("--csv, --json and --ics exclude each other");
    const bool json = flags.count("--json"), ics = flags.count("--ics");
    if (ics && (!v.count("-o") || v["-o"] == "-")) throw SitesUsage("--ics needs -o DIR, the folder for the calendars");
    // NAN means no limit. The star's altitude limit is 0 even without the option, so a star below
    // the horizon drops the row.
    double within = NAN, min_star = 0.0, max_sun = NAN, min_prob = 0.0;
    if (v.count("--within") && !((within = number(v["--within"], "--within")) >= 0.0)) throw SitesUsage("--within must not be negative");
    if (v.count("--min-star-alt") && std::fabs(min_star = number(v["--min-star-alt"], "--min-star-alt")) > 90.0)
      throw SitesUsage("--min-star-alt must lie between -90 and 90");
    if (v.count("--max-sun-alt") && std::fabs(max_sun = number(v["--max-sun-alt"], "--max-sun-alt")) > 90.0)
      throw SitesUsage("--max-sun-alt must lie between -90 and 90");
    if (v.count("--min-prob") && !((min_prob = number(v["--min-prob"], "--min-prob")) >= 0.0 && min_prob <= 1.0))
      throw SitesUsage("--min-prob must lie between 0 and 1");
    EventStore::Filter f;
    // parse_date reports a bad date as a BatchError; it came from the command line, so it must
    // leave as a usage error.
    try {
      if (v.count("--from")) f.jd_from = parse_date(v["--from"], "--from");
      if (v.count("--to")) f.jd_to = parse_date(v["--to"], "--to");
    } catch (const BatchError& e) {
      throw SitesUsage(e.what());
    }
    if (v.count("--gmax")) f.gmax = number(v["--gmax"], "--gmax");

    std::vector<Site> sites;
    try {
      if (v.count("--sites")) sites = read_sites_csv(v["--sites"]);
      for (const std::string& t : site_texts) sites.push_back(parse_site(t, "--site"));
    } catch (const SiteError& e) {
      // Exactly one source was given, so --sites tells whether a bad file (status 1) or a bad
      // --site text (status 2) is at fault.
      if (v.count("--sites")) throw BatchError(e.what());
      throw SitesUsage(e.what());
    }
    {
      // Names must be unique because rows, calendars and database ids are all matched to sites by
      // name.
      std::set<std::string> names;
      for (const Site& s : sites)
        if (!names.insert(s.name).second) throw SitesUsage("site \"" + s.name + "\" is named twice");
    }

    BatchFolder folder(v["--dir"]);
    if (!fs::exists(folder.database())) throw BatchError(folder.database() + ": no database (has the batch run?)");
    EventStore store(folder.database());
    sqlite3* db = store.handle();

    // The events, by asteroid.
    std::string sql =
        "SELECT e.id, e.seq, e.star, e.source_id, e.mag, e.jd_tt, e.jd_tt_precise, e.sep_mas, e.pa_deg, a.key, a.name "
        "FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE 1";
    // The numbered parameters keep their places when a condition is left out, so ?3 stays the
    // magnitude. A NULL mag fails the comparison, and its event is left out once --gmax is given.
    if (!std::isnan(f.jd_from)) sql += " AND e.jd_tt >= ?1";
    if (!std::isnan(f.jd_to)) sql += " AND e.jd_tt < ?2";
    if (!std::isnan(f.gmax)) sql += " AND e.mag <= ?3";
    // The loop over asteroids relies on this order: it takes neighbouring events with the same key
    // as one asteroid.
    sql += " ORDER BY a.key, e.seq";
    std::vector<DbEvent> events;
    {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw BatchError(folder.database() + ": " + sqlite3_errmsg(db));
      if (!std::isnan(f.jd_from)) sqlite3_bind_double(st, 1, f.jd_from);
      if (!std::isnan(f.jd_to)) sqlite3_bind_double(st, 2, f.jd_to);
      if (!std::isnan(f.gmax)) sqlite3_bind_double(st, 3, f.gmax);
      auto text = [&](int c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      auto real = [&](int c) { return sqlite3_column_type(st, c) == SQLITE_NULL ? NAN : sqlite3_column_double(st, c); };
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        DbEvent e;
        e.id = sqlite3_column_int64(st, 0);
        e.seq = static_cast<long>(sqlite3_column_int64(st, 1));
        e.star = text(2);
        e.source_id = text(3);
        e.mag = real(4);
        e.jd_tt = real(5);
        e.jd_precise = real(6);
        e.sep_mas = real(7);
        e.pa_deg = real(8);
        e.key = text(9);
        e.name = text(10);
        events.push_back(std::move(e));
      }
      std::string err = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE) throw BatchError(folder.database() + ": " + err);
    }

    std::vector<SiteRow> rows;
    long no_precise = 0, missed = 0;
    for (size_t i = 0; i < events.size();) {
      size_t j = i;
      while (j < events.size() && events[j].key == events[i].key) ++j;
      const std::string dir = folder.asteroid_dir(events[i].key);
      RunTrack run = read_run_track(dir + "/ephem.tem");
      if (static_cast<int>(run.points.size()) <= AsteroidTrack::default_order)
        file_error(dir + "/ephem.tem", "too few points (" + std::to_string(run.points.size()) + ") for the interpolation");
      AsteroidTrack track(run.points);
      std::map<long, PreciseRow> precise;
      // Without the file the map stays empty, and the events fall back on the values in the
      // database.
      if (fs::exists(dir + "/precise.jsonl")) {
        try {
          precise = read_precise_rows(dir + "/precise.jsonl");
        } catch (const PreciseRowError& e) {
          throw BatchError(e.what());
        }
      }
      for (size_t k = i; k < j; ++k) {
        const DbEvent& e = events[k];
        const PreciseRow* pr = precise_row_for(precise, e.seq, e.star);
        double jd = value_of(pr, "jd_tt").value_or(e.jd_precise);
        double sep = value_of(pr, "sep_mas").value_or(e.sep_mas);
        double pa = value_of(pr, "pa_deg").value_or(e.pa_deg);
        // The separation is in milliarcseconds, 3.6e6 to a degree, so more than one degree is
        // refused. The track must cover jd before its state is asked for below.
        if (!std::isfinite(jd) || !std::isfinite(sep) || !std::isfinite(pa) || !track.covers(jd) || sep < 0.0 || sep > 3.6e6) {
          ++no_precise;
          continue;
        }
        SiteEventInput in;
        double r[3];
        track.state(jd, r);
        in.ev.star = star_from_offset(Vec3{r[0], r[1], r[2]}, sep / 3.6e6 * M_PI / 180.0, pa * M_PI / 180.0);
        // Holds the track by reference, so in must not outlive this round of the asteroid loop.
        in.ev.asteroid = [&track](double t) {
          double q[3];
          track.state(t, q);
          return Vec3{q[0], q[1], q[2]};
        };
        in.ev.jd_tt = jd;
        // The comparison is false for NAN too, so a missing diameter takes the one of the
        // ephem.tem header, as does one that is not positive or is above 10000 km.
        double diam = value_of(pr, "diameter_km").value_or(NAN);
        if (!(diam > 0.0 && diam <= 10000.0)) diam = run.header.diam;
        in.ev.radius_km = diam / 2.0;
        SiteRow row;
        // The path's sigma is preferred to the star's; values from 1e6 km up are passed over. row
        // is begun once per event, and its sigma_source stays the same for all sites.
        auto path_sigma = value_of(pr, "path_sigma_km"), star_sigma = value_of(pr, "sigma_km");
        if (path_sigma && *path_sigma >= 0.0 && *path_sigma < 1e6) in.ev.sigma_km = *path_sigma, row.sigma_source = "path";
        else if (star_sigma && *star_sigma >= 0.0 && *star_sigma < 1e6) in.ev.sigma_km = *star_sigma, row.sigma_source = "star";
        else in.ev.sigma_km = NAN;
        in.ev.tt_minus_utc_s = tt_minus_utc(pr, jd);
        // UT1 is taken as UTC. Leap seconds keep the two within 0.9 s, in which the equator turns
        // by about 0.4 km.
        in.ev.tt_minus_ut1_s = in.ev.tt_minus_utc_s;
        if (auto t = value_of(pr, "time_sigma_s"); t && *t >= 0.0) in.time_sigma_s = *t;
        in.ast_vmag = value_of(pr, "ast_vmag").value_or(NAN);
        in.mag_drop = value_of(pr, "mag_drop").value_or(NAN);
        // A shadow passing farther from the Earth's centre than its radius and the asteroid's (and the
        // distance asked for) reaches no site.
        double rk = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) * kAuKm;
        // Distance times the small angle in radians: at 2 au, about 299 million km, a separation
        // of 1000 mas (4.848e-6 rad) gives about 1450 km.
        double ca = rk * sep / 3.6e6 * M_PI / 180.0;
        // With a radius of 50 km and --within 100 the bound is about 6378 + 50 + 100 + 50 = 6578
        // km. This is only a quick sieve; the limits for each site follow.
        if (ca > kWgs84AKm + in.ev.radius_km + (std::isnan(within) ? 0.0 : within) + 50.0) {
          ++missed;
          continue;
        }
        for (const Site& s : sites) {
          SiteCircumstances c = site_circumstances(in, s);
          if (!c.valid) continue;
          if (!std::isnan(within) && std::fabs(c.dist_km) > within) continue;
          if (c.star_alt_deg < min_star) continue;
          if (!std::isnan(max_sun) && c.sun_alt_deg > max_sun) continue;
          if (c.prob < min_prob) continue;
          row.site = s.name;
          row.asteroid = e.name;
          row.asteroid_key = e.key;
          row.event = e.seq;
          row.event_id = e.id;
          row.star = e.star;
          row.source_id = e.source_id;
          row.star_mag = e.mag;
          row.radius_km = in.ev.radius_km;
          row.sigma_km = in.ev.sigma_km;
          row.c = c;
          rows.push_back(row);
        }
      }
      i = j;
    }
    // Rows equal in time and site keep the order of the events query, by key and number, so the
    // output is repeatable.
    std::stable_sort(rows.begin(), rows.end(), [](const SiteRow& a, const SiteRow& b) {
      if (a.c.jd_tt != b.c.jd_tt) return a.c.jd_tt < b.c.jd_tt;
      return a.site < b.site;
    });

    // Everything is computed: the outputs, then the database.
    const auto& cols = site_columns();
    if (ics) {
      fs::path out = absolute_path(v["-o"]);
      std::error_code ec;
      fs::create_directories(out, ec);
      if (ec) throw BatchError(out.string() + ": cannot create the folder: " + ec.message());
      std::string base = v.count("--report-url") ? v["--report-url"] : "";
      if (!base.empty() && base.back() != '/') base += '/';
      time_t now = time(nullptr);
      struct tm tm;
      gmtime_r(&now, &tm);
      char stamp[32];
      strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
      for (const Site& s : sites) {
        std::vector<SiteRow> mine;
        for (const SiteRow& r : rows)
          if (r.site == s.name) mine.push_back(r);
        write_file_atomic((out / (file_part(s.name) + ".ics")).string(), site_calendar(s, mine, base, stamp));
      }
    } else {
      std::string out;
      if (!json) {
        for (size_t k = 0; k < cols.size(); ++k) out += (k ? "," : "") + std::string(cols[k].name);
        out += "\n";
      }
      for (const SiteRow& r : rows) {
        if (json) out += "{";
        for (size_t k = 0; k < cols.size(); ++k) {
          // A value that is absent becomes null in JSON and an empty field in CSV; JSON quotes
          // text columns only.
          std::optional<std::string> val = cols[k].value(r);
          if (json) {
            out += (k ? "," : "") + json_string(cols[k].name) + ":";
            out += !val ? "null" : cols[k].text ? json_string(*val) : *val;
          } else {
            if (k) out += ',';
            if (val) out += csv_field(*val);
          }
        }
        out += json ? "}\n" : "\n";
      }
      // The flush is checked too because buffered output may fail only when it is really written,
      // on a full disk for instance.
      if (v.count("-o")) write_file_atomic(v["-o"] == "-" ? v["-o"] : absolute_path(v["-o"]), out);  // "-": standard output
      else if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        throw BatchError("standard output: cannot write");
    }
    // Comes last, so a failed output leaves the stored site rows as they were. It runs with no
    // rows too, which clears the old rows of the sites given.
    save_site_rows(db, folder.database(), sites, rows);
    auto plural = [](size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    std::fprintf(stderr, "sites: %s for %s from %s", plural(rows.size(), "row", "rows").c_str(),
                 plural(sites.size(), "site", "sites").c_str(), plural(events.size(), "event", "events").c_str());
    if (no_precise)
      std::fprintf(stderr, "; %s without precise values (precise.jsonl) left out",
                   plural(static_cast<size_t>(no_precise), "event", "events").c_str());
    if (missed)
      std::fprintf(stderr, "; %s whose shadow misses the Earth", plural(static_cast<size_t>(missed), "event", "events").c_str());
    std::fputs("\n", stderr);
    return 0;
  } catch (const SitesUsage& e) {
    // SitesUsage is also a BatchError, so its handler must come before the general one.
    std::fprintf(stderr, "tavolmink_batch sites: %s\n%s", e.what(), kSitesUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavolmink_batch sites: %s\n", e.what());
    return 1;
  }
}
