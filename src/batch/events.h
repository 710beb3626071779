// The events of one asteroid's run, gathered from its outputs: events.tem gives the star, time,
// place, magnitude and band at full precision; the report tavolmink.out gives, in the same order,
// the separation, position angle, side and solar elongation of each event line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "precise/rows.h"

// A precise value the batch keeps beside the event by the name evprecise gives it: the asteroid's
// size, brightness and orbit uncertainty, the path's combined uncertainty, and the star's place
// and uncertainty a computation for a site on the ground needs. The database's columns of the
// events table, the export's columns and the reading of precise.jsonl all come from this list,
// in its order (new names go at its end).
struct PreciseExtraColumn {
  const char* name;
  bool text;                          // stored as text (one of `words`); else a number
  double lo, hi;                      // a number's range, both ends allowed
  std::vector<const char*> words;     // a text column's allowed values
};
const std::vector<PreciseExtraColumn>& precise_extra_columns();

struct EventRow {
  long seq = 0;            // order in the report, from 1
  std::string star;        // star name as the report gives it ("0840:00006250", HIP2 number)
  std::string catalog;     // "Gaia" or "HIP2"
  double jd_tt = 0.0;      // Julian date of closest approach (the ephemeris's time scale, TT/TDB)
  std::string utc;         // the same instant in UTC, "YYYY-MM-DDThh:mm:ss.sssZ"
  double sep_arcsec = 0.0; // minimum separation as reported (0.1 arcsec)
  double pa_report_deg = 0.0;  // position angle as reported: from north toward decreasing RA
  char side = ' ';         // 'N' or 'S': the asteroid passes north or south of the star
  double mag = 0.0;        // star magnitude
  char band = ' ';         // 'G' (Gaia G) or 'V' (HIP2 V)
  double elong_deg = 0.0;  // solar elongation as reported (0.1 degree)
  double ra_deg = 0.0, dec_deg = 0.0;  // star place at the event's window, degrees
  // Filled from a precise refinement of the event when available; empty otherwise.
  std::optional<long long> source_id;
  std::optional<double> jd_tt_precise, sep_mas, pa_deg;
  std::optional<std::string> utc_precise;
  // The further precise values of precise_extra_columns(), in its order: the text of each as
  // precise.jsonl gives it (checked against the column's range), nothing when absent or null.
  std::vector<std::optional<std::string>> extra = std::vector<std::optional<std::string>>(precise_extra_columns().size());
};

// Reads the events of the run in folder (events.tem and tavolmink.out) and, when the folder holds
// precise.jsonl (evprecise --json: one object per event with "event", "star", "source_id",
// "jd_tt", "utc", "sep_mas", "pa_deg" and the columns of precise_extra_columns()), their precise
// values; a row of an older evprecise without the later columns leaves them empty. A record or line that cannot be
// read, or files disagreeing on the number or names of the stars, throws BatchError naming the
// file and record or line.
std::vector<EventRow> read_run_events(const std::string& folder);
// The same, with the rows of precise.jsonl given (as parse_precise_row reads its lines, in order;
// a file without blank lines) in place of reading the file; nullptr: the file is read.
std::vector<EventRow> read_run_events(const std::string& folder, const std::vector<PreciseRow>* precise);

// UTC text of a TT Julian date (leap seconds from ERFA's table).
std::string utc_of_tt(double jd_tt);
