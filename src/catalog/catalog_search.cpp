// The program's catalog searches: construction and the instant of a search.
#include "catalog/catalog_search.h"

#include <cmath>
#include <cstdlib>

#include "geometry/projection.h"

namespace {

// The places of the boxes of the focus on the sky (see catalog/prefilter.h); false when they
// are not to be used: a window holding a pole, a box whose limits are not finite numbers or come
// within 10 degrees of a pole, or a box not wholly on the tangent point's side of the pole's place
// on the tangent plane.
bool focus_places(const const_& c, const SearchWindow& whole, const SearchFocus& f, PlaceBound& b) {
  if (whole.pole) return false;
  const double etapol = c.sdec0 == 0.0 ? 1e30 : c.cdec0 / c.sdec0;
  constexpr double kRound = 1e-8;  // degrees or hours: the rounding of the projection
  const geometry::TangentPoint p{c.ra0, c.sdec0, c.cdec0};
  for (int k = 0; k < SearchFocus::kBoxes; ++k) {
    if (!(f.emin[k] <= f.emax[k] && f.tsmin[k] <= f.tsmax[k])) return false;
    // the box wholly on the tangent point's side of the pole's place: there the declination along
    // its edges has no extreme but at the meridian (that of the line tse = t lies at eta =
    // etapol (1 + t^2), beyond the pole's place)
    if (c.sdec0 > 0.0 ? !(f.emax[k] < etapol - 1e-3) : c.sdec0 < 0.0 ? !(f.emin[k] > etapol + 1e-3) : false) return false;
    // the corners, and the points of the top and bottom edges on the meridian of the tangent point
    const double t[6] = {f.tsmin[k], f.tsmax[k], f.tsmax[k], f.tsmin[k], 0.0, 0.0};
    const double e[6] = {f.emin[k], f.emin[k], f.emax[k], f.emax[k], f.emax[k], f.emin[k]};
    const int points = f.tsmin[k] <= 0.0 && 0.0 <= f.tsmax[k] ? 6 : 4;
    double alo = 0.0, ahi = 0.0, dlo = 0.0, dhi = 0.0;
    for (int i = 0; i < points; ++i) {
      double dalp, dec;
      geometry::edge(p, t[i], e[i], dalp, dec);
      if (!(std::fabs(dalp) < 1.0) || !std::isfinite(dec)) return false;  // radians: not a small box
      if (i == 0 || dalp < alo) alo = dalp;
      if (i == 0 || dalp > ahi) ahi = dalp;
      if (i == 0 || dec < dlo) dlo = dec;
      if (i == 0 || dec > dhi) dhi = dec;
    }
    // tse grows toward decreasing right ascension: the place lies at ra0 - dalp
    b.fr1[k] = (c.ra0 - ahi) / c.hrad - kRound;
    b.fr2[k] = (c.ra0 - alo) / c.hrad + kRound;
    b.fd2[k] = dlo / c.drad - kRound;
    b.fd1[k] = dhi / c.drad + kRound;
    if (!(b.fd2[k] > -80.0 && b.fd1[k] < 80.0) || !std::isfinite(b.fr1[k]) || !std::isfinite(b.fr2[k])) return false;
  }
  return true;
}

}  // namespace

const StarEpoch& CatalogSearch::epoch_at(double jdut) {
  // The Gaia and HIP2 searches of one window share the instant; the values are computed when the
  // first star of a new instant is read.
  if (!epoch_ || epoch_->jd != jdut) epoch_ = StarEpoch::at(jpl_, ts_, jdut);
  return *epoch_;
}

PlaceBound CatalogSearch::bound_for(const const_& c, double jdut, const SearchWindow& w) {
  PlaceBound b;
  const StarEpoch& e = epoch_at(jdut);
  b.set(e.year, e.X, e.Y, e.Z, w.d2, w.d1);
  b.magcut = magcut_;
  b.maghi = maghi_;
  if (focus_) {
    b.focus = focus_;
    b.sky = focus_places(c, w, *focus_, b);
  }
  return b;
}

std::string gaia_path() {
  const char* v = std::getenv("GAIA_CAT");
  std::string path = v ? v : "";
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}
