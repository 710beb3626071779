#include "shared/recfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "shared/failure.h"

namespace {
std::string err() { return std::strerror(errno); }
std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  std::string d = (t && *t) ? t : "/tmp";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}
}  // namespace

DirectFile::DirectFile(const std::string& path, size_t reclen, Mode mode) : reclen_(reclen), path_(path) {
  int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT);
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd_ < 0) file_error(path, "cannot open: " + err());
  // A directory opens for reading but holds no records: it cannot be opened as a file.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    close();
    file_error(path, "cannot open: " + std::string(std::strerror(EISDIR)));
  }
}

DirectFile::~DirectFile() { close(); }

DirectFile::DirectFile(DirectFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), reclen_(o.reclen_), path_(std::move(o.path_)) {}

DirectFile& DirectFile::operator=(DirectFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    reclen_ = o.reclen_;
    path_ = std::move(o.path_);
  }
  return *this;
}

DirectFile DirectFile::temporary(const std::string& stem, size_t reclen) {
  std::string name = temp_dir() + "/" + stem + "XXXXXX";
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

bool DirectFile::try_read(int64_t n, void* buf) const {
  if (n < 1) return false;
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

void DirectFile::write(int64_t n, const void* buf) {
  off_t off = static_cast<off_t>(n - 1) * static_cast<off_t>(reclen_);
  size_t done = 0;
  while (done < reclen_) {
    ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, reclen_ - done, off + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) file_error(path_, "record " + std::to_string(n) + ": write error: " + err());
    done += static_cast<size_t>(r);
  }
}

int64_t DirectFile::records() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) file_error(path_, "cannot stat: " + err());
  return static_cast<int64_t>(st.st_size) / static_cast<int64_t>(reclen_);
}

void DirectFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SequentialFile::SequentialFile(const std::string& path, Mode mode) : path_(path) {
  file_ = std::fopen(path.c_str(), mode == Mode::Truncate ? "wb" : "ab");
  if (!file_) file_error(path, "cannot open for writing: " + err());
}

SequentialFile::~SequentialFile() {
  if (file_) std::fclose(file_);
}

void SequentialFile::write(const void* data, int32_t length) {
  if (std::fwrite(&length, 4, 1, file_) != 1 ||
      std::fwrite(data, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length) ||
      std::fwrite(&length, 4, 1, file_) != 1) {
    file_error(path_, "write error: " + err());
  }
}

void SequentialFile::flush() {
  if (file_ && std::fflush(file_) != 0) file_error(path_, "write error: " + err());
}

void SequentialFile::close() {
  if (!file_) return;
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
}

SequentialReader::SequentialReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) file_error(path, "cannot open: " + err());
  struct stat st;
  if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<int64_t>(st.st_size);
}

SequentialReader::~SequentialReader() {
  if (file_) std::fclose(file_);
}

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
  offset_ += 8 + head;
  return true;
}

TextFile::TextFile(const std::string& path) : path_(path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) file_error(path, "cannot open for writing: " + err());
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
  if (!written_) {
    written_ = true;
    if (::ftruncate(::fileno(file_), 0) != 0) file_error(path_, "cannot truncate: " + err());
  }
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF) {
    file_error(path_, "write error: " + err());
  }
}

void TextFile::flush() {
  if (file_ && std::fflush(file_) != 0) file_error(path_, "write error: " + err());
}

void TextFile::close() {
  if (!file_) return;
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) file_error(path_, "write error: " + err());
}
