// The events of one asteroid's run, gathered from its outputs: events.tem gives the star, time,
// place, magnitude and band at full precision; the report tavolmink.out gives, in the same order,
// the separation, position angle, side and solar elongation of each event line.
#pragma once
#include <optional>
#include <string>
#include <vector>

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
};

// Reads the events of the run in folder (events.tem and tavolmink.out) and, when the folder holds
// precise.jsonl (evprecise --json: one object per event with "event", "star", "source_id",
// "jd_tt", "utc", "sep_mas", "pa_deg"), their precise values. A record or line that cannot be
// read, or files disagreeing on the number or names of the stars, throws BatchError naming the
// file and record or line.
std::vector<EventRow> read_run_events(const std::string& folder);

// UTC text of a TT Julian date (leap seconds from ERFA's table).
std::string utc_of_tt(double jd_tt);
