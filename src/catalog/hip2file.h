// The HIP2 catalog file hip2.cat: 36-byte records in 18 declination zones of 10 degrees, north to
// south, each sorted by right ascension; the zone boundaries are the fixed table nstct.
#pragma once
#include <cstddef>
#include <cstdint>

// Zone k (1-18) holds records nstct[k-1] to nstct[k]-1.
inline constexpr int32_t nstct[19] = {1,     796,   3199,  7680,  14282,  22072,  30708,
                                      39487, 48413, 57247, 65546, 73662,  82292,  91488,
                                      100559, 108444, 114185, 117131, 117955};

// One record (36 bytes, host byte order), fields in file order.
struct Hip2Record {
  static constexpr size_t length = 36;
  int32_t inum;  //  0 star number
  double ra;     //  4 right ascension, degrees, epoch 2015.5
  double dec;    // 12 declination, degrees
  float plx;     // 20 parallax, mas
  float rapm;    // 24 mas/yr, times cos dec
  float decpm;   // 28 mas/yr
  float vmag;    // 32 V magnitude
  void pack(unsigned char* out) const;
  static Hip2Record unpack(const unsigned char* in);
};

// Zone (1-18) of a declination in degrees; exact multiples of 10 fall in the zone farther from
// the equator; +90 and -90 give zones 1 and 18.
int32_t hip2_zone(double dec);
