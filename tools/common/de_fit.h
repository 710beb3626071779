// A planetary ephemeris in the JPL DE440 binary layout, fitted to ERFA's analytic models.
//
// The file has the header record, the constants record and 32-day data records of 1018
// Chebyshev coefficients with DE440's item table, so the program's reader takes it as it takes
// DE440. The bodies come from ERFA: the Earth from eraEpv00 (barycentric and heliocentric), the
// geocentric Moon from eraMoon98, Mercury to Neptune from eraPlan94 (heliocentric), the Sun as
// the barycentric Earth minus the heliocentric Earth, the Earth-Moon barycentre as the Earth plus
// the geocentric Moon / (1 + EMRAT); Pluto from a two-body orbit of mean elements (arcminutes);
// nutations from eraNut06a (or zero); the librations are zero. All vectors are in the BCRS,
// equatorial and ICRS-aligned. ERFA's models are good to arcseconds (planets) or better; such a
// file is for tests and demonstrations, not for precise predictions.
#pragma once
#include <string>

// Records are on DE440's grid: record k covers de_grid_origin + 32 k to de_grid_origin + 32 (k+1).
inline constexpr double de_grid_origin = 2287184.5;
inline constexpr double de_record_days = 32.0;
// Dates the models are fitted for: 1900 January 1 0h to 2101 January 1 0h (TDB).
inline constexpr double de_first_allowed = 2415020.5;
inline constexpr double de_last_allowed = 2488434.5;
inline constexpr double de_au_km = 149597870.7;         // kilometres per astronomical unit
inline constexpr double de_emrat = 81.30056822149722;   // Earth-Moon mass ratio of DE440

struct DeFitRequest {
  double start = 0.0;       // first Julian date (TDB) to cover
  double end = 0.0;         // last Julian date (TDB) to cover
  std::string path;         // output file
  bool nutations = true;    // nutations from eraNut06a; zero when false
};

struct DeFitResult {
  double first = 0.0, last = 0.0;  // span written (whole records on DE440's grid)
  int records = 0;                 // data records written
};

// Writes the file: to a temporary name in the output's folder first, renamed when complete.
// A span outside 1900-2100 or end <= start is an input error; a file that cannot be written a
// file error naming it (nothing is left behind).
DeFitResult write_de_file(const DeFitRequest& req);

// The model of item k (the reader's item numbers: 1 Mercury .. 9 Pluto, 3 the Earth-Moon
// barycentre, 10 the geocentric Moon, 11 the Sun, 12 the nutations) at Julian date jd (TDB):
// position (AU) and velocity (AU/day), barycentric except item 10; for item 12 the nutation in
// longitude and obliquity (radians) and their rates (radians/day), then two zeros.
void de_model(int item, double jd, double out[6]);

// The barycentric (bary) and heliocentric (helio) Earth of the model, AU and AU/day.
void de_model_earth(double jd, double bary[6], double helio[6]);

// A file of the span [start, end] (without nutations) kept in `folder` under a name that gives
// the span, written when absent and reused afterwards: test programs share one between runs.
// Returns its path.
std::string de_cached_file(const std::string& folder, double start, double end);
