// Host byte order probe and byte reversal of 4-byte integers and 8-byte reals.
#include "ephem/byteorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared/failure.h"

namespace {

std::string err() { return std::strerror(errno); }

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

// Removes the probe file if the probe ends early with an error.
class RemoveOnError {
 public:
  explicit RemoveOnError(std::string path) : path_(std::move(path)) {}
  ~RemoveOnError() {
    if (armed_) ::unlink(path_.c_str());
  }
  RemoveOnError(const RemoveOnError&) = delete;
  RemoveOnError& operator=(const RemoveOnError&) = delete;
  void disarm() { armed_ = false; }

 private:
  std::string path_;
  bool armed_ = true;
};

// Closes fd (ignoring interruption); a failure is a file error.
void close_or_fail(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) file_error(path, "cannot close: " + err());
}

}  // namespace

void whichhost(uint8_t& hosttype) {
  // A new file on a unique name, created exclusively: an existing file or link is never opened.
  std::string templ = temp_dir() + "/x1111XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) file_error(templ, "cannot create the byte-order probe: " + err());
  const std::string path(name.data());
  RemoveOnError guard(path);

  // Two records of one byte: 1, then 2.
  const unsigned char one = 1, two = 2;
  if (::pwrite(fd, &one, 1, 0) != 1 || ::pwrite(fd, &two, 1, 1) != 1) {
    const std::string what = err();
    ::close(fd);
    file_error(path, "cannot write the byte-order probe: " + what);
  }
  close_or_fail(fd, path);

  // The same file again, as one record of two bytes read as a native 16-bit integer.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) file_error(path, "cannot reopen the byte-order probe: " + err());
  unsigned char bytes[2];
  ssize_t got = ::pread(fd, bytes, 2, 0);
  if (got != 2) {
    const std::string what = got < 0 ? err() : std::string("record 1 is short");
    ::close(fd);
    file_error(path, "cannot read the byte-order probe: " + what);
  }
  close_or_fail(fd, path);
  guard.disarm();
  if (::unlink(path.c_str()) != 0) file_error(path, "cannot delete the byte-order probe: " + err());

  int16_t probe;
  std::memcpy(&probe, bytes, sizeof probe);
  if (probe == 258) hosttype = 0;       // most significant byte first
  else if (probe == 513) hosttype = 1;  // least significant byte first
}

void i4fix(int32_t& value) {
  unsigned char b[4];
  std::memcpy(b, &value, 4);
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  std::memcpy(&value, b, 4);
}

void rl8fix(double& value) {
  unsigned char b[8];
  std::memcpy(b, &value, 8);
  std::swap(b[0], b[7]);
  std::swap(b[1], b[6]);
  std::swap(b[2], b[5]);
  std::swap(b[3], b[4]);
  std::memcpy(&value, b, 8);
}
