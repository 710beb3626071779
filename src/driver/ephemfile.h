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

#include "shared/recfile.h"

inline constexpr size_t ephem_reclen = 83;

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
// A header with blank text fields and the given values.
EphemHeader make_ephem_header(const std::string& name, char fdisp, double jd0, int32_t numeph, double units,
                              double diam);
