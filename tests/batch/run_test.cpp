// tavolmink_batch end to end on generated data: a local batch with one malformed asteroid, its
// database checked against a run of the program made here by hand, continuing a batch, a worker
// and a whole batch killed in the middle, loading twice, and the export's filters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/lock.h"
#include "formats/ephemfile.h"
#include "formats/orbitsidecar.h"
#include "shared/textsafe.h"
#include "batch/db_query.h"
#include "support/test_support.h"

using testsupport::CommandResult;
using testsupport::program_path;
using testsupport::read_file;
using testsupport::run_command;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

// Five asteroids on one orbit a few arcseconds of mean anomaly apart, so that all cross the same
// generated star corridor at different times, and one row whose eccentricity is not a number.
const char* kElements =
    "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n"
    "9001 Alpha,59800,2.361987199696643,.08840189374260063,7.140782834645754,103.800809741353,151.2577798334132,61.19229900418838,10.0,0.15,50\n"
    "9002 Beta,59800,2.361987199696643,.08840189374260063,7.140782834645754,103.800809741353,151.2577798334132,61.19529900418838,10.1,0.15,51\n"
    "9003 Gamma,59800,2.361987199696643,x.0884,7.140782834645754,103.800809741353,151.2577798334132,61.19829900418838,10.2,0.15,52\n"
    "9004 Delta,59800,2.361987199696643,.08840189374260063,7.140782834645754,103.800809741353,151.2577798334132,61.20129900418838,10.3,0.15,53\n"
    "9005 Epsilon,59800,2.361987199696643,.08840189374260063,7.140782834645754,103.800809741353,151.2577798334132,61.20429900418838,10.4,0.15,54\n"
    "9006 Zeta,59800,2.361987199696643,.08840189374260063,7.140782834645754,103.800809741353,151.2577798334132,61.20729900418838,10.5,0.15,55\n";

class BatchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new TempDir;
    std::string d = data_->path();
    fs::create_directories(d + "/vondata");
    fs::create_directories(d + "/catalogs");
    fs::create_directories(d + "/gaia");
    fs::copy_file(testsupport::source_dir() + "/data/leapsec.dat", d + "/vondata/leapsec.dat");
    fs::copy_file(testsupport::source_dir() + "/data/polynomials.dat", d + "/vondata/polynomials.dat");
    write_file(d + "/asteroids.csv", kElements);
    std::string good = kElements;
    size_t bad = good.find("\n9003 ") + 1;
    good.erase(bad, good.find('\n', bad) + 1 - bad);
    write_file(d + "/good.csv", good);
    auto tool = [&](std::vector<std::string> args) {
      args[0] = program_path(args[0]);
      CommandResult r = run_command(args, "", d);
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    };
    tool({"mkde", "--start", "2459790.5", "--end", "2459860", "-o", d + "/vondata/de440.dat"});
    tool({"mkhip2", "--synthetic", "1", "-o", d + "/catalogs/hip2.cat"});
    tool({"mkephem", "--de", d + "/vondata/de440.dat", "--start", "2459824", "--step", "0.25", "--points", "60", "-o",
          d + "/track.tem", d + "/good.csv", "9001"});
    tool({"mkstars", "--ephem", d + "/track.tem", "--out", d + "/gaia/", "--density", "1500", "--seed", "11"});
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

  static std::map<std::string, std::string> env() {
    return {{"KESTU_DATA", data_->path()}, {"GAIA_CAT", data_->path() + "/gaia/"}};
  }
  static std::vector<std::string> run_args(const std::string& dir) {
    return {program_path("tavolmink_batch"), "run", data_->path() + "/asteroids.csv", "--dir", dir, "--start", "2022-09-02",
            "--days", "12", "--step", "0.25", "--limmag", "17.5"};
  }
  static CommandResult batch(std::vector<std::string> args) {
    args.insert(args.begin(), program_path("tavolmink_batch"));
    return run_command(args, "", data_->path(), env());
  }

  static TempDir* data_;
};
TempDir* BatchRun::data_ = nullptr;

using batchtest::query;

long count(const std::string& db, const std::string& sql) { return std::stol(query(db, sql).at(0)); }

const char* kAllEvents =
    "SELECT a.key, e.seq, e.star, e.catalog, printf('%.9f', e.jd_tt), e.utc, e.sep_arcsec, e.side, e.mag, e.band, e.elong_deg "
    "FROM events e JOIN asteroids a ON a.id = e.asteroid_id ORDER BY a.key, e.seq";

// The local engine: the malformed asteroid fails with its line and the exit status says so; the
// others are done, and their events in the database are those of the program run by hand with
// the ephemeris the batch promises (from one step before the start, 0.25-day step, 52 points).
TEST_F(BatchRun, LocalBatchMatchesAHandRun) {
  TempDir out;
  std::string dir = out.file("b");
  std::vector<std::string> args = run_args(dir);
  args.push_back("-j");
  args.push_back("2");
  CommandResult r = run_command(args, "", data_->path(), env());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("5 done, 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("failed: 9003 (Gamma): " + data_->path() + "/asteroids.csv:4: e \"x.0884\" is not a number"),
            std::string::npos)
      << r.out;
  std::string db = dir + "/events.sqlite";
  EXPECT_EQ(query(db, "SELECT key, name, status FROM asteroids ORDER BY key"),
            (std::vector<std::string>{"9001|Alpha|done", "9002|Beta|done", "9003|Gamma|failed", "9004|Delta|done",
                                      "9005|Epsilon|done", "9006|Zeta|done"}));
  EXPECT_FALSE(fs::exists(dir + "/asteroids/9003/ephem.tem"));

  // The hand run of (9004).
  TempDir hand;
  CommandResult m = run_command({program_path("mkephem"), "--start", "2459824.25", "--step", "0.25", "--points", "52",
                                 data_->path() + "/good.csv", "9004"},
                                "", hand.path(), env());
  ASSERT_EQ(m.status, 0) << m.err;
  CommandResult p = run_command({program_path("tavolmink_faint")}, "17.5\n\n", hand.path(), env());
  ASSERT_EQ(p.status, 0) << p.err;
  // Terminal lines: "GA  0680:00000604    1.5 arcsec N  2022 Sep  2.58   Gmag 17.51   Sol El 164.4"
  std::vector<std::string> expected;
  std::istringstream term(p.out);
  std::string line;
  while (std::getline(term, line)) {
    if (line.size() != 77 || (line.rfind("GA  ", 0) != 0 && line.rfind("HP  ", 0) != 0)) continue;
    std::string star = line.substr(4, 13);
    star = star.substr(0, star.find_last_not_of(' ') + 1);
    // columns: separation 19-23, side 32, band 52, magnitude 57-61, elongation 72-76
    std::string sep = line.substr(19, 5);
    sep = sep.substr(sep.find_first_not_of(' '));
    expected.push_back(star + "|" + sep + "|" + line[32] + "|" + line[52] + "|" + line.substr(57, 5) + "|" + line.substr(72, 5));
  }
  ASSERT_GT(expected.size(), 3u) << p.out;
  std::vector<std::string> got;
  for (const std::string& row : query(db,
                                      "SELECT e.star, printf('%.1f', e.sep_arcsec), e.side, e.band, printf('%5.2f', e.mag), "
                                      "printf('%5.1f', e.elong_deg), e.jd_tt, e.utc FROM events e JOIN asteroids a ON "
                                      "a.id = e.asteroid_id WHERE a.key = '9004' ORDER BY e.seq")) {
    std::vector<std::string> f;
    std::stringstream s(row);
    for (std::string x; std::getline(s, x, '|');) f.push_back(x);
    got.push_back(f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[4] + "|" + f[5]);
    // UTC is TT minus 69.184 s in 2022 (TAI - UTC = 37 s, TT - TAI = 32.184 s). Within 2 ms: the
    // Julian date read back here as text has 8 decimals (0.9 ms) and the UTC text is in ms.
    double jd = std::stod(f[6]) - 69.184 / 86400.0;
    double day_seconds = std::fmod(jd - 0.5, 1.0) * 86400.0;
    double utc_seconds = std::stod(f[7].substr(11, 2)) * 3600 + std::stod(f[7].substr(14, 2)) * 60 + std::stod(f[7].substr(17));
    EXPECT_NEAR(utc_seconds, day_seconds, 0.002) << row;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(count(db, "SELECT events FROM asteroids WHERE key = '9004'"), static_cast<long>(expected.size()));

  // With evprecise built, every event carries its precise values, solved without the report's
  // parabolas. The offset of the asteroid from the star at closest approach, as the report gives
  // it (separation rounded to 0.1 arcsec; position angle run north through west, so north through
  // east is 360 minus it) and as evprecise gives it, agree within 0.1 arcsec: the rounding plus
  // the parabola's error at this step (a swapped angle convention would be off by arcseconds
  // wherever the separation is; near-zero separations leave the angle alone ill-defined).
  if (!fs::exists(program_path("evprecise"))) {
    std::printf("evprecise is not built: precise columns not checked\n");
    return;
  }
  EXPECT_EQ(count(db, "SELECT count(*) FROM events WHERE jd_tt_precise IS NULL OR sep_mas IS NULL OR pa_deg IS NULL"), 0);
  for (const std::string& row : query(db, "SELECT sep_arcsec, sep_mas, pa_report_deg, pa_deg, jd_tt, jd_tt_precise FROM events")) {
    std::vector<double> v;
    std::stringstream s(row);
    for (std::string x; std::getline(s, x, '|');) v.push_back(std::stod(x));
    EXPECT_NEAR(v[1] / 1000.0, v[0], 0.1) << row;
    double r = v[0], tr = (360.0 - v[2]) * M_PI / 180.0, q = v[1] / 1000.0, tq = v[3] * M_PI / 180.0;
    EXPECT_LT(std::hypot(r * std::sin(tr) - q * std::sin(tq), r * std::cos(tr) - q * std::cos(tq)), 0.1) << row;
    EXPECT_NEAR(v[5], v[4], 5.0 / 86400.0) << row;  // seconds apart at most
  }
}

// A batch continues with the same parameters (finished asteroids skipped, failed ones retried) and
// refuses a differing one by name; a full load run twice, or into a fresh database, gives the same
// rows.
TEST_F(BatchRun, ContinueAndLoadAgain) {
  TempDir out;
  std::string dir = out.file("b");
  CommandResult first = run_command(run_args(dir), "", data_->path(), env());
  ASSERT_EQ(first.status, 1) << first.err;
  std::string db = dir + "/events.sqlite";
  std::vector<std::string> rows = query(db, kAllEvents);
  ASSERT_GT(rows.size(), 10u);
  std::string stamp = read_file(dir + "/asteroids/9001/result");

  CommandResult again = batch({"run", "--dir", dir});  // parameters from the batch
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("1 computed"), std::string::npos) << again.out;  // only the failed one
  EXPECT_EQ(read_file(dir + "/asteroids/9001/result"), stamp);
  EXPECT_EQ(query(db, kAllEvents), rows);

  std::vector<std::string> other = run_args(dir);
  other[8] = "13";  // --days
  CommandResult differ = run_command(other, "", data_->path(), env());
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.err.find("holds a batch with --days 12.000000; this run gives 13"), std::string::npos) << differ.err;
  CommandResult moved = run_command(run_args(dir), "", data_->path(), {{"KESTU_DATA", data_->path()}, {"GAIA_CAT", "/elsewhere/"}});
  EXPECT_EQ(moved.status, 1);
  EXPECT_NE(moved.err.find("GAIA_CAT"), std::string::npos) << moved.err;

  for (int k = 0; k < 2; ++k) {
    CommandResult l = batch({"load", "--dir", dir});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(query(db, kAllEvents), rows);
  }
  fs::remove(db);
  EXPECT_EQ(batch({"load", "--dir", dir}).status, 0);
  EXPECT_EQ(query(db, kAllEvents), rows);
  EXPECT_EQ(count(db, "SELECT count(*) FROM events"), count(db, "SELECT sum(events) FROM asteroids"));
}

// Starts a batch in the background in its own process group.
pid_t start_batch(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    (void)f;
    std::vector<char*> a;
    for (const std::string& s : args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A worker killed in the middle: with the process engine it computes one asteroid, which is then
// failed with the signal, has no result and no events while the others complete; with the shared
// engine it computes a group (here the whole batch), whose asteroids without a result are failed
// so. The rerun completes them, with the same rows as an undisturbed batch and none twice. The
// worker is found by the process id its lock (worker.lock) records while it holds it.
TEST_F(BatchRun, WorkerKilledInTheMiddle) {
  TempDir out;
  std::string ref = out.file("ref");
  ASSERT_EQ(run_command(run_args(ref), "", data_->path(), env()).status, 1);
  for (const char* engine : {"process", "shared"}) {
    SCOPED_TRACE(engine);
    std::string dir = out.file(std::string("b-") + engine);
    std::vector<std::string> args = run_args(dir);
    for (const char* a : {"-j", "1", "--engine"}) args.push_back(a);
    args.push_back(engine);
    pid_t batch_pid = start_batch(args, env(), out.file(std::string("log-") + engine));
    std::string victim;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (victim.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const char* key : {"9002", "9004", "9005"}) {
        std::string lock = dir + "/asteroids/" + key + "/worker.lock";
        if (!fs::exists(lock) || !FileLock::held(lock)) continue;
        std::string text = read_file(lock);
        int pid = std::atoi(text.c_str());
        if (pid <= 0 || pid == batch_pid || kill(pid, SIGKILL) != 0) continue;
        victim = key;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int status = wait_status(batch_pid);
    ASSERT_FALSE(victim.empty()) << "no worker caught in the middle";
    EXPECT_EQ(status, 1);
    std::string db = dir + "/events.sqlite";
    EXPECT_FALSE(fs::exists(dir + "/asteroids/" + victim + "/result"));
    long lost = 0;
    for (const char* key : {"9001", "9002", "9004", "9005", "9006"}) {
      if (fs::exists(dir + "/asteroids/" + key + "/result")) continue;
      ++lost;
      EXPECT_EQ(query(db, std::string("SELECT status, exit_status, message FROM asteroids WHERE key = '") + key + "'"),
                (std::vector<std::string>{"failed|137|worker killed by signal 9 before finishing; run the batch again to retry"}));
      EXPECT_EQ(count(db, std::string("SELECT count(*) FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE a.key = '") +
                              key + "'"),
                0);
    }
    if (std::string(engine) == "process") {
      EXPECT_EQ(lost, 1);
    }
    EXPECT_EQ(count(db, "SELECT count(*) FROM asteroids WHERE status = 'done'"), 5 - lost);

    CommandResult rerun = run_command(args, "", data_->path(), env());
    EXPECT_EQ(rerun.status, 1);  // the malformed asteroid still fails
    EXPECT_NE(rerun.out.find("5 done, 1 failed, 0 not finished"), std::string::npos) << rerun.out;
    EXPECT_EQ(query(db, kAllEvents), query(ref + "/events.sqlite", kAllEvents));
  }
}

// The whole batch killed (the engine and its workers): finished asteroids keep their results and
// are not computed again; the rerun completes the rest.
TEST_F(BatchRun, WholeBatchKilled) {
  TempDir out;
  std::string ref = out.file("ref"), dir = out.file("b");
  ASSERT_EQ(run_command(run_args(ref), "", data_->path(), env()).status, 1);
  std::vector<std::string> args = run_args(dir);
  args.push_back("-j");
  args.push_back("1");
  pid_t batch_pid = start_batch(args, env(), out.file("log"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(dir + "/asteroids/9002/result") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(-batch_pid, SIGKILL);
  wait_status(batch_pid);
  std::map<std::string, std::string> kept;
  for (const char* key : {"9001", "9002", "9004", "9005", "9006"})
    if (fs::exists(dir + "/asteroids/" + key + "/result")) kept[key] = read_file(dir + "/asteroids/" + key + "/result");
  ASSERT_GE(kept.size(), 2u);
  ASSERT_LT(kept.size(), 5u) << "the batch ended before it was killed";
  CommandResult rerun = run_command(args, "", data_->path(), env());
  EXPECT_NE(rerun.out.find("5 done, 1 failed"), std::string::npos) << rerun.out;
  for (auto& [key, text] : kept) EXPECT_EQ(read_file(dir + "/asteroids/" + key + "/result"), text) << key;
  EXPECT_EQ(query(dir + "/events.sqlite", kAllEvents), query(ref + "/events.sqlite", kAllEvents));
}

// Export: CSV with a header and JSON lines, filtered by time, magnitude and asteroid, agreeing with
// the same selection made in SQL here; -o writes the file.
TEST_F(BatchRun, ExportFilters) {
  TempDir out;
  std::string dir = out.file("b");
  ASSERT_EQ(run_command(run_args(dir), "", data_->path(), env()).status, 1);
  std::string db = dir + "/events.sqlite";
  struct Case { std::vector<std::string> args; std::string where; } cases[] = {
      {{}, "1"},
      {{"--from", "2022-09-05", "--to", "2022-09-09T12:00"}, "e.jd_tt >= 2459827.5 AND e.jd_tt < 2459832.0"},
      {{"--gmax", "16.5"}, "e.mag <= 16.5"},
      {{"--asteroid", "9005"}, "a.key = '9005'"},
      {{"--asteroid", "beta", "--gmax", "17"}, "a.key = '9002' AND e.mag <= 17"},
      {{"--asteroid", "9003"}, "a.key = '9003'"},  // failed: the header alone
  };
  for (const Case& c : cases) {
    long n = count(db, "SELECT count(*) FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE " + c.where);
    std::vector<std::string> csv = {"export", "--dir", dir};
    csv.insert(csv.end(), c.args.begin(), c.args.end());
    CommandResult r = batch(csv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "asteroid_number,asteroid_name,asteroid_key,seq,star,catalog,jd_tt,utc,sep_arcsec,pa_report_deg,side,mag,band,"
              "elong_deg,ra_deg,dec_deg,source_id,jd_tt_precise,utc_precise,sep_mas,pa_deg,diameter_km,diameter_source,ast_vmag,"
              "combined_mag,mag_drop,orbit_sigma_along_mas,orbit_sigma_across_mas,orbit_sigma_time_s,orbit_sigma_source,"
              "path_sigma_km,time_sigma_s,star_ra_deg,star_dec_deg,star_sigma_mas,sigma_km");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), n + 1) << c.where;
    csv.push_back("--json");
    r = batch(csv);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), n) << c.where;
    if (n > 0) {
      std::string first = r.out.substr(0, r.out.find('\n'));
      EXPECT_EQ(first.front(), '{');
      EXPECT_NE(first.find("\"catalog\":\""), std::string::npos) << first;
      EXPECT_NE(first.find("\"source_id\":null"), std::string::npos) << first;
    }
  }
  EXPECT_GT(count(db, "SELECT count(*) FROM events WHERE mag <= 16.5"), 0);
  EXPECT_EQ(batch({"export", "--dir", dir, "-o", out.file("e.csv")}).status, 0);
  EXPECT_EQ(read_file(out.file("e.csv")), batch({"export", "--dir", dir}).out);
  EXPECT_EQ(batch({"export", "--dir", dir, "--out", out.file("f.csv")}).status, 0);  // --out as the tools take it
  EXPECT_EQ(read_file(out.file("f.csv")), read_file(out.file("e.csv")));
  EXPECT_NE(batch({"--help"}).out.find("-o|--out FILE"), std::string::npos);
  EXPECT_EQ(batch({"export", "--dir", dir, "--from", "soon"}).status, 1);
  EXPECT_EQ(batch({"export", "--dir", dir, "--csv", "--json"}).status, 2);
}

// A batch over an MPCORB list, which gives no diameters: every asteroid's diameter is estimated
// from H (albedo 0.15 by default, 0.25 by --albedo here: D = 1329 km / 0.5 x 10^(-H/5)), written
// into its ephem.tem and orbit sidecar, so that every event has a width.
TEST_F(BatchRun, MpcorbListEventsHaveAWidth) {
  // MPCORB columns (1-based): designation 1-7, H 9-13, G 15-19, epoch 21-25 (K2289 = 2022 Aug 9,
  // MJD 59800), M 27-35, peri 38-46, node 49-57, i 60-68, e 71-79, a 93-103, name 167-194
  auto line = [](const char* packed, const char* h, double ma, const char* name) {
    std::string l(202, ' ');
    auto put = [&](int col, const std::string& t) { l.replace(static_cast<size_t>(col - 1), t.size(), t); };
    char b[32];
    put(1, packed), put(9, h), put(15, " 0.15"), put(21, "K2289");
    std::snprintf(b, sizeof b, "%9.5f", ma), put(27, b);
    put(38, "151.25778"), put(49, "103.80081"), put(60, "  7.14078"), put(71, "0.0884019"), put(93, "  2.3619872");
    put(167, name);
    return l + "\n";
  };
  TempDir out;
  write_file(out.file("MPCORB.DAT"), line("90001", "10.00", 61.19230, "(9001) Alpha") + line("90002", "12.50", 61.19530, "(9002) Beta"));
  std::string dir = out.file("b");
  CommandResult r = batch({"run", out.file("MPCORB.DAT"), "--dir", dir, "--start", "2022-09-02", "--days", "12", "--step",
                           "0.25", "--limmag", "17.5", "--albedo", "0.25", "-j", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string db = dir + "/events.sqlite";
  ASSERT_GT(count(db, "SELECT count(*) FROM events"), 0);
  const std::map<std::string, double> expect = {{"9001", 1329.0 / 0.5 * 1e-2}, {"9002", 2658.0 * std::pow(10.0, -2.5)}};
  for (const auto& [key, km] : expect) {
    std::string folder = dir + "/asteroids/" + key;
    EphemHeader h = read_ephem_header(DirectFile(folder + "/ephem.tem", ephem_reclen, DirectFile::Mode::Read));
    EXPECT_NEAR(h.diam, km, 1e-9 * km) << key;
    OrbitSidecar s = read_orbit_sidecar(folder + "/ephem.orb");
    EXPECT_EQ(s.diameter_source, "estimated") << key;
    EXPECT_EQ(s.diameter_km, h.diam) << key;
    EXPECT_EQ(s.albedo, 0.25);
    EXPECT_TRUE(s.albedo_assumed);
  }
  EXPECT_EQ(query(db, "SELECT key, status FROM asteroids ORDER BY key"), (std::vector<std::string>{"9001|done", "9002|done"}));
}

// Usage errors exit 2 with the usage; a missing folder or elements file exits 1 naming it.
TEST_F(BatchRun, CommandLineErrors) {
  TempDir out;
  struct Case { std::vector<std::string> args; int status; std::string says; } cases[] = {
      {{}, 2, "give a command"},
      {{"run", data_->path() + "/asteroids.csv", "--start", "2022-09-02", "--days", "5"}, 2, "run needs --dir"},
      {{"run", data_->path() + "/asteroids.csv", "--dir", out.file("x"), "--days", "5"}, 2, "needs --start and --days"},
      {{"run", data_->path() + "/asteroids.csv", "--dir", out.file("x"), "--start", "2022-09-02", "--days", "5", "-j", "2", "--slurm"},
       2, "exclude each other"},
      {{"run", data_->path() + "/asteroids.csv", "--dir", out.file("x"), "--start", "2022-09-02", "--days", "5", "--throttle", "3"},
       2, "--throttle goes with --slurm"},
      {{"run", out.file("none.csv"), "--dir", out.file("x"), "--start", "2022-09-02", "--days", "5"}, 1, "none.csv: cannot open"},
      {{"run", data_->path() + "/asteroids.csv", "--dir", out.file("x"), "--start", "2022-09-02", "--days", "5", "--select", "77"}, 1,
       "the selection picks no asteroid"},
      {{"status", "--dir", out.file("nothing")}, 1, "holds no batch"},
  };
  for (const Case& c : cases) {
    CommandResult r = batch(c.args);
    EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(out.file("x/batch.params")));
}

// One run of a batch at a time: while a process holds the batch's lock a second run refuses with
// a message and touches nothing; while one holds an asteroid's lock (a Slurm task computing it),
// a run leaves that asteroid to it and computes the others.
TEST_F(BatchRun, SecondRunOfABatchRefused) {
  TempDir out;
  std::string dir = out.file("b");
  fs::create_directories(dir);
  {
    int fd = ::open((dir + "/batch.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    CommandResult r = run_command(run_args(dir), "", data_->path(), env());
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + ": another tavolmink_batch run of this batch is running"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/batch.params"));
    EXPECT_FALSE(fs::exists(dir + "/asteroids"));
  }
  fs::create_directories(dir + "/asteroids/9002");
  int fd = ::open((dir + "/asteroids/9002/worker.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  CommandResult r = run_command(run_args(dir), "", data_->path(), env());
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("9002: " + dir + "/asteroids/9002: another worker of this asteroid is running"), std::string::npos) << r.err;
  std::string db = dir + "/events.sqlite";
  EXPECT_EQ(query(db, "SELECT key, status FROM asteroids ORDER BY key"),
            (std::vector<std::string>{"9001|done", "9002|failed", "9003|failed", "9004|done", "9005|done", "9006|done"}));
  EXPECT_FALSE(fs::exists(dir + "/asteroids/9002/result"));
  // the lock released (its holder gone), the next run completes it
  CommandResult again = batch({"run", "--dir", dir});
  EXPECT_NE(again.out.find("5 done, 1 failed"), std::string::npos) << again.out << again.err;
}

// Names are shown with their control characters escaped, so that an elements file cannot drive
// the terminal through `run` or `status` (an ESC sequence clearing the screen, a bell, C1 CSI).
TEST_F(BatchRun, ControlCharactersInNamesEscaped) {
  TempDir out;
  std::string dir = out.file("b");
  write_file(out.file("evil.csv"), "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n"
                                   "9007 Ev\x1b[2Jil\x07\xc2\x9b" "1m,59800,2.36,x,7.1,103.8,151.2,61.1,10.0,0.15,50\n");
  CommandResult r = run_command({program_path("tavolmink_batch"), "run", out.file("evil.csv"), "--dir", dir, "--start", "2022-09-02",
                                 "--days", "12"},
                                "", data_->path(), env());
  EXPECT_EQ(r.status, 1) << r.err;
  CommandResult st = batch({"status", "--dir", dir});
  EXPECT_EQ(st.status, 0) << st.err;
  for (const CommandResult* c : {&r, &st}) {
    std::string all = c->out + c->err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    EXPECT_EQ(all.find("\xc2\x9b"), std::string::npos) << all;
    EXPECT_NE(all.find("failed: 9007 (Ev\\x1B[2Jil\\x07\\x9B1m)"), std::string::npos) << all;
  }
}

// Slurm with a % in the batch folder's path: every % reaches sbatch's file names doubled (Slurm
// would expand "%x" to the job's name and the tasks fail before starting), and `status` shows
// the asteroids of a task that never started (its log missing once its job has left the queue)
// as failed, naming the task. sbatch and squeue are stand-ins here that record their arguments;
// scripts/slurm-test runs a real Slurm.
TEST_F(BatchRun, SlurmPercentInPathAndTasksThatNeverStarted) {
  TempDir out;
  std::string bin = out.file("bin"), dir = out.file("b%x%%");
  fs::create_directories(bin);
  write_file(bin + "/sbatch", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + out.file("sbatch.args") + "\necho 4242\n");
  write_file(bin + "/squeue", "#!/bin/sh\nexit 0\n");  // the job has left the queue
  fs::permissions(bin + "/sbatch", fs::perms::owner_all);
  fs::permissions(bin + "/squeue", fs::perms::owner_all);
  auto e = env();
  e["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::vector<std::string> args = run_args(dir);
  args.push_back("--slurm");
  args.push_back("--per-task");
  args.push_back("2");
  CommandResult r = run_command(args, "", data_->path(), e);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string sb = read_file(out.file("sbatch.args"));
  std::string lit = out.file("b%%x%%%%") + "/slurm/1";
  EXPECT_NE(sb.find("--output=" + lit + "/task-%a.log\n"), std::string::npos) << sb;
  EXPECT_NE(sb.find("--output=" + lit + "/load.log\n"), std::string::npos) << sb;
  CommandResult st = run_command({program_path("tavolmink_batch"), "status", "--dir", dir}, "", data_->path(), e);
  EXPECT_EQ(st.status, 0) << st.err;
  EXPECT_NE(st.out.find("failed 6, not finished 0"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("failed: 9001 (Alpha): Slurm task 1 of submission 1 (array job 4242) never started: no " + dir +
                        "/slurm/1/task-1.log"),
            std::string::npos)
      << st.out;
  EXPECT_NE(st.out.find("failed: 9006 (Zeta): Slurm task 3 of submission 1"), std::string::npos) << st.out;
  // a task that started (its log there) is not called unstarted
  write_file(dir + "/slurm/1/task-2.log", "");
  st = run_command({program_path("tavolmink_batch"), "status", "--dir", dir}, "", data_->path(), e);
  EXPECT_NE(st.out.find("failed 4, not finished 2"), std::string::npos) << st.out;
}

// Every text file a batch writes (its lists, markers, logs, the program's outputs, the export
// and the web report with its pages, maps and charts) is valid UTF-8 when the names are.
TEST_F(BatchRun, TextFilesAreValidUtf8) {
  TempDir out;
  std::string dir = out.file("b");
  std::string elements = kElements;
  for (auto [from, to] : {std::pair<std::string, std::string>{"Alpha", "\xc3\x85lpha"}, {"Beta", "B\xc4\x93ta \xe2\x98\x85"}})
    elements.replace(elements.find(from), from.size(), to);
  write_file(out.file("names.csv"), elements);
  std::vector<std::string> args = run_args(dir);
  args[2] = out.file("names.csv");
  ASSERT_EQ(run_command(args, "", data_->path(), env()).status, 1);
  ASSERT_EQ(batch({"export", "--dir", dir, "--json", "-o", dir + "/events.jsonl"}).status, 0);
  ASSERT_EQ(batch({"export", "--dir", dir, "-o", dir + "/events.csv"}).status, 0);
  CommandResult rep = batch({"report", "--dir", dir, "-o", dir + "/site", "-j", "2"});
  EXPECT_EQ(rep.status, 0) << rep.err;
  const std::set<std::string> binary = {"ephem.tem", "events.tem", "apul.dat", "events.sqlite"};
  long checked = 0;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    std::string name = f.path().filename().string(), ext = f.path().extension().string();
    if (binary.count(name) || ext == ".png" || ext == ".sqlite-journal") continue;
    std::string text = read_file(f.path().string());
    EXPECT_TRUE(valid_utf8(text)) << f.path();
    ++checked;
  }
  EXPECT_NE(read_file(dir + "/events.jsonl").find("\xc3\x85lpha"), std::string::npos);
  EXPECT_GT(checked, 50);  // the lists, each asteroid's outputs and the site's pages were there
}

}  // namespace

// A run that loads many asteroids into an empty database drops its indexes by time and by star
// while it loads and makes them again at its end, as does `load` rebuilding the database from the
// folders: either way the database has the layout of a fresh one and every row.
TEST_F(BatchRun, LargeLoadsLeaveEveryIndex) {
  TempDir out;
  std::string csv = "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km\n";
  for (int k = 0; k < 70; ++k)
    csv += testsupport::corridor_orbit_row(9101 + k, "Copy" + std::to_string(k), 61.19229900418838 + 0.0015 * k, 8, 10.0, 50);
  write_file(out.file("many.csv"), csv);
  const std::string dir = out.file("b"), db = dir + "/events.sqlite";
  CommandResult r = batch({"run", out.file("many.csv"), "--dir", dir, "--start", "2022-09-02", "--days", "3", "--step", "0.25",
                           "--limmag", "17.5", "-j", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const char* indexes = "SELECT name, ifnull(sql, '') FROM sqlite_master WHERE type = 'index' AND tbl_name = 'events' ORDER BY name";
  const std::vector<std::string> every = {"events_asteroid|CREATE INDEX events_asteroid ON events(asteroid_id, jd_tt)",
                                          "events_star|CREATE INDEX events_star ON events(catalog, star)",
                                          "events_time|CREATE INDEX events_time ON events(jd_tt)", "sqlite_autoindex_events_1|"};
  const std::vector<std::string> rows = query(db, kAllEvents);
  EXPECT_GT(rows.size(), 70u);
  EXPECT_EQ(query(db, indexes), every);
  fs::remove(db);
  ASSERT_EQ(batch({"load", "--dir", dir}).status, 0);
  EXPECT_EQ(query(db, indexes), every);
  EXPECT_EQ(query(db, kAllEvents), rows);
}
