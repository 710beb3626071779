// The HIP2 catalog (36-byte records in 18 fixed zones), searched as the program searches a window.
// A whole catalog of sorted records is made once; the input overwrites the records from just before
// the window's right ascension in the zone of 0 to 10 degrees, and an odd first byte also cuts the
// file short at the end of the input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "formats/hip2file.h"
#include "catalog_setup.h"

namespace {
std::string base_catalog() {
  std::string cat(static_cast<size_t>(nstct[18] - 1) * Hip2Record::length, '\0');
  for (int zone = 1; zone <= 18; ++zone) {
    int32_t first = nstct[zone - 1], n = nstct[zone] - first;
    for (int32_t k = 0; k < n; ++k) {
      Hip2Record r{};
      r.inum = first + k;
      r.ra = 360.0 * (k + 0.5) / n;
      r.dec = 90.0 - 10.0 * zone + 5.0;
      r.vmag = 9.0f;
      r.pack(reinterpret_cast<unsigned char*>(&cat[static_cast<size_t>(first + k - 1) * Hip2Record::length]));
    }
  }
  return cat;
}
}  // namespace

KESTU_FUZZ_TARGET(hip2) {
  fuzz::CatalogSetup& setup = fuzz::CatalogSetup::get();
  static const std::string base = base_catalog();
  static const std::string path = fuzz::file("hip2.cat");
  // The whole catalog is written once; each input then puts back the bytes the previous one
  // changed and writes its own (a 4 MB file written per input would be most of the work).
  static size_t dirty = static_cast<size_t>(-1);
  // Zone 9 (0 to +10 degrees): the record near right ascension 99 degrees.
  const size_t at = static_cast<size_t>(nstct[8] - 1 + (nstct[9] - nstct[8]) * 99 / 360) * Hip2Record::length;
  if (dirty == static_cast<size_t>(-1)) {
    fuzz::write(path, base);
    dirty = 0;
  }
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) std::abort();
  auto put = [&](const char* bytes, size_t n) {
    if (n > 0 && pwrite(fd, bytes, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) std::abort();
  };
  if (ftruncate(fd, static_cast<off_t>(base.size())) != 0) std::abort();
  put(base.data() + at, dirty);
  dirty = 0;
  if (size > 1) {
    dirty = std::min(size - 1, base.size() - at);
    put(reinterpret_cast<const char*>(data) + 1, dirty);
    if (data[0] % 2 && ftruncate(fd, static_cast<off_t>(at + dirty)) != 0) std::abort();
  }
  close(fd);
  fuzz::Quiet quiet;
  setup.search(path, [](CatalogSearch& s, const const_& c) {
    CandidateList out;
    s.hip2srch(c, 2460000.5, out);
  });
  return 0;
}
