// The binary searches of the two catalogs, reading the open catalog record by record.
#include "catalog/zonescan.h"

#include "formats/gaiafile.h"
#include "formats/hip2file.h"

// Each probe of the bisection in binsrch reads one whole record and turns its right ascension from
// degrees into hours, so a target of 6 h matches a record at 90 degrees.
void catsearch(const DirectFile& f, int32_t nlo, int32_t nhi, double target, int32_t& result) {
  unsigned char buf[Hip2Record::length];
  binsrch(
      [&](int32_t n) {
        f.read(n, buf);
        return get_field<double>(buf, at<double>(hip2_layout, "ra")) / 15.0;
      },
      nlo, nhi, target, result);
}

// Buffer length and field offset follow the Gaia layout, so f must be a Gaia zone file.
void gaiabinsrch(const DirectFile& f, int32_t nlo, int32_t nhi, double target, int32_t& result) {
  unsigned char buf[GaiaRecord::length];
  binsrch(
      [&](int32_t n) {
        f.read(n, buf);
        return get_field<double>(buf, at<double>(gaia_layout, "ra")) / 15.0;
      },
      nlo, nhi, target, result);
}
