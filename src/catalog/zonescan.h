// The zone scan common to both catalogs, and the binary search over right ascension.
//
// A zone is a run of consecutive records F to L of a catalog file in ascending order of catalog
// right ascension. The scan starts one record before the place where the window's lower
// right-ascension limit is reached (found by binary search), hands every star read to limchk and,
// inside the limits, to teststar, and ends at the first star beyond the window. A window that runs
// below 0 h or beyond 24 h is read as two stretches, one at each end of the zone.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "catalog/teststar.h"
#include "catalog/window.h"
#include "shared/params.h"
#include "shared/recfile.h"

// Counters of a search, for tests and measurements: records read by the scans, the stars among
// them brought to the window's epoch (the others were passed over on their catalog place), and
// records probed by the binary searches. When trace is set,
// the number of every record the scans read is appended to it, in reading order.
struct ScanStats {
  int64_t records_read = 0;
  int64_t placed = 0;
  int64_t probes = 0;
  int64_t indexed = 0;  // of the records read, those an index of the zone passed over at once
  std::vector<int32_t>* trace = nullptr;
};

// A star as the scan hands it on: place at the window's epoch (ra hours, dec degrees), magnitude,
// and the zone and star numbers that name it.
struct ScanStar {
  double ra = 0.0;
  double dec = 0.0;
  float mag = 0.0f;
  int32_t nz = 0;
  int32_t nstar = 0;
};

// Binary search over records nlo to nhi for the right ascension target (hours); rah(n) gives the
// catalog right ascension of record n in hours (degrees / 15).
//   result (in/out): a record whose right ascension equals target, when the bisection meets one;
//     otherwise the first record after nlo, up to nhi, whose right ascension exceeds target, or nhi
//     when none does. Record nlo is the result only on an exact match (a target below the whole
//     range gives nlo + 1). When a probed right ascension is not a number the search stops and
//     result keeps the value it came with. An empty range (nhi < nlo) leaves result unchanged.
template <class RaOf>
void binsrch(RaOf&& rah, int32_t nlo, int32_t nhi, double target, int32_t& result) {
  if (nhi < nlo) return;
  for (;;) {
    int32_t nmid = (nlo + nhi) / 2;
    double ramid = rah(nmid);
    if (ramid == target) {
      result = nmid;
      return;
    }
    if (nhi - nlo == 1) {
      nlo = nhi;
    } else if (nhi == nlo) {
      result = nhi;
      return;
    } else if (target > ramid) {
      nlo = nmid;
    } else if (target < ramid) {
      nhi = nmid;
    } else {
      return;
    }
  }
}

// The binary search of the HIP2 catalog on the right ascension (degrees) of its records. f: the open catalog; nlo, nhi: first and last record; target: hours; result: as binsrch.
void catsearch(const DirectFile& f, int32_t nlo, int32_t nhi, double target, int32_t& result);
// The binary search of a Gaia zone star file on the right ascension (degrees) of its records.
// Arguments as catsearch.
void gaiabinsrch(const DirectFile& f, int32_t nlo, int32_t nhi, double target, int32_t& result);

// Scan of records F to L (F <= L) of one zone for the window w.
//   zone.star(n, s): reads record n and gives the star at the window's epoch
//   zone.locate(t): the record at which the right ascension t (hours) is reached
//   zone.skip(n, ralo, rahi, rend): true only when record n's star, once placed, would certainly
//     fail limchk with the right-ascension limits ralo..rahi and d2..d1 (or never become an event)
//     and certainly lie below rend hours; such a star is counted as read but not placed. A zone
//     that cannot tell answers false.
//   zone.cut(mag): true for a magnitude that can never become an event (the star is then not
//     made a candidate even when placed); false when the zone does not cut.
//   zone.focus(): the search's focus (teststar), or nullptr.
//   zone.pass_over(n, L, rend) (optional): the first record from n on that zone.skip might not
//     pass over in a stretch ending at rend hours (L + 1 when none); the records before it are
//     passed over as skipped ones.
// Every star read is tested with limchk against the phase's right-ascension limits and d2..d1,
// and inside them handed to teststar (c, code, out). A star whose place is not a number is outside
// the window and never ends a stretch.
template <class Zone>
void zone_scan(const const_& c, const char* code, CandidateList& out, const SearchWindow& w, Zone& zone, int32_t F,
               int32_t L, ScanStats* stats) {
  int32_t ifl, nrec;
  if (w.r1h < 0.0) {
    ifl = 2;  // the window reaches below 0 h
    nrec = F;
  } else if (w.r2h >= 24.0) {
    ifl = 3;  // the window reaches 24 h or beyond
    nrec = F;
  } else {
    ifl = 1;
    nrec = zone.locate(w.r1h) - 1;
  }
  if (nrec < 1) nrec = 1;

  constexpr double never = std::numeric_limits<double>::infinity();
  ScanStar s;
  auto place = [&](int32_t n) {
    zone.star(n, s);
    if (stats) ++stats->placed;
  };
  auto test = [&](double ralo, double rahi) {
    bool inside;
    limchk(s.ra, s.dec, ralo, rahi, w.d2, w.d1, inside);
    if (inside && !zone.cut(s.mag)) teststar(c, code, out, s.ra, s.dec, s.mag, s.nz, s.nstar, zone.focus());
  };
  for (;;) {
    // A zone with an index of its records passes over, at once, the records it shows the
    // prefilter would pass over (counted as read).
    if constexpr (requires { zone.pass_over(nrec, L, 0.0); }) {
      const double rend = ifl == 1 || ifl == 2 ? w.r2h : ifl == 3 ? w.rx2 : never;
      const int32_t m = zone.pass_over(nrec, L, rend);
      if (m > nrec) {
        if (stats) {
          stats->records_read += m - nrec;
          stats->indexed += m - nrec;
          if (stats->trace)
            for (int32_t k = nrec; k < m; ++k) stats->trace->push_back(k);
        }
        nrec = m;
        if (nrec > L) return;
      }
    }
    if (stats) {
      ++stats->records_read;
      if (stats->trace) stats->trace->push_back(nrec);
    }
    // A star that can neither be a candidate nor end the phase's stretch is passed over: the
    // scan then goes on exactly as after a star outside the window and below the stretch's end.
    switch (ifl) {
      case 1:
        if (zone.skip(nrec, w.r1h, w.r2h, w.r2h)) {
          nrec = nrec + 1;
          if (nrec <= L) continue;
          return;
        }
        place(nrec);
        test(w.r1h, w.r2h);
        nrec = nrec + 1;
        // The first star at or beyond r2h is the last one read.
        if (!(s.ra >= w.r2h) && nrec <= L) continue;
        return;
      case 2:
        if (!zone.skip(nrec, 0.0, w.r2h, w.r2h)) {
          place(nrec);
          test(0.0, w.r2h);
          if (s.ra > w.r2h) {
            nrec = zone.locate(w.rx1) - 1;
            if (nrec < 1) nrec = 1;
            ifl = 4;
            continue;
          }
        }
        nrec = nrec + 1;
        if (nrec <= L) continue;
        return;
      case 3:
        if (!zone.skip(nrec, 0.0, w.rx2, w.rx2)) {
          place(nrec);
          test(0.0, w.rx2);
          if (s.ra > w.rx2) {
            nrec = zone.locate(w.r1h) - 1;
            if (nrec < 1) nrec = 1;
            ifl = 5;
            continue;
          }
        }
        nrec = nrec + 1;
        if (nrec <= L) continue;
        return;
      default:  // 4 and 5: up to 24 h, to the zone's end
        if (!zone.skip(nrec, w.r1h, 24.0, never)) {
          place(nrec);
          test(w.r1h, 24.0);
        }
        nrec = nrec + 1;
        if (nrec <= L) continue;
        return;
    }
  }
}
