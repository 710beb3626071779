/*
 * Lays out one anonymous shared mapping that holds, zone after zone, index blocks followed by
 * their state words. The constructor sizes it from the star files and notes each file's identity;
 * room() later turns the stored offsets into pointers, but only for an open file that still has
 * that identity. The store must be built before the fork for processes to share its blocks.
 */
#include "catalog/indexstore.h"

#include <sys/mman.h>
#include <sys/stat.h>


#include "formats/gaiafile.h"
#include "shared/recfile.h"

namespace {

struct Identity {
  uint64_t dev, ino, size;
  int64_t ctime_ns;
};

// Only regular files qualify. The change time is folded into nanoseconds: 3 s and 5 ns give
// 3000000005.
bool identity_of(const struct stat& st, Identity& id) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
        static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return true;
}

// Rounds n up to a multiple of a: aligned(4100, 4096) is 8192, while 8192 stays as it is.
size_t aligned(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

IndexStore::IndexStore(const std::string& dir) {
  size_t at = 0;
  // the zones of 2 degrees from the south pole: their numbers 0, 20, ..., 1780
  for (int32_t nz = 0; nz <= 1780; nz += 20) {
    const std::string path = gaia_star_name(dir, nz);
    struct stat st{};
    Identity id{};
    if (::stat(path.c_str(), &st) != 0 || !identity_of(st, id)) continue;
    const int64_t records = static_cast<int64_t>(id.size / GaiaRecord::length);
    if (records < 1) continue;
    // One block per 1024 records, the last possibly partial: 1025 records need 2 blocks.
    const int64_t count = (records + 1023) / 1024;
    Zone z{nz, path, id.dev, id.ino, id.size, id.ctime_ns, 0, 0, count};
    at = aligned(at, DecIndex::kBlockAlign);
    z.at = at;
    at += static_cast<size_t>(count) * DecIndex::kBlockBytes;
    at = aligned(at, alignof(uint32_t));
    z.state = at;
    // One word per block and one more for the last record, which room() finds at state + count.
    at += (static_cast<size_t>(count) + 1) * sizeof(uint32_t);
    zones_.push_back(std::move(z));
  }
  // With no zones there is nothing to map, and mmap rejects a length of zero.
  if (at == 0) return;
  length_ = at;
  // shared with the processes forked later; pages are taken when first written (zeros until then)
  void* p = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    // no room: every index keeps its own blocks
    zones_.clear();
    length_ = 0;
    return;
  }
  base_ = static_cast<unsigned char*>(p);
}

// A Room holds bare pointers into this mapping, so it must not be used after the store is gone.
IndexStore::~IndexStore() {
  if (base_) ::munmap(base_, length_);
}

std::optional<DecIndex::Room> IndexStore::room(int32_t nz, const std::string& path, const DirectFile& f) const {
  if (!base_) return std::nullopt;
  for (const Zone& z : zones_) {
    if (z.nz != nz) continue;
    struct stat st{};
    Identity id{};
    if (z.path != path || ::fstat(f.fd(), &st) != 0 || !identity_of(st, id) || id.dev != z.dev || id.ino != z.ino ||
        id.size != z.size || id.ctime_ns != z.ctime_ns)
      return std::nullopt;
    DecIndex::Room r;
    r.blocks = base_ + z.at;
    r.state = reinterpret_cast<uint32_t*>(base_ + z.state);
    r.last = r.state + z.count;
    r.count = z.count;
    return r;
  }
  return std::nullopt;
}
