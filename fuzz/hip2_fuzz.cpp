// The HIP2 catalog (36-byte records in 18 fixed zones), searched as the program searches a window.
// A whole catalog of sorted records is made once; the input overwrites the records from just before
// the window's right ascension in the zone of 0 to 10 degrees, and an odd first byte also cuts the
// file short at the end of the input.
#include <fcntl.h>
#include <unistd.h>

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
  std::string path = fuzz::file("hip2.cat");
  std::string cat = base;
  // Zone 9 (0 to +10 degrees): the record near right ascension 99 degrees.
  const size_t at = static_cast<size_t>(nstct[8] - 1 + (nstct[9] - nstct[8]) * 99 / 360) * Hip2Record::length;
  if (size > 1) {
    size_t n = std::min(size - 1, cat.size() - at);
    cat.replace(at, n, reinterpret_cast<const char*>(data) + 1, n);
    if (data[0] % 2) cat.resize(at + n);
  }
  fuzz::write(path, cat);
  fuzz::Quiet quiet;
  setup.search(path, [](CatalogSearch& s, const const_& c) {
    CandidateList out;
    s.hip2srch(c, 2460000.5, out);
  });
  return 0;
}
