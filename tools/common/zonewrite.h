// Writing and checking Gaia zone file pairs (zoneNNNN.cat with its 96-bin index zoneNNNN.acc).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/gaiafile.h"
#include "common/outfile.h"
#include "formats/sidecar.h"

// Right-ascension bin (1 to 96, 0.25 h each) of a right ascension in degrees, as the search
// computes it: gaia_bin(ra / 15), int(4 * (ra / 15)) + 1 kept within 1 to 96 (1 for a NaN).
int zone_bin(double ra_deg);

// One line of a zone index: ralow (hours, the bin's lower limit), istart, count.
struct ZoneBin {
  double ralow;
  int64_t istart;
  int64_t count;
};

// The index of records sorted by right ascension: bin b holds the records whose zone_bin is b;
// an empty bin gets istart = the number of the next record (records before it + 1) and count 0.
std::vector<ZoneBin> build_zone_index(const std::vector<GaiaRecord>& sorted);

// The index file's text: 96 lines "ralow istart count" ("%5.2f %d %d").
std::string format_zone_index(const std::vector<ZoneBin>& index);

// Reads an index file (96 lines of three numbers separated by blanks or a comma); a missing file,
// a short file or a line that does not hold three numbers is a ToolError naming file and line.
std::vector<ZoneBin> read_zone_index(const std::string& path);

// Puts records in the order of the zone file: ascending ra, then dec, then the other fields' bytes
// (so the order never depends on the order of input).
void sort_zone_records(std::vector<GaiaRecord>& recs);

// A zone pair written as its records come, without holding them: the records are appended in
// zone order (ascending ra, then dec, then bytes; the caller sorts them) and stream to the star
// file's temporary name, the index is counted on the way. finish writes the index and appends both
// files to pending; the caller commits them when all zones are written.
class ZoneStream {
 public:
  ZoneStream(const std::string& dir, int32_t nz);
  // Appends n records that follow the ones before in zone order; a record of a lower
  // right-ascension bin than the last one appended is a std::logic_error (a fault of the caller).
  void append(const GaiaRecord* recs, size_t n);
  int64_t count() const { return count_; }
  void finish(std::vector<PendingFile>& pending);

 private:
  void flush();
  PendingFile cat_;
  std::string index_name_;
  std::vector<unsigned char> buf_;
  std::vector<int64_t> bins_ = std::vector<int64_t>(96, 0);
  int last_bin_ = 1;
  int64_t count_ = 0;
};

// Sorts recs and writes the pair of zone nz under dir (prefix as it stands, e.g. "out/") to
// temporary names, appending both to pending; the caller commits them when all zones are written.
void write_zone_pair(const std::string& dir, int32_t nz, std::vector<GaiaRecord>& recs,
                     std::vector<PendingFile>& pending);

// A star of a zone with its identity and quality (the sidecar record).
struct ZoneStar {
  GaiaRecord rec;
  GaiaSidecar ids;
};

// Sorts stars as sort_zone_records sorts their records (stars with byte-identical records by their
// sidecar bytes) and writes zone nz's pair and its sidecar zoneNNNN.sid, record n of the sidecar
// describing record n of zoneNNNN.cat; the zone files are those write_zone_pair writes for the
// same records. All three go to temporary names appended to pending.
void write_zone_files(const std::string& dir, int32_t nz, std::vector<ZoneStar>& stars,
                      std::vector<PendingFile>& pending);

// Adds "/" to a non-empty directory name that lacks it.
std::string dir_prefix(const std::string& dir);
