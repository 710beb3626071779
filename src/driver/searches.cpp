// The program's catalog searches: the Gaia zones named through GAIA_CAT and the HIP2 catalog, with
// star places from the DE440 planetary ephemeris and the time-scale tables.
#include "driver/searches.h"

#include "ephem/jplsub.h"
#include "shared/paths.h"
#include "time/etut8.h"
#include "ephem/byteorder.h"

#include <stdexcept>
#include <string>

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
  void set_focus(const SearchFocus* focus) override { search_.set_focus(focus); }

 private:
  JplReader jpl_;
  TimeScales ts_;
  CatalogSearch search_;
};

}  // namespace

std::unique_ptr<StarSearch> make_catalog_searches(const RunParams& params, ReadMode mode) {
  return std::make_unique<ProgramSearches>(params, mode);
}

struct SharedSearches::Readers {
  JplReader jpl;
  TimeScales ts;
  CatalogSearch search;
  Readers(uint8_t hosttype) : jpl(de440_path(), hosttype), ts(jpl, leapsec_path(), polynomials_path()), search(jpl, ts, hip2_path()) {}
};

namespace {

// One run's view of the shared search.
class RunOfShared : public StarSearch {
 public:
  explicit RunOfShared(CatalogSearch& s) : s_(s) {}
  void gaiasrch(const const_& c, double jdut, CandidateList& out) override { s_.gaiasrch(c, jdut, out); }
  void hip2srch(const const_& c, double jdut, CandidateList& out) override { s_.hip2srch(c, jdut, out); }
  void set_focus(const SearchFocus* focus) override { s_.set_focus(focus); }

 private:
  CatalogSearch& s_;
};

}  // namespace

SharedSearches::SharedSearches(double mag, const IndexStore* store, int64_t keep_resident) : mag_(mag) {
  RunParams p;
  whichhost(p.hosttype);
  r_ = std::make_unique<Readers>(p.hosttype);
  r_->search.set_magnitude_cut(mag);
  r_->search.share_places(store, keep_resident);
}

SharedSearches::~SharedSearches() = default;

std::unique_ptr<StarSearch> SharedSearches::for_run(const RunParams& params) {
  if (params.mag != mag_)
    throw std::invalid_argument("a run of limiting magnitude " + std::to_string(params.mag) +
                                " cannot share the searches of magnitude " + std::to_string(mag_));
  return std::make_unique<RunOfShared>(r_->search);
}

CatalogSearch& SharedSearches::catalog() { return r_->search; }
JplReader& SharedSearches::jpl() { return r_->jpl; }
TimeScales& SharedSearches::time_scales() { return r_->ts; }
