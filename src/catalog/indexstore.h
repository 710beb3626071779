// Room for the declination indexes of the zones of one catalog (catalog/decindex.h) in memory
// shared with the processes forked after the room is made: the batch's workers on one machine
// make each block of the index once, for all of them, instead of once per group.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/decindex.h"

class DirectFile;

class IndexStore {
 public:
  // Room for the zones of the catalog under the directory prefix dir (GAIA_CAT's form) as their
  // star files are now: for each zone present, its blocks, reserved (memory is taken only for the
  // blocks made). A zone without a star file gets none.
  explicit IndexStore(const std::string& dir);
  ~IndexStore();
  IndexStore(const IndexStore&) = delete;
  IndexStore& operator=(const IndexStore&) = delete;

  // The room of zone nz when f, its star file open at path, is the file the room was made for
  // (same path, device, inode, size and time of change); none otherwise.
  std::optional<DecIndex::Room> room(int32_t nz, const std::string& path, const DirectFile& f) const;
  // Bytes reserved (for measurements).
  size_t reserved() const { return length_; }

 private:
  struct Zone {
    int32_t nz;
    std::string path;
    uint64_t dev, ino, size;
    int64_t ctime_ns;
    size_t at;     // offset of its blocks in the mapping
    size_t state;  // offset of its states (and, after them, of its last record)
    int64_t count;
  };
  std::vector<Zone> zones_;
  unsigned char* base_ = nullptr;
  size_t length_ = 0;
};
