// The program's catalog searches: the Gaia zones named through GAIA_CAT and the HIP2 catalog, with
// star places from the DE440 planetary ephemeris and the time-scale tables.
#include "driver/searches.h"

#include "ephem/jplsub.h"
#include "shared/paths.h"
#include "time/etut8.h"

namespace {

// Owns the planetary-ephemeris reader and the time scales that the star places need, for the
// whole run; the reader opens its file at the first request.
class ProgramSearches : public StarSearch {
 public:
  ProgramSearches(const RunParams& params, ReadMode mode)
      : jpl_(de440_path(), params.hosttype),
        ts_(jpl_, leapsec_path(), polynomials_path()),
        search_(jpl_, ts_, hip2_path(), mode) {
    if (mode == ReadMode::Mapped) search_.set_magnitude_cut(params.mag);
  }
  void gaiasrch(const const_& c, double jdut, CandidateList& out) override { search_.gaiasrch(c, jdut, out); }
  void hip2srch(const const_& c, double jdut, CandidateList& out) override { search_.hip2srch(c, jdut, out); }
  int64_t records_read() const override { return search_.stats().records_read; }

 private:
  JplReader jpl_;
  TimeScales ts_;
  CatalogSearch search_;
};

}  // namespace

std::unique_ptr<StarSearch> make_catalog_searches(const RunParams& params, ReadMode mode) {
  return std::make_unique<ProgramSearches>(params, mode);
}
