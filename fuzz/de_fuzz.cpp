// The JPL DE file: header records and data records, then requests at dates taken from the input's
// last 8 bytes (inside and outside the file's span).
#include <cstring>
#include <string>

#include "ephem/jplsub.h"
#include "harness.h"

KESTU_FUZZ_TARGET(de) {
  std::string path = fuzz::file("de.bin");
  fuzz::write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  double frac = 0.5;
  if (size >= 8) std::memcpy(&frac, data + size - 8, 8);
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    JplReader r(path, 1);
    const JplReader::Header& h = r.header();
    double pv[6];
    int32_t inside = 0;
    for (double at : {h.span[0], h.span[1], h.span[0] + 0.37 * (h.span[1] - h.span[0]), h.span[0] + frac}) {
      for (int target : {3, 10, 11, 13, 14, 15}) r.pleph(at, target, 12, pv, inside);
    }
  });
}
