// The program's catalog searches: the Gaia zones named through GAIA_CAT and the HIP2 catalog.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/prefilter.h"
#include "catalog/search.h"
#include "catalog/zonescan.h"
#include "shared/params.h"
#include "catalog/window.h"
#include "time/starplace.h"

class JplReader;
class TimeScales;

// How a search reads its catalog.
//   Mapped: the catalog file is memory-mapped and each star is brought to the window's instant
//     with the part that depends only on the instant computed once per search, and a star whose
//     catalog place shows that it cannot matter is not placed at all (catalog/prefilter.h): the
//     program's way.
//   RecordByRecord: one file read per record and a full radecfix per star; the reference against
//     which the mapped way is checked. Both give the same candidates, to the bit.
enum class ReadMode { Mapped, RecordByRecord };

class IndexStore;

class CatalogSearch : public StarSearch {
 public:
  // jpl, ts: planetary ephemeris and time scales for the star places; hip2path: the HIP2 catalog
  // file.
  CatalogSearch(JplReader& jpl, TimeScales& ts, std::string hip2path, ReadMode mode = ReadMode::Mapped);
  ~CatalogSearch() override;
  CatalogSearch(CatalogSearch&&) noexcept;

  // Gaia zones between the declination limits of the box c, south to north, from the directory
  // prefix in GAIA_CAT (read at each call, used whole and without its trailing blanks; unset, the
  // working directory); jdut: Julian date (UT) of the star places. Appends the candidates to out.
  // In the mapped way a zone's files are opened and mapped at its first search and stay so for
  // the life of the object (at most the 90 zones); the pages a search read are given back to the
  // system once a later search no longer reads them, so memory does not grow with the windows.
  void gaiasrch(const const_& c, double jdut, CandidateList& out) override;
  // HIP2 zones between the window's declination limits, north to south. Opens the catalog (it
  // must exist and hold every record of the zone table), searches, closes; appends to out.
  // "STOP Error in HIP2SRCH" when the zone of the upper limit lies south of that of the lower.
  void hip2srch(const const_& c, double jdut, CandidateList& out) override;
  int64_t records_read() const override { return stats_.records_read; }

  ScanStats& stats() { return stats_; }
  const ScanStats& stats() const { return stats_; }
  void set_mode(ReadMode mode) { mode_ = mode; }
  // In the mapped way, stars outside the magnitudes that the refinement takes (16 to maghi) are
  // not made candidates, unless they end a stretch of the scan (they are then placed and tested
  // as usual). Off until set; the record-by-record way never cuts.
  void set_magnitude_cut(double maghi) {
    magcut_ = true;
    maghi_ = maghi;
  }

  // The focus of the searches that follow (StarSearch::set_focus), or nullptr. In the mapped way
  // the stars outside it are not made candidates, and a star whose catalog place shows that it
  // certainly lies outside it is not placed (catalog/prefilter.h), unless it ends a stretch of the
  // scan; the record-by-record way ignores it.
  void set_focus(const SearchFocus* focus) override { focus_ = focus; }

  // Shares the places of the Gaia stars among the searches made at one instant: the searches of
  // many runs through this one object (the batch's shared engine) bring each star they read to the
  // instant once, and later searches of the instant take that place (the same bits, so the same
  // candidates). The zones' pages stay mapped while the searches of the last two instants read
  // them; the places of an instant are dropped after the next one. The HIP2 catalog is then opened
  // and checked at the first search and kept open and mapped. Mapped way only. store, when given
  // (it must outlive this object): the room, shared with other processes, where the zones'
  // indexes of the records by declination keep their blocks. keep_resident, when above 0: the pages
  // no search of the last two instants read are given back only once the process's resident memory
  // has reached that many bytes (while it is under, they stay mapped for a later search that reads
  // them again).
  void share_places(const IndexStore* store = nullptr, int64_t keep_resident = 0) {
    shared_ = true;
    store_ = store;
    keep_resident_ = keep_resident;
  }
  // Places taken from the shared places instead of computed (for measurements).
  int64_t places_reused() const { return reused_; }
  // Blocks of the zones' indexes by declination this object made, in a store's room or its own
  // (for measurements).
  int64_t index_blocks_made() const;

  struct OpenZone;
  struct OpenHip2;

 private:
  const StarEpoch& epoch_at(double jdut);
  PlaceBound bound_for(const const_& c, double jdut, const SearchWindow& w);

  JplReader& jpl_;
  TimeScales& ts_;
  std::string hip2path_;
  ReadMode mode_;
  ScanStats stats_;
  std::optional<StarEpoch> epoch_;
  bool magcut_ = false;
  double maghi_ = 0.0;
  const SearchFocus* focus_ = nullptr;
  std::map<std::string, std::unique_ptr<OpenZone>> zones_;  // by star file name
  std::vector<OpenZone*> by_number_;  // the open zones of by_number_path_ by zone number / 20
  std::string by_number_path_;
  bool shared_ = false;
  const IndexStore* store_ = nullptr;
  std::unique_ptr<OpenHip2> hip2_;  // the HIP2 catalog kept open, when the places are shared
  uint32_t instant_ = 0;  // counts the instants searched, when the places are shared
  int64_t keep_resident_ = 0;
  bool release_ = true;  // the pages the last two instants did not read go back at this instant
  double instant_jd_ = 0.0;  // the instant of the places held
  int64_t reused_ = 0;
};

// Directory prefix of the Gaia zone files: the value of GAIA_CAT without its trailing blanks, ""
// when unset.
std::string gaia_path();
