// Read-only memory mapping of a fixed-record catalog file.
#include "catalog/mapped.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/failure.h"

MappedRecords::MappedRecords(const DirectFile& f) : reclen_(f.reclen()), path_(f.path()) {
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) file_error(path_, std::string("cannot stat: ") + std::strerror(errno));
  size_ = static_cast<size_t>(st.st_size);
  nrec_ = static_cast<int64_t>(size_ / reclen_);
  if (size_ == 0) return;
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, f.fd(), 0);
  if (p == MAP_FAILED) file_error(path_, std::string("cannot map: ") + std::strerror(errno));
  base_ = static_cast<const unsigned char*>(p);
}

MappedRecords::~MappedRecords() {
  if (base_) ::munmap(const_cast<unsigned char*>(base_), size_);
}

void MappedRecords::release(int64_t first, int64_t last, int64_t keep_first, int64_t keep_last) const {
  if (!base_ || first > last) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto drop = [&](int64_t a, int64_t b) {  // records a to b
    if (a < 1) a = 1;
    if (b > nrec_) b = nrec_;
    if (a > b) return;
    size_t lo = static_cast<size_t>(a - 1) * reclen_;
    size_t hi = static_cast<size_t>(b) * reclen_;
    // The whole pages inside the bytes of records a to b.
    size_t plo = (lo + page - 1) / page * page;
    size_t phi = hi / page * page;
    if (phi > plo) ::madvise(const_cast<unsigned char*>(base_) + plo, phi - plo, MADV_DONTNEED);
  };
  if (keep_first > keep_last) {
    drop(first, last);
    return;
  }
  // The parts of first..last below and above the kept records, a page's worth of records away
  // from them so that no page holding a kept record is given back.
  const int64_t gap = static_cast<int64_t>(page / reclen_) + 1;
  drop(first, std::min(last, keep_first - 1 - gap));
  drop(std::max(first, keep_last + 1 + gap), last);
}

void MappedRecords::missing(int64_t n) const {
  file_error(path_, "record " + std::to_string(n) + " does not exist (the file holds " + std::to_string(nrec_) +
                        " records of " + std::to_string(reclen_) + " bytes)");
}
