// Sorting and de-duplication of a window's events, in place on the event scratch file.
//
// The event scratch file holds 72-byte records numbered from 1; these routines read only the event
// time (8-byte real, Julian date, offset 0) and the catalog code (4 characters, offset 16), and move
// whole records without changing them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "shared/recfile.h"

inline constexpr size_t event_reclen = 72;
inline constexpr size_t event_time_offset = 0;
inline constexpr size_t event_catcode_offset = 16;
inline constexpr double clean_window = 0.0035;  // days: events closer than this form a group

// Exchange sort with early stop of records 1 to n of evfile into ascending order of event time.
//   evfile: the event scratch file, in and out
//   n: number of records, in (n <= 1 returns at once)
// Records of equal time keep their order; a time that is not a number causes no exchange.
void sort(DirectFile& evfile, int32_t n);

// De-duplication of a sorted event list. Each record starts a group of every record (of 1 to n)
// whose time differs from its own by less than clean_window; a record alone stays, a group keeps
// its last Gaia ("GA  ") member and loses everything when it has none; the next group starts after
// the group's last member. Passes repeat until one changes nothing.
// The object keeps its own temporary scratch file, created at the first call that needs it and
// kept for the life of the object (the run); later calls overwrite it from record 1.
class EventCleaner {
 public:
  //   evfile: the event scratch file, in and out: records 1 to n on return are the kept events
  //   n: number of records, in and out (lowered to the number kept)
  void clean(DirectFile& evfile, int32_t& n);

 private:
  DirectFile scratch_;
};
