// The readers that the precise events of many run folders share.
#include "precise/context.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "catalog/catalog_search.h"
#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "shared/paths.h"
#include "time/etut8.h"

// Keeps one map entry per Gaia zone and fills it in steps: the open file, then the view of its
// records with their mapping, then the sidecar, each at the first call that needs it. Later calls
// answer from the entry, and since std::map does not move its nodes, the references handed out
// last as long as the StarFiles. PreciseContext puts these catalogs beside a DE reader and time
// tables, owned or borrowed, and reaches both kinds through the same plain pointers.
StarFiles::StarFiles(std::string gaia_dir, std::string hip2_path)
    : gaia_dir_(std::move(gaia_dir)), hip2_path_(std::move(hip2_path)) {}

const DirectFile& StarFiles::zone(int32_t nz) {
  Zone& z = zones_[nz];
  if (!z.cat) {
    z.cat.emplace(gaia_star_name(gaia_dir_, nz), GaiaRecord::length, DirectFile::Mode::Read);
    z.cat_missing = false;
  }
  return *z.cat;
}

const DirectFile* StarFiles::zone_if_present(int32_t nz) {
  Zone& z = zones_[nz];
  if (z.cat) return &*z.cat;
  if (z.cat_missing) return nullptr;
  const std::string path = gaia_star_name(gaia_dir_, nz);
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    // The absence is remembered, so a search that comes back to this zone does not try the open
    // again.
    z.cat_missing = true;
    return nullptr;
  }
  z.cat.emplace(path, GaiaRecord::length, DirectFile::Mode::Read);
  return &*z.cat;
}

StarFiles::~StarFiles() {
  for (auto& [nz, z] : zones_)
    if (z.map) ::munmap(z.map, z.map_length);
}

void StarFiles::Records::read(int64_t n, unsigned char* buf) const {
  // Record 1 starts at byte 0 and record 3 at 2 * length. A number outside 1 to count_ goes to the
  // file's own read and does not reach past the mapping.
  if (data_ && n >= 1 && n <= count_) std::memcpy(buf, data_ + (n - 1) * GaiaRecord::length, GaiaRecord::length);
  else file_->read(n, buf);
}

const StarFiles::Records* StarFiles::zone_records(int32_t nz) {
  const DirectFile* file = zone_if_present(nz);
  if (!file) return nullptr;
  Zone& z = zones_[nz];
  if (!z.records) {
    Records r;
    r.file_ = file;
    r.count_ = file->records();
    const size_t length = static_cast<size_t>(r.count_) * GaiaRecord::length;
    // mmap refuses a length of zero, so an empty zone keeps a null data_ and a count of 0.
    if (length > 0) {
      void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file->fd(), 0);
      // A failed mapping is no error: data_ stays null and the reads go through file_.
      if (p != MAP_FAILED) {
        // the neighbour search reads a few records about each event's star: no read-around
        ::madvise(p, length, MADV_RANDOM);
        z.map = p;
        z.map_length = length;
        r.data_ = static_cast<const unsigned char*>(p);
      }
    }
    z.records = r;
  }
  return &*z.records;
}

std::optional<GaiaSidecar> StarFiles::sidecar(int32_t nz, int64_t n) {
  Zone& z = zones_[nz];
  if (!z.sidecar_checked) {
    z.sidecar = open_gaia_sidecar(gaia_dir_, nz);  // a file error leaves it unchecked
    z.sidecar_checked = true;
  }
  if (!z.sidecar) return std::nullopt;
  return read_gaia_sidecar(*z.sidecar, n);
}

const DirectFile& StarFiles::hip2() {
  if (!hip2_) hip2_.emplace(hip2_path_, Hip2Record::length, DirectFile::Mode::Read);
  return *hip2_;
}

namespace {

std::unique_ptr<JplReader> program_de() {
  uint8_t hosttype = 1;
  whichhost(hosttype);
  return std::make_unique<JplReader>(de440_path(), hosttype);
}

}  // namespace

// The members are built in the order the class declares them, so the DE reader exists before the
// time tables that are built on it, and it is destroyed after them.
PreciseContext::PreciseContext()
    : own_jpl_(program_de()),
      own_ts_(std::make_unique<TimeScales>(*own_jpl_, leapsec_path(), polynomials_path())),
      jpl_(own_jpl_.get()),
      ts_(own_ts_.get()),
      stars_(gaia_path(), hip2_path()) {}

// The own_ pointers stay null here, so the destructor leaves the borrowed readers alone.
PreciseContext::PreciseContext(JplReader& jpl, TimeScales& ts, std::string gaia_dir, std::string hip2_path)
    : jpl_(&jpl), ts_(&ts), stars_(std::move(gaia_dir), std::move(hip2_path)) {}

PreciseContext::~PreciseContext() = default;

void StarFiles::release_pages() {
  for (auto& [nz, z] : zones_)
    if (z.map) ::madvise(z.map, z.map_length, MADV_DONTNEED);
}
