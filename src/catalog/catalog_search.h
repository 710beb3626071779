// The program's catalog searches: the Gaia zones named through GAIA_CAT and the HIP2 catalog.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/search.h"
#include "catalog/zonescan.h"
#include "shared/params.h"
#include "shared/recfile.h"
#include "time/starplace.h"

class JplReader;
class TimeScales;

// How a search reads its catalog.
//   Mapped: the catalog file is memory-mapped and each star is brought to the window's instant
//     with the part that depends only on the instant computed once per search (the program's
//     way).
//   RecordByRecord: one file read per record and a full radecfix per star; the reference against
//     which the mapped way is checked. Both give the same candidate records, byte for byte.
enum class ReadMode { Mapped, RecordByRecord };

class CatalogSearch : public StarSearch {
 public:
  // c: the parameter block (tangent point, search box, catcode; ncand is updated);
  // candfile: the open candidate file (40-byte records); jpl, ts: planetary ephemeris and time
  // scales for the star places; hip2path: the HIP2 catalog file.
  CatalogSearch(const_& c, DirectFile& candfile, JplReader& jpl, TimeScales& ts, std::string hip2path,
                ReadMode mode = ReadMode::Mapped);

  // Gaia zones between the window's declination limits, south to north, from the directory
  // prefix in GAIA_CAT (read at each call, used whole and without its trailing blanks; unset, the
  // working directory). Sets ncand to 0 first; jdut: Julian date (UT) of the star places.
  void gaiasrch(double jdut) override;
  // HIP2 zones between the window's declination limits, north to south. Opens the catalog (it
  // must exist and hold every record of the zone table), searches, closes; ncand continues.
  // "STOP Error in HIP2SRCH" when the zone of the upper limit lies south of that of the lower.
  void hip2srch(double jdut) override;

  ScanStats& stats() { return stats_; }
  const ScanStats& stats() const { return stats_; }
  void set_mode(ReadMode mode) { mode_ = mode; }

 private:
  const StarEpoch& epoch_at(double jdut);

  const_& c_;
  DirectFile& candfile_;
  JplReader& jpl_;
  TimeScales& ts_;
  std::string hip2path_;
  ReadMode mode_;
  ScanStats stats_;
  std::optional<StarEpoch> epoch_;
};

// Directory prefix of the Gaia zone files: the value of GAIA_CAT without its trailing blanks, ""
// when unset.
std::string gaia_path();
