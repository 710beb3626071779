// The shared engine against the process engine: one list through both, every output file of every
// asteroid compared byte for byte, and the databases row for row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/db_query.h"
#include "support/test_support.h"

using testsupport::CommandResult;
using testsupport::program_path;
using testsupport::read_file;
using testsupport::run_command;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

using batchtest::query;

// Thirty asteroids on one orbit, a little apart in mean anomaly, cross a dense generated corridor
// (3000 stars per square degree) at different times over five windows; stars are planted on the
// first one's track at segment ends (the ephemeris points where two segments meet) and in close
// pairs, north and south. One row has an eccentricity that is not a number, one an epoch the DE
// file does not cover (its ephemeris fails); one passes close to the Earth. The shared engine runs them in groups of seven on two
// workers (groups sharing a worker one after another), and once as one group under a limit of
// open files that makes it compute the group in parts; the process engine one asteroid per worker:
// every asteroid's ephem.tem, ephem.orb, tavolmink.out, events.tem, apul.dat, terminal.txt and
// precise.jsonl are the same bytes, and the databases hold the same rows and failures. An approach
// found just past the last ephemeris point gets no precise values, its asteroid's other events
// theirs; precise events that fail leave their asteroids done with the same message in both.
TEST(SharedEngine, SameFilesAndRowsAsTheProcessEngine) {
  TempDir tmp;
  const std::string d = tmp.path();
  fs::create_directories(d + "/vondata");
  fs::create_directories(d + "/catalogs");
  fs::create_directories(d + "/gaia");
  fs::copy_file(testsupport::source_dir() + "/data/leapsec.dat", d + "/vondata/leapsec.dat");
  fs::copy_file(testsupport::source_dir() + "/data/polynomials.dat", d + "/vondata/polynomials.dat");
  std::string list = "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n";
  for (int k = 0; k < 30; ++k)
    list += testsupport::corridor_orbit_row(9001 + k, "Body" + std::to_string(k), 61.19229900418838 + 0.0021 * k, 11,
                                            10.0 + 0.05 * k, 40 + k);
  list += "9100 Broken,59800,2.36,x.08,7.1,103.8,151.2,61.2,10.0,0.15,50\n";
  list += "9101 Early,50000,2.361987199696643,.0884,7.14,103.8,151.26,61.2,10.0,0.15,50\n";
  // passes 0.001 AU from the Earth on 2022 Sep 5, tens of degrees a day across the sky (away from
  // the corridor)
  list += "9102 Close,59825.5,0.559950686370,0.854861902307,47.292836592,342.079457631,185.690818889,139.133490116,22,0.15,0.2\n";
  write_file(d + "/asteroids.csv", list);
  auto tool = [&](std::vector<std::string> args) {
    args[0] = program_path(args[0]);
    CommandResult r = run_command(args, "", d);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  };
  tool({"mkde", "--start", "2459790.5", "--end", "2459860", "-o", d + "/vondata/de440.dat"});
  tool({"mkhip2", "--synthetic", "1", "-o", d + "/catalogs/hip2.cat"});
  // the batch's first asteroid: its points are the batch's (start 2022-09-02, one step before)
  tool({"mkephem", "--de", d + "/vondata/de440.dat", "--start", "2459824.25", "--step", "0.25", "--points", "52", "-o",
        d + "/track.tem", d + "/asteroids.csv", "9001"});
  // segment ends lie at the points 1, 3, ... 11 of each window: 2459824.5 + 0.5 k
  write_file(d + "/plants.txt",
             "2459825.0,0.4,16.5,N\n2459826.5,1.5,17.0,S\n2459829.5,3.0,16.8,N\n2459833.0,0.9,17.2,S\n"
             "2459827.2000,1.00,16.9,N\n2459827.2004,1.25,17.1,N\n2459831.7000,0.80,16.6,S\n2459831.7002,0.80,17.3,N\n");
  tool({"mkstars", "--ephem", d + "/track.tem", "--out", d + "/gaia/", "--density", "3000", "--seed", "24",
        "--plant-file", d + "/plants.txt"});
  const std::map<std::string, std::string> env = {{"KESTU_DATA", d}, {"GAIA_CAT", d + "/gaia/"}};
  auto batch = [&](const std::string& dir, std::vector<std::string> extra) {
    std::vector<std::string> args = {program_path("tavolmink_batch"), "run", d + "/asteroids.csv", "--dir", dir, "--start",
                                     "2022-09-02", "--days", "12", "--step", "0.25", "--limmag", "17.5"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_command(args, "", d, env);
  };
  const std::string proc = d + "/process", shared = d + "/shared", parts = d + "/parts";
  CommandResult a = batch(proc, {"--engine", "process", "-j", "4"});
  CommandResult b = batch(shared, {"--engine", "shared", "-j", "2", "--group", "7"});
  // one group of all under a limit of 200 open files, which 33 runs held open together would pass:
  // computed in parts (of one)
  std::string line = "ulimit -n 200 && exec '" + program_path("tavolmink_batch") + "' run '" + d + "/asteroids.csv' --dir '" +
                     parts + "' --start 2022-09-02 --days 12 --step 0.25 --limmag 17.5 -j 1 --engine shared";
  CommandResult c = run_command({"/bin/sh", "-c", line}, "", d, env);
  EXPECT_NE(c.out.find("33 asteroids, 31 done, 2 failed, 0 not finished"), std::string::npos) << c.out << c.err;
  EXPECT_EQ(a.status, 1) << a.err;  // the two failures
  EXPECT_EQ(b.status, 1) << b.err;
  EXPECT_NE(b.out.find("33 asteroids, 31 done, 2 failed, 0 not finished"), std::string::npos) << b.out << b.err;

  long files = 0, events = 0;
  for (int k = 0; k <= 30; ++k) {
    const std::string key = k < 30 ? std::to_string(9001 + k) : "9102";
    SCOPED_TRACE(key);
    for (const char* f : {"ephem.tem", "ephem.orb", "tavolmink.out", "events.tem", "apul.dat", "terminal.txt", "precise.jsonl"}) {
      const std::string want = proc + "/asteroids/" + key + "/" + f;
      for (const std::string& other : {shared, parts}) {
        const std::string got = other + "/asteroids/" + key + "/" + f;
        ASSERT_EQ(fs::exists(want), fs::exists(got)) << got;
        if (!fs::exists(want)) continue;
        ++files;
        EXPECT_TRUE(read_file(want) == read_file(got)) << got << " differs";
      }
    }
    events += static_cast<long>(fs::file_size(proc + "/asteroids/" + key + "/events.tem"));
  }
  EXPECT_GE(files, 2 * 31 * 6);
  EXPECT_GT(events, 0);
  const char* kEvents =
      "SELECT a.key, e.seq, e.star, e.jd_tt, e.sep_arcsec, e.mag, e.source_id, e.jd_tt_precise, e.sep_mas, e.diameter_km "
      "FROM events e JOIN asteroids a ON a.id = e.asteroid_id ORDER BY a.key, e.seq";
  const char* kAsteroids = "SELECT key, status, exit_status, message, events FROM asteroids ORDER BY key";
  std::vector<std::string> rows = query(proc + "/events.sqlite", kEvents);
  EXPECT_GT(rows.size(), 300u);
  EXPECT_EQ(query(shared + "/events.sqlite", kEvents), rows);
  EXPECT_EQ(query(parts + "/events.sqlite", kEvents), rows);
  std::vector<std::string> states = query(proc + "/events.sqlite", kAsteroids);
  EXPECT_EQ(query(shared + "/events.sqlite", kAsteroids), states);
  // the planted stars were found: the closest of them is an event of the first asteroid
  EXPECT_FALSE(query(proc + "/events.sqlite",
                     "SELECT 1 FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE a.key = '9001' AND e.sep_arcsec <= 0.5")
                   .empty());
  std::vector<std::string> failed = query(shared + "/events.sqlite", "SELECT key, exit_status, message FROM asteroids WHERE status = 'failed' ORDER BY key");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[0].find("9100|-1|"), std::string::npos) << failed[0];
  EXPECT_NE(failed[1].find("9101|1|mkephem (exit status 1): mkephem: "), std::string::npos) << failed[1];
  EXPECT_NE(failed[1].find("the DE file does not cover"), std::string::npos) << failed[1];
  // an approach found just past the ephemeris points (the end of a run) has no precise values; the
  // other events of its asteroid have theirs
  std::vector<std::string> beyond = query(shared + "/events.sqlite",
                                          "SELECT a.key FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE "
                                          "e.jd_tt_precise IS NULL AND a.status = 'done' AND a.message = '' GROUP BY a.key");
  ASSERT_FALSE(beyond.empty());
  EXPECT_FALSE(query(shared + "/events.sqlite", "SELECT 1 FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE a.key = '" +
                                                   beyond[0] + "' AND e.jd_tt_precise IS NOT NULL")
                   .empty());

  // precise events that fail (a zone's sidecar written for other zone files): the asteroids are
  // done, the failure in their messages, the same in both engines
  for (const auto& entry : fs::directory_iterator(d + "/gaia"))
    if (entry.path().extension() == ".cat")
      write_file(entry.path().string().substr(0, entry.path().string().size() - 4) + ".sid", "short");
  CommandResult e = batch(proc + "2", {"--engine", "process", "--select", "9001-9003"});
  CommandResult g = batch(shared + "2", {"--engine", "shared", "--select", "9001-9003"});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(g.status, 0) << g.err;
  std::vector<std::string> noted = query(shared + "2/events.sqlite", kAsteroids);
  EXPECT_EQ(noted, query(proc + "2/events.sqlite", kAsteroids));
  ASSERT_EQ(noted.size(), 3u);
  for (const std::string& r : noted) EXPECT_NE(r.find("|done|0|evprecise (exit status 1): evprecise: "), std::string::npos) << r;
}
