// tavolmink_batch sites on a batch folder made here: one asteroid whose ephem.tem holds a planted
// straight-line track, its events in the database, its precise.jsonl; sites on and off its path.
// The command's rows equal the library's numbers for the same event, the database holds exactly the
// rows kept, a second run for one site replaces that site's rows only, and the calendars read back
// by python3-icalendar hold the rows' times.
#include <erfa.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "batch/store.h"
#include "formats/ephemfile.h"
#include "precise/precise.h"
#include "shadow/shadow_fixture.h"
#include "sites/circumstances.h"
#include "sites/rows.h"
#include "support/test_support.h"

using testsupport::TempDir;

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string x; std::getline(ss, x, sep);) out.push_back(x);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

std::vector<std::string> sql_rows(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  std::vector<std::string> out;
  sqlite3_exec(
      h, sql.c_str(),
      [](void* p, int n, char** v, char**) {
        std::string r;
        for (int k = 0; k < n; ++k) {
          if (k) r += '|';
          r += v[k] ? v[k] : "NULL";
        }
        static_cast<std::vector<std::string>*>(p)->push_back(r);
        return 0;
      },
      &out, nullptr);
  sqlite3_close(h);
  return out;
}

// CSV rows (no quoted commas in these) by column name.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text, std::vector<std::string>* header = nullptr) {
  std::vector<std::string> lines = split(text, '\n');
  std::vector<std::map<std::string, std::string>> out;
  if (lines.empty()) return out;
  std::vector<std::string> head = split(lines[0], ',');
  if (header) *header = head;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> f = split(lines[i], ',');
    std::map<std::string, std::string> m;
    for (size_t k = 0; k < head.size() && k < f.size(); ++k) m[head[k]] = f[k];
    out.push_back(m);
  }
  return out;
}

class SitesCommand : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string dir;
  shadowtest::Planted planted;
  ShadowEvent ev;
  std::vector<Site> sites;
  const double time_sigma = 30.0, path_sigma = 15.0, diameter = 180.0;

  void SetUp() override {
    dir = tmp.file("batch");
    std::filesystem::create_directories(dir + "/asteroids/9001");
    ev = planted.event();
    // ephem.tem: the planted track every 0.01 day over 0.4 day about the event; its own diameter
    // (400 km) differs from precise.jsonl's, which is the one to use.
    const int n = 41;
    {
      DirectFile f(dir + "/asteroids/9001/ephem.tem", ephem_reclen, DirectFile::Mode::ReadWrite);
      const double jd0 = planted.jd_tt - 0.2;
      write_ephem_header(f, make_ephem_header("(9001) Alpha", 'D', jd0, n + 1, 0.01, 400.0));
      for (int k = 0; k < n; ++k) {
        double jd = jd0 + 0.01 * k;
        Vec3 a = ev.asteroid(jd);
        double r = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        double ra = std::atan2(a[1], a[0]) * 180.0 / M_PI, dec = std::asin(a[2] / r) * 180.0 / M_PI;
        write_ephem_point(f, 7 + k, {jd, ra < 0 ? ra + 360.0 : ra, dec, r, 120.0});
      }
    }
    // The event as the database and precise.jsonl give it: separation and position angle of the
    // asteroid from the star at the precise instant.
    Vec3 a = ev.asteroid(planted.jd_tt);
    double pa3[3] = {a[0], a[1], a[2]}, ps[3] = {ev.star[0], ev.star[1], ev.star[2]};
    double sep_mas = eraSepp(ps, pa3) * 180.0 / M_PI * 3.6e6, pa_deg = eraPap(ps, pa3) * 180.0 / M_PI;
    if (pa_deg < 0) pa_deg += 360.0;
    char line[1024];
    std::snprintf(line, sizeof line,
                  "{\"event\":1,\"star\":\"0680:00000131\",\"source_id\":4295806720123456789,\"jd_tt\":%.10f,"
                  "\"utc\":\"%s\",\"sep_mas\":%.4f,\"pa_deg\":%.4f,\"sigma_km\":3.0,"
                  "\"diameter_km\":%.1f,\"ast_vmag\":14.25,\"mag_drop\":1.75,\"path_sigma_km\":%.1f,\"time_sigma_s\":%.1f}\n",
                  planted.jd_tt, iso_utc(planted.jd_tt - 69.184 / 86400.0).c_str(), sep_mas, pa_deg, diameter, path_sigma,
                  time_sigma);
    testsupport::write_file(dir + "/asteroids/9001/precise.jsonl", line);

    AsteroidEntry e;
    e.key = "9001", e.number = 9001, e.name = "Alpha", e.line = 2, e.epoch_jd = 2460600.5, e.h = 8.0;
    EventRow r1;
    r1.seq = 1, r1.star = "0680:00000131", r1.catalog = "Gaia", r1.jd_tt = planted.jd_tt, r1.utc = "2025-04-08T00:42:09.000Z";
    r1.sep_arcsec = sep_mas / 1000, r1.pa_report_deg = 0, r1.side = 'N', r1.mag = 12.5, r1.band = 'G', r1.elong_deg = 150;
    r1.source_id = 4295806720123456789LL;
    // A second event without precise values: left out and counted.
    EventRow r2 = r1;
    r2.seq = 2, r2.star = "0680:00000200", r2.jd_tt = planted.jd_tt + 0.1, r2.source_id.reset();
    EventStore s(dir + "/events.sqlite");
    s.add_asteroids({e});
    s.load("9001", AsteroidResult{"done", 0, "", 2, 1.0, 0.5, 0.5, "2026-12-16T09:00:00.000Z/1"}, {r1, r2});

    // Sites: on the centre line, near the northern limit inside, and 1500 km south of the path.
    EventPath path = compute_path(input().ev, PathOptions{});
    const auto& centre = path.lines[0].pieces.at(0);
    const auto& north = path.lines[1].pieces.at(0);
    const PathPoint& c = centre[centre.size() / 2];
    const PathPoint& nn = north[north.size() / 3];
    sites = {{"Centre", c.lat_deg, c.lon_deg, 250.0}, {"North edge", nn.lat_deg - 0.05, nn.lon_deg, 0.0},
             {"Far", c.lat_deg - 14.0, c.lon_deg, 0.0}};
  }

  SiteEventInput input() const {
    SiteEventInput in;
    in.ev = ev;
    in.ev.radius_km = diameter / 2;
    in.ev.sigma_km = path_sigma;
    in.ev.tt_minus_ut1_s = in.ev.tt_minus_utc_s = 69.184;
    in.time_sigma_s = time_sigma;
    return in;
  }

  std::string site_arg(const Site& s) const {
    char b[200];
    std::snprintf(b, sizeof b, "%s,%.9f,%.9f,%.1f", s.name.c_str(), s.lat_deg, s.lon_deg, s.alt_m);
    return b;
  }

  testsupport::CommandResult sites_cmd(std::vector<std::string> args) const {
    args.insert(args.begin(), {testsupport::program_path("tavolmink_batch"), "sites", "--dir", dir});
    return testsupport::run_command(args, "", tmp.path());
  }
};

}  // namespace

TEST_F(SitesCommand, RowsDatabaseAndReplacement) {
  auto r = sites_cmd({"--site", site_arg(sites[0]), "--site", site_arg(sites[1]), "--site", site_arg(sites[2]), "--within", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 event without precise values"), std::string::npos) << r.err;
  std::vector<std::string> head;
  auto rows = csv_rows(r.out, &head);
  const std::vector<std::string> first = {"site", "asteroid", "event", "star", "source_id", "utc_site", "jd_tt_site",
                                          "dist_km", "ground_dist_km", "inside", "prob", "duration_s", "time_sigma_s",
                                          "star_alt_deg", "star_az_deg", "sun_alt_deg", "moon_alt_deg", "moon_sep_deg",
                                          "moon_illum", "ast_vmag", "mag_drop"};
  ASSERT_GE(head.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + static_cast<long>(first.size())), first);
  // Far lies beyond --within; the two others are kept, in time order.
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_LE(std::stod(rows[0]["jd_tt_site"]), std::stod(rows[1]["jd_tt_site"]));
  for (auto& row : rows) {
    const Site& s = row["site"] == "Centre" ? sites[0] : sites[1];
    SCOPED_TRACE(s.name);
    SiteCircumstances c = site_circumstances(input(), s);
    ASSERT_TRUE(c.valid);
    // The command rebuilt the star from the separation and angle (0.1 microarcsecond digits) and
    // interpolates the track from ephem.tem: equal to a few metres and milliseconds.
    EXPECT_NEAR(std::stod(row["dist_km"]), c.dist_km, 0.01);
    EXPECT_NEAR((std::stod(row["jd_tt_site"]) - c.jd_tt) * 86400.0, 0.0, 0.002);
    EXPECT_NEAR(std::stod(row["prob"]), c.prob, 1e-3);
    EXPECT_NEAR(std::stod(row["duration_s"]), c.duration_s, 0.01);
    EXPECT_EQ(row["inside"], c.inside ? "1" : "0");
    EXPECT_EQ(row["asteroid"], "Alpha");
    EXPECT_EQ(row["event"], "1");
    EXPECT_EQ(row["source_id"], "4295806720123456789");
    EXPECT_EQ(row["ast_vmag"], "14.250");
    EXPECT_EQ(row["mag_drop"], "1.750");
    EXPECT_EQ(row["time_sigma_s"], "30.000");
    EXPECT_EQ(row["radius_km"], "90.000");   // precise.jsonl's diameter, not ephem.tem's
    EXPECT_EQ(row["sigma_km"], "15.000");    // the combined sigma over the star's
    EXPECT_EQ(row["sigma_source"], "path");
    EXPECT_EQ(row["utc_site"].size(), 24u);
  }
  EXPECT_EQ(rows[0]["site"] == "Centre" ? rows[0]["inside"] : rows[1]["inside"], "1");

  const std::string db = dir + "/events.sqlite";
  EXPECT_EQ(sql_rows(db, "SELECT name FROM sites ORDER BY name"), (std::vector<std::string>{"Centre", "Far", "North edge"}));
  auto stored = sql_rows(db,
                         "SELECT s.name, e.seq, se.dist_km, se.utc_site FROM site_events se JOIN sites s ON s.id = se.site_id "
                         "JOIN events e ON e.id = se.event_id ORDER BY se.jd_tt_site");
  ASSERT_EQ(stored.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    auto f = split(stored[k], '|');
    EXPECT_EQ(f[0], rows[k]["site"]);
    EXPECT_EQ(f[1], "1");
    EXPECT_NEAR(std::stod(f[2]), std::stod(rows[k]["dist_km"]), 1e-9);
    EXPECT_EQ(f[3], rows[k]["utc_site"]);
  }

  // A second run for the centre site alone, now asking for a probability it does not reach: its
  // rows go, the other site's stay.
  r = sites_cmd({"--site", site_arg(sites[0]), "--min-prob", "1.01"});
  EXPECT_EQ(r.status, 2);
  r = sites_cmd({"--site", site_arg(sites[0]), "--min-star-alt", "89.9", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sql_rows(db, "SELECT s.name FROM site_events se JOIN sites s ON s.id = se.site_id"),
            (std::vector<std::string>{"North edge"}));
  // The event's asteroid loaded again: its site rows go with its events.
  {
    EventStore s(db);
    s.load("9001", AsteroidResult{"done", 0, "", 0, 1.0, 0.5, 0.5, "2026-12-16T10:00:00.000Z/2"}, {});
  }
  EXPECT_EQ(sql_rows(db, "SELECT count(*) FROM site_events"), (std::vector<std::string>{"0"}));
}

TEST_F(SitesCommand, JsonKeysInColumnOrder) {
  auto r = sites_cmd({"--site", site_arg(sites[0]), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  std::string line = r.out.substr(0, r.out.find('\n'));
  size_t pos = 0;
  for (const SiteColumn& c : site_columns()) {
    std::string key = "\"";
    key += c.name;
    key += "\":";
    size_t at = line.find(key, pos);
    ASSERT_NE(at, std::string::npos) << c.name;
    pos = at;
  }
  EXPECT_NE(line.find("\"site\":\"Centre\""), std::string::npos);
  EXPECT_NE(line.find("\"inside\":1"), std::string::npos);
}

// The calendars, one per site, read back by python3-icalendar: each event's start and end are the
// site's closest approach minus and plus the larger of 60 s and three time sigmas (90 s here), to the
// whole second the format holds.
TEST_F(SitesCommand, CalendarReadBack) {
  if (testsupport::run_command({"/usr/bin/python3", "-c", "import icalendar"}, "", tmp.path()).status != 0)
    GTEST_SKIP() << "python3-icalendar is not installed (scripts/deps installs it): calendar test skipped";
  auto csv = sites_cmd({"--site", site_arg(sites[0]), "--site", site_arg(sites[1])});
  ASSERT_EQ(csv.status, 0) << csv.err;
  auto rows = csv_rows(csv.out);
  ASSERT_EQ(rows.size(), 2u);
  auto r = sites_cmd({"--site", site_arg(sites[0]), "--site", site_arg(sites[1]), "--ics", "-o", tmp.file("cal"), "--report-url",
                      "https://example.org/report"});
  ASSERT_EQ(r.status, 0) << r.err;
  const char* script =
      "import sys, icalendar\n"
      "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
      "for ev in cal.walk('VEVENT'):\n"
      "    print('%.3f|%.3f|%s|%s' % (ev.decoded('DTSTART').timestamp(), ev.decoded('DTEND').timestamp(),\n"
      "          str(ev.get('SUMMARY')), str(ev.get('URL'))))\n";
  for (auto& row : rows) {
    std::string file = tmp.file("cal/" + std::string(row["site"] == "Centre" ? "Centre" : "North_edge") + ".ics");
    ASSERT_TRUE(testsupport::file_exists(file)) << file;
    std::string text = testsupport::read_file(file);
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    auto py = testsupport::run_command({"/usr/bin/python3", "-c", script, file}, "", tmp.path());
    ASSERT_EQ(py.status, 0) << py.err;
    auto f = split(py.out.substr(0, py.out.find('\n')), '|');
    ASSERT_EQ(f.size(), 4u) << py.out;
    // The row's UTC as Unix seconds.
    int y, mo, d, h, mi;
    double sec;
    ASSERT_EQ(std::sscanf(row["utc_site"].c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &sec), 6);
    double j0, j1;
    eraCal2jd(y, mo, d, &j0, &j1);
    double unix_s = (j0 + j1 - 2440587.5) * 86400.0 + h * 3600 + mi * 60 + sec;
    const double half = std::max(60.0, 3.0 * std::stod(row["time_sigma_s"]));
    EXPECT_NEAR(std::stod(f[0]), unix_s - half, 1.0) << row["site"];
    EXPECT_LE(std::stod(f[0]), unix_s - half);
    EXPECT_NEAR(std::stod(f[1]), unix_s + half, 1.0) << row["site"];
    EXPECT_GE(std::stod(f[1]), unix_s + half);
    EXPECT_NE(f[2].find("Alpha"), std::string::npos) << f[2];
    EXPECT_NE(f[2].find("12.5 mag"), std::string::npos) << f[2];
    EXPECT_EQ(f[3], "https://example.org/report/events/9001-1/index.html");
  }
}

// Bad sites: a CSV line out of range names the file and line (exit 1), a malformed --site is a usage
// error (2); nothing is written to the database.
TEST_F(SitesCommand, BadSites) {
  testsupport::write_file(tmp.file("s.csv"), "name,lat_deg,lon_deg,alt_m\nA,10,20,0\nB,95,20,0\n");
  auto r = sites_cmd({"--sites", tmp.file("s.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("s.csv: line 3: latitude 95"), std::string::npos) << r.err;
  r = sites_cmd({"--site", "Home,abc,3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("latitude \"abc\" is not a number"), std::string::npos) << r.err;
  r = sites_cmd({"--site", "A,1,2", "--site", "A,3,4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(sql_rows(dir + "/events.sqlite", "SELECT count(*) FROM sites"), (std::vector<std::string>{"0"}));
}

// The site CSV reader: columns in any order, alt_m optional, quoted names, comments and a BOM.
TEST(SitesCsv, Reads) {
  auto s = parse_sites_csv("\xEF\xBB\xBFlon_deg,name,lat_deg\n# comment\n2.35,\"Paris, Obs\",48.85\n\n200,Back,-10\n", "x.csv");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].name, "Paris, Obs");
  EXPECT_DOUBLE_EQ(s[0].lat_deg, 48.85);
  EXPECT_DOUBLE_EQ(s[0].alt_m, 0.0);
  EXPECT_DOUBLE_EQ(s[1].lon_deg, -160.0);
  struct Bad {
    const char* text;
    const char* msg;
  } bad[] = {{"name,lat_deg\nA,1\n", "x.csv: line 1: the header must name"},
             {"name,lat_deg,lon_deg\nA,1\n", "x.csv: line 2: 2 fields"},
             {"name,lat_deg,lon_deg\nA,1,2\nA,3,4\n", "x.csv: line 3: site \"A\" is named twice"},
             {"name,lat_deg,lon_deg,alt_m\nA,1,2,10000\n", "x.csv: line 2: altitude 10000 is outside"},
             {"name,lat_deg,lon_deg\nA,nan,2\n", "x.csv: line 2: latitude \"nan\" is not a number"},
             {"name,lat_deg,lon_deg\n", "x.csv: no site"},
             {"name,lat_deg,lon_deg\n\"A,1,2\n", "x.csv: line 2: a quoted field is not closed"}};
  for (const Bad& b : bad) {
    try {
      parse_sites_csv(b.text, "x.csv");
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const SiteError& e) {
      EXPECT_NE(std::string(e.what()).find(b.msg), std::string::npos) << e.what();
    }
  }
}
