/*
 * Command line of the batch: batch_main picks a command, and the commands here parse their
 * options, open the batch folder and read the result kept for each asteroid. A run takes the batch
 * lock, makes or checks the parameters, copies them and the asteroid list to the database, then
 * either forks local workers or submits a Slurm array whose tasks return through the work command.
 * The results in the folders decide what is still to compute; the database is filled from them,
 * and load_batch brings it up to date after an interruption.
 */
#include "batch/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/elements.h"
#include "batch/error.h"
#include "batch/folder.h"
#include "batch/lock.h"
#include "batch/report.h"
#include "batch/sites_cmd.h"
#include "batch/store.h"
#include "batch/shared_engine.h"
#include "batch/worker.h"
#include "catalog/indexstore.h"
#include "shared/textsafe.h"

namespace fs = std::filesystem;

namespace {

// Goes to standard error after a usage error and to standard output when help is asked for; kHelp
// is added in the second case only.
const char* kUsage =
    "Usage: tavolmink_batch run ELEMENTS --dir DIR --start DATE --days N [--step DAYS] [--limmag G]\n"
    "                       [--minsep ARCSEC] [--albedo P] [--select 1,4,7-20 | --names Ceres,Vesta] [--limit N] [--hmax H]\n"
    "                       [-j N | --slurm [--partition P] [--time T] [--account A] [--per-task K] [--throttle M]]\n"
    "                       [--engine shared | process] [--group N]\n"
    "       tavolmink_batch status --dir DIR\n"
    "       tavolmink_batch export --dir DIR [--csv | --json] [--from DATE] [--to DATE] [--gmax G] [--asteroid N] [-o|--out FILE]\n"
    "       tavolmink_batch load --dir DIR\n"
    "       tavolmink_batch report --dir DIR [-o|--out SITE] [--from DATE] [--to DATE] [--gmax G] [-j N] [--db-only]\n"
    "       tavolmink_batch sites --dir DIR (--site NAME,LAT,LON[,ALT_M] ... | --sites FILE.csv) [...]\n"
    "       tavolmink_batch work --dir DIR --tasks FILE --task N [--engine shared | process]\n";

// The defaults quoted here are plain text: 256 repeats kDefaultGroup, and the 1000 tasks and the
// throttle of 100 repeat numbers in run_slurm, so they have to be changed together.
const char* kHelp =
    "\n"
    "Runs tavolmink_faint for every selected asteroid of an elements file (MPCORB, a CSV table like\n"
    "data/asteroids.csv, astorb.dat, the JSON of the JPL Small-Body Database, or OEF 2.0 .eq1 orbits;\n"
    "plain or gzip), each in its own folder DIR/asteroids/KEY (KEY: the number, else\n"
    "the designation): mkephem integrates its orbit from one step before DATE over N days (whole windows\n"
    "of 10 steps), the program answers --limmag (default 18) and --minsep (default: its own, 5 arcsec),\n"
    "and the events go to the database DIR/events.sqlite (tables batch, asteroids, events). Each\n"
    "asteroid's diameter is the list's, else estimated from H with the list's albedo or --albedo\n"
    "(default 0.15); mkephem writes it into ephem.tem and the orbit sidecar ephem.orb.\n"
    "Data paths come from KESTU_DATA and GAIA_CAT as the program takes them (GAIA_CAT unset: the\n"
    "working folder); they are recorded with the batch.\n"
    "\n"
    "run        starts or continues the batch in DIR (a batch keeps its parameters: a differing one is an\n"
    "           error naming it; on continuing, ELEMENTS and the options may be left out). Asteroids\n"
    "           finished earlier are skipped, failed ones retried.\n"
    "  -j N       local worker processes (default: the number of cores)\n"
    "  --engine   shared (default): a worker computes a group of asteroids in itself, the ephemerides,\n"
    "             the runs (window by window in step: each catalog star placed once per window instant\n"
    "             for the group) and the precise events, and loads them, 32 to a transaction;\n"
    "             process: a worker runs mkephem, tavolmink_faint and evprecise for one asteroid. Both\n"
    "             write the same files. --group N: at most N asteroids a group (default 256; the\n"
    "             asteroids are shared out so that every worker has work). A Slurm task is one group.\n"
    "  --slurm    submit a Slurm job array instead (DIR on a file system the nodes share): --per-task K\n"
    "             asteroids a task (default: enough for at most 1000 tasks), --throttle M tasks at once\n"
    "             (default 100), --partition, --time, --account passed to sbatch; a load job runs after\n"
    "             the array (afterany). Returns once submitted.\n"
    "status     counts of done, failed and unfinished asteroids and the failures' messages\n"
    "export     the events as CSV (default) or JSON lines: --from/--to (TT, YYYY-MM-DD[Thh:mm[:ss]] or a\n"
    "           Julian date; from inclusive, to exclusive), --gmax (magnitude at most), --asteroid (number,\n"
    "           key or name), -o or --out FILE (default standard output)\n"
    "load       loads every finished asteroid into the database (the Slurm load job)\n"
    "report     the web report of the events: a static site (tavolmink_batch report --help)\n"
    "sites      each site's events seen from the site (tavolmink_batch sites --help)\n"
    "work       computes the asteroids of line N of FILE (a Slurm task)\n"
    "\n"
    "Exit status: 0 success; 1 a failure, or an asteroid failed (the others complete regardless);\n"
    "2 a usage error.\n";

// Ends the program with status 2 and the usage text. Being a BatchError as well, it is also caught
// by handlers for that type, so a handler meant for it has to come first.
struct UsageError : BatchError {
  using BatchError::BatchError;
};

// Command line split by parse_args, before any value is checked; each command converts the texts
// it needs.
struct Args {
  std::vector<std::string> operands;
  // Keyed by the option with its dashes ("--days", "-j"). An option given twice keeps its last
  // value.
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

// Sorts the arguments from index from on into options with a value, flags and operands. "--days
// 30" and "--days=30" mean the same, while a short option takes its value only as the next
// argument: "-j 8" is accepted, "-j8" and "-j=8" are unknown options. Whether a value makes sense
// is left to the caller.
Args parse_args(int argc, char** argv, int from, const std::set<std::string>& with_value, const std::set<std::string>& flags) {
  Args a;
  for (int k = from; k < argc; ++k) {
    std::string s = argv[k];
    std::string name = s, value;
    bool has_value = false;
    // Split at the first '=', so that the value may hold others: "--dir=a=b" gives "a=b".
    if (s.rfind("--", 0) == 0 && s.find('=') != std::string::npos) {
      name = s.substr(0, s.find('='));
      value = s.substr(s.find('=') + 1);
      has_value = true;
    }
    if (with_value.count(name)) {
      // The next argument is taken whatever it looks like, which lets "--limmag -1" pass a
      // negative number.
      if (!has_value) {
        if (k + 1 >= argc) throw UsageError(name + " needs a value");
        value = argv[++k];
      }
      a.values[name] = value;
    } else if (flags.count(name) && !has_value) {
      // A flag written with a value, such as "--slurm=1", does not get here and is refused below
      // as unknown.
      a.flags.insert(name);
    } else if (s.size() > 1 && s[0] == '-') {
      // A lone "-" is one character long and so becomes an operand.
      throw UsageError("unknown option " + s);
    } else {
      a.operands.push_back(s);
    }
  }
  return a;
}

// The whole text must be one finite number: strtod has to stop exactly at its end, so "12x" and
// the empty text are refused, and isfinite turns away "nan", "inf" and overflows such as "1e999".
// The argument what names the option in the message.
double number_of(const std::string& text, const std::string& what) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) throw UsageError(what + " \"" + text + "\" is not a number");
  return v;
}

// Reads through number_of, so "1e3" is 1000 and "7.0" is 7, while "2.5" is refused. The range is
// tested on the double before the cast, because converting a double too large for a long is
// undefined.
long integer_of(const std::string& text, const std::string& what, long lo, long hi) {
  double v = number_of(text, what);
  if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
    throw UsageError(what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<long>(v);
}

// The result is cut at 63 characters, which matters only for very large values.
std::string fixed(double v, int digits) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

// Rounds to the nearest second; hours run on past 24. 3661.6 becomes 3662 s and prints as
// "1:01:02".
std::string hms(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char b[32];
  std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return b;
}

// A variable set to the empty text counts as set and gives the empty text, not the default.
std::string env_or(const char* name, const std::string& dflt) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : dflt;
}

// Effective data settings of this process: KESTU_DATA absolute (empty when unset), GAIA_CAT as an
// absolute prefix (unset: the working folder).
void data_settings(std::string& kestu_data, std::string& gaia_cat) {
  const char* k = std::getenv("KESTU_DATA");
  kestu_data = k ? absolute_path(k) : "";
  const char* g = std::getenv("GAIA_CAT");
  std::string gc = g ? g : "";
  // The prefix is joined as text instead of going through absolute_path, so its ending, a slash or
  // the first letters of a file name, stays as given.
  if (gc.empty() || gc[0] != '/') gc = absolute_path(".") + "/" + gc;
  gaia_cat = gc;
}

// Shared by cmd_run and cmd_load, so that both hand the same planetary file to save_batch.
std::string de_file(const BatchParams& p) { return p.data_path("vondata/de440.dat"); }

// The batch of DIR, created from the options at the first run; on later runs the options given
// must equal the batch's.
BatchParams open_batch(const BatchFolder& folder, const Args& a) {
  // Tells an option left out (nullopt) from one given with an empty value.
  auto opt = [&](const char* n) -> std::optional<std::string> {
    auto it = a.values.find(n);
    if (it == a.values.end()) return std::nullopt;
    return it->second;
  };
  // Both settings are parameters of the batch like the options, so they are read before the two
  // cases part.
  std::string kestu_data, gaia_cat;
  data_settings(kestu_data, gaia_cat);
  if (a.operands.size() > 1) throw UsageError("give one elements file");
  // Continuing: only the options given are compared, those left out stand for the batch's own. The
  // stored parameters are returned, never the ones typed now.
  if (folder.exists()) {
    BatchParams p = folder.params();
    // Always throws, so the checks below need no return after calling it.
    auto differs = [&](const std::string& what, const std::string& now, const std::string& then) {
      throw BatchError(folder.dir() + " holds a batch with " + what + " " + (then.empty() ? "(none)" : then) + "; this run gives " +
                       (now.empty() ? "(none)" : now) + " (use another --dir for a different batch)");
    };
    auto same_number = [&](const char* n, double then) {
      if (auto v = opt(n)) {
        double now = number_of(*v, n);
        // Relative tolerance with a floor of 1e-9, so that rounding in the stored number is not
        // taken for a change: for 365 days the two may differ by 3.65e-7, for an albedo of 0.15 by
        // 1e-9.
        if (std::fabs(now - then) > 1e-9 * std::max(1.0, std::fabs(then))) differs(n, *v, fixed(then, 6));
      }
    };
    if (!a.operands.empty() && absolute_path(a.operands[0]) != p.elements) differs("elements", absolute_path(a.operands[0]), p.elements);
    // Compared as Julian dates, so another spelling of the same instant is accepted; 1e-9 day is
    // under a tenth of a millisecond.
    if (auto v = opt("--start"); v && std::fabs(parse_date(*v, "--start") - p.jd_start) > 1e-9) differs("--start", *v, p.start);
    same_number("--days", p.days);
    same_number("--step", p.step);
    same_number("--limmag", p.limmag);
    same_number("--albedo", p.albedo);
    // The text options are compared letter by letter: "5.0" differs from a stored "5" although the
    // numbers are equal.
    if (auto v = opt("--minsep"); v && *v != p.minsep) differs("--minsep", *v, p.minsep);
    if (auto v = opt("--select"); v && *v != p.select) differs("--select", *v, p.select);
    if (auto v = opt("--names"); v && *v != p.names) differs("--names", *v, p.names);
    if (auto v = opt("--limit"); v && integer_of(*v, "--limit", 0, 100000000) != p.limit) differs("--limit", *v, std::to_string(p.limit));
    if (auto v = opt("--hmax"); v && *v != p.hmax) differs("--hmax", *v, p.hmax);
    // Unlike the options, the environment is compared on every continuation. With GAIA_CAT unset
    // or relative the prefix holds the working folder, so continuing from another folder is
    // refused here.
    if (kestu_data != p.kestu_data) differs("KESTU_DATA", kestu_data, p.kestu_data);
    if (gaia_cat != p.gaia_cat) differs("GAIA_CAT", gaia_cat, p.gaia_cat);
    return p;
  }
  // From here on a new batch is made. Nothing is written until every option has passed and the
  // elements file has been read.
  if (a.operands.empty()) throw UsageError("give the elements file (" + folder.dir() + " holds no batch to continue)");
  if (!opt("--start") || !opt("--days")) throw UsageError("a new batch needs --start and --days");
  BatchParams p;
  p.elements = absolute_path(a.operands[0]);
  p.start = *opt("--start");
  p.jd_start = parse_date(p.start, "--start");
  p.days = number_of(*opt("--days"), "--days");
  if (!(p.days > 0.0 && p.days <= 36600.0)) throw UsageError("--days must lie above 0 and at most 36600");
  if (auto v = opt("--step")) p.step = number_of(*v, "--step");
  // The test follows the optional assignment, so a default goes through the same range check as a
  // given value; --limmag and --albedo below work alike.
  if (!(p.step >= 0.001 && p.step <= 10.0)) throw UsageError("--step must lie between 0.001 and 10 days");
  // Each value can be in range and the pair still too large: 36600 days at a step of 0.001 would
  // be 36.6 million points.
  if (p.days / p.step > 5e6) throw UsageError("--days / --step gives more than 5000000 points");
  if (auto v = opt("--limmag")) p.limmag = number_of(*v, "--limmag");
  if (!(p.limmag >= -2.0 && p.limmag <= 25.0)) throw UsageError("--limmag must lie between -2 and 25");
  if (auto v = opt("--albedo")) p.albedo = number_of(*v, "--albedo");
  if (!(p.albedo > 0.0 && p.albedo <= 2.0)) throw UsageError("--albedo must lie above 0 and at most 2");
  if (auto v = opt("--minsep")) {
    double s = number_of(*v, "--minsep");
    if (!(s > 0.0 && s <= 3600.0)) throw UsageError("--minsep must lie above 0 and at most 3600 arcseconds");
    // The text is kept, not the number, which is why a later run compares it as text.
    p.minsep = *v;
  }
  if (auto v = opt("--select")) p.select = *v;
  if (auto v = opt("--names")) p.names = *v;
  if (auto v = opt("--limit")) p.limit = integer_of(*v, "--limit", 0, 100000000);
  if (auto v = opt("--hmax")) {
    // Called for its check alone, so that a bad value is reported before the elements file is
    // read; the number is worked out again for the selection below.
    number_of(*v, "--hmax");
    p.hmax = *v;
  }
  p.kestu_data = kestu_data;
  p.gaia_cat = gaia_cat;
  Selection sel;
  sel.numbers = p.select;
  sel.names = p.names;
  sel.limit = p.limit;
  // NAN stands for no --hmax given.
  sel.hmax = p.hmax.empty() ? NAN : number_of(p.hmax, "--hmax");
  // An exception from reading the list leaves the folder without a batch, since both saves come
  // after it.
  AsteroidList list = read_asteroids(p.elements, sel);
  p.format = list.format;
  folder.save_asteroids(list.entries);
  folder.save_params(p);  // last: the folder holds a batch once its list is complete
  return p;
}

// Asteroids a group of the shared engine holds at most by default: enough to share the catalog's
// places among the group, few enough to keep its open files and memory small.
constexpr long kDefaultGroup = 256;

// Local engine: workers in child processes, the parent loads each result as it comes in. With the
// process engine a worker computes one asteroid (mkephem, the program and evprecise as processes);
// with the shared engine it computes a group of them in itself (run_group) and loads them into the
// database itself; the parent loads what a worker left unloaded.
int run_local(const BatchFolder& folder, const BatchParams& p, const std::vector<AsteroidEntry>& all, long jobs,
              bool shared, long group_size) {
  // Used by the process engine alone; looked up once before the first fork, so that the workers
  // inherit the paths.
  Programs progs = shared ? Programs{} : Programs::find();
  EventStore store(folder.database());
  // The shared workers' room for the catalog's index by declination: each block made once for all
  // the groups of this run (the zones' files as GAIA_CAT names them, trailing blanks dropped).
  std::unique_ptr<IndexStore> index_room;
  if (shared) {
    std::string gaia = p.gaia_cat;
    while (!gaia.empty() && gaia.back() == ' ') gaia.pop_back();
    // Made before the first fork, so that every worker inherits the same room and passes it to
    // run_group; with the process engine the pointer stays null.
    index_room = std::make_unique<IndexStore>(gaia);
  }
  std::vector<AsteroidEntry> todo;
  long total = static_cast<long>(all.size()), done = 0, failed = 0, events = 0;
  for (const AsteroidEntry& e : all) {
    auto r = folder.result(e.key);
    if (r && r->state == "done") {
      ++done;
      events += r->events;
    } else {
      todo.push_back(e);
    }
  }
  // The work units: one asteroid each, or groups of the shared engine (every worker busy, at most
  // group_size asteroids a group) of asteroids near one another on the sky.
  std::vector<std::vector<const AsteroidEntry*>> units;
  {
    long per = 1;
    if (shared) {
      order_for_groups(folder, p.jd_start, todo);
      per = (static_cast<long>(todo.size()) + jobs - 1) / std::max(1L, jobs);
      per = std::clamp(per, 1L, group_size);
    }
    for (size_t i = 0; i < todo.size(); i += static_cast<size_t>(per)) {
      std::vector<const AsteroidEntry*> u;
      for (size_t k = i; k < todo.size() && k < i + static_cast<size_t>(per); ++k) u.push_back(&todo[k]);
      units.push_back(std::move(u));
    }
  }
  // the workers' loads and the parent's: the scattered indexes made again at the end
  ScatteredIndexes indexes(store, load_drops_indexes(static_cast<long>(todo.size()), done));
  // Progress rewrites one line with a carriage return, so it is shown only when standard error is
  // a terminal.
  bool tty = isatty(2);
  auto t0 = std::chrono::steady_clock::now();
  // Asteroids finished by this run, done or failed. Leaving out those of earlier runs keeps the
  // estimate of the time left true to the present speed.
  long finished_now = 0;
  auto progress = [&](bool last) {
    if (!tty) return;
    double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long left = total - done - failed;
    // Mean time per asteroid times the number left: 50 finished in 100 s with 200 to go gives 400
    // s, shown as "0:06:40". Before the first one finishes there is no rate, hence "?".
    std::string eta = finished_now > 0 ? hms(el / static_cast<double>(finished_now) * static_cast<double>(left)) : "?";
    std::fprintf(stderr, "\rbatch: %ld/%ld done, %ld events, %ld failed, elapsed %s, left %s   %s", done, total, events, failed,
                 hms(el).c_str(), eta.c_str(), last ? "\n" : "");
    std::fflush(stderr);
  };
  // The unit each live worker computes, by process id. The pointers lead into units, which no
  // longer changes.
  std::map<pid_t, const std::vector<const AsteroidEntry*>*> running;
  size_t next = 0;
  // Text still buffered at the fork would be copied into each child and printed again when the
  // child flushes.
  std::fflush(stdout);
  std::fflush(stderr);
  progress(false);
  // Fills the free places with workers, then waits for one to end and books its unit; the loop
  // ends when no unit is waiting and no worker is alive.
  while (next < units.size() || !running.empty()) {
    while (next < units.size() && static_cast<long>(running.size()) < jobs) {
      const std::vector<const AsteroidEntry*>* u = &units[next++];
      pid_t pid = fork();
      if (pid < 0) throw BatchError(std::string("cannot start a worker: ") + std::strerror(errno));
      if (pid == 0) {
        // Exit status of the worker: 0 all done, 1 an asteroid failed with a result saved, 2 an
        // asteroid left without a result or an exception. The parent judges by the result files
        // and uses the status only to explain a missing one.
        int status = 0;
        // Names the asteroid in the message of the catch below. A unit is never empty, so front()
        // is valid; with the shared engine it moves on to the asteroid reported last.
        const AsteroidEntry* at = u->front();
        try {
          if (shared) {
            std::vector<AsteroidEntry> group;
            for (const AsteroidEntry* e : *u) group.push_back(*e);
            GroupTimes times;
            // The worker loads its finished asteroids itself, some at a time in one transaction
            // each, from the rows the group read back; what it leaves unloaded (a failure, a kill)
            // the parent loads from the folders.
            std::unique_ptr<EventStore> own;
            // The three lists run in step: index k in each is the same asteroid.
            std::vector<std::string> keys;
            std::vector<AsteroidResult> results;
            std::vector<std::vector<EventRow>> rows;
            auto flush = [&] {
              if (keys.empty()) return;
              try {
                // Opened by the worker itself at its first load, because an SQLite connection must
                // not be carried across a fork; the parent's store is left alone here.
                if (!own) own = std::make_unique<EventStore>(folder.database());
                std::vector<EventStore::Loaded> batch;
                // Holds pointers into the three lists, which are therefore cleared only after
                // load_many has returned.
                for (size_t k = 0; k < keys.size(); ++k) batch.push_back({&keys[k], &results[k], &rows[k]});
                own->load_many(batch);
              } catch (const std::exception&) {
              }
              // Cleared after a failed load too. The results stay in the folders, and the parent,
              // not finding their stamps in the database, loads them.
              keys.clear();
              results.clear();
              rows.clear();
            };
            run_group(folder, p, group,
                      [&](const AsteroidEntry& e, const std::optional<AsteroidResult>& r, const std::string& busy,
                          std::vector<EventRow>* ev) {
                        // No result means that the asteroid was passed over, with the reason in
                        // busy.
                        if (!r) {
                          std::fprintf(stderr, "\ntavolmink_batch: %s: %s\n", printable(e.key).c_str(), printable(busy).c_str());
                          status = 2;
                        } else if (r->state != "done" && status == 0) {
                          // Tested against 0 so that a later failure does not lower a 2 already
                          // set.
                          status = 1;
                        }
                        if (r) {
                          keys.push_back(e.key);
                          results.push_back(*r);
                          // Takes the rows over instead of copying them. A null pointer becomes an
                          // empty list, to keep the three lists the same length.
                          rows.push_back(ev ? std::move(*ev) : std::vector<EventRow>{});
                          if (keys.size() >= kLoadedAtOnce) flush();
                        }
                        at = &e;
                      },
                      &times, index_room.get());
            // Loads the remainder, which did not reach kLoadedAtOnce.
            flush();
            // the stages' CPU seconds, for measurements (bench/population)
            if (const char* f = std::getenv("KESTU_GROUP_TIMES")) {
              char line[200];
              int len = std::snprintf(line, sizeof line, "%ld %.6f %.6f %.6f %.6f %ld\n", times.asteroids, times.ephemerides,
                                      times.scan, times.precise, times.other, times.index_blocks);
              // Append mode and a single write keep the lines of workers that end at the same time
              // from mixing.
              int fd = ::open(f, O_WRONLY | O_CREAT | O_APPEND, 0644);
              if (fd >= 0) {
                // The measurement is optional: a line that cannot be written does not change the
                // worker's status.
                if (::write(fd, line, static_cast<size_t>(len)) < 0) {
                }
                ::close(fd);
              }
            }
          } else {
            // Units of the process engine hold one asteroid, so at is the whole unit.
            status = run_asteroid(folder, p, *at, progs).state == "done" ? 0 : 1;
          }
        } catch (const std::exception& err) {
          // Starts with a line break because the parent's progress line may stand unfinished on
          // the terminal.
          std::fprintf(stderr, "\ntavolmink_batch: %s: %s\n", printable(at->key).c_str(), printable(err.what()).c_str());
          status = 2;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // Leaves without running destructors or exit handlers, since the child holds copies of the
        // parent's objects, its database connection among them. _exit does not flush stdio either,
        // hence the two calls before it.
        _exit(status);
      }
      running[pid] = u;
    }
    int st = 0;
    // Waits for whichever child ends first, so a slow unit does not hold up the start of the next
    // one.
    pid_t pid = waitpid(-1, &st, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw BatchError(std::string("waiting for the workers: ") + std::strerror(errno));
    }
    auto it = running.find(pid);
    // A child that is not a worker is ignored.
    if (it == running.end()) continue;
    // Refers to the vector in units, not to the map's entry, and so stays valid after the erase.
    const std::vector<const AsteroidEntry*>& unit = *it->second;
    running.erase(it);
    // The unit's results, loaded together; an asteroid whose events cannot be read fails alone.
    std::vector<std::string> keys;
    std::vector<AsteroidResult> results;
    std::vector<std::vector<EventRow>> rows;
    keys.reserve(unit.size());
    results.reserve(unit.size());
    rows.reserve(unit.size());
    // Four outcomes: already loaded by the worker, no result at all, a result whose events cannot
    // be read, or a result to load below. Each asteroid is added to done or failed exactly once,
    // here or after the load.
    for (const AsteroidEntry* e : unit) {
      ++finished_now;
      auto r = folder.result(e->key);
      // The stamp in the database must equal the finish mark of the result in the folder. A stamp
      // left by an earlier attempt differs, and the new result is then loaded.
      if (r && shared && store.loaded_stamp(e->key) == r->finished) {
        // loaded by the worker
        if (r->state == "done") ++done, events += r->events;
        else ++failed;
        continue;
      }
      // The worker ended before this asteroid had a result. The others of its unit may have
      // theirs, so only this one is marked.
      if (!r) {
        std::string why = WIFSIGNALED(st) ? "killed by signal " + std::to_string(WTERMSIG(st))
                                          : "ended with exit status " + std::to_string(WEXITSTATUS(st));
        // A signal is stored the shell's way as 128 plus its number: a worker killed by signal 9
        // is recorded with 137.
        store.set_unfinished(e->key, "failed", WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st),
                             "worker " + why + " before finishing; run the batch again to retry");
        ++failed;
        continue;
      }
      std::vector<EventRow> ev;
      try {
        // A failed asteroid is loaded with its message and no events.
        if (r->state == "done") ev = read_run_events(folder.asteroid_dir(e->key));
      } catch (const BatchError& err) {
        store.set_unfinished(e->key, "failed", 1, err.what());
        ++failed;
        continue;
      }
      keys.push_back(e->key);
      results.push_back(*r);
      rows.push_back(std::move(ev));
    }
    // Built only once the three lists are complete, since their growth could move the elements
    // pointed to.
    std::vector<EventStore::Loaded> batch;
    for (size_t k = 0; k < keys.size(); ++k) batch.push_back({&keys[k], &results[k], &rows[k]});
    try {
      store.load_many(batch);
    } catch (const BatchError&) {
      // one asteroid at a time, to keep the others and name the one that fails
      for (size_t k = 0; k < keys.size(); ++k) {
        try {
          store.load(keys[k], results[k], rows[k]);
        } catch (const BatchError& err) {
          // Changes the copy in memory alone, so that the count below takes the asteroid as
          // failed; the result file in its folder is not touched.
          results[k].state = "failed";
          store.set_unfinished(keys[k], "failed", 1, err.what());
        }
      }
    }
    for (size_t k = 0; k < keys.size(); ++k) {
      // Counted after the load, when the states are final, and from the rows themselves.
      if (results[k].state == "done") ++done, events += static_cast<long>(rows[k].size());
      else ++failed;
    }
    progress(false);
  }
  // Ends the progress line, so that the summary starts on a line of its own.
  progress(true);
  // Picks up results in the folders that the database still lacks. It comes before the indexes are
  // made, so that they are built once over all the rows.
  load_batch(folder, store);
  indexes.make();
  double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Read from the database and so covering the whole batch with its earlier runs; only
  // finished_now and the elapsed time belong to this run.
  EventStore::Counts c = store.counts();
  std::printf("batch %s: %ld asteroids, %ld done, %ld failed, %ld not finished; %ld events; %ld computed in %s with %ld workers\n",
              printable(folder.dir()).c_str(), c.asteroids, c.done, c.failed, c.pending, c.events, finished_now, hms(el).c_str(), jobs);
  std::printf("database: %s\n", printable(folder.database()).c_str());
  if (c.failed > 0) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(store.handle(), "SELECT key, name, message FROM asteroids WHERE status = 'failed' ORDER BY line", -1, &s, nullptr);
    auto text = [&](int k) {
      // An SQL NULL arrives as a null pointer and is printed as empty text.
      const unsigned char* t = sqlite3_column_text(s, k);
      return printable(t ? reinterpret_cast<const char*>(t) : "");
    };
    // If the statement could not be prepared, s is still null: the loop is skipped, and
    // sqlite3_finalize does nothing with null.
    while (s && sqlite3_step(s) == SQLITE_ROW)
      std::printf("failed: %s (%s): %s\n", text(0).c_str(), text(1).c_str(), text(2).c_str());
    sqlite3_finalize(s);
  }
  // Unfinished asteroids count against the run as well as failed ones.
  return c.failed > 0 || c.pending > 0 ? 1 : 0;
}

// Quotes a text for sh. Inside single quotes nothing is special but the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string quote_sh(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Walks PATH as the shell does, an empty entry meaning the current folder: "/a::/b" tries /a, then
// ".", then /b. Throws when no entry has the name as something this user may execute.
std::string find_on_path(const std::string& name) {
  std::string path = env_or("PATH", "/usr/bin:/bin");
  size_t pos = 0;
  for (;;) {
    size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    std::string f = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(f.c_str(), X_OK) == 0) return f;
    // Tested after the try, so that the last entry, which no colon follows, is searched too.
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  throw BatchError(name + ": not found on PATH (is Slurm installed here?)");
}

// Submits with sbatch; returns the job id.
std::string sbatch(const std::vector<std::string>& args, const std::string& dir, const std::string& tag) {
  // With --parsable sbatch prints the job id alone, or the id, a semicolon and the cluster.
  std::vector<std::string> argv = {find_on_path("sbatch"), "--parsable"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The tag names the files that keep sbatch's output. never_started reads array.sbatch.out again
  // to learn the job id, so the tag "array" and this ending belong together.
  ChildStatus c = run_child(argv, dir, {}, "", dir + "/" + tag + ".sbatch.out", dir + "/" + tag + ".sbatch.err");
  auto out = read_file(dir + "/" + tag + ".sbatch.out");
  std::string id = out ? *out : "";
  // "4711;main" and "4711" followed by a line break both give "4711".
  id = id.substr(0, id.find_first_of(";\n"));
  // The id goes into the dependency of the load job and into the list of jobs, so anything but
  // digits counts as a failure even when sbatch ended with 0.
  if (c.exit_status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    auto err = read_file(dir + "/" + tag + ".sbatch.err");
    throw BatchError("sbatch failed (exit status " + std::to_string(c.exit_status) + "): " + (err ? *err : std::string()));
  }
  return id;
}

// Job ids of earlier submissions that Slurm still knows as queued or running.
std::vector<std::string> jobs_in_queue(const BatchFolder& folder) {
  std::vector<std::string> live;
  auto ids = read_file(folder.path("slurm/jobs"));
  // Without a list there was no recorded submission. Returning before squeue is looked up lets the
  // other commands work on a machine without Slurm.
  if (!ids) return live;
  // Throws when squeue is missing: run_slurm lets that stop the submission, while never_started
  // catches it and reports nothing.
  std::string squeue = find_on_path("squeue");
  size_t pos = 0;
  while (pos < ids->size()) {
    size_t nl = ids->find('\n', pos);
    std::string id = ids->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? ids->size() : nl + 1;
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string out = folder.path("slurm/squeue.out");
    // a job Slurm has forgotten is an error of squeue: it has ended
    ChildStatus c = run_child({squeue, "-h", "-o", "%i", "-j", id}, folder.dir(), {}, "", out, folder.path("slurm/squeue.err"));
    auto text = read_file(out);
    // -h leaves out the header, so a digit in the output can only come from the job itself. An
    // empty output means that it is no longer queued or running.
    if (c.exit_status == 0 && text && text->find_first_of("0123456789") != std::string::npos) live.push_back(id);
  }
  return live;
}

// A path as Slurm's file name patterns take it literally: every % doubled (a batch folder named
// "a%x" would otherwise become "a" followed by the job's name, and every task fail unstarted).
std::string slurm_literal(const std::string& path) {
  std::string o;
  for (char c : path) o += c == '%' ? std::string("%%") : std::string(1, c);
  return o;
}

// Asteroids whose Slurm task never started: by the latest submission that lists each asteroid,
// the task's log is missing while its array job is no longer queued or running. Keyed by
// asteroid, the message names the task and its missing log. Empty when the batch was never
// submitted or Slurm's squeue is not at hand (then nothing can be told).
std::map<std::string, std::string> never_started(const BatchFolder& folder) {
  std::map<std::string, std::string> out;
  std::vector<std::string> live;
  try {
    live = jobs_in_queue(folder);
  } catch (const BatchError&) {
    return out;
  }
  // Submissions are numbered from 1 without gaps, so the count can stop at the first folder that
  // does not exist.
  int last = 0;
  while (fs::exists(folder.path("slurm/" + std::to_string(last + 1)))) ++last;
  // Keys already settled by a newer submission. An asteroid listed in submissions 1 and 3 is
  // judged by 3 alone: if its log exists there, a log missing from 1 is not reported.
  std::set<std::string> decided;
  for (int seq = last; seq >= 1; --seq) {
    std::string sub = folder.path("slurm/" + std::to_string(seq));
    auto tasks = read_file(sub + "/tasks.txt");
    auto id = read_file(sub + "/array.sbatch.out");
    // Without a task list the submission names no asteroid, and an older one decides.
    if (!tasks) continue;
    std::string job = id ? id->substr(0, id->find_first_of(";\n")) : "";
    // Without a job id nothing can be said about the job, so it does not count as ended. Its
    // asteroids are settled all the same and get no message.
    bool ended = !job.empty() && std::find(live.begin(), live.end(), job) == live.end();
    size_t pos = 0;
    // Tasks are numbered from 1, line by line, matching the array range and the %a of the log
    // names in run_slurm.
    for (long task = 1; pos < tasks->size(); ++task) {
      size_t nl = tasks->find('\n', pos);
      std::string line = tasks->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? tasks->size() : nl + 1;
      std::string log = sub + "/task-" + std::to_string(task) + ".log";
      // While the array job is queued or running, a missing log only means that the task has not
      // had its turn.
      bool missing = ended && !fs::exists(log);
      size_t k = 0;
      while (k < line.size()) {
        size_t sp = line.find(' ', k);
        std::string key = line.substr(k, sp == std::string::npos ? std::string::npos : sp - k);
        k = sp == std::string::npos ? line.size() : sp + 1;
        if (key.empty() || !decided.insert(key).second) continue;  // the latest submission of an asteroid decides
        if (missing)
          out[key] = "Slurm task " + std::to_string(task) + " of submission " + std::to_string(seq) + " (array job " + job +
                     ") never started: no " + log + " (see sbatch's options, the folder's path and Slurm's logs; run the batch again to retry)";
      }
    }
  }
  return out;
}

// Submits the unfinished asteroids as a job array and a load job that follows it. The steps depend
// on their order: earlier jobs must have ended, the task list and scripts must exist before sbatch
// is called, and the load job needs the array's id.
int run_slurm(const BatchFolder& folder, const BatchParams& p, const std::vector<AsteroidEntry>& all, const Args& a,
              bool shared) {
  Programs progs = Programs::find();
  // Two submissions working on one asteroid at once would spoil each other's folders.
  std::vector<std::string> live = jobs_in_queue(folder);
  if (!live.empty()) {
    std::string ids;
    for (const std::string& id : live) ids += (ids.empty() ? "" : ", ") + id;
    throw BatchError(folder.dir() + ": jobs " + ids + " of an earlier submission are still queued or running; run again when they have ended");
  }
  std::vector<std::string> todo;
  {
    std::vector<AsteroidEntry> left;
    for (const AsteroidEntry& e : all) {
      auto r = folder.result(e.key);
      // Failed asteroids are submitted again, like those without a result.
      if (!r || r->state != "done") left.push_back(e);
    }
    // a task of the shared engine is one group: its asteroids near one another on the sky
    if (shared) order_for_groups(folder, p.jd_start, left);
    for (const AsteroidEntry& e : left) todo.push_back(e.key);
  }
  if (todo.empty()) {
    // No load job will run in this case, so the database is brought up to date here.
    EventStore store(folder.database());
    load_batch(folder, store);
    store.make_indexes();  // those a load killed before its end left
    std::printf("batch %s: every asteroid is done; nothing to submit\n", printable(folder.dir()).c_str());
    return 0;
  }
  long n = static_cast<long>(todo.size());
  // The default rounds up to keep within 1000 tasks: 2500 asteroids give 3 a task and so 834
  // tasks.
  long per = a.values.count("--per-task") ? integer_of(a.values.at("--per-task"), "--per-task", 1, 10000000) : (n + 999) / 1000;
  long throttle = a.values.count("--throttle") ? integer_of(a.values.at("--throttle"), "--throttle", 1, 100000) : 100;
  long tasks = (n + per - 1) / per;
  // Only a --per-task of the user's can lead here: 5000 asteroids at 4 a task would make 1250
  // tasks.
  if (tasks > 1000) throw UsageError(std::to_string(tasks) + " tasks exceed Slurm's usual array limit of 1000: raise --per-task");
  // The first free number, which keeps the numbering without gaps, as never_started expects.
  int seq = 1;
  while (fs::exists(folder.path("slurm/" + std::to_string(seq)))) ++seq;
  std::string sub = folder.path("slurm/" + std::to_string(seq));
  fs::create_directories(sub);
  std::string lines;
  for (long t = 0; t < tasks; ++t) {
    // Line t + 1 belongs to task t + 1, its keys parted by single spaces, so a key must not
    // contain one. Five asteroids at two a task give lines of two, two and one.
    for (long k = t * per; k < std::min(n, (t + 1) * per); ++k) lines += (k > t * per ? " " : "") + todo[static_cast<size_t>(k)];
    lines += "\n";
  }
  write_file_atomic(sub + "/tasks.txt", lines);
  // The engine is always written out, because work falls back to the process engine while run
  // defaults to the shared one. The paths are quoted for sh; the task number stays in double
  // quotes, so that the shell fills it in on the node.
  write_file_atomic(sub + "/task.sh", "#!/bin/sh\n# One task of the job array: the asteroids on line $SLURM_ARRAY_TASK_ID of tasks.txt.\nexec " +
                                          quote_sh(progs.self) + " work --dir " + quote_sh(folder.dir()) + " --tasks " +
                                          quote_sh(sub + "/tasks.txt") + " --task \"$SLURM_ARRAY_TASK_ID\" --engine " +
                                          (shared ? "shared" : "process") + "\n");
  write_file_atomic(sub + "/load.sh", "#!/bin/sh\n# Loads the finished asteroids into the database once the array has ended.\nexec " +
                                          quote_sh(progs.self) + " load --dir " + quote_sh(folder.dir()) + "\n");
  // Options for both jobs, passed on as given; those left out fall to Slurm's own defaults.
  std::vector<std::string> common;
  for (const char* o : {"--partition", "--time", "--account"})
    if (a.values.count(o)) common.push_back(std::string(o) + "=" + a.values.at(o));
  // "1-834%100" means tasks 1 to 834, at most 100 at once. In the log's name only the folder goes
  // through slurm_literal: the %a has to stay a pattern that Slurm replaces with the task number.
  std::vector<std::string> arr = {"--job-name=tavolmink_batch", "--array=1-" + std::to_string(tasks) + "%" + std::to_string(throttle),
                                  "--output=" + slurm_literal(sub) + "/task-%a.log", "--chdir=" + sub};
  arr.insert(arr.end(), common.begin(), common.end());
  // The script comes after every option, since sbatch passes whatever follows it to the script as
  // arguments.
  arr.push_back(sub + "/task.sh");
  std::string array_id = sbatch(arr, sub, "array");
  // afterany starts the load once all tasks have ended, whatever their status, so that a failed
  // task does not keep the others' results out of the database.
  std::vector<std::string> load = {"--job-name=tavolmink_batch_load", "--dependency=afterany:" + array_id,
                                   "--output=" + slurm_literal(sub) + "/load.log", "--chdir=" + sub};
  load.insert(load.end(), common.begin(), common.end());
  load.push_back(sub + "/load.sh");
  std::string load_id = sbatch(load, sub, "load");
  std::string note = "submission " + std::to_string(seq) + ": " + std::to_string(n) + " asteroids in " + std::to_string(tasks) +
                     " tasks of up to " + std::to_string(per) + ", array job " + array_id + " (at most " + std::to_string(throttle) +
                     " at once), load job " + load_id + "\n";
  // One id a line, the form jobs_in_queue reads back. The old content is written again with the
  // new ids, so earlier submissions stay on the list.
  auto jobs = read_file(folder.path("slurm/jobs"));
  write_file_atomic(folder.path("slurm/jobs"), (jobs ? *jobs : std::string()) + array_id + "\n" + load_id + "\n");
  auto old = read_file(folder.path("slurm/submissions.txt"));
  write_file_atomic(folder.path("slurm/submissions.txt"), (old ? *old : std::string()) + note);
  std::printf("batch %s: %s", printable(folder.dir()).c_str(), note.c_str());
  std::printf("follow it with: tavolmink_batch status --dir %s\n", printable(folder.dir()).c_str());
  return 0;
}

int cmd_run(int argc, char** argv) {
  Args a = parse_args(argc, argv, 2,
                      {"--dir", "--start", "--days", "--step", "--limmag", "--albedo", "--minsep", "--select", "--names", "--limit", "--hmax", "-j",
                       "--partition", "--time", "--account", "--per-task", "--throttle", "--engine", "--group"},
                      {"--slurm"});
  // The options are checked against each other first, before the folder is created or locked.
  if (!a.values.count("--dir")) throw UsageError("run needs --dir DIR");
  bool slurm = a.flags.count("--slurm") > 0;
  if (slurm && a.values.count("-j")) throw UsageError("-j and --slurm exclude each other");
  if (!slurm)
    for (const char* o : {"--partition", "--time", "--account", "--per-task", "--throttle"})
      if (a.values.count(o)) throw UsageError(std::string(o) + " goes with --slurm");
  bool shared = true;
  if (a.values.count("--engine")) {
    const std::string& e = a.values.at("--engine");
    if (e != "shared" && e != "process") throw UsageError("--engine is shared or process, not " + e);
    shared = e == "shared";
  }
  long group_size = kDefaultGroup;
  if (a.values.count("--group")) {
    if (!shared) throw UsageError("--group goes with --engine shared");
    if (slurm) throw UsageError("--group goes with the local engine (a Slurm task is one group of --per-task asteroids)");
    group_size = integer_of(a.values.at("--group"), "--group", 1, 2000);
  }
  // hardware_concurrency may return 0 when the number is unknown; at least one worker is needed.
  long jobs = std::max(1u, std::thread::hardware_concurrency());
  if (a.values.count("-j")) jobs = integer_of(a.values.at("-j"), "-j", 1, 4096);
  BatchFolder folder(a.values.at("--dir"));
  // One run of a batch at a time: a second one would compute the same asteroids in the same
  // folders. The lock is taken before the batch is read or made, and dies with this process.
  bool made = !fs::exists(folder.dir());
  std::error_code ec;
  fs::create_directories(folder.dir(), ec);
  if (ec) throw BatchError(folder.dir() + ": cannot create the folder (" + ec.message() + ")");
  // Held until this function returns. After a Slurm submission it is therefore free again, and
  // from then on the check of the queue in run_slurm keeps a second submission away.
  FileLock lock(folder.path("batch.lock"), folder.dir(), "another tavolmink_batch run of this batch");
  BatchParams p;
  try {
    p = open_batch(folder, a);
  } catch (...) {
    if (made) fs::remove_all(folder.dir(), ec);  // no batch was made: leave nothing behind
    // Passed on unchanged, so that batch_main still tells a usage error from other failures.
    throw;
  }
  std::vector<AsteroidEntry> all = folder.asteroids();
  {
    // The block closes this connection before run_local forks its workers; both engines open a
    // store of their own.
    EventStore store(folder.database());
    store.save_batch(p, de_file(p));
    store.add_asteroids(all);
    load_batch(folder, store);  // results of an earlier run killed before it loaded them
  }
  return slurm ? run_slurm(folder, p, all, a, shared) : run_local(folder, p, all, jobs, shared, group_size);
}

// Counts from the result files in the folders, which are ahead of the database while workers run;
// the database is shown on a line of its own, with a hint when the two disagree.
int cmd_status(int argc, char** argv) {
  Args a = parse_args(argc, argv, 2, {"--dir"}, {});
  if (!a.values.count("--dir") || !a.operands.empty()) throw UsageError("status needs --dir DIR and nothing else");
  BatchFolder folder(a.values.at("--dir"));
  BatchParams p = folder.params();
  std::vector<AsteroidEntry> all = folder.asteroids();
  long done = 0, failed = 0, events = 0, running = 0;
  std::vector<std::string> failures;
  // Asked once for the whole batch, since it runs squeue for each recorded job.
  std::map<std::string, std::string> unstarted = never_started(folder);
  for (const AsteroidEntry& e : all) {
    auto r = folder.result(e.key);
    // Without a result the asteroid is being computed, or its Slurm task never started, which
    // counts as failed, or it is simply unfinished. The test for a worker comes first, so that one
    // computed again by a later run is not reported as failed.
    if (!r) {
      // a worker of either engine holds the folder's lock while it computes the asteroid
      if (fs::exists(folder.asteroid_dir(e.key) + "/worker.pid") || FileLock::held(folder.asteroid_dir(e.key) + "/worker.lock"))
        ++running;
      else if (auto u = unstarted.find(e.key); u != unstarted.end()) ++failed, failures.push_back(e.key + " (" + e.name + "): " + u->second);
      continue;
    }
    if (r->state == "done") ++done, events += r->events;
    else ++failed, failures.push_back(e.key + " (" + e.name + "): " + r->message);
  }
  long total = static_cast<long>(all.size());
  std::printf("batch %s: %s, %g days from %s, step %g, limiting magnitude %g\n", printable(folder.dir()).c_str(),
              printable(p.elements).c_str(), p.days, printable(p.start).c_str(), p.step, p.limmag);
  // "Not finished" includes the asteroids with a worker started, which are given again in
  // brackets.
  std::printf("asteroids: %ld; done %ld, failed %ld, not finished %ld (%ld with a worker started); events %ld\n", total, done, failed,
              total - done - failed, running, events);
  if (fs::exists(folder.database())) {
    EventStore store(folder.database());
    EventStore::Counts c = store.counts();
    std::printf("database %s: %ld done, %ld failed, %ld pending; %ld events%s\n", printable(folder.database()).c_str(), c.done, c.failed,
                c.pending, c.events, c.done == done && c.events == events ? "" : " (not all loaded: tavolmink_batch load --dir DIR)");
  }
  for (const std::string& f : failures) std::printf("failed: %s\n", printable(f).c_str());
  // Failed asteroids are told in the text only; the status says that the report could be made.
  return 0;
}

// A CSV field, its text valid UTF-8 (the rule of src/shared/textsafe.h).
std::string csv_field(const std::string& raw) {
  std::string s = utf8_repaired(raw);
  // Quoted only when the text holds a comma, a quote or a line break; inner quotes are doubled, so
  // a "b",c becomes "a ""b"",c".
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string o = "\"";
  for (char c : s) o += c == '"' ? std::string("\"\"") : std::string(1, c);
  return o + "\"";
}

int cmd_export(int argc, char** argv) {
  Args a = parse_args(argc, argv, 2, {"--dir", "--from", "--to", "--gmax", "--asteroid", "-o", "--out"}, {"--csv", "--json"});
  if (a.values.count("--out")) {
    if (a.values.count("-o")) throw UsageError("-o and --out name one file: give one");
    // From here on only -o is looked at, whichever spelling was used.
    a.values["-o"] = a.values.at("--out");
  }
  if (!a.values.count("--dir") || !a.operands.empty()) throw UsageError("export needs --dir DIR");
  if (a.flags.count("--csv") && a.flags.count("--json")) throw UsageError("--csv and --json exclude each other");
  bool json = a.flags.count("--json") > 0;
  BatchFolder folder(a.values.at("--dir"));
  if (!fs::exists(folder.database())) throw BatchError(folder.database() + ": no database (has the batch run?)");
  EventStore::Filter f;
  if (a.values.count("--from")) f.jd_from = parse_date(a.values.at("--from"), "--from");
  if (a.values.count("--to")) f.jd_to = parse_date(a.values.at("--to"), "--to");
  if (a.values.count("--gmax")) f.gmax = number_of(a.values.at("--gmax"), "--gmax");
  if (a.values.count("--asteroid")) f.asteroid = a.values.at("--asteroid");
  // Values arrive as text whatever their column, so JSON needs this list to know which to quote. A
  // text column missing both here and from precise_extra_columns would be printed bare and break
  // the line as JSON.
  std::set<std::string> text_columns = {"asteroid_name", "asteroid_key", "star", "catalog", "utc", "side", "band", "utc_precise"};
  for (const PreciseExtraColumn& c : precise_extra_columns())
    if (c.text) text_columns.insert(c.name);
  // The whole export is gathered in memory before anything is written, so an error while reading
  // the events leaves no partial output.
  std::string out;
  EventStore store(folder.database());
  std::vector<std::string> columns = store.each_event(f, [&](const std::vector<std::string>& names, const std::vector<std::optional<std::string>>& v) {
    if (json) {
      out += "{";
      for (size_t k = 0; k < names.size(); ++k) {
        if (k) out += ',';
        out += json_string(names[k]);
        out += ':';
        // An SQL NULL becomes null, text is quoted and escaped, and numbers are copied with the
        // digits the database gave.
        out += !v[k] ? "null" : text_columns.count(names[k]) ? json_string(*v[k]) : *v[k];
      }
      out += "}\n";
      return;
    }
    for (size_t k = 0; k < names.size(); ++k) {
      if (k) out += ',';
      // A NULL leaves the field empty, but its comma is still written, so the columns stay in
      // line.
      if (v[k]) out += csv_field(*v[k]);
    }
    out += "\n";
  });
  if (!json) {
    // The column names are returned only when each_event has ended, so the header is put in front
    // of the rows afterwards.
    std::string head;
    for (size_t k = 0; k < columns.size(); ++k) {
      if (k) head += ',';
      head += columns[k];
    }
    out.insert(0, head + "\n");
  }
  if (a.values.count("-o")) {
    const std::string& o = a.values.at("-o");
    write_file_atomic(o == "-" ? o : absolute_path(o), out);  // "-": standard output
  } else if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    // A full disk or a closed pipe may show only when the buffer is flushed, hence the test of
    // fflush besides fwrite.
    throw BatchError("standard output: cannot write");
  }
  return 0;
}

int cmd_load(int argc, char** argv) {
  Args a = parse_args(argc, argv, 2, {"--dir"}, {});
  if (!a.values.count("--dir") || !a.operands.empty()) throw UsageError("load needs --dir DIR");
  BatchFolder folder(a.values.at("--dir"));
  BatchParams p = folder.params();
  EventStore store(folder.database());
  // The parameters and the asteroid list are stored first, as in cmd_run, so that the results
  // loaded next have their asteroids in the database.
  store.save_batch(p, de_file(p));
  store.add_asteroids(folder.asteroids());
  long n = load_batch(folder, store);
  store.make_indexes();  // those a load killed before its end left
  EventStore::Counts c = store.counts();
  std::printf("batch %s: loaded %ld; %ld asteroids, %ld done, %ld failed, %ld not finished; %ld events\n", printable(folder.dir()).c_str(), n,
              c.asteroids, c.done, c.failed, c.pending, c.events);
  // Failed or unfinished asteroids do not make the load itself a failure.
  return 0;
}

int cmd_work(int argc, char** argv) {
  Args a = parse_args(argc, argv, 2, {"--dir", "--tasks", "--task", "--engine"}, {});
  if (!a.values.count("--dir") || !a.values.count("--tasks") || !a.values.count("--task")) throw UsageError("work needs --dir, --tasks and --task");
  // Differs from the default of run; the scripts written by run_slurm therefore name the engine.
  bool shared = false;
  if (a.values.count("--engine")) {
    const std::string& e = a.values.at("--engine");
    if (e != "shared" && e != "process") throw UsageError("--engine is shared or process, not " + e);
    shared = e == "shared";
  }
  BatchFolder folder(a.values.at("--dir"));
  BatchParams p = folder.params();
  long task = integer_of(a.values.at("--task"), "--task", 1, 10000000);
  auto text = read_file(a.values.at("--tasks"));
  if (!text) throw BatchError(a.values.at("--tasks") + ": cannot read");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t nl = text->find('\n', pos);
    // Empty lines are kept, because the position of a line is its task number. A line break at the
    // end of the file adds no further line.
    lines.push_back(text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (task > static_cast<long>(lines.size()))
    throw BatchError(a.values.at("--tasks") + ": holds " + std::to_string(lines.size()) + " tasks, not " + std::to_string(task));
  std::map<std::string, AsteroidEntry> by_key;
  for (AsteroidEntry& e : folder.asteroids()) by_key[e.key] = e;
  int status = 0;
  std::vector<AsteroidEntry> todo;
  std::string line = lines[static_cast<size_t>(task - 1)];
  pos = 0;
  while (pos < line.size()) {
    size_t sp = line.find(' ', pos);
    std::string key = line.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
    pos = sp == std::string::npos ? line.size() : sp + 1;
    if (key.empty()) continue;
    auto it = by_key.find(key);
    // Found while the line is still being read, so an unknown key stops the task before any
    // asteroid is computed.
    if (it == by_key.end()) throw BatchError(a.values.at("--tasks") + ": task " + std::to_string(task) + " names " + key + ", not in the batch");
    auto r = folder.result(key);
    // A task started a second time goes on with what its first attempt left, failed asteroids
    // included.
    if (r && r->state == "done") continue;
    todo.push_back(it->second);
  }
  // Prints one line per asteroid, which a Slurm task leaves in its log, and turns the exit status
  // to 1 for any state but done.
  auto say = [&](const std::string& key, const AsteroidResult& res) {
    std::printf("%s: %s%s%s\n", printable(key).c_str(), res.state.c_str(), res.message.empty() ? "" : ": ",
                printable(res.message).c_str());
    if (res.state != "done") status = 1;
  };
  // Neither engine writes to the database here: the rows handed to the callback are dropped, and
  // the load job reads the results from the folders once the array has ended.
  if (shared) {
    // the task's asteroids as one group: the catalog read once per window for all of them
    run_group(folder, p, todo, [&](const AsteroidEntry& e, const std::optional<AsteroidResult>& r, const std::string& busy,
                                   std::vector<EventRow>*) {
      if (r) return say(e.key, *r);
      std::printf("%s: skipped: %s\n", printable(e.key).c_str(), printable(busy).c_str());
      status = 1;
    });
    return status;
  }
  Programs progs = Programs::find();
  for (const AsteroidEntry& e : todo) {
    AsteroidResult res;
    // Only a busy lock is passed over; another exception leaves the loop and ends the task through
    // batch_main.
    try {
      res = run_asteroid(folder, p, e, progs);
    } catch (const LockBusy& busy) {
      // left to the process computing it; this task goes on with its other asteroids
      std::printf("%s: skipped: %s\n", printable(e.key).c_str(), printable(busy.what()).c_str());
      status = 1;
      continue;
    }
    say(e.key, res);
  }
  return status;
}

}  // namespace

// Turns exceptions into the exit status: the commands throw, and only here is the message printed.
int batch_main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  try {
    if (cmd == "-h" || cmd == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (cmd == "--version") {
      std::puts("tavolmink_batch 1");
      return 0;
    }
    if (cmd == "report") {  // with its own help; --out is its -o, as for export
      std::vector<std::string> args;
      for (int k = 0; k < argc; ++k) {
        std::string s = argv[k];
        // report_main is given -o in place of --out: "--out=web" becomes the two arguments "-o"
        // and "web". The program name and the command, arguments 0 and 1, pass unchanged.
        if (k >= 2 && s == "--out") args.push_back("-o");
        else if (k >= 2 && s.rfind("--out=", 0) == 0) args.push_back("-o"), args.push_back(s.substr(6));
        else args.push_back(s);
      }
      // The pointers lead into the strings of args, which must stay as they are until report_main
      // returns; the closing null follows the convention for argv.
      std::vector<char*> v;
      for (std::string& s : args) v.push_back(s.data());
      v.push_back(nullptr);
      return report_main(static_cast<int>(args.size()), v.data());
    }
    if (cmd == "sites") return sites_main(argc, argv);  // with its own help
    // Looked for before the command parses anything, so that "run --help" works without --dir. The
    // word counts wherever it stands, even as the value of another option.
    for (int k = 2; k < argc; ++k)
      if (std::strcmp(argv[k], "-h") == 0 || std::strcmp(argv[k], "--help") == 0) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
      }
    if (cmd == "run") return cmd_run(argc, argv);
    if (cmd == "status") return cmd_status(argc, argv);
    if (cmd == "export") return cmd_export(argc, argv);
    if (cmd == "load") return cmd_load(argc, argv);
    if (cmd == "work") return cmd_work(argc, argv);
    throw UsageError(cmd.empty() ? "give a command" : "unknown command " + cmd);
  } catch (const UsageError& e) {
    // Has to stand before the general handler, which would also match a UsageError and end with 1
    // instead of 2.
    std::fprintf(stderr, "tavolmink_batch: %s\n%s", printable(e.what(), true).c_str(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavolmink_batch: %s\n", printable(e.what(), true).c_str());
    return 1;
  }
}
