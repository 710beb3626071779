// The event database: a loaded asteroid's rows with every column in its place (precise values
// included), replaced, not added, when loaded again; its layout stamped, upgraded or refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "batch/error.h"
#include "batch/store.h"
#include "precise/rows.h"
#include "shared/textsafe.h"
#include "support/test_support.h"

using testsupport::CommandResult;
using testsupport::TempDir;

namespace {

std::vector<std::string> rows_of(const std::string& db, const std::string& sql) {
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

}  // namespace

// Nearly every column gets a value of its own, so two swapped columns show up in the comparison.
// Loading the same two events twice must leave 2 rows, not 4.
TEST(BatchStore, LoadPlacesEveryColumnAndReplaces) {
  TempDir d;
  std::string db = d.file("events.sqlite");
  AsteroidEntry a;
  a.key = "9001", a.number = 9001, a.name = "Alpha", a.line = 2, a.epoch_jd = 2459800.5, a.h = 10.0;
  AsteroidEntry b = a;
  // The number 0 stands for an unnumbered asteroid: the row read back below has NULL there, as has
  // Alpha's empty designation.
  b.key = "2025_AB", b.number = 0, b.name = "2025 AB", b.designation = "2025 AB", b.line = 3;
  EventRow e;
  // The two times agree: JD 2459830.3 is 19:12:00 TT on 2022-09-07, and taking off 69.184 s gives
  // 19:10:50.816 UTC.
  e.seq = 1, e.star = "0680:00000131", e.catalog = "Gaia", e.jd_tt = 2459830.3, e.utc = "2022-09-07T19:10:50.816";
  e.sep_arcsec = 1.5, e.pa_report_deg = 25.4, e.side = 'N', e.mag = 15.0, e.band = 'G', e.elong_deg = 158.6;
  e.ra_deg = 331.3, e.dec_deg = -21.9;
  // This id lies between 2^61 and 2^62, where doubles are 512 apart, so a path through a
  // floating-point column or variable would change its last digits. The precise time is 0.05 day,
  // or 72 minutes, before the first one in both its JD and its UTC form.
  e.source_id = 4295806720123456789LL, e.jd_tt_precise = 2459830.25, e.utc_precise = "2022-09-07T17:58:50.816";
  e.sep_mas = 1512.25, e.pa_deg = 334.5;
  EventRow f = e;
  // Clearing two optional values in the middle of the precise columns shows that each becomes NULL
  // in its own place while its neighbours keep theirs.
  f.seq = 2, f.star = "012345", f.catalog = "HIP2", f.source_id.reset(), f.sep_mas.reset();
  AsteroidResult r{"done", 0, "", 2, 1.5, 0.5, 0.75, "2026-12-16T09:00:00.000Z/1"};
  {
    // The block ends the store's life before rows_of opens the file.
    EventStore s(db);
    s.add_asteroids({a, b});
    s.add_asteroids({a});  // already there: kept
    s.load("9001", r, {e, f});
    // Only the stamp changes between the two loads, so loaded_stamp tells below which of them the
    // asteroid's row holds.
    r.finished = "2026-12-16T09:05:00.000Z/2";
    s.load("9001", r, {e, f});  // loaded again: replaced
    // 137 is 128 + 9, the shell's way of reporting a death by signal 9. This asteroid is never
    // loaded, so its event count stays NULL and not 0.
    s.set_unfinished("2025_AB", "failed", 137, "worker killed by signal 9");
    EXPECT_EQ(s.loaded_stamp("9001"), "2026-12-16T09:05:00.000Z/2");
    EventStore::Counts c = s.counts();
    EXPECT_EQ(c.asteroids, 2);
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.failed, 1);
    EXPECT_EQ(c.events, 2);
  }
  // Ordering by id gives the order of insertion. Two rows also show that adding Alpha a second
  // time made no third.
  EXPECT_EQ(rows_of(db, "SELECT key, number, name, designation, line, status, exit_status, message, events FROM asteroids ORDER BY id"),
            (std::vector<std::string>{"9001|9001|Alpha|NULL|2|done|0||2",
                                      "2025_AB|NULL|2025 AB|2025 AB|3|failed|137|worker killed by signal 9|NULL"}));
  EXPECT_EQ(rows_of(db,
                    "SELECT seq, star, catalog, jd_tt, utc, sep_arcsec, pa_report_deg, side, mag, band, elong_deg, ra_deg, "
                    "dec_deg, source_id, jd_tt_precise, utc_precise, sep_mas, pa_deg FROM events ORDER BY seq"),
            (std::vector<std::string>{
                "1|0680:00000131|Gaia|2459830.3|2022-09-07T19:10:50.816|1.5|25.4|N|15.0|G|158.6|331.3|-21.9|4295806720123456789|"
                "2459830.25|2022-09-07T17:58:50.816|1512.25|334.5",
                "2|012345|HIP2|2459830.3|2022-09-07T19:10:50.816|1.5|25.4|N|15.0|G|158.6|331.3|-21.9|NULL|2459830.25|"
                "2022-09-07T17:58:50.816|NULL|334.5"}));
}

namespace {

// Runs one or more statements separated by semicolons, which the layout scripts below need. It
// returns void because gtest's ASSERT macros leave the function with a bare return; a failed open
// therefore ends this helper but not the test that called it.
void exec_sql(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // SQLite allocated the message, so SQLite must free it; a null pointer is accepted.
  sqlite3_free(err);
  sqlite3_close(h);
}

// The tables a batch database held before its layout carried a version stamp, as that
// tavolmink_batch made them.
const char* kFirstLayout = R"SQL(
CREATE TABLE IF NOT EXISTS batch (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  elements TEXT NOT NULL, format TEXT NOT NULL,
  start TEXT NOT NULL, jd_start REAL NOT NULL, days REAL NOT NULL, step REAL NOT NULL, points INTEGER NOT NULL,
  limmag REAL NOT NULL, minsep TEXT NOT NULL,
  selection TEXT NOT NULL, names TEXT NOT NULL, limit_count INTEGER NOT NULL, hmax TEXT NOT NULL,
  kestu_data TEXT NOT NULL, gaia_cat TEXT NOT NULL,
  de_file TEXT NOT NULL, hip2_file TEXT NOT NULL, leapsec_file TEXT NOT NULL, polynomials_file TEXT NOT NULL,
  updated_utc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS asteroids (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  number INTEGER,
  name TEXT NOT NULL,
  designation TEXT,
  line INTEGER NOT NULL,
  epoch_jd REAL,
  h REAL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'done', 'failed')),
  exit_status INTEGER,
  message TEXT,
  events INTEGER,
  seconds REAL,
  finished TEXT);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY,
  asteroid_id INTEGER NOT NULL REFERENCES asteroids(id),
  seq INTEGER NOT NULL,
  star TEXT NOT NULL,
  catalog TEXT NOT NULL,
  jd_tt REAL NOT NULL,
  utc TEXT NOT NULL,
  sep_arcsec REAL NOT NULL,
  pa_report_deg REAL NOT NULL,
  side TEXT NOT NULL,
  mag REAL NOT NULL,
  band TEXT NOT NULL,
  elong_deg REAL NOT NULL,
  ra_deg REAL NOT NULL,
  dec_deg REAL NOT NULL,
  source_id INTEGER,
  jd_tt_precise REAL,
  utc_precise TEXT,
  sep_mas REAL,
  pa_deg REAL,
  UNIQUE (asteroid_id, seq));
CREATE INDEX IF NOT EXISTS events_time ON events(jd_tt);
CREATE INDEX IF NOT EXISTS events_asteroid ON events(asteroid_id, jd_tt);
CREATE INDEX IF NOT EXISTS events_star ON events(catalog, star);
CREATE INDEX IF NOT EXISTS asteroids_number ON asteroids(number);
)SQL";

}  // namespace

// The database's layout is stamped and checked on opening: a database of the first layout is
// upgraded in place (its rows kept, the new columns empty); one with the batch's table names but
// other tables (here without the UNIQUE constraints that keep a loaded asteroid from counting
// twice), another application's, or a newer layout's is refused, naming the file, and left as it
// was.
TEST(BatchStore, LayoutStampedUpgradedOrRefused) {
  TempDir d;
  std::string old = d.file("old.sqlite");
  exec_sql(old, kFirstLayout);
  exec_sql(old, "INSERT INTO asteroids (key, name, line, status) VALUES ('9001', 'Alpha', 2, 'done');"
                "INSERT INTO events (asteroid_id, seq, star, catalog, jd_tt, utc, sep_arcsec, pa_report_deg, side, mag, band, "
                "elong_deg, ra_deg, dec_deg) VALUES (1, 1, 'S', 'Gaia', 2459830.3, 'u', 1.5, 2.0, 'N', 15.0, 'G', 150, 1, 2)");
  { EventStore s(old); }
  EXPECT_EQ(rows_of(old, "PRAGMA user_version"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(rows_of(old, "SELECT count(*) FROM sites"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows_of(old, "SELECT star, sep_arcsec, diameter_km, orbit_sigma_source, sigma_km FROM events"),
            (std::vector<std::string>{"S|1.5|NULL|NULL|NULL"}));
  // made fresh and upgraded: the same layout
  std::string fresh = d.file("fresh.sqlite");
  { EventStore s(fresh); }
  const char* layout = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  EXPECT_EQ(rows_of(fresh, layout), rows_of(old, layout));
  { EventStore s(fresh); }  // opened again: kept
  EXPECT_EQ(rows_of(fresh, layout), rows_of(old, layout));
  // a database made here has large pages; one made before keeps its own
  EXPECT_EQ(rows_of(fresh, "PRAGMA page_size"), (std::vector<std::string>{"65536"}));
  EXPECT_EQ(rows_of(old, "PRAGMA page_size"), (std::vector<std::string>{"4096"}));

  std::string no_unique = kFirstLayout;
  for (auto [from, to] : {std::pair<std::string, std::string>{"key TEXT NOT NULL UNIQUE", "key TEXT NOT NULL"},
                          {",\n  UNIQUE (asteroid_id, seq)", ""}})
    no_unique.replace(no_unique.find(from), from.size(), to);
  struct Case { std::string name, sql, says; } cases[] = {
      {"foreign", no_unique, "not a tavolmink_batch event database (it has no version stamp and its tables are not the batch's)"},
      {"other application", std::string(kFirstLayout) + "PRAGMA application_id = 77;", "(SQLite application id 77)"},
      {"newer", std::string(kFirstLayout) + "PRAGMA application_id = 1414942027; PRAGMA user_version = 9;",
       "layout version 9; this tavolmink_batch reads versions 1 to 3 (made by a newer one)"},
  };
  for (const Case& c : cases) {
    std::string db = d.file(c.name + ".sqlite");
    exec_sql(db, c.sql);
    std::vector<std::string> before = rows_of(db, layout);
    try {
      EventStore s(db);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const BatchError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(db + ": ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(rows_of(db, layout), before) << c.name;
  }
}

// A large load drops the indexes of the events by time and by star and makes them again at its
// end, however it ends: the database then holds the layout of a fresh one, and what was loaded
// meanwhile is in the indexes (a query through each finds every row). A store opened while they
// are missing (a load killed before its end) works, and make_indexes makes them.
TEST(BatchStore, ScatteredIndexesDroppedForALoadAndMadeAgain) {
  TempDir d;
  const std::string db = d.file("events.sqlite"), fresh = d.file("fresh.sqlite");
  { EventStore s(fresh); }
  const char* layout = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  const char* indexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'events_%' ORDER BY name";
  std::vector<AsteroidEntry> list;
  for (int k = 1; k <= 3; ++k) {
    AsteroidEntry a;
    a.key = std::to_string(9000 + k), a.number = 9000 + k, a.name = "A" + std::to_string(k), a.line = k + 1;
    list.push_back(a);
  }
  auto events_of = [](int k) {
    std::vector<EventRow> rows;
    for (int n = 1; n <= 40; ++n) {
      EventRow e;
      char star[24];
      std::snprintf(star, sizeof star, "0680:%08d", 10000000 + 37 * n + k);
      e.seq = n, e.star = star, e.catalog = "Gaia";
      e.jd_tt = 2459830.0 + 0.37 * n + 0.01 * k, e.utc = "2022-09-07T19:10:50.816", e.sep_arcsec = 1.0, e.pa_report_deg = 2.0, e.side = 'N';
      e.mag = 15.0, e.band = 'G', e.elong_deg = 150.0, e.ra_deg = 1.0, e.dec_deg = 2.0;
      rows.push_back(e);
    }
    return rows;
  };
  const AsteroidResult r{"done", 0, "", 40, 1.0, 0.5, 0.5, "2027-01-04T00:00:00.000Z/1"};
  {
    EventStore s(db);
    s.add_asteroids(list);
    {
      ScatteredIndexes idx(s, true);
      EXPECT_EQ(rows_of(db, indexes), (std::vector<std::string>{"events_asteroid"}));
      s.load("9001", r, events_of(1));
      idx.make();
    }
    EXPECT_EQ(rows_of(db, layout), rows_of(fresh, layout));
    try {  // a load that throws: made again as it ends
      ScatteredIndexes idx(s, true);
      s.load("9002", r, events_of(2));
      throw BatchError("a load that fails");
    } catch (const BatchError&) {
    }
    EXPECT_EQ(rows_of(db, layout), rows_of(fresh, layout));
    s.drop_scattered_indexes();  // as a load killed before its end leaves them
  }
  {
    EventStore s(db);
    s.load("9003", r, events_of(3));
    EXPECT_EQ(s.counts().events, 120);
    s.make_indexes();
  }
  EXPECT_EQ(rows_of(db, layout), rows_of(fresh, layout));
  EXPECT_EQ(rows_of(db, "SELECT count(*) FROM events INDEXED BY events_time WHERE jd_tt > 0"), (std::vector<std::string>{"120"}));
  EXPECT_EQ(rows_of(db, "SELECT count(*) FROM events INDEXED BY events_star WHERE catalog = 'Gaia' AND star > ''"),
            (std::vector<std::string>{"120"}));
}

// export carries the further precise columns after the earlier ones, NULL as empty (CSV) or null
// (JSON); its JSON lines are valid UTF-8 and parse as flat objects even when an elements file gave
// a Latin-1 name (the byte replaced by U+FFFD), and a name's control characters are escaped.
TEST(BatchStore, ExportCarriesFurtherColumnsAsValidJson) {
  TempDir d;
  AsteroidEntry a;
  // The byte FC is a Latin-1 letter and cannot stand alone in UTF-8; 01 is a control character,
  // which JSON allows in a string only as an escape.
  a.key = "9001", a.number = 9001, a.name = "M\xfcller \x01", a.line = 2;
  EventRow e;
  e.seq = 1, e.star = "0680:00000131", e.catalog = "Gaia", e.jd_tt = 2459830.3, e.utc = "2022-09-07T19:10:50.816Z";
  e.sep_arcsec = 1.5, e.pa_report_deg = 25.4, e.side = 'N', e.mag = 15.0, e.band = 'G', e.elong_deg = 158.6;
  // An event's extra values run parallel to this table: extra[k] belongs to cols[k]. The loop
  // writes by index without resizing, so it counts on a new EventRow having a slot for each
  // column.
  const auto& cols = precise_extra_columns();
  for (size_t k = 0; k < cols.size(); ++k)
    if (std::string(cols[k].name) == "diameter_km") e.extra[k] = "51.5";
    else if (std::string(cols[k].name) == "diameter_source") e.extra[k] = "list";
  EventRow f = e;
  f.seq = 2, f.jd_tt = 2459831.3;
  f.extra.assign(cols.size(), std::nullopt);  // an event of an older evprecise
  {
    EventStore s(d.file("events.sqlite"));
    s.add_asteroids({a});
    s.load("9001", AsteroidResult{"done", 0, "", 2, 1.0, 0.5, 0.5, "x"}, {e, f});
  }
  // Runs the built program as a separate process on the folder holding events.sqlite, so the store
  // above has to be closed first.
  auto run = [&](const char* format) {
    return testsupport::run_command({testsupport::program_path("tavolmink_batch"), "export", "--dir", d.path(), format}, "", d.path());
  };
  CommandResult csv = run("--csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::string want_head = "asteroid_number,asteroid_name,asteroid_key,seq,star,catalog,jd_tt,utc,sep_arcsec,pa_report_deg,side,mag,"
                          "band,elong_deg,ra_deg,dec_deg,source_id,jd_tt_precise,utc_precise,sep_mas,pa_deg";
  for (const auto& c : cols) want_head += std::string(",") + c.name;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), want_head);
  // The leading comma ties 51.5 to the start of a field, and the four commas after "list" enclose
  // three empty ones, the NULL columns that follow.
  EXPECT_NE(csv.out.find(",51.5,list,,,,"), std::string::npos) << csv.out;

  CommandResult json = run("--json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(valid_utf8(json.out)) << json.out;
  std::istringstream lines(json.out);
  std::vector<PreciseRow> rows;
  for (std::string l; std::getline(lines, l);) rows.push_back(parse_precise_row(l, "export line"));
  ASSERT_EQ(rows.size(), 2u);
  // One Latin-1 byte has become the three bytes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(precise_value(rows[0], "asteroid_name"), "M\xef\xbf\xbdller \x01");  // \u0001 read back
  // The parser has already undone the escape in the rows, so only the raw output can show that it
  // was written.
  EXPECT_NE(json.out.find("\\u0001"), std::string::npos);
  EXPECT_EQ(rows[0].back().first, cols.back().name);
  EXPECT_EQ(precise_value(rows[0], "diameter_km"), "51.5");
  EXPECT_EQ(precise_value(rows[0], "diameter_source"), "list");
  for (const auto& c : cols) {
    // The key must be present and its value empty; a column left out of the object would fail the
    // first check.
    auto it = std::find_if(rows[1].begin(), rows[1].end(), [&](const auto& m) { return m.first == c.name; });
    ASSERT_NE(it, rows[1].end()) << c.name;
    EXPECT_FALSE(it->second) << c.name;  // null
  }
}

// export -o writes through what stands at the name and never replaces it: a symbolic link's target
// is written and the link kept, a FIFO is written through (a reader here), a folder is refused.
TEST(BatchStore, ExportOutputsFollowTheProjectsRule) {
  TempDir d;
  AsteroidEntry a;
  a.key = "9001", a.number = 9001, a.name = "Alpha", a.line = 2;
  EventRow e;
  e.seq = 1, e.star = "0680:00000131", e.catalog = "Gaia", e.jd_tt = 2459830.3, e.utc = "u", e.side = 'N', e.band = 'G';
  {
    EventStore s(d.file("events.sqlite"));
    s.add_asteroids({a});
    s.load("9001", AsteroidResult{"done", 0, "", 1, 1.0, 0.5, 0.5, "x"}, {e});
  }
  auto run = [&](const std::string& out) {
    return testsupport::run_command({testsupport::program_path("tavolmink_batch"), "export", "--dir", d.path(), "-o", out}, "",
                                    d.path());
  };
  // The export to standard output is the measure for the other targets. The check that it holds
  // the star keeps an empty export from matching an empty file later.
  std::string want = run("-").out;
  ASSERT_NE(want.find("0680:00000131"), std::string::npos) << want;

  std::filesystem::create_directories(d.file("keep"));
  testsupport::write_file(d.file("keep/target.csv"), "old\n");
  // The link's relative target is resolved from the link's own folder, so it leads to
  // keep/target.csv inside the temporary folder.
  std::filesystem::create_symlink("keep/target.csv", d.file("link.csv"));
  EXPECT_EQ(run(d.file("link.csv")).status, 0);
  // is_symlink looks at the link itself. Writing a new file and renaming it over the name would
  // leave a regular file here.
  EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.csv")));
  // Full equality also shows that the old content is gone, not added to.
  EXPECT_EQ(testsupport::read_file(d.file("keep/target.csv")), want);

  ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
  std::string got;
  // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
  // own, started before the export. It reads until the writer closes.
  std::thread reader([&] { got = testsupport::read_file(d.file("fifo")); });
  CommandResult r = run(d.file("fifo"));
  // If the export failed without opening the FIFO, the reader would hang in its open and join
  // would never return. Opening and closing the write end releases it with an end of file.
  // O_NONBLOCK makes this open fail at once, instead of waiting, when no reader is there.
  if (r.status != 0) ::close(::open(d.file("fifo").c_str(), O_WRONLY | O_NONBLOCK));  // the reader waits no longer
  // The result is checked only after the join: got belongs to the reader until then, and leaving
  // the test with the thread still joinable would terminate the program.
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, want);
  struct stat st;
  ASSERT_EQ(lstat(d.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  r = run(d.file("keep"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(d.file("keep") + ": is a folder"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(d.file("keep")));
}
