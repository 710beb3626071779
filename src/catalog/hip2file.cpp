// The HIP2 catalog file: record layout and declination zones.
#include "catalog/hip2file.h"

#include <cmath>

#include "shared/recfile.h"

void Hip2Record::pack(unsigned char* out) const {
  put_field(out, 0, inum);
  put_field(out, 4, ra);
  put_field(out, 12, dec);
  put_field(out, 20, plx);
  put_field(out, 24, rapm);
  put_field(out, 28, decpm);
  put_field(out, 32, vmag);
}

Hip2Record Hip2Record::unpack(const unsigned char* in) {
  Hip2Record r;
  r.inum = get_field<int32_t>(in, 0);
  r.ra = get_field<double>(in, 4);
  r.dec = get_field<double>(in, 12);
  r.plx = get_field<float>(in, 20);
  r.rapm = get_field<float>(in, 24);
  r.decpm = get_field<float>(in, 28);
  r.vmag = get_field<float>(in, 32);
  return r;
}

int32_t hip2_zone(double dec) {
  int32_t k;
  if (dec < 0.0) {
    double q = std::fabs(dec) / 10.0;
    k = q >= 9.0 ? 19 : static_cast<int32_t>(q) + 10;
  } else if (dec >= 0.0) {
    double q = dec / 10.0;
    k = q >= 9.0 ? 0 : 9 - static_cast<int32_t>(q);
  } else {
    k = 1;  // a limit that is not a number: the first zone
  }
  // +90 and -90 (zones 0 and 19 by the rule) are the polar zones 1 and 18.
  if (k < 1) k = 1;
  if (k > 18) k = 18;
  return k;
}
