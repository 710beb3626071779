/*
 * Takes a non-blocking flock on a descriptor that the object keeps in fd_, so the lock lasts until
 * the destructor closes it. The winner writes its process id into the file; a loser reads it back
 * only to word its LockBusy message. held probes through a descriptor of its own and changes
 * nothing in the file.
 */
#include "batch/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string holder_pid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  std::string s = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos ? " (process " + s + ")" : "";
}

}  // namespace

FileLock::FileLock(const std::string& file, const std::string& what, const std::string& holder) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw BatchError(file + ": cannot open the lock file (" + std::strerror(errno) + ")");
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved at once, because the pread and close that follow may change errno.
    int e = errno;
    std::string who = e == EWOULDBLOCK ? holder_pid(fd_) : "";
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK) throw LockBusy(what + ": " + holder + " is running" + who);
    throw BatchError(file + ": cannot lock (" + std::strerror(e) + ")");
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated only after the lock is won; earlier would erase the holder's id.
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // the id only serves the message of a process that finds the lock taken
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::held(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}
