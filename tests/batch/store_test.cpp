// The event database: a loaded asteroid's rows with every column in its place (precise values
// included), replaced, not added, when loaded again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "batch/store.h"
#include "support/test_support.h"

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
        for (int k = 0; k < n; ++k) r += (k ? "|" : "") + std::string(v[k] ? v[k] : "NULL");
        static_cast<std::vector<std::string>*>(p)->push_back(r);
        return 0;
      },
      &out, nullptr);
  sqlite3_close(h);
  return out;
}

}  // namespace

TEST(BatchStore, LoadPlacesEveryColumnAndReplaces) {
  TempDir d;
  std::string db = d.file("events.sqlite");
  AsteroidEntry a;
  a.key = "9001", a.number = 9001, a.name = "Alpha", a.line = 2, a.epoch_jd = 2459800.5, a.h = 10.0;
  AsteroidEntry b = a;
  b.key = "2025_AB", b.number = 0, b.name = "2025 AB", b.designation = "2025 AB", b.line = 3;
  EventRow e;
  e.seq = 1, e.star = "0680:00000131", e.catalog = "Gaia", e.jd_tt = 2459830.3, e.utc = "2022-09-07T19:10:50.816";
  e.sep_arcsec = 1.5, e.pa_report_deg = 25.4, e.side = 'N', e.mag = 15.0, e.band = 'G', e.elong_deg = 158.6;
  e.ra_deg = 331.3, e.dec_deg = -21.9;
  e.source_id = 4295806720123456789LL, e.jd_tt_precise = 2459830.25, e.utc_precise = "2022-09-07T17:58:50.816";
  e.sep_mas = 1512.25, e.pa_deg = 334.5;
  EventRow f = e;
  f.seq = 2, f.star = "012345", f.catalog = "HIP2", f.source_id.reset(), f.sep_mas.reset();
  AsteroidResult r{"done", 0, "", 2, 1.5, 0.5, 0.75, "2026-12-16T09:00:00.000Z/1"};
  {
    EventStore s(db);
    s.add_asteroids({a, b});
    s.add_asteroids({a});  // already there: kept
    s.load("9001", r, {e, f});
    r.finished = "2026-12-16T09:05:00.000Z/2";
    s.load("9001", r, {e, f});  // loaded again: replaced
    s.set_unfinished("2025_AB", "failed", 137, "worker killed by signal 9");
    EXPECT_EQ(s.loaded_stamp("9001"), "2026-12-16T09:05:00.000Z/2");
    EventStore::Counts c = s.counts();
    EXPECT_EQ(c.asteroids, 2);
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.failed, 1);
    EXPECT_EQ(c.events, 2);
  }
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
