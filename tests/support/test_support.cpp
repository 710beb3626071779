/*
 * Gives the tests a scratch folder, whole-file reads and writes, and a way to run a built program
 * and collect what it prints. A test typically takes a path from program_path, passes it as
 * argv[0] to run_command with a TempDir as working folder, then checks the status, output and
 * error text that come back. Apart from the folder a TempDir owns, the helpers keep no state
 * between calls.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

std::string source_dir() { return KESTU_SOURCE_DIR; }
std::string binary_dir() { return KESTU_BINARY_DIR; }

std::string shared_data_dir() {
  // KESTU_SHARED_DATA names the folder where the checkout has none beside it (a git worktree)
  const char* env = std::getenv("KESTU_SHARED_DATA");
  // A variable set to an empty string counts as unset.
  fs::path p = env && *env ? fs::path(env) : fs::path(source_dir()) / ".." / "shared" / "data";
  std::error_code ec;
  if (fs::is_directory(p, ec)) return fs::canonical(p).string();
  return "";
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kestu-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text,
                          const std::string& cwd, const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A write end of in_pipe left open here would keep the child from ever seeing the end of its
    // own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit leaves the parent's copied stdio buffers unflushed and
    // runs no destructors, so a TempDir is not removed here.
    _exit(127);
  }
  // The reads below see end of file only once no write end is open, the parent's included.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child that exits without reading its input then makes write fail instead of killing the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  CommandResult r;
  size_t written = 0;
  int infd = in_pipe[1];
  if (stdin_text.empty()) { close(infd); infd = -1; }
  bool out_open = true, err_open = true;
  // Output and errors are drained together, since a child blocked on one full pipe would never
  // close the other.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (infd >= 0) fds.push_back({infd, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == infd) {
        ssize_t n = write(infd, stdin_text.data() + written, stdin_text.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == stdin_text.size()) { close(infd); infd = -1; }
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == out_pipe[0]) out_open = false; else err_open = false;
        continue;
      }
      (p.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  if (infd >= 0) close(infd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by signal 9 gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string program_path(const std::string& name) {
  for (const std::string& dir : {binary_dir(), binary_dir() + "/tools"}) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  // Found nowhere: run_command on this path gives status 127.
  return binary_dir() + "/" + name;
}

}  // namespace testsupport

std::string testsupport::corridor_orbit_row(int number, const std::string& name, double ma, int ma_decimals, double h,
                                            int diameter_km) {
  char row[400];
  // The * takes ma_decimals: 12.3456 with 2 is written 12.35.
  std::snprintf(row, sizeof row,
                "%d %s,59800,2.361987199696643,.08840189374260063,7.140782834645754,103.800809741353,151.2577798334132,"
                "%.*f,%.1f,0.15,%d\n",
                number, name.c_str(), ma_decimals, ma, h, diameter_km);
  return row;
}
