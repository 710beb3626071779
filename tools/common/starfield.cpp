// Synthetic field stars as mkstars writes them.
#include "common/starfield.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/zonewrite.h"
#include "geometry/units.h"

namespace {

constexpr double kDeg = geometry::kRadPerDeg;
constexpr double kBinDeg = 3.75;  // right-ascension bin of the zone index, degrees

// splitmix64's finaliser: spreads the cell's number over the seed's bits.
uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Declination limits of zone nz, degrees.
double zone_south(int32_t nz) { return nz / 10.0 - 90.0; }
double zone_north(int32_t nz) { return std::min(90.0, nz / 10.0 - 88.0); }

}  // namespace

GaiaRecord field_star(ToolRng& rng, double ra_deg, double dec_deg, double gmin, double gmax) {
  GaiaRecord r{};
  r.ra = ra_deg;
  r.dec = dec_deg;
  r.epoch = 2016.0f;
  // Counts rising 0.35 dex a magnitude: inverse of the cumulative distribution 10^(0.35 m).
  double a = 0.35 * std::log(10.0);
  double g = gmax + std::log1p(-rng.uniform() * -std::expm1(-a * (gmax - gmin))) / a;
  r.gmag = static_cast<float>(g);
  double e = std::pow(10.0, 0.2 * (g - 15.0));  // uncertainties grow with magnitude
  r.plx = static_cast<float>(std::exp(std::log(0.4) + 0.9 * rng.normal()));
  r.rapm = static_cast<float>(-2.0 + 4.0 * rng.normal());
  r.decpm = static_cast<float>(-3.0 + 4.0 * rng.normal());
  r.sigra = static_cast<float>(0.015 * e);
  r.sigdec = static_cast<float>(0.013 * e);
  r.sigplx = static_cast<float>(0.02 * e);
  r.sigrapm = static_cast<float>(0.02 * e);
  r.sigdecpm = static_cast<float>(0.018 * e);
  r.siggmag = static_cast<float>(0.0003 * e * e);
  double color = 0.5 + 0.6 * rng.uniform();
  r.bpmag = static_cast<float>(g + 0.45 * color);
  r.rpmag = static_cast<float>(g - 0.55 * color);
  r.sigbpmag = static_cast<float>(0.003 * e * e);
  r.sigrpmag = static_cast<float>(0.002 * e * e);
  return r;
}

double ecliptic_latitude(double ra_deg, double dec_deg) {
  static const double ce = std::cos(kBandObliquityDeg * kDeg), se = std::sin(kBandObliquityDeg * kDeg);
  double a = ra_deg * kDeg, d = dec_deg * kDeg;
  double s = std::sin(d) * ce - std::cos(d) * se * std::sin(a);
  return std::asin(std::max(-1.0, std::min(1.0, s))) / kDeg;
}

BandField::BandField(double blo, double bhi, double density, double gmin, double gmax, uint64_t seed)
    : blo_(blo), bhi_(bhi), density_(density), gmin_(gmin), gmax_(gmax), seed_(seed) {}

bool BandField::reaches(int32_t nz, int b) const {
  // Latitude changes no faster than the angle on the sky, and a place (a, d) of the cell lies within
  // h + w cos(d) of the centre (a0, d0): along its parallel to the centre's meridian, (a0, d), at
  // most w cos(d) (w half the cell's width; the great circle between is no longer), then along the
  // meridian at most h (half the cell's height). cos(d) is largest at the declination nearest 0.
  double s = zone_south(nz), n = zone_north(nz);
  double cmax = s <= 0.0 && n >= 0.0 ? 1.0 : std::cos(std::min(std::fabs(s), std::fabs(n)) * kDeg);
  double reach = 0.5 * (n - s) + 0.5 * kBinDeg * cmax + 1e-9;
  double beta = ecliptic_latitude((b - 0.5) * kBinDeg, 0.5 * (s + n));
  return beta + reach >= blo_ && beta - reach <= bhi_;
}

void BandField::cell(int32_t nz, int b, std::vector<GaiaRecord>& out) {
  out.clear();
  if (density_ <= 0.0 || !reaches(nz, b)) return;
  ToolRng rng(mix(seed_ + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(nz / 20 * 96 + b)));
  const double a0 = (b - 1) * kBinDeg, a1 = b * kBinDeg;
  const double s0 = std::sin(zone_south(nz) * kDeg), s1 = std::sin(zone_north(nz) * kDeg);
  // area, square degrees: width (radians) x (sin north - sin south), over (pi/180)^2
  double expect = density_ * (a1 - a0) * (s1 - s0) / kDeg;
  double whole = std::floor(expect);
  int64_t n = static_cast<int64_t>(whole) + (rng.uniform() < expect - whole ? 1 : 0);
  // The places first, in ascending right ascension without sorting them (the cumulative sums of
  // n + 1 exponential deviates over their total are n uniform deviates in ascending order), then
  // each star's other values in that order, so the records come out in zone order.
  std::vector<std::pair<double, double>>& places = places_;
  places.resize(static_cast<size_t>(n));
  double sum = 0.0;
  for (auto& p : places) {
    sum -= std::log1p(-rng.uniform());
    p.first = sum;
  }
  sum -= std::log1p(-rng.uniform());
  size_t kept = 0;
  bool tie = false;
  for (size_t k = 0; k < places.size(); ++k) {
    double ra = a0 + (a1 - a0) * (places[k].first / sum);
    double dec = std::asin(std::max(-1.0, std::min(1.0, s0 + (s1 - s0) * rng.uniform()))) / kDeg;
    // Rounding may put a place on the far side of the cell's edge: it belongs to another cell.
    if (zone_bin(ra) != b || gaia_zone(dec) != nz || ra >= 360.0) continue;
    double beta = ecliptic_latitude(ra, dec);
    if (beta < blo_ || beta > bhi_) continue;
    tie = tie || (kept > 0 && places[kept - 1].first == ra);
    places[kept++] = {ra, dec};
  }
  places.resize(kept);
  if (tie) std::sort(places.begin(), places.end());  // equal right ascensions, by declination
  tie = false;
  for (size_t i = 0; i < places.size(); ++i) {
    out.push_back(field_star(rng, places[i].first, places[i].second, gmin_, gmax_));
    tie = tie || (i > 0 && places[i] == places[i - 1]);
  }
  // Two stars at one place are ordered by their records' bytes, as in every zone file.
  if (tie) sort_zone_records(out);
}
