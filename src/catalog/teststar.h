// Candidate test, coarse window test, inverse projection, and the candidate file.
#pragma once
#include <cstdint>

#include "shared/params.h"
#include "shared/recfile.h"

// One record of the candidate file (40 bytes, host byte order):
//   0 catcode[4] | 4 strname[13] | 17 tse (f64, rad) | 25 eta (f64, rad) | 33 vmag (f32)
//   | 37 color (1 char, 'G' or 'V') | 38 two zero bytes
struct CandidateRecord {
  static constexpr size_t length = 40;
  char catcode[4];
  char strname[13];
  double tse;
  double eta;
  float vmag;
  char color;
  void pack(unsigned char* out) const;
  static CandidateRecord unpack(const unsigned char* in);
};

// Projects a star (ra hours, dec degrees, at the window's epoch) onto the tangent plane of c and,
// when it lies inside the search box (edges included), increments c.ncand and writes a candidate
// record at that number. Gaia ("GA  "): name "zzzz:nnnnnnnn" from zone nz and nstar - 1, band G;
// otherwise: "nnnnnn" (nstar - 1) and seven blanks, band V.
void teststar(const_& c, DirectFile& candfile, double ra, double dec, float mag, int32_t nz, int32_t nstar);

// Inclusive rectangle test; false when any comparison involves a value that is not a number.
void limchk(double ra, double dec, double ramin, double ramax, double decmin, double decmax, bool& inside);

// Right-ascension offset from the tangent point (dalp) and declination (dec), radians, of the
// point (t, e) of the standard-coordinate plane.
void edge(const const_& c, double t, double e, double& dalp, double& dec);
