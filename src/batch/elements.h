// The asteroid list of a batch: osculating elements read through the orbit lists' reader
// (orbit/lists.h: MPCORB, a CSV table in the layout of data/asteroids.csv, astorb.dat, the JSON of
// the JPL Small-Body Database, OEF 2.0; plain or gzip-compressed), one entry per asteroid with its
// line number; and the selection of the asteroids a batch runs.
#pragma once
#include <cmath>
#include <string>
#include <utility>
#include <vector>

// One asteroid of the elements file. An entry whose elements cannot be used keeps its place in
// the list with the reason in error, so that the batch reports it as failed with its line number.
struct AsteroidEntry {
  long line = 0;            // line of the elements file, from 1
  std::string key;          // identity within the batch and folder name: the number ("4"), else
                            // the designation with blanks as '_' ("2025_AB"), else "line.<N>"
                            // (a key no name gives: names give letters, digits, '-', '_')
  long number = 0;          // MPC number; 0 when unnumbered or unreadable
  std::string name;         // "Vesta"; the designation of an unnamed object
  std::string designation;  // provisional designation when given ("A807 FA"), else empty
  double epoch_jd = NAN;    // epoch of the elements, Julian date (TT)
  double h = NAN;           // absolute magnitude H; NaN when not given
  std::string text;         // the elements as a file mkephem reads: the record alone in its
                            // list's format (the MPCORB or astorb line, the CSV header and row,
                            // the JSON fields and row, the OEF header and object)
  std::string error;        // empty when usable; else "FILE:LINE: reason"
};

struct AsteroidList {
  std::string format;  // "mpcorb", "csv", "astorb", "sbdb" or "oef" (list_format_name)
  std::vector<AsteroidEntry> entries;
};

// Which asteroids of a list a batch runs: numbers and ranges of numbers ("1,4,7-20"), names or
// designations (any case, or the key), the first N after those, an upper bound on H. Empty
// fields select everything.
struct Selection {
  std::string numbers;  // "1,4,7-20"
  std::string names;    // "Ceres,Vesta"
  long limit = 0;       // 0: no limit
  double hmax = NAN;    // NaN: no bound; else entries with H above it or without H are left out
};

// Whether an entry passes the numbers, names and H cut of a selection (the limit is the caller's).
class Selector {
 public:
  // A malformed numbers field is a BatchError.
  explicit Selector(const Selection& sel);
  bool operator()(const AsteroidEntry& e) const;

 private:
  std::vector<std::pair<long, long>> ranges_;
  std::vector<std::string> names_;
  double hmax_;
};

// The entries of list that sel picks, in file order.
std::vector<AsteroidEntry> select_asteroids(const std::vector<AsteroidEntry>& list, const Selection& sel);

// Reads the asteroids of path that sel picks (every one by default), streaming: gzip-compressed
// or plain, recognised by content; reading stops at the limit. Malformed lines become entries
// with an error; a file that cannot be read, picks no asteroid, or a CSV table without the
// columns name, epoch_mjd, a, e, i, om, w, ma throws BatchError.
AsteroidList read_asteroids(const std::string& path, const Selection& sel = {});
