// The two catalog searches of a window, as the scan calls them, and the candidates they return.
#pragma once
#include <cstdint>
#include <vector>

#include "shared/params.h"

// A star of a catalog search that lies inside the search box: its standard coordinates on the
// window's tangent plane, its magnitude, and the numbers that name it. The name is formatted only
// when the star becomes an event.
struct Candidate {
  char catcode[4] = {' ', ' ', ' ', ' '};  // "GA  " (Gaia) or "HP  " (HIP2)
  int32_t nz = 0;                          // Gaia zone number (0 for HIP2)
  int32_t nstar = 0;                       // record number in the zone file, or HIP2 star number
  double tse = 0.0;                        // standard coordinates, radians
  double eta = 0.0;
  float vmag = 0.0f;                       // magnitude, G or V
  bool gaia() const;
  // 'G' for a Gaia star, 'V' otherwise.
  char color() const { return gaia() ? 'G' : 'V'; }
  // The 13-character star name: Gaia "zzzz:nnnnnnnn" (zone nz, nstar - 1, I4.4 and I8.8), otherwise
  // "nnnnnn" (nstar - 1, I6.6) and seven blanks; a number too wide prints as asterisks.
  void name(char out[13]) const;
};

using CandidateList = std::vector<Candidate>;

// Where in the search box the refinement of a window looks for approaches: boxes on the window's
// tangent plane (radians, edges included). A star outside all of them (or outside the
// refinement's magnitudes) never becomes an event nor changes one, in this window or a later one,
// so a search may leave it out of the candidates; the boxes do not depend on the search box, and
// stay the same when the box is enlarged. The refinement makes them as pieces of its segments'
// tracks (driver/scan.h, window_focus).
struct SearchFocus {
  static constexpr int kBoxes = 21;
  double tsmin[kBoxes] = {}, tsmax[kBoxes] = {}, emin[kBoxes] = {}, emax[kBoxes] = {};
  // Whether (tse, eta) lies in one of the boxes, compared as the refinement compares.
  bool holds(double tse, double eta) const {
    for (int k = 0; k < kBoxes; ++k)
      if (tsmin[k] <= tse && tse <= tsmax[k] && emin[k] <= eta && eta <= emax[k]) return true;
    return false;
  }
};

// Interface through which the scan runs the searches; the program's implementation reads the Gaia
// zones and the HIP2 catalog, tests provide their own stars. Each search takes the window's
// tangent point and box (c: ra0, sdec0, cdec0, drad, hrad, tsemin .. etamax) and the instant of the
// star places (jdut, Julian date UT) and appends its candidates to out.
class StarSearch {
 public:
  virtual ~StarSearch() = default;
  virtual void gaiasrch(const const_& c, double jdut, CandidateList& out) = 0;
  virtual void hip2srch(const const_& c, double jdut, CandidateList& out) = 0;
  // Catalog records read so far by the searches (for progress displays); 0 when not counted.
  virtual int64_t records_read() const { return 0; }
  // The focus of the searches that follow (nullptr: none), held by the caller while they run. A
  // search may leave out of its candidates the stars outside it; one that ignores it returns
  // them all (the refinement passes over the others).
  virtual void set_focus(const SearchFocus* /*focus*/) {}
};
