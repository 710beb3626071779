// The orbit sidecar of an asteroid ephemeris: what ephem.tem's layout cannot hold about the
// asteroid (its size and where it came from, its albedo, its ephemeris uncertainty, the covariance
// of its orbit and the elements the ephemeris was made from), in a small text file beside it
// (ephem.orb beside ephem.tem). mkephem writes it; the tools that work on events read it.
//
// Layout: one "key value" line each, the key a word, one blank, the value (the name runs to the
// end of its line; numbers in C notation, written with 17 significant digits). The first line is
// "orbit_sidecar 1". Lines starting with '#' and blank lines are passed over. A key appears at
// most once; a key whose value is unknown is left out. Keys, in the order written:
//   name                     the asteroid's name (UTF-8, no control characters, 1-200 bytes) required
//   h, g                     absolute magnitude H (-10 to 40) and slope G (-1 to 2)
//   diameter_km              0 to 10000 (0: no diameter)                                     required
//   diameter_source          list | estimated | given | none                                 required
//   albedo                   geometric albedo, above 0 to 2
//   albedo_assumed           1 when the albedo is the default, not the list's; 0 otherwise
//   ceu_arcsec               1-sigma ephemeris uncertainty on the sky at ceu_jd, 0 to 1e8
//   ceu_rate_arcsec_per_day  its rate of change, -1e6 to 1e6
//   ceu_jd                   the date of the CEU, Julian date (UT), years 1600 to 2500
//   epoch_jd                 epoch of the Keplerian elements, Julian date (TT)               required
//   kepler                   a (AU) e i node peri ma (degrees), ecliptic and equinox J2000   required
//   covariance_epoch_jd      epoch of the equinoctial elements and covariance, JD (TT)
//   equinoctial              a (AU) h k p q lambda (degrees), ecliptic and equinox J2000
//   covariance               21 numbers: the upper triangle of the 6x6 covariance of the
//                            equinoctial elements, row by row (AU and degrees)
// The three covariance keys come together or not at all.
#pragma once
#include <array>
#include <cmath>
#include <string>

struct OrbitSidecar {
  std::string name;
  double h = NAN, g = NAN;            // NaN: unknown
  double diameter_km = 0.0;
  std::string diameter_source = "none";  // "list", "estimated" (from H and the albedo), "given" (--diameter), "none"
  double albedo = NAN;                // NaN: unknown
  bool albedo_assumed = false;        // the albedo is the default, not the list's
  double ceu_arcsec = NAN;            // NaN: no CEU
  double ceu_rate = NAN;              // arcsec/day
  double ceu_jd = NAN;                // Julian date (UT)
  double epoch_jd = NAN;              // Keplerian elements: epoch (TT)
  std::array<double, 6> kepler{};     // a, e, i, node, peri, ma (AU, degrees)
  bool has_covariance = false;
  double covariance_epoch_jd = NAN;   // JD (TT)
  std::array<double, 6> equinoctial{};  // a, h, k, p, q, lambda (AU, degrees)
  std::array<double, 21> covariance{};  // upper triangle, row by row

  bool has_ceu() const { return std::isfinite(ceu_arcsec); }
  // Element (r, c) of the full symmetric 6x6 covariance, r and c from 0.
  double cov(int r, int c) const;
};

// "X.orb" for "X.tem" (the extension replaced; added when there is none): "run/ephem.orb" for
// "run/ephem.tem".
std::string orbit_sidecar_path(const std::string& ephem_path);

// What is wrong with s ("" when nothing): every value within the ranges above.
std::string orbit_sidecar_problem(const OrbitSidecar& s);

// The text of the file (s is checked first: a problem is a std::invalid_argument).
std::string format_orbit_sidecar(const OrbitSidecar& s);
// Writes the file at path as it stands (callers wanting a temporary name give one); a failure is
// a file error (RunEnd) naming it.
void write_orbit_sidecar(const std::string& path, const OrbitSidecar& s);
// Reads the file; a missing key, an unknown or repeated one, a value that is not a number or lies
// outside its range is a file error (RunEnd) naming the file and line.
OrbitSidecar read_orbit_sidecar(const std::string& path);
