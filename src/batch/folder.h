// The batch folder: its parameters (batch.params), its asteroid list (asteroids.list), one folder
// per asteroid under asteroids/ with the asteroid's elements, outputs and completion marker
// (result), and the event database events.sqlite. Every file is written under a temporary name
// and renamed, so a killed batch never leaves a half-written file under its final name.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/elements.h"

// What a batch computes. Set at its first run and kept: a later run continues the same batch.
struct BatchParams {
  std::string elements;     // absolute path of the elements file
  std::string format;       // "mpcorb", "csv", "astorb", "sbdb" or "oef"
  std::string start;        // first date as given (YYYY-MM-DD[Thh:mm[:ss]] or a Julian date)
  double jd_start = 0.0;    // its Julian date (TT)
  double days = 0.0;        // span in days
  double step = 0.25;       // ephemeris step, days
  double limmag = 18.0;     // limiting magnitude (the program's first answer)
  double albedo = 0.15;     // albedo of a diameter estimated from H where the list gives neither
                            // a diameter nor an albedo (mkephem's --albedo)
  std::string minsep;       // minimum separation, arcseconds (second answer); empty: the default
  std::string select, names;
  long limit = 0;
  std::string hmax;         // H cut as given; empty: none
  std::string kestu_data;   // KESTU_DATA as an absolute path; empty when unset (/kestu/data)
  std::string gaia_cat;     // GAIA_CAT as an absolute prefix ending in '/'

  // Points of the ephemeris: the first point is one step before the start (the program never
  // reads it) and whole windows of 10 steps cover the span.
  long points() const;
  double jd0() const { return jd_start - step; }
  // The data files the program reads under these settings.
  std::string data_path(const std::string& rel) const;

  std::map<std::string, std::string> to_map() const;
  static BatchParams from_map(const std::map<std::string, std::string>& m, const std::string& file);
};

// Julian date of "YYYY-MM-DD[Thh:mm[:ss]]" or of a Julian date given as a number; else BatchError
// naming what.
double parse_date(const std::string& text, const std::string& what);
// Calendar text of a Julian date, "2025-04-07T12:56:12.345" (TT, milliseconds).
std::string date_text(double jd);

// The state of one asteroid of the batch as its completion marker records it.
struct AsteroidResult {
  std::string state;        // "done" or "failed"
  int exit_status = 0;      // exit status of the step that failed (mkephem or the program), -1 for
                            // elements that could not be used, 128+N for a kill by signal N
  std::string message;      // what failed, naming the file and line
  long events = 0;          // events of the run
  double seconds = 0.0;     // time the asteroid took
  double mkephem_seconds = 0.0, program_seconds = 0.0;  // of which in mkephem and in the program
  std::string finished;     // UTC of the marker, with the writer's process id: identifies the result
};

class BatchFolder {
 public:
  explicit BatchFolder(std::string dir);
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string asteroid_dir(const std::string& key) const { return dir_ + "/asteroids/" + key; }
  std::string database() const { return dir_ + "/events.sqlite"; }

  bool exists() const;  // batch.params is there
  BatchParams params() const;
  void save_params(const BatchParams& p) const;

  // The asteroid list in file order: the entries without their elements text.
  std::vector<AsteroidEntry> asteroids() const;
  // Writes the list and, for each asteroid, its folder with the elements file mkephem reads.
  void save_asteroids(const std::vector<AsteroidEntry>& list) const;

  // The completion marker of an asteroid; none while it is not finished.
  std::optional<AsteroidResult> result(const std::string& key) const;
  void save_result(const std::string& key, const AsteroidResult& r) const;
  void clear_result(const std::string& key) const;

 private:
  std::string dir_;
};

// Writes text to path by the rule of shared/outfile.h: through a temporary file in the same folder
// and a rename; a symbolic link's target is replaced and the link kept; a FIFO or character
// device is written through; a folder, socket or block device is refused (BatchError).
void write_file_atomic(const std::string& path, const std::string& text);
// Whole content of a file; nullopt when it does not exist.
std::optional<std::string> read_file(const std::string& path);
// The last line of a file that is not blank, cut to max_chars characters, for a failure message;
// "" when the file is missing or blank.
std::string last_line(const std::string& path, size_t max_chars);
// Absolute form of a path (relative to the working folder), without resolving links.
std::string absolute_path(const std::string& p);
