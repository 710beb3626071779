// Sorting and de-duplication of a window's events: on the list in memory (the program's way), and
// the same rules record by record on an event scratch file (the reference the list is checked
// against).
//
// The event scratch file holds 72-byte records numbered from 1; these routines read only the event
// time (8-byte real, Julian date, offset 0) and the catalog code (4 characters, offset 16), and move
// whole records without changing them.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The same two rules on a list in memory. Ev has the members jds (event time, Julian date) and
// catcode (4 characters); elements are moved whole and never changed.
template <class Ev>
void sort_events(std::vector<Ev>& ev) {
  const size_t n = ev.size();
  if (n <= 1) return;
  for (size_t pass = 1; pass <= n; ++pass) {
    bool exchanged = false;
    for (size_t j = 0; j + 1 < n; ++j) {
      if (ev[j].jds > ev[j + 1].jds) {
        std::swap(ev[j], ev[j + 1]);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
}

template <class Ev>
void clean_events(std::vector<Ev>& ev) {
  std::vector<Ev> kept;
  for (;;) {
    const size_t n = ev.size();
    kept.clear();
    size_t i = 0;
    while (i < n) {
      const double t0 = ev[i].jds;
      size_t k = 0, last = 0, last_gaia = 0;
      bool any_gaia = false;
      for (size_t l = 0; l < n; ++l) {
        if (std::fabs(ev[l].jds - t0) < clean_window) {
          ++k;
          last = l;
          if (std::memcmp(ev[l].catcode, "GA  ", 4) == 0) {
            last_gaia = l;
            any_gaia = true;
          }
        }
      }
      if (k == 1) {
        kept.push_back(ev[i]);
      } else if (any_gaia) {
        kept.push_back(ev[last_gaia]);
      }
      i = k == 0 ? i + 1 : last + 1;
    }
    const bool changed = kept.size() != n;
    ev.swap(kept);
    if (!changed) return;
  }
}
