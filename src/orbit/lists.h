// Orbit lists: the files of osculating elements mkephem and the batch read, one object after
// another, each record with its line, its own text and its elements or the reason it is unusable.
//
// Formats, recognised by content (plain or gzip-compressed):
//  - csv: a table whose header names the columns name, epoch_mjd (TDB), a (AU), e, i, om, w, ma
//    (degrees) and optionally H, G, diameter_km, albedo, ceu_arcsec, ceu_rate_arcsec_per_day and
//    ceu_date (YYYY-MM-DD, 0 h UT); an empty field (or null, NaN) is unknown;
//  - mpcorb: the MPC's MPCORB lines, after the header ending in a line of dashes when there is one;
//  - astorb: the Lowell Observatory's astorb.dat, one 267-column line per asteroid: H, G, the IRAS
//    diameter, the elements (epoch yyyymmdd 0 h TT) and the current ephemeris uncertainty (CEU),
//    its rate and date (yyyymmdd 0 h UT); a blank field is unknown;
//  - sbdb: the JSON of the JPL Small-Body Database query service, {"fields": [...], "data":
//    [[...], ...]}, fields by name (full_name, H, G, diameter, albedo, epoch_mjd, e, a or q, i,
//    om, w, ma), each value a string, a number or null;
//  - oef: OEF 2.0 orbits (.eq1 of the NEODyS and AstDyS services): a header to END_OF_HEADER,
//    then per object its name line and the lines EQU (equinoctial elements), MJD ... TDT (epoch),
//    MAG (H G) and COV (the covariance, 21 numbers); other keyword lines and '!' comments are
//    passed over. The equinoctial elements are converted to Keplerian ones and kept with the
//    covariance.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orbit/orbit.h"

enum class ListFormat { csv, mpcorb, astorb, sbdb, oef };
// "csv", "mpcorb", "astorb", "sbdb", "oef".
const char* list_format_name(ListFormat f);

// One object of a list.
struct ListRecord {
  long line = 0;       // its (first) line in the file, from 1
  std::string name;    // its name as the list gives it (trimmed); may be empty on a bad record
  std::string text;    // the record as a file of its own, in the list's format (mkephem reads it)
  Elements el;         // its elements when error is empty (H, when readable, even when not)
  std::string error;   // "FILE:LINE: reason" when the record cannot be used
};

// Reads a list record by record. A file that cannot be opened, or whose format is none of the
// above, or is broken as a whole (a JSON syntax error, an OEF file without its header, a CSV
// table without a required column) is an OrbitError naming the file (and line).
class OrbitListReader {
 public:
  explicit OrbitListReader(const std::string& path);
  ~OrbitListReader();
  OrbitListReader(const OrbitListReader&) = delete;
  OrbitListReader& operator=(const OrbitListReader&) = delete;

  ListFormat format() const { return format_; }
  const std::string& path() const { return path_; }
  // The next record; false at the end of the list.
  bool next(ListRecord& r);

  struct Impl;

 private:
  std::string path_;
  ListFormat format_;
  std::unique_ptr<Impl> impl_;
};

// A whole list: the objects that can be used, and the records that cannot (their text dropped).
struct ElementsList {
  std::vector<Elements> usable;
  std::vector<ListRecord> unusable;
};
// Reads every record of path (the file's own errors are an OrbitError naming it).
ElementsList read_elements_list(const std::string& path);
// The object of the list named by key, as find_object picks it among the usable ones; when none
// matches but an unusable record does (or the list holds only unusable ones and key is empty),
// that record's error is the OrbitError. Unusable records of other objects do not matter.
const Elements& pick_object(const ElementsList& list, const std::string& key, const std::string& path);

// The longest record a list may hold (a line, or an OEF object's block); beyond it the file is
// refused by line number.
inline constexpr size_t kMaxListRecord = 1u << 16;
// The largest JSON list read (uncompressed bytes).
inline constexpr size_t kMaxJsonList = size_t{1} << 31;
