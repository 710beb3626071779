// The test that lets a search pass over a catalog record without bringing its star to the
// window's instant, when the catalog place alone shows that the placed star cannot matter.
//
// Bound. radecfix_at moves a catalog place (ra0 hours, dec0 degrees) by
//   proper motion: dec += decpm dt / 3.6e6;  ra += rapm dt / (cos(dec0) 5.4e7)
//   parallax:      dec += plx (X ca sd + Y sa sd - Z cd) / 3.6e6
//                  ra  += plx (X sa - Y ca) / (cos(dec) 5.4e7)
// with dt = year - epoch (years), plx, rapm, decpm in mas, (X, Y, Z) the Earth's barycentric place
// (AU), dec the place after proper motion and (sa, ca, sd, cd) sines and cosines of the place.
// (ca sd, sa sd, -cd) is a unit vector, so |X ca sd + Y sa sd - Z cd| <= R = |(X, Y, Z)|, and
// |X sa - Y ca| <= R. Hence
//   |dec_placed - dec0| <= Sdec = (|decpm| |dt| + |plx| R) / 3.6e6                  (degrees)
// and, when |dec0| + Sdec <= dlim < 90 (so that both cos(dec0) and cos(dec) are at least
// cos(dlim) >= cmin),
//   |ra_placed - ra0|   <= Sra  = (|rapm| |dt| + |plx| R) / (5.4e7 cmin)             (hours)
// Both are widened by a relative 2e-9 (a relative 1e-9 for the bound's own rounding, multiplying
// by reciprocals included) and an absolute 1e-9 (degrees or hours) for the rounding of the placed
// values, which are sums of a few terms of at most 400 in size, computed to about 1e-13.
// A field that is not a number (or infinite) makes a bound not a number (or infinite): every
// comparison below is then false and the star is placed as usual.
//
// Focus. With a search focus (catalog/search.h), a star is also passed over when it certainly
// lies outside the place on the sky of every box of the focus: the right-ascension and
// declination limits of a box come from its corners and, when the box reaches the tangent point's
// meridian, the points of its top and bottom edges on it (on the near hemisphere and away from a
// pole, right ascension and declination are monotonic along the box's edges and have no extreme
// inside it). The limits are widened by 1e-8 (degrees or hours) for the rounding of the
// projection. Near a pole the boxes' places are not used: the stars are then placed and the focus
// applied to their standard coordinates.
#pragma once
#include <cmath>

#include "catalog/search.h"
#include "geometry/units.h"

struct PlaceBound {
  bool on = false;          // false: never skip (the record-by-record reference reads every star)
  double year = 0.0;        // the instant as the decimal year of the proper-motion step
  double R = 0.0;           // |(X, Y, Z)|, AU, widened for rounding
  double dlim = 0.0;        // degrees: the right-ascension bound holds for |dec| up to this
  double cmin = 0.0;        // a lower bound of cos(dlim)
  double d2 = 0.0, d1 = 0.0;  // declination band of the search, degrees
  bool magcut = false;      // stars outside the magnitudes the refinement takes are not candidates
  double maghi = 0.0;       // the limiting magnitude; the lowest is 16
  double kdec = 0.0;        // 1 / 3.6e6, widened by a relative 2e-9 (the bound's 1e-9 and rounding)
  double kra = 0.0;         // 1 / (5.4e7 cmin), widened likewise
  const SearchFocus* focus = nullptr;  // the search's focus (teststar), or nullptr
  // The places of the focus's boxes, when used: right ascension (hours, not brought into 0-24 h)
  // and declination (degrees) limits of each box.
  bool sky = false;
  double fr1[SearchFocus::kBoxes] = {}, fr2[SearchFocus::kBoxes] = {};
  double fd2[SearchFocus::kBoxes] = {}, fd1[SearchFocus::kBoxes] = {};

  // Sets the bound for an instant (year, Earth at X, Y, Z) and a band d2..d1 (degrees). dlim is
  // the band's largest |dec| plus 3 degrees (a zone of 2 degrees around the band), held below 89.
  void set(double yr, double X, double Y, double Z, double band_lo, double band_hi) {
    on = true;
    year = yr;
    R = std::sqrt(X * X + Y * Y + Z * Z) * (1.0 + 1e-9);
    d2 = band_lo;
    d1 = band_hi;
    double top = std::fmax(std::fabs(band_lo), std::fabs(band_hi)) + 3.0;
    if (!(top < 89.0)) top = 89.0;
    dlim = top;
    cmin = std::cos((dlim + 1e-6) * geometry::kRadPerDeg) * (1.0 - 1e-9);
    kdec = (1.0 / 3.6e6) * (1.0 + 2e-9);
    kra = (1.0 / (5.4e7 * cmin)) * (1.0 + 2e-9);
  }

  // True for a magnitude that the refinement never takes, when the cut is on: below 16 or above
  // the limit (a magnitude that is not a number is taken), compared as the refinement compares.
  bool cut(float mag) const { return magcut && (mag < 16.0 || mag > maghi); }

  // True when the star of a record (rah = catalog ra / 15, dec0 degrees, catalog epoch, plx, rapm,
  // decpm, magnitude mag) certainly fails limchk(ralo, rahi, d2, d1), or can never become an event,
  // and certainly lies below rend hours once placed.
  bool skip(double rah, double dec0, float epoch, float plx, float rapm, float decpm, float mag, double ralo,
            double rahi, double rend) const {
    if (!on) return false;
    const double dt = std::fabs(year - static_cast<double>(epoch));
    const double p = std::fabs(static_cast<double>(plx)) * R;
    const double sdec = (std::fabs(static_cast<double>(decpm)) * dt + p) * kdec + 1e-9;
    if (!(std::fabs(dec0) + sdec <= dlim)) return false;
    const double sra = (std::fabs(static_cast<double>(rapm)) * dt + p) * kra + 1e-9;
    if (!(rah + sra < rend)) return false;
    return cut(mag) || dec0 + sdec < d2 || dec0 - sdec > d1 || rah + sra < ralo || rah - sra > rahi ||
           (sky && outside_focus(rah, dec0, sra, sdec));
  }

  // True when a star within sra hours and sdec degrees of (rah, dec0) certainly lies outside the
  // place of every box of the focus (its right ascension taken as it is and a turn either way).
  bool outside_focus(double rah, double dec0, double sra, double sdec) const {
    for (int k = 0; k < SearchFocus::kBoxes; ++k) {
      if (dec0 + sdec < fd2[k] || dec0 - sdec > fd1[k]) continue;
      bool away = true;
      for (double turn : {0.0, -24.0, 24.0})
        away = away && (rah + turn + sra < fr1[k] || rah + turn - sra > fr2[k]);
      if (!away) return false;
    }
    return true;
  }
};
