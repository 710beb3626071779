// The program's catalog searches: construction and the instant of a search.
#include "catalog/catalog_search.h"

#include <cstdlib>

CatalogSearch::CatalogSearch(const_& c, DirectFile& candfile, JplReader& jpl, TimeScales& ts, std::string hip2path,
                             ReadMode mode)
    : c_(c), candfile_(candfile), jpl_(jpl), ts_(ts), hip2path_(std::move(hip2path)), mode_(mode) {}

const StarEpoch& CatalogSearch::epoch_at(double jdut) {
  // The Gaia and HIP2 searches of one window share the instant; the values are computed when the
  // first star of a new instant is read.
  if (!epoch_ || epoch_->jd != jdut) epoch_ = StarEpoch::at(jpl_, ts_, jdut);
  return *epoch_;
}

std::string gaia_path() {
  const char* v = std::getenv("GAIA_CAT");
  std::string path = v ? v : "";
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}
