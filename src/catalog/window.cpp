// The search window of a catalog search.
#include "catalog/window.h"

#include <cmath>

#include "geometry/projection.h"

// Turns the search box into sky limits: the extremes of six box points give the declination range
// and the corners the right-ascension range, unless the box holds a pole.
SearchWindow search_window(const const_& c) {
  SearchWindow w;
  // The two points at tse 0 matter because declination along an edge of constant eta can peak
  // between the corners.
  const double t[6] = {c.tsemin, c.tsemax, c.tsemax, c.tsemin, 0.0, 0.0};
  const double e[6] = {c.etamin, c.etamin, c.etamax, c.etamax, c.etamax, c.etamin};
  const geometry::TangentPoint p{c.ra0, c.sdec0, c.cdec0};
  for (int i = 0; i < 6; ++i) geometry::edge(p, t[i], e[i], w.dalp[i], w.dec[i]);

  w.dmax = w.dec[0];
  w.dmin = w.dec[0];
  for (int i = 1; i < 6; ++i) {
    if (w.dec[i] > w.dmax) w.dmax = w.dec[i];
    if (w.dec[i] < w.dmin) w.dmin = w.dec[i];
  }

  // On the equator the pole has no finite eta; 1e30 avoids the division by zero and keeps pole
  // false.
  w.etapol = c.sdec0 == 0.0 ? 1e30 : c.cdec0 / c.sdec0;
  w.pole = std::fabs(w.etapol) < (c.etamax - c.etamin) * 0.5;
  if (w.pole) {
    if (c.sdec0 < 0.0) w.dmin = -89.99999999 * c.drad;
    if (c.sdec0 > 0.0) w.dmax = 89.99999999 * c.drad;
    w.amin = 0.0;
    w.amax = 24.0 * c.hrad;
  } else {
    // Only the four corners set the right-ascension range.
    double lo = w.dalp[0], hi = w.dalp[0];
    for (int i = 1; i < 4; ++i) {
      if (w.dalp[i] < lo) lo = w.dalp[i];
      if (w.dalp[i] > hi) hi = w.dalp[i];
    }
    w.amin = c.ra0 + lo;
    w.amax = c.ra0 + hi;
  }

  w.r1h = w.amin / c.hrad;
  w.r2h = w.amax / c.hrad;
  w.d1 = w.dmax / c.drad;
  w.d2 = w.dmin / c.drad;
  // A lower limit of -0.5 h becomes 23.5 h here.
  w.rx1 = w.r1h + 24.0;
  w.rx2 = w.r2h - 24.0;
  return w;
}
