// The program's catalog searches: the Gaia zones and the HIP2 catalog.
#pragma once
#include <memory>

#include "catalog/catalog_search.h"
#include "catalog/search.h"
#include "shared/params.h"
#include "shared/recfile.h"

// The searches of the program over the real catalogs. In the mapped way (the program's) stars
// that the refinement would not take for their magnitude (outside 16 to params.mag) are not made
// candidates; the record-by-record way is the reference that reads and places every star.
std::unique_ptr<StarSearch> make_catalog_searches(const RunParams& params, ReadMode mode = ReadMode::Mapped);

class IndexStore;
class JplReader;
class TimeScales;

// The catalog searches of many runs in one process (the batch's shared engine), over one catalog
// search whose Gaia star places are shared among the searches at one instant
// (CatalogSearch::share_places), with one planetary-ephemeris reader and one set of time scales.
// Every run's candidates are those of make_catalog_searches (the same bits): only the work is
// shared. The runs must share the limiting magnitude (their first answer) given here.
class SharedSearches {
 public:
  // store, when given (it must outlive this object): room shared with other processes for the
  // catalog's index of the records by declination (CatalogSearch::share_places).
  // keep_resident: CatalogSearch::share_places's.
  explicit SharedSearches(double mag, const IndexStore* store = nullptr, int64_t keep_resident = 0);
  ~SharedSearches();
  SharedSearches(const SharedSearches&) = delete;
  SharedSearches& operator=(const SharedSearches&) = delete;
  // The searches of one run (a RunSetup's factory calls it with the run's parameters); a run whose
  // limiting magnitude is not the one given at construction is refused with an exception.
  std::unique_ptr<StarSearch> for_run(const RunParams& params);
  CatalogSearch& catalog();
  JplReader& jpl();
  TimeScales& time_scales();

 private:
  struct Readers;
  std::unique_ptr<Readers> r_;
  double mag_;
};
