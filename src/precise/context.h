// The readers that the precise events of many run folders share: the DE file, the time tables on
// it, and the star catalogs with the files they have opened. One context serves one thread.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "formats/gaiafile.h"

#include "formats/sidecar.h"
#include "shared/recfile.h"

class JplReader;
class TimeScales;

// The catalog files of the precise events, each opened at its first use and kept open: the Gaia
// zone files zoneNNNN.cat and their sidecars zoneNNNN.sid under a folder (a prefix, as GAIA_CAT
// gives it), and hip2.cat. What fails to open is not kept: it is tried again, and fails with the
// same error, at the next use. The files must stay as they are while they are held.
class StarFiles {
 public:
  StarFiles(std::string gaia_dir, std::string hip2_path);
  ~StarFiles();
  StarFiles(const StarFiles&) = delete;
  StarFiles& operator=(const StarFiles&) = delete;
  const std::string& gaia_dir() const { return gaia_dir_; }
  const std::string& hip2_path() const { return hip2_path_; }

  // zoneNNNN.cat; a file that cannot be opened is a file error naming it.
  const DirectFile& zone(int32_t nz);
  // The same; nullptr when no file of that name can be opened for reading (a missing zone holds no
  // stars).
  const DirectFile* zone_if_present(int32_t nz);

  // The records of a zone file for a search through them: mapped into memory when it is opened
  // (read from the file where it cannot be mapped).
  class Records {
   public:
    int64_t count() const { return count_; }
    // Record n, 1 to count(), into buf (GaiaRecord::length bytes).
    void read(int64_t n, unsigned char* buf) const;
    // The bytes of record n: in the mapping, or read into buf where the file is not mapped.
    const unsigned char* at(int64_t n, unsigned char* buf) const {
      if (data_ && n >= 1 && n <= count_) return data_ + (n - 1) * GaiaRecord::length;
      read(n, buf);
      return buf;
    }

   private:
    friend class StarFiles;
    const DirectFile* file_ = nullptr;
    const unsigned char* data_ = nullptr;
    int64_t count_ = 0;
  };
  // The records of zoneNNNN.cat; nullptr as zone_if_present.
  const Records* zone_records(int32_t nz);
  // Record n of zone nz's sidecar (read_gaia_sidecar): nothing without a sidecar or that record;
  // a sidecar of the wrong size, or a record out of its ranges, is a file error naming it.
  std::optional<GaiaSidecar> sidecar(int32_t nz, int64_t n);
  // hip2.cat; a file that cannot be opened is a file error naming it.
  const DirectFile& hip2();
  // Gives the pages of the mapped zone files back to the system (they are read again from the page
  // cache when next used): a caller solving many folders calls it between them, so that its memory
  // does not grow with the stars all of them read.
  void release_pages();

 private:
  struct Zone {
    std::optional<DirectFile> cat;
    bool cat_missing = false;      // zone_if_present found none
    std::optional<Records> records;
    void* map = nullptr;           // the mapping of records, when there is one
    size_t map_length = 0;
    bool sidecar_checked = false;  // open_gaia_sidecar done (sidecar empty: there is none)
    std::optional<DirectFile> sidecar;
  };
  std::string gaia_dir_, hip2_path_;
  std::map<int32_t, Zone> zones_;
  std::optional<DirectFile> hip2_;
};

// The shared readers: its own, opened on the program's data paths (the DE file and the time tables
// under KESTU_DATA, the zone files from GAIA_CAT, hip2.cat), or a DE file and time tables borrowed
// from the caller (they outlive the context) with the catalogs' paths given. The DE file is read at
// its first use (load_run_inputs reads the folder's files first).
class PreciseContext {
 public:
  // The program's data paths as they stand in the environment now.
  PreciseContext();
  PreciseContext(JplReader& jpl, TimeScales& ts, std::string gaia_dir, std::string hip2_path);
  ~PreciseContext();
  PreciseContext(const PreciseContext&) = delete;
  PreciseContext& operator=(const PreciseContext&) = delete;

  JplReader& jpl() { return *jpl_; }
  TimeScales& ts() { return *ts_; }
  StarFiles& stars() { return stars_; }

 private:
  std::unique_ptr<JplReader> own_jpl_;
  std::unique_ptr<TimeScales> own_ts_;
  JplReader* jpl_;
  TimeScales* ts_;
  StarFiles stars_;
};
