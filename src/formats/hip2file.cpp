// The HIP2 catalog file: record layout and declination zones.
#include "formats/hip2file.h"

#include <cmath>

#include "shared/recfile.h"

void Hip2Record::pack(unsigned char* out) const {
  constexpr const auto& L = hip2_layout;
  put_field(out, at<int32_t>(L, "inum"), inum);
  put_field(out, at<double>(L, "ra"), ra);
  put_field(out, at<double>(L, "dec"), dec);
  put_field(out, at<float>(L, "plx"), plx);
  put_field(out, at<float>(L, "rapm"), rapm);
  put_field(out, at<float>(L, "decpm"), decpm);
  put_field(out, at<float>(L, "vmag"), vmag);
}

Hip2Record Hip2Record::unpack(const unsigned char* in) {
  constexpr const auto& L = hip2_layout;
  Hip2Record r;
  get_into(in, at<int32_t>(L, "inum"), r.inum);
  get_into(in, at<double>(L, "ra"), r.ra);
  get_into(in, at<double>(L, "dec"), r.dec);
  get_into(in, at<float>(L, "plx"), r.plx);
  get_into(in, at<float>(L, "rapm"), r.rapm);
  get_into(in, at<float>(L, "decpm"), r.decpm);
  get_into(in, at<float>(L, "vmag"), r.vmag);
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
