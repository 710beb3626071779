// Read-only memory mapping of a fixed-record catalog file.
#include "catalog/mapped.h"

#include <sys/mman.h>
#include <sys/stat.h>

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

void MappedRecords::missing(int64_t n) const {
  file_error(path_, "record " + std::to_string(n) + " does not exist (the file holds " + std::to_string(nrec_) +
                        " records of " + std::to_string(reclen_) + " bytes)");
}
