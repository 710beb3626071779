// The binary searches of the two catalogs, reading the open catalog record by record.
#include "catalog/zonescan.h"

void catsearch(const DirectFile& f, int32_t nlo, int32_t nhi, double target, int32_t& result) {
  unsigned char buf[36];
  binsrch(
      [&](int32_t n) {
        f.read(n, buf);
        return get_field<double>(buf, 4) / 15.0;
      },
      nlo, nhi, target, result);
}

void gaiabinsrch(const DirectFile& f, int32_t nlo, int32_t nhi, double target, int32_t& result) {
  unsigned char buf[76];
  binsrch(
      [&](int32_t n) {
        f.read(n, buf);
        return get_field<double>(buf, 0) / 15.0;
      },
      nlo, nhi, target, result);
}
