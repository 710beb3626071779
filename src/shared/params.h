// The run's parameter block and run constants.
#pragma once
#include <cstdint>

// The geometry of the current search, handed from the scan to the catalog searches and the
// candidate test.
//   ra0, dec0: tangent point of the window, radians (ra0 is not brought into any range)
//   sdec0, cdec0: sine of dec0 and sqrt(1 - sdec0^2)
//   drad, hrad: radians per degree and per hour
//   tsemin, tsemax, etamin, etamax: the search box in standard coordinates, radians
//     (tse positive toward decreasing right ascension, eta positive toward north)
struct const_ {
  double ra0 = 0.0;
  double dec0 = 0.0;
  double sdec0 = 0.0;
  double cdec0 = 1.0;
  double drad = 0.017453292519943295;
  double hrad = 0.2617993877991494;
  double tsemin = 0.0;
  double tsemax = 0.0;
  double etamin = 0.0;
  double etamax = 0.0;
};

// Everything of a run that several subsystems read: the search geometry, the limiting magnitude
// (first answer of the operator) and the host byte-order flag (1 little-endian, 0 otherwise).
struct RunParams {
  const_ cst;
  double mag = 0.0;
  uint8_t hosttype = 0;
};

// Run constants.
inline constexpr int32_t nvals = 11;                   // points per window
inline constexpr double twopi = 6.283185307179586;     // full circle, radians
inline constexpr double tesmin = 7.272205217e-5;       // 15 arcseconds, radians
inline constexpr double width = 2.0 * tesmin;          // 30 arcseconds: smallest edge margin
inline constexpr double delta = 2.9088820868e-3;       // 600 arcseconds: smallest box margin
inline constexpr char ff = '\f';                       // page break of the report
inline constexpr double default_separation = 5.0;      // arcseconds, when the answer is 0
inline constexpr const char* mnth[12] = {" Jan", " Feb", " Mar", " Apr", " May", " Jun",
                                         " Jul", " Aug", " Sep", " Oct", " Nov", " Dec"};

// Month name of month m (1 to 12); any other month gives four blanks.
inline const char* month_name(int32_t m) { return (m >= 1 && m <= 12) ? mnth[m - 1] : "    "; }
