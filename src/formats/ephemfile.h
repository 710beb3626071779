// The asteroid ephemeris ephem.tem: fixed 83-byte records, host byte order.
//   record 1: free (not read by the program)
//   record 2: name[25]
//   record 3: iden[80], batch (1-byte logical), outmode (char), fdisp (char: 'P', 'D', other)
//   record 4: jd0 (f64), numeph (i32), units (f64, days between points)
//   record 5: ref[7], diam (f64, km), hcoef, gcoef, bmv (f64)
//   record 6: free
//   records 7 to numeph + 5: jd (f64), ra (f64, deg), dec (f64, deg), rg (f64, AU), sel (f64, deg)
#pragma once
#include <cstdint>
#include <string>

#include "formats/layout.h"
#include "shared/recfile.h"

inline constexpr size_t ephem_reclen = 83;

// The layouts of records 2 to 5 (the header) and of the points; what follows the fields of a
// header record up to byte 83 is blank (record 2) or zero.
inline constexpr auto ephem_name_layout = make_layout(
    "ephem.tem record 2", ephem_reclen, {{"name", 0, FieldType::chars, 25, "asteroid name"}});
inline constexpr auto ephem_ident_layout = make_layout(
    "ephem.tem record 3", ephem_reclen,
    {{"iden", 0, FieldType::chars, 80, "identification, not used"},
     {"batch", 80, FieldType::logical, 1, "not used"},
     {"outmode", 81, FieldType::ch, 1, "not used"},
     {"fdisp", 82, FieldType::ch, 1, "print disposition: P, D, other"}});
inline constexpr auto ephem_start_layout = make_layout(
    "ephem.tem record 4", ephem_reclen,
    {{"jd0", 0, FieldType::f64, 1, "JD of the first point"},
     {"numeph", 8, FieldType::i32, 1, "number of points"},
     {"units", 12, FieldType::f64, 1, "days between consecutive points"}});
inline constexpr auto ephem_body_layout = make_layout(
    "ephem.tem record 5", ephem_reclen,
    {{"ref", 0, FieldType::chars, 7, "not used"},
     {"diam", 7, FieldType::f64, 1, "diameter, km"},
     {"hcoef", 15, FieldType::f64, 1, "not used (H)"},
     {"gcoef", 23, FieldType::f64, 1, "not used (G)"},
     {"bmv", 31, FieldType::f64, 1, "not used"}});
inline constexpr auto ephem_point_layout = make_layout(
    "ephem.tem records 7 to numeph + 5", ephem_reclen,
    {{"jd", 0, FieldType::f64, 1, "JD of the point, TDB"},
     {"ra", 8, FieldType::f64, 1, "geocentric astrometric right ascension, degrees"},
     {"dec", 16, FieldType::f64, 1, "geocentric astrometric declination, degrees"},
     {"rg", 24, FieldType::f64, 1, "geocentric distance, AU"},
     {"sel", 32, FieldType::f64, 1, "solar elongation, degrees"}});
static_assert(ephem_name_layout.valid() && ephem_ident_layout.valid() && ephem_start_layout.valid() &&
              ephem_body_layout.valid() && ephem_point_layout.valid());
static_assert(ephem_ident_layout.end() == ephem_reclen);

// The header records with their numbers, in file order.
struct EphemRecordLayout {
  int record;
  LayoutView layout;
};
inline constexpr EphemRecordLayout ephem_header_layouts[] = {{2, ephem_name_layout.view()},
                                                         {3, ephem_ident_layout.view()},
                                                         {4, ephem_start_layout.view()},
                                                         {5, ephem_body_layout.view()}};

struct EphemHeader {
  char name[25];
  char iden[80];
  uint8_t batch;
  char outmode;
  char fdisp;
  double jd0;
  int32_t numeph;
  double units;
  char ref[7];
  double diam;
  double hcoef, gcoef, bmv;
};

struct EphemPoint {
  double jd, ra, dec, rg, sel;
};

// Reads records 2 to 5; a missing or short record is a file error naming the record.
EphemHeader read_ephem_header(const DirectFile& f);
EphemPoint read_ephem_point(const DirectFile& f, int64_t n);

// Writers, for the tools and the tests: record 1 and 6 are written as blanks.
void write_ephem_header(DirectFile& f, const EphemHeader& h);
void write_ephem_point(DirectFile& f, int64_t n, const EphemPoint& p);
// The ranges of the values a reader solving from the file takes (mkephem's values lie within them):
// a diameter of 0 (unknown) to 10,000 km, a step above 0 and at most 1,000 days; points between
// the years 1700 and 3000 (what the time tables cover), a right ascension of 0 to 360 degrees, a
// declination of -90 to 90, a distance of 1e-5 AU (1,500 km) to 10,000 AU, an elongation of 0 to
// 180 degrees. Each returns "" for values within them, else what is wrong.
inline constexpr double ephem_max_diameter_km = 10000.0;
inline constexpr double ephem_min_jd = 2341972.5, ephem_max_jd = 2816787.5;  // 1700 and 3000 January 1
inline constexpr double ephem_min_rg_au = 1e-5, ephem_max_rg_au = 1e4;
std::string ephem_header_problem(const EphemHeader& h);
std::string ephem_point_problem(const EphemPoint& p);

// A header with blank text fields and the given values.
EphemHeader make_ephem_header(const std::string& name, char fdisp, double jd0, int32_t numeph, double units,
                              double diam);
