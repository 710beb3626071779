// The program's catalog searches: construction and the instant of a search.
#include "catalog/catalog_search.h"

#include <cstdlib>



const StarEpoch& CatalogSearch::epoch_at(double jdut) {
  // The Gaia and HIP2 searches of one window share the instant; the values are computed when the
  // first star of a new instant is read.
  if (!epoch_ || epoch_->jd != jdut) epoch_ = StarEpoch::at(jpl_, ts_, jdut);
  return *epoch_;
}

PlaceBound CatalogSearch::bound_for(double jdut, const SearchWindow& w) {
  PlaceBound b;
  const StarEpoch& e = epoch_at(jdut);
  b.set(e.year, e.X, e.Y, e.Z, w.d2, w.d1);
  b.magcut = magcut_;
  b.maghi = maghi_;
  return b;
}

std::string gaia_path() {
  const char* v = std::getenv("GAIA_CAT");
  std::string path = v ? v : "";
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}
