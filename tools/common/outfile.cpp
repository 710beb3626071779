// Output files written under a temporary name and renamed when complete.
#include "common/outfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/toolcli.h"

// Writes an output under a temporary name beside the final one and renames it on commit, so the
// final name is replaced only by a complete file. The constructor opens the temporary file, write
// fills it, and commit closes it before the rename. An object destroyed uncommitted deletes its
// temporary file.
PendingFile::PendingFile(std::string final_path) : final_(std::move(final_path)) {
  temp_ = final_ + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw ToolError(final_ + ": cannot create " + temp_ + ": " + std::strerror(errno));
}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : final_(std::move(o.final_)), temp_(std::move(o.temp_)), fd_(o.fd_), committed_(o.committed_) {
  // The moved-from object must give up the descriptor and count as committed, or its destructor
  // would close and delete the new owner's file.
  o.fd_ = -1;
  o.committed_ = true;
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void PendingFile::write(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw ToolError(temp_ + ": write error: " + std::strerror(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void PendingFile::close() {
  if (fd_ >= 0) {
    // EINVAL is tolerated because fsync reports it for descriptors that do not support syncing.
    if (::fsync(fd_) != 0 && errno != EINVAL) throw ToolError(temp_ + ": cannot flush: " + std::strerror(errno));
    if (::close(fd_) != 0) throw ToolError(temp_ + ": cannot close: " + std::strerror(errno));
    fd_ = -1;
  }
}

void PendingFile::commit() {
  close();
  if (std::rename(temp_.c_str(), final_.c_str()) != 0)
    throw ToolError(final_ + ": cannot rename " + temp_ + " to it: " + std::strerror(errno));
  committed_ = true;
}
