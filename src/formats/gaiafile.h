// Gaia zone files: zoneNNNN.acc (text index of 96 right-ascension bins) and zoneNNNN.cat (76-byte
// star records sorted by right ascension). NNNN = 10 x (southern declination limit + 90).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/layout.h"

// One record of a zone star file (76 bytes, host byte order), fields in file order.
inline constexpr auto gaia_layout = make_layout(
    "zoneNNNN.cat", 76,
    {{"ra", 0, FieldType::f64, 1, "right ascension, degrees, ICRF, at epoch"},
     {"dec", 8, FieldType::f64, 1, "declination, degrees, at epoch"},
     {"epoch", 16, FieldType::f32, 1, "epoch of the position, Julian years"},
     {"plx", 20, FieldType::f32, 1, "parallax, mas"},
     {"rapm", 24, FieldType::f32, 1, "proper motion in right ascension times cos(dec), mas/yr"},
     {"decpm", 28, FieldType::f32, 1, "proper motion in declination, mas/yr"},
     {"sigra", 32, FieldType::f32, 1, "uncertainty of ra times cos(dec), mas"},
     {"sigdec", 36, FieldType::f32, 1, "uncertainty of dec, mas"},
     {"sigplx", 40, FieldType::f32, 1, "uncertainty of plx, mas"},
     {"sigrapm", 44, FieldType::f32, 1, "uncertainty of rapm, mas/yr"},
     {"sigdecpm", 48, FieldType::f32, 1, "uncertainty of decpm, mas/yr"},
     {"gmag", 52, FieldType::f32, 1, "G magnitude"},
     {"siggmag", 56, FieldType::f32, 1, "uncertainty of gmag"},
     {"bpmag", 60, FieldType::f32, 1, "BP magnitude, NaN when none"},
     {"sigbpmag", 64, FieldType::f32, 1, "its uncertainty"},
     {"rpmag", 68, FieldType::f32, 1, "RP magnitude, NaN when none"},
     {"sigrpmag", 72, FieldType::f32, 1, "its uncertainty"}});
static_assert(gaia_layout.valid() && gaia_layout.end() == gaia_layout.length);

struct GaiaRecord {
  static constexpr size_t length = gaia_layout.length;
  double ra, dec;
  float epoch, plx, rapm, decpm;
  float sigra, sigdec, sigplx, sigrapm, sigdecpm;
  float gmag, siggmag, bpmag, sigbpmag, rpmag, sigrpmag;
  void pack(unsigned char* out) const;
  static GaiaRecord unpack(const unsigned char* in);
  // Every member with its offset, in file order.
  template <class Self, class F>
  static constexpr void fields(Self& r, F&& f) {
    constexpr const auto& L = gaia_layout;
    f(at<double>(L, "ra"), r.ra);
    f(at<double>(L, "dec"), r.dec);
    f(at<float>(L, "epoch"), r.epoch);
    f(at<float>(L, "plx"), r.plx);
    f(at<float>(L, "rapm"), r.rapm);
    f(at<float>(L, "decpm"), r.decpm);
    f(at<float>(L, "sigra"), r.sigra);
    f(at<float>(L, "sigdec"), r.sigdec);
    f(at<float>(L, "sigplx"), r.sigplx);
    f(at<float>(L, "sigrapm"), r.sigrapm);
    f(at<float>(L, "sigdecpm"), r.sigdecpm);
    f(at<float>(L, "gmag"), r.gmag);
    f(at<float>(L, "siggmag"), r.siggmag);
    f(at<float>(L, "bpmag"), r.bpmag);
    f(at<float>(L, "sigbpmag"), r.sigbpmag);
    f(at<float>(L, "rpmag"), r.rpmag);
    f(at<float>(L, "sigrpmag"), r.sigrpmag);
  }
};
static_assert(lists_every_field<GaiaRecord>(gaia_layout));

// Zone number of a declination limit in degrees: 20 * int((d + 90) * 0.5); 1800 becomes 1780.
int32_t gaia_zone(double dec);
// "<dir>zoneNNNN.acc" / ".cat": dir is prepended as it stands (it must end with "/").
std::string gaia_index_name(const std::string& dir, int32_t nz);
std::string gaia_star_name(const std::string& dir, int32_t nz);

class FreeFormatReader;

// The index of one zone: 96 right-ascension bins of 0.25 h, bin b (1-96) in element b - 1.
//   ralow: first value of the line (not used by the search)
//   istart, count, iend: first record, number of records, last record (istart + count - 1)
//   lastzone: the zone's last record, iend of bin 96; when bin 96 is empty, iend of the last bin
//     that holds records, and 0 when none does
struct GaiaIndex {
  double ralow[96] = {};
  int32_t istart[96] = {};
  int32_t count[96] = {};
  int32_t iend[96] = {};
  int32_t lastzone = 0;
};

// Reads the 96 lines of an open zone index, each "ralow istart count" in free format. Fewer than
// 96 lines, a value that is not a number, a line ended by a slash before its three values, or a
// negative count is a file error naming the file and the line; so is a bin holding records that
// does not start right after the records of the bins before it (the first at record 1).
GaiaIndex read_gaia_index(FreeFormatReader& in);

// The right-ascension bin (1-96) of a target in hours: int(4 t) + 1; a target below 0 h, not a
// number, or at 24 h and beyond is held to bin 1 or 96.
int32_t gaia_bin(double t);
