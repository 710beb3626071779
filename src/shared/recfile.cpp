/*
 * Does the file input and output of a run on Linux descriptors: records of one fixed length
 * addressed by number, sequential records framed by length markers, and lines of text. Outputs
 * that must appear whole are first written to a pending file in the target's folder; the stream on
 * it is closed, and only then is the file renamed over the target or its records are copied to the
 * target's end. Until that commit, an error or an early destructor drops the pending file.
 * Failures end the run through file_error, so callers get no error codes to check.
 */
#include "shared/recfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/falloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared/failure.h"

namespace {
// Reads errno, so it has to be called before any cleanup that could change it; the failure paths
// below build their message first for that reason.
std::string err() { return std::strerror(errno); }
// TMPDIR counts only when set and not empty. Trailing slashes go, but a lone "/" stays:
// "/var/tmp//" gives "/var/tmp".
std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  std::string d = (t && *t) ? t : "/tmp";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}
}  // namespace

// Any mode but Read creates a missing file and keeps the content of an existing one, since O_TRUNC
// is not given.
DirectFile::DirectFile(const std::string& path, size_t reclen, Mode mode) : reclen_(reclen), path_(path) {
  int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT);
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd_ < 0) file_error(path, "cannot open: " + err());
  // A directory opens for reading but holds no records: it cannot be opened as a file.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    close();
    file_error(path, "cannot open: " + std::string(std::strerror(EISDIR)));
  }
}

DirectFile::~DirectFile() { drop(); }

// The source is left with descriptor -1, so its destructor closes nothing and the descriptor has
// one owner at a time.
DirectFile::DirectFile(DirectFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      reclen_(o.reclen_),
      path_(std::move(o.path_)),
      held_(std::exchange(o.held_, false)),
      image_(std::move(o.image_)),
      gathering_(std::exchange(o.gathering_, false)),
      pending_(std::move(o.pending_)) {}

DirectFile& DirectFile::operator=(DirectFile&& o) noexcept {
  // Without this test a self-assignment would close the very descriptor it is meant to keep.
  if (this != &o) {
    drop();
    fd_ = std::exchange(o.fd_, -1);
    reclen_ = o.reclen_;
    path_ = std::move(o.path_);
    held_ = std::exchange(o.held_, false);
    image_ = std::move(o.image_);
    gathering_ = std::exchange(o.gathering_, false);
    pending_ = std::move(o.pending_);
  }
  return *this;
}

// Gathered records still pending are thrown away, not written: they reach the file only through
// flush() or close(). Being noexcept, it can serve the destructor and the move assignment.
void DirectFile::drop() noexcept {
  pending_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The name is unlinked as soon as the file is made, so the kernel frees the space when the
// descriptor closes, even if the process is killed. From then on path_ serves messages only.
DirectFile DirectFile::temporary(const std::string& stem, size_t reclen) {
  std::string name = temp_dir() + "/" + stem + "XXXXXX";
  // mkostemp writes the chosen characters over the X's, so it needs a writable copy ending in NUL.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) file_error(name, "cannot create temporary file: " + err());
  ::unlink(buf.data());
  DirectFile f;
  f.fd_ = fd;
  f.reclen_ = reclen;
  f.path_ = std::string(buf.data()) + " (temporary)";
  return f;
}

// Takes a snapshot of the file as it stands on disk; try_read() and records() then answer from
// memory. write() does not touch image_, and records still pending are not in it.
void DirectFile::hold() {
  if (held_) return;
  std::string data;
  char buf[65536];
  for (off_t off = 0;;) {
    ssize_t r = ::pread(fd_, buf, sizeof buf, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) file_error(path_, "read error: " + err());
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
    off += r;
  }
  // Set only after the last byte is in, so a read error leaves the object reading from the
  // descriptor.
  image_ = std::move(data);
  held_ = true;
}

// From here on write() only queues in pending_, joining neighbouring records so that flush() can
// write them with fewer system calls. flush() does not end the gathering.
void DirectFile::gather() { gathering_ = true; }

void DirectFile::flush() {
  std::vector<std::pair<int64_t, std::string>> runs;
  // Emptied before the first write, so a failed flush is not tried again by close().
  runs.swap(pending_);
  // Stretches go out in the order they were made, so of two writes to one record the later one
  // stands.
  for (const auto& [off, bytes] : runs) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t r = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(off) + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      // The number is that of the first record of the stretch, wherever in it the write failed:
      // with 100-byte records, a stretch at byte 300 is reported as record 300 / 100 + 1 = 4.
      if (r <= 0)
        file_error(path_, "record " + std::to_string(off / static_cast<int64_t>(reclen_) + 1) + ": write error: " + err());
      done += static_cast<size_t>(r);
    }
  }
}

// Records count from 1. False means the record is not wholly there; a failing read is a file error
// instead. On false, buf may already hold part of a record cut short by the end of the file.
bool DirectFile::try_read(int64_t n, void* buf) const {
  if (n < 1) return false;
  if (held_) {
    const size_t at = static_cast<size_t>(n - 1) * reclen_;
    // With 100-byte records and 250 bytes held, record 2 ends at 200 and is read, record 3 would
    // end at 300 and is refused. The division catches an n so large that the product wrapped
    // round.
    if (at + reclen_ > image_.size() || at / reclen_ != static_cast<size_t>(n - 1)) return false;
    std::memcpy(buf, image_.data() + at, reclen_);
    return true;
  }
  off_t off = static_cast<off_t>(n - 1) * static_cast<off_t>(reclen_);
  size_t done = 0;
  while (done < reclen_) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, reclen_ - done, off + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) file_error(path_, "record " + std::to_string(n) + ": read error: " + err());
    if (r == 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

void DirectFile::read(int64_t n, void* buf) const {
  if (!try_read(n, buf)) {
    file_error(path_, "record " + std::to_string(n) + " does not exist (the file holds " +
                          std::to_string(records()) + " records of " + std::to_string(reclen_) + " bytes)");
  }
}

// Record n starts at byte (n - 1) * reclen_. When gathering, the data is copied, so the caller may
// reuse buf at once, and a disk error shows only at flush() or close().
void DirectFile::write(int64_t n, const void* buf) {
  off_t off = static_cast<off_t>(n - 1) * static_cast<off_t>(reclen_);
  if (gathering_) {
    // a record that follows the last stretch extends it
    const char* b = static_cast<const char*>(buf);
    // With 100-byte records, a stretch from byte 0 holding 300 bytes ends where record 4 begins (3
    // * 100), so record 4 is appended to it. Only the last stretch is looked at; a write elsewhere
    // starts a new one.
    if (!pending_.empty() && pending_.back().first + static_cast<int64_t>(pending_.back().second.size()) == off)
      pending_.back().second.append(b, reclen_);
    else
      pending_.emplace_back(static_cast<int64_t>(off), std::string(b, reclen_));
    return;
  }
  size_t done = 0;
  while (done < reclen_) {
    ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, reclen_ - done, off + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) file_error(path_, "record " + std::to_string(n) + ": write error: " + err());
    done += static_cast<size_t>(r);
  }
}

// Counts whole records: the division drops an incomplete one at the end. Gathered records count
// only once flushed.
int64_t DirectFile::records() const {
  if (held_) return static_cast<int64_t>(image_.size() / reclen_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) file_error(path_, "cannot stat: " + err());
  return static_cast<int64_t>(st.st_size) / static_cast<int64_t>(reclen_);
}

// Writes out what is pending first. If that fails, the descriptor is still closed before the error
// goes on to the caller. A second call does nothing.
void DirectFile::close() {
  if (fd_ >= 0 && !pending_.empty()) {
    try {
      flush();
    } catch (...) {
      ::close(fd_);
      fd_ = -1;
      throw;
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// An output that was not published vanishes here, and the target keeps its old content.
PendingOutput::~PendingOutput() { discard(); }

namespace {

// The temporary names of an output: the target's name, ".partial-", the id of the process that
// made it, "-" and six characters.
std::string partial_prefix(const std::string& path) { return path + ".partial-" + std::to_string(::getpid()) + "-"; }

// Removes what killed runs left of an output at path: files of its temporary names made by
// processes that are no longer alive (a run killed while it gave its output its name).
void sweep_partials(const std::string& path, const std::string& folder) {
  const size_t slash = path.find_last_of('/');
  const std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".partial-";
  DIR* d = ::opendir(folder.c_str());
  // Sweeping is a courtesy: a folder that cannot be listed is passed over without an error.
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, base.size(), base) != 0) continue;
    const char* digits = name.c_str() + base.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    // For target "out.dat", the name "out.dat.partial-123-abcdef" yields process 123. Names
    // without a number and a dash are left alone, as are this process's own, which may be outputs
    // still being written.
    if (end == digits || *end != '-' || pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 delivers nothing and only asks whether the process exists; just ESRCH proves that
    // it does not.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to tell
    ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

}  // namespace

// Prepares a new version of path without changing the target. An earlier pending output of this
// object is dropped first.
void PendingOutput::open(const std::string& path) {
  discard();
  path_ = path;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) file_error(path, "cannot open for writing: " + std::string(std::strerror(EISDIR)));
    // rename() asks for write permission on the folder, not on the target, so without this test a
    // write-protected file would be replaced.
    if (::access(path.c_str(), W_OK) != 0) file_error(path, "cannot open for writing: " + err());
  }
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  sweep_partials(path, folder);
  // The file is made in the target's own folder because link and rename work only within one file
  // system.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd_ >= 0) return;
  // These codes mean that the file system or kernel does not offer O_TMPFILE; any other is a real
  // failure, such as a missing folder or no permission.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) file_error(path, "cannot open for writing: " + err());
  // No unnamed files on this file system: a temporary name beside the target, removed unless published.
  const std::string prefix = partial_prefix(path);
  std::vector<char> buf(prefix.begin(), prefix.end());
  const char* suffix = "XXXXXX";
  buf.insert(buf.end(), suffix, suffix + std::strlen(suffix) + 1);
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0) file_error(path, "cannot open for writing: " + err());
  named_ = buf.data();
  // mkostemp creates the file with mode 0600, so the usual mode is set by hand. The mask can be
  // read only by setting it, hence the immediate restore; a mask of 022 gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd_, 0666 & ~mask);
}

// The caller must have closed its stream on the file first, or buffered bytes would be absent from
// the renamed version. With nothing open it does nothing, so a second call is harmless.
void PendingOutput::publish() {
  if (fd_ < 0) return;
  std::string from = named_;
  if (from.empty()) {
    // Link the unnamed file under a fresh temporary name (one no file holds: a name taken is tried
    // again), then rename it over the target. No file is made before the link, so a kill at any
    // moment leaves at most the linked file, which the next run of the output sweeps away.
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(fd_) ^
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    for (int attempt = 0;; ++attempt) {
      std::string name = partial_prefix(path_);
      for (int k = 0; k < 6; ++k) {
        // The names need only differ, not be unpredictable: linkat refuses one already taken. The
        // higher bits of the seed are used because the low bits of such a generator repeat after
        // short cycles.
        seed = seed * 1103515245u + 12345u + static_cast<unsigned>(attempt);
        name += kChars[(seed >> 16) % (sizeof kChars - 1)];
      }
      // The entry under /proc/self/fd is a symbolic link; AT_SYMLINK_FOLLOW makes linkat give the
      // name to the open file itself rather than to that link.
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        from = name;
        break;
      }
      // Only a taken name is worth another try; the run gives up after 101 of them.
      if (errno != EEXIST || attempt >= 100) file_error(path_, "cannot create its new version: " + err());
    }
  }
  if (::rename(from.c_str(), path_.c_str()) != 0) {
    // Kept before the unlink, which may change errno.
    std::string why = err();
    ::unlink(from.c_str());
    named_.clear();
    discard();
    file_error(path_, "cannot replace it with its new version: " + why);
  }
  // The name was used up by the rename; cleared, it leaves discard() only the descriptor to close.
  named_.clear();
  discard();
}

// Closing is enough to free an unnamed file once no other descriptor refers to it; a named one
// must be unlinked too. It may be called repeatedly.
void PendingOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

namespace {
// The stream gets its own duplicate, so fclose() can flush and report errors while the original
// descriptor stays open for publish() or for copying the records.
std::FILE* stream_of(int fd, const std::string& path) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* f = copy >= 0 ? ::fdopen(copy, "w+b") : nullptr;
  if (!f) {
    if (copy >= 0) ::close(copy);
    file_error(path, "cannot open for writing: " + err());
  }
  return f;
}
}  // namespace

SequentialFile::SequentialFile(const std::string& path, Mode mode, int32_t record_length)
    : path_(path), mode_(mode), record_length_(record_length) {
  // These two modes write straight to the target; the others collect everything in pending_ until
  // commit().
  if (mode == Mode::Truncate || mode == Mode::Append) {
    file_ = std::fopen(path.c_str(), mode == Mode::Truncate ? "wb" : "ab");
    if (!file_) file_error(path, "cannot open for writing: " + err());
    return;
  }
  pending_.open(path);
  if (mode == Mode::AppendWhole) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      // Each record carries two 4-byte markers. With 100-byte records rec is 108: a file of 350
      // bytes has 350 % 108 = 26 torn bytes, so whole_ is 324, and the last whole record has its
      // markers at bytes 216 and 320.
      const int64_t rec = static_cast<int64_t>(record_length) + 8;
      size_ = static_cast<int64_t>(st.st_size);
      whole_ = size_ - size_ % rec;
      if (whole_ > 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int32_t head = 0, tail = 0;
        bool got = fd >= 0 && ::pread(fd, &head, 4, static_cast<off_t>(whole_ - rec)) == 4 &&
                   ::pread(fd, &tail, 4, static_cast<off_t>(whole_ - 4)) == 4;
        if (fd >= 0) ::close(fd);
        if (!got) file_error(path, "cannot read its last record: " + err());
        // Checking the last whole record shows whether the file really divides into records of
        // this length; if not, cutting the remainder would destroy data.
        if (head != record_length || tail != record_length) {
          file_error(path, "record at byte " + std::to_string(whole_ - rec) + ": length markers " +
                               std::to_string(head) + " and " + std::to_string(tail) + ", expected " +
                               std::to_string(record_length) + ": the file is damaged or not a file of " +
                               std::to_string(record_length) + "-byte records; nothing is appended to it");
        }
      }
    }
  }
  file_ = stream_of(pending_.fd(), path);
}

// Without a commit, records of Replace and AppendWhole are lost with the pending file.
SequentialFile::~SequentialFile() {
  if (file_) std::fclose(file_);
  if (out_ >= 0) ::close(out_);
}

// The length stands before and after the data in the machine's byte order, so 100 bytes of data
// take 108 in the file; SequentialReader checks that both agree.
void SequentialFile::write(const void* data, int32_t length) {
  if (std::fwrite(&length, 4, 1, file_) != 1 ||
      std::fwrite(data, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length) ||
      std::fwrite(&length, 4, 1, file_) != 1) {
    file_error(path_, "write error: " + err());
  }
}

// In the Replace and AppendWhole modes the bytes reach only the pending file, not the target.
void SequentialFile::flush() {
  if (file_ && std::fflush(file_) != 0) file_error(path_, "write error: " + err());
}

void SequentialFile::close() {
  if (mode_ == Mode::Replace || mode_ == Mode::AppendWhole) {
    commit();
    return;
  }
  if (!file_) return;
  // The member is cleared before fclose(), which ends the stream even when it fails; the
  // destructor would otherwise close it again.
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
}

// Does the steps of an append that are likely to fail before any record is added: closes the
// stream, cuts the torn tail and claims space. Returns the bytes cut (26 in the 350-byte example).
// It works once; if called ahead of commit(), the count comes from this call and commit() returns
// 0.
int64_t SequentialFile::prepare() {
  if (mode_ != Mode::AppendWhole || prepared_ || !file_) return 0;
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
  out_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (out_ < 0) file_error(path_, "cannot open for writing: " + err());
  auto fail = [&](const std::string& what) {
    std::string why = what + err();
    ::close(std::exchange(out_, -1));
    pending_.discard();
    file_error(path_, why + "; nothing is appended");
  };
  if (size_ > whole_ && ::ftruncate(out_, static_cast<off_t>(whole_)) != 0) fail("cannot cut its torn last record: ");
  struct stat pst;
  if (::fstat(pending_.fd(), &pst) != 0) fail("cannot read the records to append: ");
  adding_ = static_cast<int64_t>(pst.st_size);
  // The space is claimed now, so that the append cannot meet a full disk or the file-size limit;
  // the file keeps its length meanwhile (a run stopped now leaves no tail of zeros).
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(whole_ + adding_) > static_cast<uint64_t>(lim.rlim_cur)) {
    // No system call failed here, so errno is set by hand for the message that fail() builds.
    errno = EFBIG;
    fail("write error: ");
  }
  // A zero length is an error to fallocate, hence the first test. The three tolerated codes mean
  // that space cannot be claimed this way, and the append goes on without it.
  if (adding_ > 0 && ::fallocate(out_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(whole_), adding_) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    fail("write error: ");
  }
  prepared_ = true;
  return size_ - whole_;
}

// Returns the number of torn bytes removed from the target, which is 0 in every mode but
// AppendWhole.
int64_t SequentialFile::commit() {
  if (mode_ == Mode::Truncate || mode_ == Mode::Append) {
    close();
    return 0;
  }
  if (mode_ == Mode::Replace) {
    if (!file_) return 0;
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
    pending_.publish();
    return 0;
  }
  // AppendWhole: the records written are appended whole after the file's whole records; a failure
  // puts the file back to its whole records.
  int64_t cut = prepare();
  // Still unset when the stream was already closed by an earlier commit, so a repeated call
  // appends nothing twice.
  if (!prepared_) return 0;
  prepared_ = false;
  auto fail = [&](const std::string& what) {
    std::string why = what + err();
    (void)::ftruncate(out_, static_cast<off_t>(whole_));
    ::close(std::exchange(out_, -1));
    pending_.discard();
    file_error(path_, why + "; the file is left with its " + std::to_string(whole_) + " bytes of whole records");
  };
  std::vector<char> buf(1 << 16);
  off_t from = 0, to = static_cast<off_t>(whole_);
  for (;;) {
    // Positions are given explicitly because the stream shared this descriptor's file offset and
    // left it at the end.
    ssize_t n = ::pread(pending_.fd(), buf.data(), buf.size(), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read the records to append: ");
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = ::pwrite(out_, buf.data() + done, static_cast<size_t>(n - done), to + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail("write error: ");
      done += w;
    }
    from += n;
    to += n;
  }
  // Some file systems report a failed write only at close. The descriptor is gone by then, so the
  // file is opened again to let fail() cut it back.
  if (::close(std::exchange(out_, -1)) != 0) {
    out_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    fail("write error: ");
  }
  pending_.discard();
  return cut;
}

SequentialReader::SequentialReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) file_error(path, "cannot open: " + err());
  struct stat st;
  // Only a regular file has a size to check lengths against; for a pipe, next() relies on the
  // reads themselves coming up short.
  if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<int64_t>(st.st_size);
}

SequentialReader::~SequentialReader() {
  if (file_) std::fclose(file_);
}

// Returns false only when no byte of a further record can be read; a record that breaks off
// anywhere later is a file error giving its byte position.
bool SequentialReader::next(std::string& data) {
  int32_t head = 0;
  size_t got = std::fread(&head, 1, 4, file_);
  if (got == 0) return false;
  std::string at = "record at byte " + std::to_string(offset_);
  if (got != 4) file_error(path_, at + ": truncated length marker");
  if (head < 0) file_error(path_, at + ": bad length marker " + std::to_string(head));
  // The length is checked against what the file still holds before any buffer is sized from it.
  if (size_ >= 0 && head > size_ - offset_ - 8) {
    file_error(path_, at + ": truncated record (length marker " + std::to_string(head) + ", " +
                          std::to_string(std::max<int64_t>(size_ - offset_ - 8, 0)) + " bytes left after the markers)");
  }
  data.resize(static_cast<size_t>(head));
  if (std::fread(data.data(), 1, data.size(), file_) != data.size()) file_error(path_, at + ": truncated record");
  int32_t tail = 0;
  if (std::fread(&tail, 1, 4, file_) != 4) file_error(path_, at + ": truncated record (no closing marker)");
  if (tail != head) {
    file_error(path_, at + ": length markers differ (" + std::to_string(head) + " and " + std::to_string(tail) + ")");
  }
  // Kept in step with the stream, since both the length check and the messages depend on it.
  offset_ += 8 + head;
  return true;
}

// With replace, lines go to a pending file; without it, straight into the target.
TextFile::TextFile(const std::string& path, bool replace) : path_(path), replace_(replace) {
  if (replace) {
    pending_.open(path);
    file_ = stream_of(pending_.fd(), path);
  }
  // The file exists from the start of the run (empty when new); its old content stays until the
  // first write (or, with replace, until commit).
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) file_error(path, "cannot open for writing: " + err());
  if (replace) {
    ::close(fd);
    return;
  }
  // fdopen with "w" does not truncate, unlike fopen, so the old content lasts until line() cuts
  // it.
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    ::close(fd);
    file_error(path, "cannot open for writing: " + err());
  }
}

TextFile::~TextFile() {
  if (file_) std::fclose(file_);
}

void TextFile::line(const std::string& text) {
  // Only the first line empties the file; with replace the pending file is new and has nothing to
  // cut.
  if (!written_) {
    written_ = true;
    if (!replace_ && ::ftruncate(::fileno(file_), 0) != 0) file_error(path_, "cannot truncate: " + err());
  }
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF) {
    file_error(path_, "write error: " + err());
  }
}

void TextFile::flush() {
  if (file_ && std::fflush(file_) != 0) file_error(path_, "write error: " + err());
}

// With replace this publishes the new version. Otherwise a file that got no line keeps its old
// content.
void TextFile::close() {
  if (replace_) {
    commit();
    return;
  }
  if (!file_) return;
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
}

void TextFile::commit() {
  if (!replace_) {
    close();
    return;
  }
  if (!file_) return;
  std::FILE* f = std::exchange(file_, nullptr);
  // Closed before publishing, so that a write error surfaces while the target is still the old
  // version. With no lines written, an empty file replaces it.
  if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
  pending_.publish();
}
