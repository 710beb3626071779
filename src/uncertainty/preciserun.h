// The precise events of a run folder as evprecise writes them, in-process: the text of every row
// (or of the events named), solved with the readers of a context that many folders share.
#pragma once
#include <string>
#include <vector>

#include "precise/context.h"
#include "precise/precise.h"
#include "precise/rows.h"

struct PreciseRunOptions {
  std::vector<long> events;    // numbers in events.tem (from 1), in the order wanted; empty: every event
  bool json = true;            // JSON lines; false: CSV with its header line
  int order = AsteroidTrack::default_order;  // of the interpolation, 1 to 40
  std::string orbit_list;      // evprecise --orbit: for a folder without ephem.orb; "" none
  bool rows = false;           // JSON: also give the rows as a reader reads them back (rows)
};

struct PreciseRunText {
  std::string text;     // the rows, each ended by a line feed, as evprecise writes them
  std::string warning;  // "" or why the orbit's covariance was not used (evprecise: "evprecise: <warning>")
  std::vector<PreciseRow> rows;  // with options.rows: the lines of text as parse_precise_row reads them
};

// Solves the events of the run folder (ephem.tem, events.tem, apul.dat, ephem.orb in it) with the
// context's readers. Throws RunEnd (a file error naming the file, and the record where there is
// one) for a folder's input that is missing or cannot be read, an event number that events.tem does
// not hold, an event outside the ephemeris, a star record that cannot be read, an orbit list that
// cannot be read; std::invalid_argument for an order outside 1 to 40. The context stays usable
// after a failure.
PreciseRunText precise_run_text(const std::string& folder, PreciseContext& context, const PreciseRunOptions& options = {});
// The same into out, whose text keeps its room from one folder to the next (a caller solving many
// folders takes its memory once); out's text, warning and rows are replaced.
void precise_run_text(const std::string& folder, PreciseContext& context, const PreciseRunOptions& options,
                      PreciseRunText& out);
