// The header record (record 1) of a JPL binary planetary ephemeris in the DE440 layout: 8144-byte
// records, numbers in the byte order of the machine that wrote the file. Record 2 holds the values
// of the constants (400 f64); records 3 onward the Chebyshev coefficients of one interval each.
#pragma once
#include <cstddef>

#include "formats/layout.h"

inline constexpr size_t de_reclen = 8144;

inline constexpr auto de_header_layout = make_layout(
    "de440.dat record 1", de_reclen,
    {{"title", 0, FieldType::chars, 252, "three title lines of 84 characters"},
     {"conname", 252, FieldType::chars, 2400, "400 constant names of 6 characters"},
     {"span", 2652, FieldType::f64, 3, "first JD, last JD, days per data record"},
     {"nconst", 2676, FieldType::i32, 1, "number of constants"},
     {"aukm", 2680, FieldType::f64, 1, "kilometres per AU"},
     {"emratio", 2688, FieldType::f64, 1, "Earth-Moon mass ratio"},
     {"coefptr", 2696, FieldType::i32, 36,
      "12 x 3: per item (Mercury, Venus, Earth-Moon barycentre, Mars, Jupiter, Saturn, Uranus, Neptune, "
      "Pluto, Moon, Sun, nutations) first coefficient (from 1), coefficients per component, "
      "sub-intervals per record"},
     {"ephnum", 2840, FieldType::i32, 1, "ephemeris number"},
     {"lpt", 2844, FieldType::i32, 3, "the same triple for the lunar librations"}});
static_assert(de_header_layout.valid());

inline constexpr size_t de_title_line = 84;  // characters per title line
inline constexpr size_t de_name_width = 6;   // characters per constant name
