// Output files written under a temporary name and renamed when complete.
#include "shared/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// The trailing slash is kept so that a name can be appended directly: "/a/b" gives "/a/", and "b"
// gives an empty string.
std::string folder_of(const std::string& p) {
  size_t s = p.find_last_of('/');
  if (s == std::string::npos) return "";
  return s == 0 ? "/" : p.substr(0, s + 1);
}

std::string error_text(int e) { return std::strerror(e); }

}  // namespace

OutputPlan plan_output(const std::string& path) {
  OutputPlan plan;
  if (path == "-") {
    plan.through = plan.stdout_ = true;
    plan.target = "/dev/stdout";
    return plan;
  }
  if (path.empty()) throw OutputError("an empty output name");
  std::string p = path;
  // The bound ends a loop of links. The final target needs a pass of its own, so at most 39 links
  // are followed.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      // Missing (a new file) or not reachable: creating the temporary file tells the reason.
      plan.target = p;
      return plan;
    }
    if (S_ISLNK(st.st_mode)) {
      // Some file systems report size 0 for a link, hence the fallback of 255. readlink adds no
      // terminating NUL, so the text is built from n.
      std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
      ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
      if (n < 0) throw OutputError(path + ": cannot read the link " + p + ": " + error_text(errno));
      std::string link(buf.data(), static_cast<size_t>(n));
      // A relative link counts from the folder that holds it, not from the working directory: /a/b
      // pointing to c leads to /a/c.
      p = link[0] == '/' ? link : folder_of(p) + link;
      continue;
    }
    plan.target = p;
    if (S_ISREG(st.st_mode)) return plan;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      plan.through = true;
      return plan;
    }
    const char* what = S_ISDIR(st.st_mode) ? "a folder" : S_ISSOCK(st.st_mode) ? "a socket" : S_ISBLK(st.st_mode) ? "a block device" : "not a regular file";
    throw OutputError(path + (p == path ? "" : " (a link to " + p + ")") + ": is " + what + ", not replaced by an output file");
  }
  throw OutputError(path + ": too many levels of symbolic links");
}

void check_distinct_outputs(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> seen;  // identity, name
  for (const std::string& name : paths) {
    if (name.empty()) continue;
    OutputPlan plan = plan_output(name);
    std::string id;
    struct stat st;
    if (plan.stdout_) {
      id = "-";
    } else if (::stat(plan.target.c_str(), &st) == 0) {
      if (S_ISCHR(st.st_mode)) continue;
      // Device and inode together identify an existing file, so hard links to one file are caught
      // too.
      id = "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    } else {
      std::error_code ec;
      // A file that does not exist yet has no inode, so its normalised absolute path stands in; if
      // that fails, the plain target text is compared.
      std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(plan.target, ec), ec);
      id = "path " + (ec ? plan.target : c.string());
    }
    for (const auto& s : seen)
      if (s.first == id) throw OutputError(name + ": named for two outputs (also as " + s.second + "); nothing written");
    seen.emplace_back(id, name);
  }
}

OutputFile::OutputFile(std::string final_path) : final_(std::move(final_path)) {
  OutputPlan plan = plan_output(final_);
  target_ = plan.target;
  through_ = plan.through;
  if (plan.stdout_) {
    std::fflush(stdout);
    temp_ = plan.target;
    // Working on a duplicate lets close() release it while the program's own standard output stays
    // open.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw OutputError("standard output: cannot write: " + error_text(errno));
    return;
  }
  if (through_) {
    temp_ = target_;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw OutputError(final_ + ": cannot open for writing: " + error_text(errno));
    return;
  }
  // The counter is shared by all OutputFile objects of the process, and being atomic it gives
  // threads different names. O_EXCL refuses a name left over from an earlier process with the same
  // pid, and the loop then tries the next number.
  static std::atomic<unsigned> serial{0};
  const std::string stem = target_ + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "-";
  for (int tries = 0;; ++tries) {
    temp_ = stem + std::to_string(serial.fetch_add(1));
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ >= 0) return;
    if (errno != EEXIST || tries >= 1000) {
      // Saved at once, since the string work below may change errno.
      int e = errno;
      std::string name = temp_;
      temp_.clear();
      throw OutputError(final_ + ": cannot create " + name + ": " + error_text(e));
    }
  }
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : final_(std::move(o.final_)),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_),
      through_(o.through_),
      committed_(o.committed_) {
  // The moved-from object must neither close the descriptor nor delete the temporary file, which
  // now belong to the new one.
  o.fd_ = -1;
  o.committed_ = true;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !through_ && !temp_.empty()) ::unlink(temp_.c_str());
}

// The system call may take fewer bytes than asked, so the loop goes on from where it stopped; an
// interrupted call is repeated.
void OutputFile::write(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw OutputError((through_ ? final_ : temp_) + ": write error: " + error_text(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OutputFile::close() {
  if (fd_ >= 0) {
    const std::string& name = through_ ? final_ : temp_;
    // The data is forced to disk before commit() renames the file, so the final name should not
    // come to stand for unwritten contents. EINVAL means the file does not support syncing and is
    // passed over.
    if (!through_ && ::fsync(fd_) != 0 && errno != EINVAL) throw OutputError(name + ": cannot flush: " + error_text(errno));
    int fd = fd_;
    // Cleared before closing, so that the destructor cannot close the same number again after a
    // failure. It also makes a second close() do nothing, which lets commit() follow an explicit
    // close().
    fd_ = -1;
    if (::close(fd) != 0) throw OutputError(name + ": cannot close: " + error_text(errno));
  }
}

void OutputFile::commit() {
  close();
  if (!through_ && std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw OutputError(final_ + ": cannot rename " + temp_ + " to it: " + error_text(errno));
  // Set last: if closing or renaming throws, the destructor still removes the temporary file and
  // the old target stays as it was.
  committed_ = true;
}
