// Synthetic field stars as mkstars writes them: one star's record, and the stars of a band of
// ecliptic latitude generated cell by cell, so that a catalog of the whole band is written without
// ever being held.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "common/rng.h"
#include "formats/gaiafile.h"

// A field star's record at (ra, dec), degrees: epoch 2016.0, G magnitude between gmin and gmax
// with counts rising 0.35 dex a magnitude, parallax log-normal about 0.4 mas, proper motions of a
// few mas/yr, uncertainties growing with magnitude, BP and RP from a colour; drawn from rng.
GaiaRecord field_star(ToolRng& rng, double ra_deg, double dec_deg, double gmin, double gmax);

// Obliquity of the J2000 ecliptic to the equator (84381.448 arcseconds, as the orbit code's), degrees.
inline constexpr double kBandObliquityDeg = 84381.448 / 3600.0;

// Ecliptic latitude (J2000 ecliptic), degrees, of an equatorial place in degrees.
double ecliptic_latitude(double ra_deg, double dec_deg);

// Field stars uniform on the sphere between ecliptic latitudes blo and bhi (degrees, blo < bhi),
// density per square degree. The sky is cut into the cells of the zone files: zone nz (2 degrees of
// declination) times right-ascension bin b (1 to 96, 3.75 degrees). A cell gets density x its area
// candidate places (the fraction rounded up with the probability of the fraction), uniform over the
// cell and drawn in ascending right ascension, and keeps those inside the band; a cell that cannot
// reach the band (its centre's latitude farther from it than the cell's reach) draws nothing. Each
// cell draws from a generator of its own, seeded by the seed and the cell, so a cell's stars do not
// depend on the other cells nor on the order they are asked in.
class BandField {
 public:
  BandField(double blo, double bhi, double density, double gmin, double gmax, uint64_t seed);

  // The stars of zone nz, bin b, in zone order (sorted as the zone file holds them), in out
  // (cleared first).
  void cell(int32_t nz, int b, std::vector<GaiaRecord>& out);

  // Whether the cell can hold stars of the band (the cells cell() leaves empty without drawing).
  bool reaches(int32_t nz, int b) const;

 private:
  double blo_, bhi_, density_, gmin_, gmax_;
  uint64_t seed_;
  std::vector<std::pair<double, double>> places_;  // a cell's places, kept for its capacity
};
