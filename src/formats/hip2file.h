// The HIP2 catalog file hip2.cat: 36-byte records in 18 declination zones of 10 degrees, north to
// south, each sorted by right ascension; the zone boundaries are the fixed table nstct.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/layout.h"

// Zone k (1-18) holds records nstct[k-1] to nstct[k]-1.
inline constexpr int32_t nstct[19] = {1,     796,   3199,  7680,  14282,  22072,  30708,
                                      39487, 48413, 57247, 65546, 73662,  82292,  91488,
                                      100559, 108444, 114185, 117131, 117955};

// One record (36 bytes, host byte order), fields in file order.
inline constexpr auto hip2_layout = make_layout(
    "hip2.cat", 36,
    {{"inum", 0, FieldType::i32, 1, "star number"},
     {"ra", 4, FieldType::f64, 1, "right ascension, degrees, epoch 2015.5"},
     {"dec", 12, FieldType::f64, 1, "declination, degrees, epoch 2015.5"},
     {"plx", 20, FieldType::f32, 1, "parallax, mas"},
     {"rapm", 24, FieldType::f32, 1, "proper motion in right ascension times cos(dec), mas/yr"},
     {"decpm", 28, FieldType::f32, 1, "proper motion in declination, mas/yr"},
     {"vmag", 32, FieldType::f32, 1, "V magnitude"}});
static_assert(hip2_layout.valid() && hip2_layout.end() == hip2_layout.length);

struct Hip2Record {
  static constexpr size_t length = hip2_layout.length;
  int32_t inum;
  double ra, dec;
  float plx, rapm, decpm, vmag;
  void pack(unsigned char* out) const;
  static Hip2Record unpack(const unsigned char* in);
  // Every member with its offset, in file order.
  template <class Self, class F>
  static constexpr void fields(Self& r, F&& f) {
    constexpr const auto& L = hip2_layout;
    f(at<int32_t>(L, "inum"), r.inum);
    f(at<double>(L, "ra"), r.ra);
    f(at<double>(L, "dec"), r.dec);
    f(at<float>(L, "plx"), r.plx);
    f(at<float>(L, "rapm"), r.rapm);
    f(at<float>(L, "decpm"), r.decpm);
    f(at<float>(L, "vmag"), r.vmag);
  }
};
static_assert(lists_every_field<Hip2Record>(hip2_layout));

// Zone (1-18) of a declination in degrees; exact multiples of 10 fall in the zone farther from
// the equator; +90 and -90 give zones 1 and 18.
int32_t hip2_zone(double dec);
