// The identity and quality sidecar of a Gaia zone file: zoneNNNN.sid beside zoneNNNN.cat, one
// 20-byte record per star record, record n describing star record n (host byte order, no header).
//    0 source_id (i64, 0 = unknown) | 8 ruwe (f32, NaN = unknown)
//   | 12 astrometric_params_solved (i16, -1 = unknown) | 14 duplicated_source (i8: 0, 1, -1 unknown)
//   | 15 ipd_frac_multi_peak (i8, percent 0-100, -1 unknown) | 16 non_single_star (i8, 0-127, -1 unknown)
//   | 17 phot_variable_flag (i8: 0 NOT_AVAILABLE, 1 CONSTANT, 2 VARIABLE, -1 unknown) | 18 two zero bytes
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/layout.h"
#include "shared/recfile.h"

inline constexpr auto sidecar_layout = make_layout(
    "zoneNNNN.sid", 20,
    {{"source_id", 0, FieldType::i64, 1, "Gaia source identifier; 0 unknown"},
     {"ruwe", 8, FieldType::f32, 1, "renormalised unit weight error; NaN unknown"},
     {"astrometric_params_solved", 12, FieldType::i16, 1, "3, 31 or 95; -1 unknown"},
     {"duplicated_source", 14, FieldType::i8, 1, "1 true, 0 false; -1 unknown"},
     {"ipd_frac_multi_peak", 15, FieldType::i8, 1, "percent, 0 to 100; -1 unknown"},
     {"non_single_star", 16, FieldType::i8, 1, "0 to 127; -1 unknown"},
     {"phot_variable_flag", 17, FieldType::i8, 1, "0 NOT_AVAILABLE, 1 CONSTANT, 2 VARIABLE; -1 unknown"},
     {"", 18, FieldType::pad, 2, "zero"}});
static_assert(sidecar_layout.valid() && sidecar_layout.end() == sidecar_layout.length);

struct GaiaSidecar {
  static constexpr size_t length = sidecar_layout.length;
  int64_t source_id = 0;
  float ruwe = NAN;
  int16_t astrometric_params_solved = -1;
  int8_t duplicated_source = -1;
  int8_t ipd_frac_multi_peak = -1;
  int8_t non_single_star = -1;
  int8_t phot_variable_flag = -1;
  void pack(unsigned char* out) const;
  static GaiaSidecar unpack(const unsigned char* in);
  // Every member with its offset, in file order.
  template <class Self, class F>
  static constexpr void fields(Self& r, F&& f) {
    constexpr const auto& L = sidecar_layout;
    f(at<int64_t>(L, "source_id"), r.source_id);
    f(at<float>(L, "ruwe"), r.ruwe);
    f(at<int16_t>(L, "astrometric_params_solved"), r.astrometric_params_solved);
    f(at<int8_t>(L, "duplicated_source"), r.duplicated_source);
    f(at<int8_t>(L, "ipd_frac_multi_peak"), r.ipd_frac_multi_peak);
    f(at<int8_t>(L, "non_single_star"), r.non_single_star);
    f(at<int8_t>(L, "phot_variable_flag"), r.phot_variable_flag);
  }
};
static_assert(lists_every_field<GaiaSidecar>(sidecar_layout));

// "" when every value lies in its documented range (astrometric_params_solved 0 to 127 as the
// converter takes it, or -1), else what is wrong.
std::string sidecar_problem(const GaiaSidecar& s);

// "<dir>zoneNNNN.sid": dir is prepended as it stands, as for the zone files.
std::string gaia_sidecar_name(const std::string& dir, int32_t nz);

// Text of phot_variable_flag codes and back: "NOT_AVAILABLE", "CONSTANT", "VARIABLE", "" for -1;
// an unknown text gives -1.
const char* variable_flag_text(int8_t code);
int8_t variable_flag_code(const std::string& text);

// Record n (from 1) of the sidecar of zone nz under dir; nothing when the sidecar does not exist or
// does not hold that record. A record with a value out of its range, a sidecar whose size is not a whole number of records, or whose record
// count differs from that of zoneNNNN.cat, is a file error.
std::optional<GaiaSidecar> read_gaia_sidecar(const std::string& dir, int32_t nz, int64_t n);

// The two steps of read_gaia_sidecar, for a reader that keeps the sidecar open: the sidecar of zone
// nz opened after the checks of its size (nothing when it does not exist), and record n of it.
std::optional<DirectFile> open_gaia_sidecar(const std::string& dir, int32_t nz);
std::optional<GaiaSidecar> read_gaia_sidecar(const DirectFile& f, int64_t n);
