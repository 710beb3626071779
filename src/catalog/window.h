// The search window: the right-ascension and declination range that a catalog search reads for
// the search box held in the parameter block.
#pragma once

#include "shared/params.h"

// Window values of one search.
//   dalp[0..5], dec[0..5]: geometry::edge at the six points (tsemin, etamin), (tsemax, etamin),
//     (tsemax, etamax), (tsemin, etamax), (0, etamax), (0, etamin); radians
//   dmax, dmin: declination limits, radians; etapol: eta of the celestial pole, radians
//   amin, amax: right-ascension limits, radians
//   r1h, r2h: right-ascension limits, hours, not brought into 0-24 h (r1h may be negative, r2h
//     24 or more); rx1 = r1h + 24, rx2 = r2h - 24
//   d1, d2: upper and lower declination limits, degrees
//   pole: the box holds a celestial pole (whole circle in right ascension, the polar limit at
//     89.99999999 degrees)
struct SearchWindow {
  double dalp[6] = {};
  double dec[6] = {};
  double dmax = 0.0, dmin = 0.0, etapol = 0.0, amin = 0.0, amax = 0.0;
  double r1h = 0.0, r2h = 0.0, rx1 = 0.0, rx2 = 0.0, d1 = 0.0, d2 = 0.0;
  bool pole = false;
};

// The window of the search box of c (tangent point, sdec0, cdec0, drad, hrad, tsemin .. etamax).
SearchWindow search_window(const const_& c);
