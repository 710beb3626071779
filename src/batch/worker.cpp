/*
 * Runs external programs as child processes to compute one asteroid in its own folder, and turns
 * whatever happens into a saved result. Programs::find settles the paths once; run_asteroid then
 * takes the folder's lock, clears old outputs and passes each path to run_child, which forks,
 * waits and reports a status. The steps hand data on through files in the folder, so their order
 * matters: ephemeris, answers, main run, event check, optional refinement. A failed step ends the
 * work through one closing lambda, except the refinement, which only leaves a note.
 */
#include "batch/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "batch/error.h"
#include "batch/events.h"
#include "batch/lock.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A folder with search permission also passes access with X_OK, hence the separate directory test.
bool executable(const std::string& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p); }

std::string find_program(const std::string& name, const fs::path& self_dir) {
  std::string p = find_beside(name, self_dir.string());
  if (p.empty()) throw BatchError(name + ": not found beside " + self_dir.string() + " nor on PATH");
  return p;
}

}  // namespace

std::string result_stamp() {
  auto now = std::chrono::system_clock::now();
  time_t t = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps the part below a second: 5123 ms after the epoch gives 123, printed as
  // 00:00:05.123Z.
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm tm;
  gmtime_r(&t, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ/%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms, static_cast<int>(getpid()));
  return b;
}

std::string batch_number(double v) {
  // Ten significant digits, without trailing zeros: 0.5 stays 0.5, and 2460000.12345 becomes
  // 2460000.123.
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

std::string find_beside(const std::string& name, const std::string& self_dir) {
  const fs::path d(self_dir);
  // The first hit wins, so a program beside the running one is preferred to one of the same name
  // on PATH.
  for (const fs::path& c : {d / name, d / "tools" / name, d.parent_path() / name, d.parent_path() / "tools" / name})
    if (executable(c.string())) return c.string();
  if (const char* path = std::getenv("PATH")) {
    std::string s = path;
    size_t pos = 0;
    for (;;) {
      size_t colon = s.find(':', pos);
      // The last entry has no colon after it and runs to the end of the string. "a::b" gives "a",
      // "" and "b"; the empty one is skipped.
      std::string dir = s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  return "";
}

Programs Programs::find() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw BatchError("cannot find the running executable: " + ec.message());
  Programs p;
  p.self = self.string();
  p.mkephem = find_program("mkephem", self.parent_path());
  p.program = find_program("tavolmink_faint", self.parent_path());
  // This program is optional: the exception is turned into an empty path, which makes run_asteroid
  // skip the refinement.
  try {
    p.precise = find_program("evprecise", self.parent_path());
  } catch (const BatchError&) {
    p.precise.clear();
  }
  return p;
}

ChildStatus run_child(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
                      const std::string& in_file, const std::string& out_file, const std::string& err_file) {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = false;
    // The comparison includes the '=', so "GAIA_CAT=/x" replaces GAIA_CAT but not GAIA_CAT2. Every
    // entry of env must therefore contain an '='.
    for (const std::string& n : env)
      if (s.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(s);
  }
  // The inherited value was already dropped above, so leaving out a "NAME=" entry here is what
  // unsets the variable.
  for (const std::string& n : env)
    if (n.back() != '=') envs.push_back(n);
  // These arrays point into the strings of envs and args, which must not grow or change once the
  // pointers are taken.
  std::vector<char*> cenv, cargv;
  for (std::string& s : envs) cenv.push_back(s.data());
  cenv.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (std::string& s : args) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw BatchError(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. One that died between fork and
    // prctl shows as a changed parent id, so the child stops here.
    if (getppid() != parent) _exit(127);
    // The files are opened before chdir, so relative names are resolved from the caller's folder,
    // not from cwd.
    int in = ::open(in_file.empty() ? "/dev/null" : in_file.c_str(), O_RDONLY);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With one file for both, the descriptor is shared and so is its offset; two separate opens
    // would write over each other.
    int err = err_file == out_file ? out : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(cargv[0], cargv.data(), cenv.data());
    // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) throw BatchError(std::string("waiting for ") + argv[0] + ": " + std::strerror(errno));
  ChildStatus c;
  // A kill by signal 9 gives 137, so callers can test for failure with exit_status != 0 alone.
  if (WIFEXITED(st)) c.exit_status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) c.signal = WTERMSIG(st), c.exit_status = 128 + c.signal;
  return c;
}

AsteroidResult run_asteroid(const BatchFolder& folder, const BatchParams& p, const AsteroidEntry& e, const Programs& progs) {
  auto t0 = std::chrono::steady_clock::now();
  std::string dir = folder.asteroid_dir(e.key);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw BatchError(dir + ": cannot create the folder (" + ec.message() + ")");
  // another process (a Slurm task, another run) computing this asteroid keeps it
  FileLock lock(dir + "/worker.lock", dir, "another worker of this asteroid");
  // Must follow the lock: before it, this could clear the result of a worker still computing the
  // asteroid.
  folder.clear_result(e.key);
  // outputs of an earlier attempt go first: apul.dat in particular grows run after run
  for (const char* f : {"ephem.tem", "ephem.orb", "tavolmink.out", "events.tem", "apul.dat", "terminal.txt", "errors.txt", "mkephem.txt", "answers.txt", "precise.jsonl", "precise.txt"})
    fs::remove(fs::path(dir) / f, ec);
  write_file_atomic(dir + "/worker.pid", std::to_string(getpid()) + "\n");

  AsteroidResult r;
  // Every return below goes through here, so that failures too leave a saved result. The
  // worker.pid file is removed only after that result is saved.
  auto finish = [&](const std::string& state, int status, const std::string& msg, long events) {
    r.state = state;
    r.exit_status = status;
    r.message = msg;
    r.events = events;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.finished = result_stamp();
    folder.save_result(e.key, r);
    fs::remove(fs::path(dir) / "worker.pid", ec);
    return r;
  };
  // An entry that already carries an error starts no program; -1 marks that there was no exit
  // status.
  if (!e.error.empty()) return finish("failed", -1, e.error, 0);

  // An empty setting gives "NAME=", which run_child takes as removing the variable.
  std::vector<std::string> env = {"KESTU_DATA=" + p.kestu_data, "GAIA_CAT=" + p.gaia_cat};
  auto t1 = std::chrono::steady_clock::now();
  // ephem.tem and elements.txt are relative to the child's folder, while the output files carry
  // dir because they are opened before chdir.
  ChildStatus m = run_child({progs.mkephem, "--start", batch_number(p.jd0()), "--step", batch_number(p.step), "--points", std::to_string(p.points()),
                             "--albedo", batch_number(p.albedo), "-o", "ephem.tem", "elements.txt"},
                            dir, env, "", dir + "/mkephem.txt", dir + "/mkephem.txt");
  r.mkephem_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  if (m.exit_status != 0) {
    std::string why = m.signal ? "killed by signal " + std::to_string(m.signal) : last_line(dir + "/mkephem.txt", 300);
    return finish("failed", m.exit_status, "mkephem (exit status " + std::to_string(m.exit_status) + "): " + why, 0);
  }
  write_file_atomic(dir + "/answers.txt", batch_number(p.limmag) + "\n" + p.minsep + "\n");
  auto t2 = std::chrono::steady_clock::now();
  ChildStatus run = run_child({progs.program}, dir, env, dir + "/answers.txt", dir + "/terminal.txt", dir + "/errors.txt");
  r.program_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
  if (run.exit_status != 0) {
    std::string why = run.signal ? "killed by signal " + std::to_string(run.signal) : last_line(dir + "/errors.txt", 300);
    if (why.empty()) why = last_line(dir + "/terminal.txt", 300);
    return finish("failed", run.exit_status, "tavolmink_faint (exit status " + std::to_string(run.exit_status) + "): " + why, 0);
  }
  std::vector<EventRow> rows;
  try {
    rows = read_run_events(dir);
  } catch (const BatchError& err) {
    // The program itself exited with 0, so status 1 is set here to record that its events could
    // not be read.
    return finish("failed", 1, err.what(), 0);
  }
  std::string note;
  if (!progs.precise.empty() && !rows.empty()) {
    ChildStatus pr = run_child({progs.precise, "--json", "-o", "precise.jsonl"}, dir, env, "", dir + "/precise.txt", dir + "/precise.txt");
    if (pr.exit_status != 0)
      note = "evprecise (exit status " + std::to_string(pr.exit_status) + "): " + last_line(dir + "/precise.txt", 300);
    else
      try {
        // Read again only for the exception it may throw; the rows returned are dropped, and the
        // count saved below is that of the first read.
        read_run_events(dir);
      } catch (const BatchError& err) {
        note = err.what();
      }
    if (!note.empty()) {
      // The refinement's output is removed after a failure so that later readers do not find it,
      // and the asteroid still ends as done.
      fs::remove(fs::path(dir) / "precise.jsonl", ec);
      note += "; precise columns left empty";
    }
  }
  return finish("done", 0, note, static_cast<long>(rows.size()));
}
