// Read-only memory mapping of a fixed-record catalog file, so that a scan reads its records
// through the page cache without a system call per record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/recfile.h"

class MappedRecords {
 public:
  // Maps the whole of the open file f (records of f.reclen() bytes); a file that cannot be
  // mapped is a file error naming it. An empty file maps to no records.
  explicit MappedRecords(const DirectFile& f);
  ~MappedRecords();
  MappedRecords(const MappedRecords&) = delete;
  MappedRecords& operator=(const MappedRecords&) = delete;

  int64_t records() const { return nrec_; }
  // Gives back to the system the pages of records first to last (from 1) that hold no record of
  // keep_first to keep_last; the file's bytes are read again from the page cache when next used.
  void release(int64_t first, int64_t last, int64_t keep_first, int64_t keep_last) const;
  // Bytes of record n (from 1); a record beyond the file is a file error naming the file and the
  // record, worded as the record-by-record read words it.
  const unsigned char* record(int64_t n) const {
    if (n < 1 || n > nrec_) missing(n);
    return base_ + static_cast<size_t>(n - 1) * reclen_;
  }

 private:
  [[noreturn]] void missing(int64_t n) const;
  const unsigned char* base_ = nullptr;
  size_t size_ = 0;
  size_t reclen_ = 0;
  int64_t nrec_ = 0;
  std::string path_;
};

// Record-by-record reading of the same file: one read per record, into a buffer of its own.
class DirectRecords {
 public:
  explicit DirectRecords(const DirectFile& f) : f_(f) {}
  int64_t records() const { return f_.records(); }
  const unsigned char* record(int64_t n) {
    f_.read(n, buf_);
    return buf_;
  }

 private:
  const DirectFile& f_;
  unsigned char buf_[128];
};
