// The web report of a batch: the site's files against the database, the pages in a real headless
// browser, the errors, and the pieces (JSON rows, script-safe strings, the night side's Sun).
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "batch/error.h"
#include "batch/report.h"
#include "shadow/path.h"
#include "shared/markup.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const char* const kHostile = "<!--<script>";

// A small batch made by the tools: three asteroids on one orbit a little apart in mean anomaly,
// 12 days of 2022 September, Gaia stars along the track with three planted close approaches (so
// that some shadows cross the Earth), and the report of all its events.
class ReportSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    const std::string d = tmp_->file("data");
    fs::create_directories(d + "/vondata");
    fs::create_directories(d + "/catalogs");
    fs::create_directories(d + "/gaia");
    fs::copy_file(source_dir() + "/data/leapsec.dat", d + "/vondata/leapsec.dat");
    fs::copy_file(source_dir() + "/data/polynomials.dat", d + "/vondata/polynomials.dat");
    std::string csv = "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n";
    // The third asteroid's name holds markup that once ended the inline script of its pages.
    for (int k = 0; k < 3; ++k)
      csv += testsupport::corridor_orbit_row(9001 + k, "Clone" + std::to_string(k) + (k == 2 ? kHostile : ""),
                                             61.19229900418838 + 0.003 * k, 9, 10 + k * 0.1, 150 + k);
    write_file(d + "/asteroids.csv", csv);
    tool({"mkde", "--start", "2459790.5", "--end", "2459860", "-o", d + "/vondata/de440.dat"});
    tool({"mkhip2", "--synthetic", "1", "-o", d + "/catalogs/hip2.cat"});
    tool({"mkephem", "--de", d + "/vondata/de440.dat", "--start", "2459824", "--step", "0.25", "--points", "60", "-o",
          d + "/track.tem", d + "/asteroids.csv", "9001"});
    tool({"mkstars", "--ephem", d + "/track.tem", "--out", d + "/gaia/", "--density", "800", "--seed", "7", "--plant",
          "2459828.30,0.02,15.2,N", "--plant", "2459831.70,0.10,16.0,S", "--plant", "2459835.20,0.05,14.8,N"});
    env_ = {{"KESTU_DATA", d}, {"GAIA_CAT", d + "/gaia/"}};
    batch_ = tmp_->file("batch");
    CommandResult r = run_command({program_path("tavolmink_batch"), "run", d + "/asteroids.csv", "--dir", batch_, "--start",
                                   "2022-09-02", "--days", "12", "--step", "0.25", "--limmag", "17.5", "-j", "2"},
                                  "", tmp_->path(), env_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A magnitude whose third decimal rounds up only from its full value (as 16.3250008 in a run):
    // the page must round it once and filter on the value the database filters on.
    sql("UPDATE events SET mag = 16.3250008 WHERE id = (SELECT min(id) FROM events)");
    // Observers' sites (one with markup in its name), their numbers stored by the sites command.
    std::string csv_sites = "name,lat_deg,lon_deg,alt_m\n";
    for (const auto& [name, place] : sites()) csv_sites += name + "," + place + "\n";
    write_file(tmp_->file("sites.csv"), csv_sites);
    CommandResult st = run_command({program_path("tavolmink_batch"), "sites", "--dir", batch_, "--sites", tmp_->file("sites.csv"),
                                    "-o", tmp_->file("sites.out")},
                                   "", tmp_->path(), env_);
    ASSERT_EQ(st.status, 0) << st.err;
    site_ = tmp_->file("site");
    CommandResult rep = report({"-o", site_, "-j", "2", "--sites", tmp_->file("sites.csv")});
    ASSERT_EQ(rep.status, 0) << rep.err;
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  // The observers' sites of the report, in the file's order (one with markup in its name).
  static std::vector<std::pair<std::string, std::string>> sites() {
    return {{"Nairobi", "-1.29,36.82,1795"}, {std::string("Tucson ") + kHostile, "32.22,-110.97,730"},
            {"Perth", "-31.95,115.86,30"}, {"Santiago", "-33.45,-70.67,570"}, {"Honolulu", "21.31,-157.86,10"}};
  }

  static void tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    argv[0] = program_path(args[0]);
    CommandResult r = run_command(argv, "", tmp_->path());
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  static CommandResult report(const std::vector<std::string>& args, const std::string& batch = batch_) {
    std::vector<std::string> argv = {program_path("tavolmink_batch"), "report", "--dir", batch,
                                     "--coastlines", source_dir() + "/data/coastlines.txt"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, "", tmp_->path(), env_);
  }

  static void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((batch_ + "/events.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // A count from the database, by a query written here.
  // The rows of a query, each row's columns joined by ' '.
  static std::vector<std::string> rows_of(const std::string& query, const std::string& batch = batch_) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((batch + "/events.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr), SQLITE_OK) << query;
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string r;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        const unsigned char* t = sqlite3_column_text(st, k);
        r += std::string(k ? " " : "") + (t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(r);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  static long count(const std::string& where, const std::string& batch = batch_) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((batch + "/events.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string sql = "SELECT count(*) FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE " + where;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  static std::vector<fs::path> event_folders(const std::string& site) {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(site + "/events")) v.push_back(e.path());
    return v;
  }

  static TempDir* tmp_;
  static std::map<std::string, std::string> env_;
  static std::string batch_, site_;
};

TempDir* ReportSite::tmp_ = nullptr;
std::map<std::string, std::string> ReportSite::env_;
std::string ReportSite::batch_, ReportSite::site_;

// The selection of the site is the database's for the same bounds (TT dates, magnitude), and every
// event carries its page, chart and precise numbers; those whose shadow touches the Earth their path.
TEST_F(ReportSite, HoldsEveryEventInRangeWithItsFiles) {
  const std::string site = tmp_->file("week");
  CommandResult r = report({"-o", site, "--from", "2022-09-05", "--to", "2022-09-12T06:00", "--gmax", "17.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, site + "/index.html\n");
  // 2022-09-05 0h TT is JD 2459827.5; 2022-09-12 6h is 2459834.75
  long expected = count("e.jd_tt >= 2459827.5 AND e.jd_tt < 2459834.75 AND e.mag <= 17.3");
  ASSERT_GT(expected, 3);
  ASSERT_LT(expected, count("1"));
  std::vector<fs::path> pages = event_folders(site);
  EXPECT_EQ(static_cast<long>(pages.size()), expected);
  std::string data = read_file(site + "/data/events.js");
  long rows = 0;
  for (size_t p = 0; (p = data.find("\n[\"", p)) != std::string::npos; ++p) ++rows;
  EXPECT_EQ(rows, expected);

  int with_path = 0;
  for (const fs::path& p : pages) {
    SCOPED_TRACE(p.string());
    EXPECT_TRUE(fs::is_regular_file(p / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(p / "chart.svg"));
    ASSERT_TRUE(fs::is_regular_file(p / "precise.json"));
    std::string precise = read_file((p / "precise.json").string());
    bool touches = precise.find("\"touches_earth\":true") != std::string::npos;
    // The star's Gaia source_id written as a string: a browser reading a number of 19 digits as a
    // double would lose the last ones. The page shows the same digits.
    std::smatch sm;
    std::string page = read_file((p / "index.html").string());
    if (precise.find("\"source_id\":null") == std::string::npos) {
      ASSERT_TRUE(std::regex_search(precise, sm, std::regex("\"source_id\":\"([0-9]+)\""))) << precise;
      EXPECT_NE(page.find("Gaia DR3 " + sm[1].str() + "<"), std::string::npos);
    }
    // The path once, as the script the page loads; no copy in the page.
    EXPECT_EQ(fs::is_regular_file(p / "path.js"), touches);
    EXPECT_FALSE(fs::exists(p / "path.geojson"));
    EXPECT_EQ(page.find("\"FeatureCollection\""), std::string::npos);
    if (!touches) continue;
    ++with_path;
    for (const char* f : {"path.kml", "path.csv"}) EXPECT_TRUE(fs::is_regular_file(p / f)) << f;
    EXPECT_EQ(read_file((p / "path.js").string()).rfind("window.REPORT_PATH = {\"type\":\"FeatureCollection\"", 0), 0u);
    for (const char* f : {"href=\"path.kml\"", "id=\"geojson-link\"", "href=\"path.csv\"", "src=\"path.js\""})
      EXPECT_NE(page.find(f), std::string::npos) << f;
  }
  EXPECT_GT(with_path, 0);
  // Nothing left of the temporary folder.
  for (const auto& e : fs::directory_iterator(tmp_->path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The site in headless Chromium: the index shows every event of the database without a console
// error; filters typed in the page give the database's counts for the same conditions; an event page
// draws every feature of its path; every link and source of the pages is a file of the site.
TEST_F(ReportSite, BrowserShowsTableFiltersAndPath) {
  // An event whose shadow crosses the Earth and that some site has, of the asteroid whose name holds
  // markup when it has one.
  std::vector<std::string> with_sites = rows_of("SELECT DISTINCT a.key || '-' || e.seq FROM site_events se JOIN events e ON "
                                                "e.id = se.event_id JOIN asteroids a ON a.id = e.asteroid_id ORDER BY 1 DESC");
  std::string event;
  for (const std::string& id : with_sites)
    if (fs::is_regular_file(site_ + "/events/" + id + "/path.js") && (event.empty() || id.rfind("9003-", 0) == 0))
      event = "events/" + id + "/index.html";
  ASSERT_FALSE(event.empty());
  std::string hostile_event;
  for (const fs::path& p : event_folders(site_))
    if (p.filename().string().rfind("9003-", 0) == 0 && fs::is_regular_file(p / "path.js"))
      hostile_event = "events/" + p.filename().string() + "/index.html";
  ASSERT_FALSE(hostile_event.empty());
  ASSERT_NE(read_file(site_ + "/" + hostile_event).find("Clone2&lt;!--&lt;script&gt;"), std::string::npos);
  // The site with the most events, and every site's page.
  size_t busiest = 0;
  std::vector<long> per_site;
  std::string pages;
  for (size_t k = 0; k < sites().size(); ++k) {
    const std::string name = sites()[k].first;
    per_site.push_back(count("e.id IN (SELECT se.event_id FROM site_events se JOIN sites s ON s.id = se.site_id WHERE s.name = '" +
                             name + "')"));
    if (per_site[k] > per_site[busiest]) busiest = k;
    pages += std::string(k ? ", " : "") + "\"sites/" + std::to_string(k + 1) + "-" + file_name(name) + "/index.html\"";
  }
  ASSERT_GT(per_site[busiest], 0);
  const std::string artifacts = binary_dir() + "/test-artifacts/report";
  std::string request = "{\"site\": \"" + site_ + "\", \"artifacts\": \"" + artifacts + "\", \"event\": \"" + event +
                        "\", \"filters\": [{\"f-gmax\": \"16.5\"}, {\"f-from\": \"2022-09-07\", \"f-to\": \"2022-09-10T12:00\"},"
                        " {\"f-asteroid\": \"clone1\"}, {\"f-earth\": true}, {\"f-gmax\": \"16.325\"}, {\"f-site\": \"" +
                        std::to_string(busiest) + "\"}, {\"f-site\": \"" + std::to_string(busiest) + "\", \"f-gmax\": \"16\"}],"
                        " \"pages\": [" + pages + "]}";
  CommandResult r = run_command({"/usr/bin/python3", source_dir() + "/tests/report/browser_check.py"}, request, tmp_->path());
  if (r.status == 77) GTEST_SKIP() << "headless Chromium cannot start: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& o = r.out;
  auto number = [&](const std::string& pattern) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o, m, std::regex(pattern))) << pattern << " in " << o;
    return m.empty() ? -1L : std::stol(m[1]);
  };
  EXPECT_NE(o.find("\"index\": {\"ready\": true"), std::string::npos) << o;
  EXPECT_EQ(number("\"index\": \\{[^}]*\"rows\": (\\d+)"), count("1"));
  // No console error and no link to a missing file, on either page.
  std::smatch m;
  std::string rest = o;
  int missing_lists = 0;
  for (std::regex re("\"missing\": \\[([^\\]]*)\\]"); std::regex_search(rest, m, re); rest = m.suffix()) {
    EXPECT_EQ(m[1].str(), "") << "links to missing files: " << m[1];
    ++missing_lists;
  }
  EXPECT_EQ(missing_lists, 2 + static_cast<int>(sites().size()));
  rest = o;
  int severe_lists = 0;
  for (std::regex re("\"severe\": \\[([^\\]]*)\\]"); std::regex_search(rest, m, re); rest = m.suffix()) {
    EXPECT_EQ(m[1].str(), "") << "console errors: " << m[1];
    ++severe_lists;
  }
  EXPECT_EQ(severe_lists, 2 + static_cast<int>(sites().size()));

  // The filters against the database: magnitude; a UTC range; an asteroid by part of its name.
  std::vector<long> shown;
  rest = o;
  for (std::regex re("\"shown\": (\\d+)"); std::regex_search(rest, m, re); rest = m.suffix()) shown.push_back(std::stol(m[1]));
  ASSERT_EQ(shown.size(), 7u) << o;
  EXPECT_EQ(shown[0], count("e.mag <= 16.5"));
  EXPECT_EQ(shown[1], count("e.utc >= '2022-09-07' AND e.utc < '2022-09-10T12:00'"));
  EXPECT_EQ(shown[2], count("lower(a.name) LIKE '%clone1%'"));
  for (long s : std::vector<long>(shown.begin(), shown.begin() + 3)) {
    EXPECT_GT(s, 0);
    EXPECT_LT(s, count("1"));
  }
  long touching = 0;
  for (const fs::path& p : event_folders(site_)) touching += fs::is_regular_file(p / "path.js");
  EXPECT_EQ(shown[3], touching);
  // The boundary of a magnitude rounded to 3 decimals: the database's full value decides.
  EXPECT_EQ(shown[4], count("e.mag <= 16.325"));
  EXPECT_EQ(shown[4], count("e.mag <= 16.3250008") - 1);
  // By site: the events the site's rows of site_events name.
  const std::string at_busiest = "e.id IN (SELECT se.event_id FROM site_events se JOIN sites s ON s.id = se.site_id WHERE "
                                 "s.name = '" + sites()[busiest].first + "')";
  EXPECT_EQ(shown[5], per_site[busiest]);
  EXPECT_EQ(shown[6], count(at_busiest + " AND e.mag <= 16"));
  // A site's page lists exactly its rows of site_events; in the browser, the same count.
  for (size_t k = 0; k < sites().size(); ++k) {
    const std::string name = sites()[k].first;
    const std::string folder = std::to_string(k + 1) + "-" + file_name(name);
    SCOPED_TRACE(name);
    std::vector<std::string> expected = rows_of("SELECT a.key || '-' || e.seq FROM site_events se JOIN sites s ON s.id = se.site_id "
                                                "JOIN events e ON e.id = se.event_id JOIN asteroids a ON a.id = e.asteroid_id "
                                                "WHERE s.name = '" + name + "' ORDER BY 1");
    std::string js = read_file(site_ + "/sites/" + folder + "/events.js");
    std::vector<std::string> listed;
    for (std::regex re("\n\\[\"([^\"]+)\""); std::regex_search(js, m, re); js = m.suffix()) listed.push_back(m[1]);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    EXPECT_NE(o.find("\"page\": \"sites/" + folder + "/index.html\", \"ready\": true, \"total\": " +
                     std::to_string(expected.size()) + ","), std::string::npos) << o;
  }
  // The event's map shows the sites that have the event.
  std::string id = event.substr(7, event.find('/', 7) - 7);
  long with_event = count("e.id IN (SELECT event_id FROM site_events) AND a.key || '-' || e.seq = '" + id + "'");
  long site_rows = static_cast<long>(rows_of("SELECT 1 FROM site_events se JOIN events e ON e.id = se.event_id JOIN asteroids a "
                                             "ON a.id = e.asteroid_id WHERE a.key || '-' || e.seq = '" + id + "'").size());
  EXPECT_EQ(with_event, 1) << id;
  EXPECT_EQ(number("\"sites\": (\\d+)"), site_rows);
  // Rows are drawn as they come into view, not all at once.
  EXPECT_GT(number("\"drawn\": (\\d+)"), 0);
  EXPECT_LE(number("\"drawn\": (\\d+)"), 100);

  // The map holds every feature of the path, and time ticks.
  long features = number("\"geojson_features\": (\\d+)");
  EXPECT_GT(features, 3);
  EXPECT_EQ(number("\"pathFeatures\": (\\d+)"), features);
  EXPECT_GT(number("\"ticks\": (\\d+)"), 0);
  EXPECT_GT(number("\"coastSegments\": (\\d+)"), 100);
  for (const char* shot : {"index.png", "event.png"}) EXPECT_TRUE(file_exists(artifacts + "/" + shot)) << shot;
}

// A service's batch: 100,000 events (the database's rows, made by grow_batch.py). The index opens
// with every event but draws only the rows in view, and its filters give the database's counts; an
// event adds a few kB to the site. (Load and filter times: bench/report-load.)
TEST_F(ReportSite, IndexOfAServiceBatch) {
  const std::string big = tmp_->file("service");
  fs::create_directories(big);
  fs::copy_file(batch_ + "/events.sqlite", big + "/events.sqlite");
  CommandResult g = run_command({"/usr/bin/python3", source_dir() + "/tests/report/grow_batch.py", big + "/events.sqlite",
                                 "100000"}, "", tmp_->path());
  ASSERT_EQ(g.status, 0) << g.err;
  const std::string site = tmp_->file("service-site");
  CommandResult r = report({"-o", site, "--db-only", "--sites", big + "/sites.csv"}, big);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(count("1", big), 100000);

  // Size: the shared part (assets) once; each event its page.
  uintmax_t total = 0, assets = 0;
  for (const auto& e : fs::recursive_directory_iterator(site))
    if (e.is_regular_file()) {
      total += e.file_size();
      if (e.path().string().find("/assets/") != std::string::npos) assets += e.file_size();
    }
  double per_event = static_cast<double>(total - assets) / 100000.0;
  EXPECT_LT(per_event, 5000.0) << "bytes per event";

  std::string request = "{\"site\": \"" + site + "\", \"artifacts\": \"" + binary_dir() +
                        "/test-artifacts/report-service\", \"filters\": [{\"f-gmax\": \"12.5\"}, {\"f-gmax\": \"16.325\"},"
                        " {\"f-asteroid\": \"gen7\"}, {\"f-gmax\": \"15\", \"f-from\": \"2022-12\", \"f-to\": \"2023-02-15\"},"
                        " {\"f-site\": \"3\"}, {\"f-site\": \"3\", \"f-gmax\": \"14\"}]}";
  CommandResult b = run_command({"/usr/bin/python3", source_dir() + "/tests/report/browser_check.py"}, request, tmp_->path());
  if (b.status == 77) GTEST_SKIP() << "headless Chromium cannot start: " << b.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string& o = b.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o, m, std::regex("\"rows\": (\\d+), \"drawn\": (\\d+)"))) << o;
  EXPECT_EQ(std::stol(m[1]), 100000);
  EXPECT_GT(std::stol(m[2]), 0);
  EXPECT_LE(std::stol(m[2]), 100);
  ASSERT_TRUE(std::regex_search(o, m, std::regex("\"severe\": \\[([^\\]]*)\\]")));
  EXPECT_EQ(m[1].str(), "");
  std::vector<long> shown;
  std::string rest = o;
  for (std::regex re("\"shown\": (\\d+)"); std::regex_search(rest, m, re); rest = m.suffix()) shown.push_back(std::stol(m[1]));
  ASSERT_EQ(shown.size(), 6u) << o;
  EXPECT_EQ(shown[0], count("e.mag <= 12.5", big));
  EXPECT_EQ(shown[1], count("e.mag <= 16.325", big));
  EXPECT_LT(shown[1], count("e.mag <= 16.3250008", big));
  EXPECT_EQ(shown[2], count("lower(a.name) LIKE '%gen7%'", big));
  EXPECT_EQ(shown[3], count("e.mag <= 15 AND e.utc >= '2022-12' AND e.utc < '2023-02-15'", big));
  const std::string at_site4 = "e.id IN (SELECT se.event_id FROM site_events se JOIN sites s ON s.id = se.site_id WHERE s.name = 'Site 04')";
  EXPECT_EQ(shown[4], count(at_site4, big));
  EXPECT_EQ(shown[5], count(at_site4 + " AND e.mag <= 14", big));
  for (long s : shown) EXPECT_GT(s, 0);
}

// An asteroid whose folder has gone keeps its events' rows and pages, with the reason in place of
// the computed parts; the other asteroids' events are computed as usual.
TEST_F(ReportSite, EventsOfAMissingFolderKeepTheirRows) {
  const std::string away = batch_ + "/asteroids/9003";
  fs::rename(away, away + ".away");
  const std::string site = tmp_->file("partial");
  CommandResult r = report({"-o", site, "-j", "2", "--gmax", "16.6"});
  fs::rename(away + ".away", away);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(away + ": no such folder"), std::string::npos) << r.err;
  std::vector<fs::path> pages = event_folders(site);
  EXPECT_EQ(static_cast<long>(pages.size()), count("e.mag <= 16.6"));
  int gone = 0;
  for (const fs::path& p : pages) {
    bool of_9003 = p.filename().string().rfind("9003-", 0) == 0;
    gone += of_9003;
    EXPECT_EQ(fs::is_regular_file(p / "chart.svg"), !of_9003) << p;
    if (of_9003) {
      EXPECT_NE(read_file((p / "index.html").string()).find("9003: no such folder"), std::string::npos);
    }
  }
  EXPECT_GT(gone, 0);
  EXPECT_LT(gone, static_cast<int>(pages.size()));
}

// A second report replaces the first; a folder that is not a report is never replaced; a bad
// coastline file stops the report with the file and line named and the earlier report intact.
TEST_F(ReportSite, ReplacesOnlyReportsAndKeepsTheEarlierOneOnFailure) {
  const std::string site = tmp_->file("again");
  ASSERT_EQ(report({"-o", site, "--gmax", "16", "--db-only"}).status, 0);
  std::string first = read_file(site + "/index.html");
  ASSERT_EQ(report({"-o", site, "--db-only"}).status, 0);
  EXPECT_NE(read_file(site + "/index.html"), first);
  EXPECT_EQ(static_cast<long>(event_folders(site).size()), count("1"));

  std::string kept = read_file(site + "/index.html");
  write_file(tmp_->file("coast.txt"), "# shorelines\n>\n10.0 45.0\n10.5 95.0\n");
  CommandResult bad = run_command({program_path("tavolmink_batch"), "report", "--dir", batch_, "-o", site, "--coastlines",
                                   tmp_->file("coast.txt"), "--db-only"},
                                  "", tmp_->path(), env_);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("coast.txt: line 4: latitude out of -90..90"), std::string::npos) << bad.err;
  EXPECT_EQ(read_file(site + "/index.html"), kept);

  const std::string other = tmp_->file("notes");
  fs::create_directories(other);
  write_file(other + "/mine.txt", "keep");
  CommandResult refused = report({"-o", other, "--db-only"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("notes: exists and is not a report"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(other + "/mine.txt"), "keep");
  EXPECT_FALSE(file_exists(other + "/index.html"));
}

// A report killed while it wrote leaves SITE.tmpPID (or SITE.oldPID, the earlier report moved
// aside): the next report removes those of runs no longer alive, and nothing of a live run or
// anything else beside the site.
TEST_F(ReportSite, SweepsTheLeftoversOfDeadRuns) {
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string site = tmp_->file("swept");
  const std::string d = std::to_string(dead), live = std::to_string(getpid());
  const std::vector<std::string> gone = {site + ".tmp" + d, site + ".old" + d};
  const std::vector<std::string> kept = {site + ".tmp" + live, site + ".tmp1x", site + ".tmp", site + "x.tmp" + d};
  for (const std::string& f : gone) fs::create_directories(f), write_file(f + "/index.html", "half written");
  for (const std::string& f : kept) fs::create_directories(f), write_file(f + "/index.html", "not ours to remove");
  CommandResult r = report({"-o", site, "--db-only", "--gmax", "15"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& f : gone) EXPECT_FALSE(fs::exists(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f + "/index.html")) << f;
  EXPECT_TRUE(fs::is_regular_file(site + "/index.html"));
}

// With the program built (or installed) outside the project's folder, the maps' shorelines are
// still found: data/coastlines.txt of the project it was built from, as the help says.
TEST_F(ReportSite, FindsTheCoastlinesFromABuildOutsideTheProject) {
  const std::string bin = tmp_->file("elsewhere/bin");
  fs::create_directories(bin);
  fs::copy_file(program_path("tavolmink_batch"), bin + "/tavolmink_batch");
  const std::string site = tmp_->file("from-elsewhere");
  CommandResult r = run_command({bin + "/tavolmink_batch", "report", "--dir", batch_, "-o", site, "--db-only", "--gmax", "15"},
                                "", tmp_->path(), env_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string coast = read_file(site + "/assets/coastlines.js");
  EXPECT_EQ(coast.rfind("// Shorelines from coastlines.txt", 0), 0u) << coast.substr(0, 80);
}

TEST(ReportCommand, UsageAndMissingDatabase) {
  TempDir t;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 2, "report needs --dir DIR"},
      {{"--dir", t.path(), "-j", "0"}, 2, "-j must be a whole number from 1 to 256"},
      {{"--dir", t.path(), "--gmax", "bright"}, 2, "--gmax \"bright\" is not a number"},
      {{"--dir", t.path(), "--colour"}, 2, "unknown option --colour"},
      {{"--dir", t.path(), "--from"}, 2, "--from needs a value"},
      {{"--dir", t.path()}, 1, t.path() + "/events.sqlite: no database (has the batch run?)"},
      {{"--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {program_path("tavolmink_batch"), "report"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandResult r = run_command(argv, "", t.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("Usage: tavolmink_batch report"), std::string::npos);
    }
  }
  EXPECT_FALSE(file_exists(t.file("report")));
}

// The rows of evprecise --json: values as text in their order; anything else is refused with the
// place named.
TEST(ReportPieces, FlatJsonRows) {
  auto row = parse_flat_json(R"( {"event":3,"star":"0680:0000007\"0","sep_mas":-1.5e2,"touches_earth":true,"g":null,"u":"\u00e9\/"} )", "x");
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0].first, "event");
  EXPECT_EQ(row[0].second, "3");
  EXPECT_EQ(row[1].second, "0680:0000007\"0");
  EXPECT_EQ(row[2].second, "-1.5e2");
  EXPECT_EQ(row[3].second, "true");
  EXPECT_FALSE(row[4].second.has_value());
  EXPECT_EQ(row[5].second, "\xc3\xa9/");
  EXPECT_TRUE(parse_flat_json("{}", "x").empty());
  struct Bad {
    const char* line;
    const char* message;
  } bad[] = {{"", "an object expected"},
             {"[1]", "an object expected"},
             {"{\"a\":1", "',' or '}' expected"},
             {"{\"a\":nan}", "not a string, a number"},
             {"{\"a\":{\"b\":1}}", "not a string, a number"},
             {"{\"a\":\"x}", "unterminated string"},
             {"{\"a\":1,\"a\":2}", "a second value of \"a\""},
             {"{\"a\":1} x", "text after the object"}};
  for (const Bad& b : bad) {
    try {
      parse_flat_json(b.line, "rows.json: line 2");
      ADD_FAILURE() << "accepted " << b.line;
    } catch (const BatchError& e) {
      std::string w = e.what();
      EXPECT_EQ(w.rfind("rows.json: line 2: ", 0), 0u) << w;
      EXPECT_NE(w.find(b.message), std::string::npos) << b.line << ": " << w;
    }
  }
}

// Text put into pages cannot end a script element or open markup.
// Values of evprecise's rows as a browser reads them: a Gaia source_id (19 digits, more than a
// double holds exactly) as a string, other numbers as numbers.
TEST(ReportPieces, JsonValuesKeepEveryDigit) {
  EXPECT_EQ(json_value(std::string("4295806720123456789")), "\"4295806720123456789\"");
  EXPECT_EQ(json_value(std::string("-123456789012345678")), "\"-123456789012345678\"");
  EXPECT_EQ(json_value(std::string("123456789012345")), "123456789012345");
  EXPECT_EQ(json_value(std::string("16.3250008")), "16.3250008");
  EXPECT_EQ(json_value(std::string("1.5e-7")), "1.5e-7");
  EXPECT_EQ(json_value(std::string("true")), "true");
  EXPECT_EQ(json_value(std::nullopt), "null");
  for (const char* not_json : {"0x1p3", "inf", "NaN", " 1", "1.", ".5", "01", "+1", "1e400"})
    EXPECT_EQ(json_value(std::string(not_json)), js_string(not_json)) << not_json;
}

TEST(ReportPieces, EscapedText) {
  EXPECT_EQ(js_string("a</script>\"\\\n"), "\"a\\u003c/script\\u003e\\\"\\\\\\u000a\"");
  EXPECT_EQ(js_string("<!--<script>"), "\"\\u003c!--\\u003cscript\\u003e\"");
  EXPECT_EQ(script_json("{\"title\":\"<!--<b>&\"}"), "{\"title\":\"\\u003c!--\\u003cb\\u003e\\u0026\"}");
  EXPECT_EQ(xml_escape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

// The subsolar point drawn as the night side's centre, against the Sun's direction the shadow-path
// library computes in the Earth's frame (its own ERFA chain). 0.02 degree: the two differ by the
// light time and aberration of the Sun (about 20 arcsec), far below a map's pixel. And at the June
// solstice of 2024 (June 20, 20:51 UTC) the Sun stands over the Tropic of Cancer: latitude 23.44
// degrees (the obliquity of the date) within 0.01.
TEST(ReportPieces, SubsolarPoint) {
  const double tt_ut1 = 69.184;
  for (double jd : {2451545.0, 2459828.3, 2460390.6, 2461000.9}) {
    LatLon p = subsolar_point(jd, tt_ut1);
    EarthFrame f = earth_frame(jd, tt_ut1);
    double lat = std::asin(f.sun_itrs[2]) * 180 / M_PI, lon = std::atan2(f.sun_itrs[1], f.sun_itrs[0]) * 180 / M_PI;
    EXPECT_NEAR(p.lat_deg, lat, 0.02) << jd;
    EXPECT_NEAR(std::remainder(p.lon_deg - lon, 360.0), 0.0, 0.02) << jd;
  }
  // 2024-06-20 20:51 UTC = JD 2460482.36875 UTC; TT - UTC = 69.184 s
  LatLon s = subsolar_point(2460482.36875 + 69.184 / 86400, 69.184);
  EXPECT_NEAR(s.lat_deg, 23.44, 0.01);
}

}  // namespace
