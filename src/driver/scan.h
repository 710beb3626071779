// The scan over the asteroid ephemeris in windows of 11 points, and the refinement of a window's
// candidate stars into events.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "catalog/search.h"
#include "catalog/teststar.h"
#include "catalog/sortclean.h"
#include "formats/ephemfile.h"
#include "driver/progress.h"
#include "driver/event.h"
#include "formats/eventrecords.h"
#include "driver/report.h"
#include "shared/params.h"
#include "shared/recfile.h"

// One window of the scan; arrays indexed 1 to 11 by point (index 0 unused).
struct Window {
  double jdp[12] = {};   // Julian dates of the points
  double ra[12] = {};    // right ascensions, degrees, unwrapped so that steps stay within 180
  double dec[12] = {};   // declinations, degrees
  double sel[12] = {};   // solar elongations, degrees
  double tse[12] = {};   // standard coordinates of the points, radians
  double eta[12] = {};
  double dist = 0.0;     // geocentric distance of point 6, AU
  double distm = 0.0;    // separation limit, radians
  double distm2 = 0.0;   // its square
  CalDate start;         // calendar date of point 1 (iys, imos, ids, ihs, ims, ss)
  CalDate end;           // calendar date of point 11 (iyend, imoend, idend, ihend, imend, send)
};

// Separation limit of a window, radians: the asteroid's angular radius
// diam * 206265 / (2 * 149597870.6911 * dist) plus 17.65 / dist arcseconds, or dminuse arcseconds
// when that is larger.
//   diam: km; dist: AU; dminuse: arcseconds
double separation_limit(double diam, double dist, double dminuse);

// Corridor of a window: unwraps the right ascensions, sets the tangent point (ra0, dec0, sdec0,
// cdec0 of c) in the middle of the track, projects the 11 points (w.tse, w.eta) and sets the search
// box of c from the extremes of the projected track plus the margin max(4 distm, delta).
void corridor(Window& w, const_& c);

// A catalog star, as the refinement of one window tells it from the next: its catalog code and
// the numbers that name it.
struct StarKey {
  char catcode[4];
  int32_t nz, nstar;
  static StarKey of(const Candidate& c) { return {{c.catcode[0], c.catcode[1], c.catcode[2], c.catcode[3]}, c.nz, c.nstar}; }
  // The catalog code as a number that orders as the bytes do (first byte most significant).
  uint32_t code() const {
    return static_cast<uint32_t>(static_cast<unsigned char>(catcode[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(catcode[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(catcode[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(catcode[3]));
  }
  friend bool operator<(const StarKey& a, const StarKey& b) {
    const uint32_t ka = a.code(), kb = b.code();
    if (ka != kb) return ka < kb;
    if (a.nz != b.nz) return a.nz < b.nz;
    return a.nstar < b.nstar;
  }
  friend bool operator==(const StarKey& a, const StarKey& b) {
    return a.code() == b.code() && a.nz == b.nz && a.nstar == b.nstar;
  }
};

// How far (in the segment's time, which runs from -0.5 to 0.5 over two ephemeris steps) a closest
// approach found just outside its segment is still taken, under the segment-end rule of refine:
// 0.01 of a segment, 0.02 of a step (29 minutes at a 1-day step). The fits of two neighbouring
// segments put an approach at their common end a few 1e-4 of a segment apart on an ordinary track,
// and up to 6e-3 near a stationary point (measured on (4) Vesta in March 2025 at a 1-day step).
inline constexpr double segment_overshoot = 0.01;

// How far apart (in steps) two reports of one star may lie and still be one approach, for the
// direct minimisation of refine: one step. Near a stationary point the parabola method puts an
// approach up to 0.29 of a step off (12,300 s at a 0.5-day step, (65) Cybele in November 2022;
// 0.23 of a step for (1340) Yvette in September 2022 at 0.25 day); two approaches of one star
// where the track turns lie days apart, unless the star sits at the turn's centre, where the
// distance hardly changes and its two minima are one approach.
inline constexpr double same_approach_steps = 1.0;

// An approach found by the direct minimisation of refine near the end of a window, left to the
// next window: reported there unless that window's parabolas report the star near it.
struct PendingApproach {
  StarKey star;
  RefinedEvent event;
  AppulseRecord appulse;
};

// What one window's refinement leaves to the next for the direct minimisation: the star and time
// of every event it reported, the approaches found near its end, and the stars whose distance from
// its last segment still falls at the segment's end (sorted).
struct WindowCarry {
  std::vector<std::pair<StarKey, double>> reports;
  std::vector<PendingApproach> pending;
  std::vector<StarKey> falling_at_end;
};

// One segment's fit (points i to i + 2, i = 1, 3, 5, 7, 9): parabolas a (tse), b (eta) and q
// (elongation) in the segment time -0.5 to 0.5; the extent of the points in tse and eta, widened
// to the parabola's turning value when it turns inside the segment (turns_a, turns_b); and the box
// about it in which refine tests a star (the extent widened by the largest of 15 % of it, 30" and
// 1.2 distm).
struct SegmentFit {
  int i = 0;
  double a[3] = {}, b[3] = {}, q[3] = {};
  bool turns_a = false, turns_b = false;
  double tlo = 0.0, thi = 0.0, elo = 0.0, ehi = 0.0;
  double tsmin = 0.0, tsmax = 0.0, emin = 0.0, emax = 0.0;
};
struct WindowFits {
  SegmentFit seg[5];
};
// The fits of a window's five segments, from its standard coordinates (w.tse, w.eta after
// corridor), elongations and w.distm; they do not depend on the search box.
WindowFits fit_window(const Window& w);

// The focus of the window's searches (catalog/search.h), with the window's limit distm. A candidate
// outside all of its boxes, or outside the magnitudes 16 to the limit, is passed over by every
// step of refine, whichever search box c holds, and leaves what the window hands on to the next
// (the stars with a root in range in the last segment, those falling at its end) as it is:
//   - the last segment's box whole, for what is handed on;
//   - each of the first four segments in kPieces pieces of its segment time from -0.5 less
//     segment_overshoot (the approaches taken just before a segment's start) to 0.5: the box of
//     the fitted track over the piece, widened by distm (a relative 1e-6 more, and 1e-12 radians
//     for the rounding of the track's values), and cut to the segment's box. Every approach refine
//     reports in such a segment lies in its box within distm of the track at a time of that range,
//     and a star that never comes that near plays no other part: its roots in range there only
//     decide whether its own approach in the next segment is taken.
inline constexpr int kFocusPieces = 5;
static_assert(4 * kFocusPieces + 1 == SearchFocus::kBoxes);
SearchFocus window_focus(const WindowFits& fits, double distm);

// What the refinement needs besides the window and its candidates.
struct RefineContext {
  const const_& cst;          // tangent point and search box of the window
  double mag = 0.0;           // limiting magnitude
  double units = 0.0;         // days between ephemeris points
  const char* name = nullptr; // asteroid name, 25 characters
  // Stars with a root of their closest approach inside the last segment of the window before
  // (sorted), or nullptr for the first window.
  const std::vector<StarKey>* previous = nullptr;
  bool last_window = false;   // no window follows this one
  // What the window before left (its reports and pending approaches), or nullptr.
  const WindowCarry* carried = nullptr;
};

// Refines the candidates of a window, segment by segment (points i to i + 2, i = 1, 3, 5, 7, 9).
// A closest approach is taken at a root in its segment's range. Segment ends: a root at most
// segment_overshoot before the segment's start is taken too when the segment before (for the first
// segment, the last one of the previous window, ctx.previous) put neither of the star's roots in
// its own range, and a root at most that far after the end of the run's last segment is taken;
// so an approach at a segment's end that both fits put just outside their ranges is found once.
// Then the direct minimisation: the least distance of each candidate from each segment's fitted
// track within the segment, solved without leaving out a term (the cubic's roots), or at a
// segment's start where it rises while the segment before ended falling (the kink of the fitted
// track at their common point). A least distance within the limit is an approach missed by the
// parabolas when no report of the star (this window's, the window before's, or one found here
// already, those inside segments first) lies within same_approach_steps steps of it: it is
// reported, after the parabolas' events; within that distance of the window's end (not the
// run's) it is left to the next window (carry->pending), which reports it after its own least
// distances inside segments unless a report of the star lies near it.
//   events: out, the events in the order found
//   appulses: out, the appulse records of those events in the same order
//   last_in_range: out, the stars with a root in the range of the last segment (unsorted)
//   carry: out when given, what the next window needs
// Returns false when a segment's fitted track turns to within the edge margin of the search box:
// the window must be searched again with a larger box, and the outputs are then incomplete.
// fits: the window's fits (fit_window) when made already; nullptr: refine makes them.
bool refine(const Window& w, const RefineContext& ctx, const CandidateList& cands, std::vector<RefinedEvent>& events,
            std::vector<AppulseRecord>& appulses, std::vector<StarKey>& last_in_range, WindowCarry* carry = nullptr,
            const WindowFits* fits = nullptr);

// The least distances of a star from a segment's fitted track: the minima of the squared distance
// D(t) = (a0 - x + a1 t + a2 t^2)^2 + (b0 - y + b1 t + b2 t^2)^2 for t in [lo, hi] where D' = 0
// (a sign change from - to +, by bisection of D' between the roots of D'' to 1e-12 of a segment),
// in increasing t; D' is a cubic, so there are two at most. ax = a0 - x, by = b0 - y.
struct SegmentMinima {
  int count = 0;
  double t[2] = {};
  const double* begin() const { return t; }
  const double* end() const { return t + count; }
};
SegmentMinima segment_minima(const double a[3], const double b[3], double ax, double by, double lo, double hi);

// Enlarges the search box of c after a refusal of refine: by a tenth of its size in each
// coordinate, at least by wid = max(2 distm, width).
void enlarge_box(const_& c, double distm);

// Everything the scan reads and writes.
struct ScanContext {
  RunParams& params;
  const EphemHeader& header;
  double dminuse = 0.0;        // minimum separation, arcseconds
  const DirectFile& ephem;     // ephem.tem
  StarSearch& search;
  SequentialFile& apul;        // apul.dat
  ReportWriter& report;
  Progress* progress = nullptr;  // progress on the error stream, when wanted
};

// Counts of a scan, for the end line and for tests.
struct ScanResult {
  int32_t windows = 0;   // windows completed
  int32_t restarts = 0;  // searches repeated with a larger box
  int32_t events = 0;    // events reported
  CalDate end;           // date of point 11 of the last completed window (when windows > 0)
};

// The scan one window at a time, for callers that interleave the windows of several runs (the
// batch's shared engine runs the same window of many asteroids, at one instant, before the next).
// step() reads the next window's 11 points and processes it; it returns false, having done
// nothing, once no whole window is left. Holds what one window hands the next.
class Scanner {
 public:
  explicit Scanner(ScanContext& ctx);
  bool step();
  const ScanResult& result() const { return result_; }

 private:
  ScanContext& ctx_;
  ScanResult result_;
  // The window's candidates and events, reused from window to window.
  CandidateList cands_;
  std::vector<RefinedEvent> events_;
  std::vector<AppulseRecord> appulses_;
  std::vector<StarKey> previous_;  // stars in range of the last segment of the window before
  WindowCarry carried_;            // the window before's reports and pending approaches
  int64_t stop_;
  int64_t nread_ = 6;
  bool ended_ = false;
};

// Runs the scan over records 7 to numeph + 5 of ephem.tem: windows of 11 points, each starting
// with the last point of the window before; a window that cannot be completed is dropped.
ScanResult scan(ScanContext& ctx);
