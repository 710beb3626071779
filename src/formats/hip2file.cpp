// The HIP2 catalog file: record layout and declination zones.
#include "formats/hip2file.h"

#include <cmath>

#include "shared/recfile.h"

void Hip2Record::pack(unsigned char* out) const {
  pack_record(*this, out);
}

Hip2Record Hip2Record::unpack(const unsigned char* in) { return unpack_record<Hip2Record>(in); }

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
