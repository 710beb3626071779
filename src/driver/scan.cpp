// The scan over the asteroid ephemeris: windows of 11 points, the corridor and search box of each
// window, the searches, restarts with a larger box, and the report of each window's events.
#include "driver/scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ephem/polfit.h"
#include "geometry/projection.h"
#include "shared/failure.h"
#include "time/calendar.h"

double separation_limit(double diam, double dist, double dminuse) {
  double sum = diam * 206265.0 / (2.0 * 149597870.6911 * dist) + 17.65 / dist;
  double lim = sum;
  if (dminuse > lim) lim = dminuse;
  return lim / 206265.0;
}

void corridor(Window& w, const_& c) {
  double decmin = w.dec[1];
  double decmax = w.dec[1];
  for (int k = 2; k <= nvals; ++k) {
    if (w.dec[k] < decmin) decmin = w.dec[k];
    if (w.dec[k] > decmax) decmax = w.dec[k];
  }
  // Each point is compared with its already unwrapped predecessor.
  for (int k = 2; k <= nvals; ++k) {
    double d = w.ra[k] - w.ra[k - 1];
    if (d > 180.0) {
      w.ra[k] = w.ra[k] - 360.0;
      d = w.ra[k] - w.ra[k - 1];
    }
    if (d < -180.0) w.ra[k] = w.ra[k] + 360.0;
  }
  double ramin = w.ra[1];
  double ramax = w.ra[1];
  for (int k = 2; k <= nvals; ++k) {
    if (w.ra[k] < ramin) ramin = w.ra[k];
    if (w.ra[k] > ramax) ramax = w.ra[k];
  }
  c.ra0 = (ramax + ramin) * 0.5 * c.drad;
  c.dec0 = (decmax + decmin) * 0.5 * c.drad;
  const geometry::TangentPoint p = geometry::TangentPoint::at(c.ra0, c.dec0);
  c.sdec0 = p.sdec0;
  c.cdec0 = p.cdec0;
  for (int k = 1; k <= nvals; ++k) geometry::project(p, c.drad * w.ra[k], c.drad * w.dec[k], w.tse[k], w.eta[k]);
  minmax(&w.tse[1], nvals, c.tsemin, c.tsemax);
  minmax(&w.eta[1], nvals, c.etamin, c.etamax);
  double f = 4.0 * w.distm;
  if (delta > f) f = delta;
  c.tsemin = c.tsemin - f;
  c.etamin = c.etamin - f;
  c.tsemax = c.tsemax + f;
  c.etamax = c.etamax + f;
}

void enlarge_box(const_& c, double distm) {
  double wid = 2.0 * distm;
  if (width > wid) wid = width;
  double texpan = 0.1 * (c.tsemax - c.tsemin);
  if (texpan < wid) texpan = wid;
  double eexpan = 0.1 * (c.etamax - c.etamin);
  if (eexpan < wid) eexpan = wid;
  c.tsemin = c.tsemin - texpan;
  c.tsemax = c.tsemax + texpan;
  c.etamin = c.etamin - eexpan;
  c.etamax = c.etamax + eexpan;
}

namespace {

// Reads point jj of the window from record n. A time outside the calendar's years 1 to 9999 or not
// later than the window's point before, or a place that is not a number, is a file error.
void read_point(const DirectFile& ephem, int64_t n, Window& w, int jj, double& rg) {
  EphemPoint p = read_ephem_point(ephem, n);
  const std::string at = "record " + std::to_string(n) + ": ";
  if (!(p.jd >= min_calendar_jd && p.jd < max_calendar_jd)) {
    file_error(ephem.path(), at + "time " + std::to_string(p.jd) + " is not a date of the years 1 to 9999");
  }
  if (jj > 1 && !(p.jd > w.jdp[jj - 1])) {
    file_error(ephem.path(), at + "time " + std::to_string(p.jd) + " is not later than the point before");
  }
  if (!std::isfinite(p.ra) || !std::isfinite(p.dec) || !std::isfinite(p.rg) || !std::isfinite(p.sel)) {
    file_error(ephem.path(), at + "a place or distance that is not a finite number");
  }
  w.jdp[jj] = p.jd;
  w.ra[jj] = p.ra;
  w.dec[jj] = p.dec;
  w.sel[jj] = p.sel;
  rg = p.rg;
}

// Both catalog searches of the window about the current tangent point and box: the Gaia
// candidates, then the HIP2 ones.
void search_window(ScanContext& ctx, const Window& w, CandidateList& cands) {
  cands.clear();
  double jdut = (w.jdp[1] + w.jdp[11]) * 0.5;
  ctx.search.gaiasrch(ctx.params.cst, jdut, cands);
  ctx.search.hip2srch(ctx.params.cst, jdut, cands);
}

// Corridor, searches, refinement with its restarts, and the report of one window.
void process_window(ScanContext& ctx, Window& w, ScanResult& result, CandidateList& cands,
                    std::vector<RefinedEvent>& events, std::vector<AppulseRecord>& appulses,
                    std::vector<StarKey>& previous, WindowCarry& carried, bool first_window, bool last_window) {
  const_& c = ctx.params.cst;
  w.distm = separation_limit(ctx.header.diam, w.dist, ctx.dminuse);
  w.distm2 = w.distm * w.distm;
  corridor(w, c);

  const RefineContext rc{c, ctx.params.mag, ctx.header.units, ctx.header.name, first_window ? nullptr : &previous,
                         last_window, first_window ? nullptr : &carried};
  std::vector<StarKey> last_in_range;
  WindowCarry carry;
  // The searches may leave out the stars refine would pass over (the focus outlives them).
  const WindowFits fits = fit_window(w);
  const SearchFocus focus = window_focus(fits, w.distm);
  struct Unfocus {
    StarSearch& s;
    ~Unfocus() { s.set_focus(nullptr); }
  } unfocus{ctx.search};
  ctx.search.set_focus(&focus);
  for (;;) {
    search_window(ctx, w, cands);
    if (refine(w, rc, cands, events, appulses, last_in_range, &carry, &fits)) break;
    enlarge_box(c, w.distm);
    ctx.report.restart(w.start, w.end);
    ++result.restarts;
  }

  std::sort(last_in_range.begin(), last_in_range.end());
  previous.swap(last_in_range);
  carried = std::move(carry);

  // The appulse records of the window go out once, from the refinement that completed, in the
  // order the events were found: a restart abandons the records of its attempt.
  unsigned char rec[AppulseRecord::length];
  for (const AppulseRecord& a : appulses) {
    a.pack(rec);
    ctx.apul.write(rec, static_cast<int32_t>(AppulseRecord::length));
  }

  if (!events.empty()) {
    sort_events(events);
    clean_events(events);
    for (const RefinedEvent& e : events) ctx.report.event(e, c);
    result.events += static_cast<int32_t>(events.size());
  }
  ctx.report.terminal(progress_line(w.end));
}

}  // namespace

Scanner::Scanner(ScanContext& ctx) : ctx_(ctx), stop_(static_cast<int64_t>(ctx.header.numeph) + 6) {}

bool Scanner::step() {
  if (ended_) return false;
  Window w;
  double rg = 0.0;
  for (int jj = 1; jj <= nvals; ++jj) {
    nread_ = nread_ + 1;
    if (nread_ == stop_) {
      ended_ = true;
      return false;
    }
    read_point(ctx_.ephem, nread_, w, jj, rg);
    if (jj == 1) w.start = CalDate::of(w.jdp[1]);
    if (jj == 6) w.dist = rg;
    if (jj == 11) w.end = CalDate::of(w.jdp[11]);
  }
  // The window after this one needs ten more points.
  const bool last_window = !(nread_ + 10 < stop_);
  process_window(ctx_, w, result_, cands_, events_, appulses_, previous_, carried_, result_.windows == 0, last_window);
  ++result_.windows;
  result_.end = w.end;
  if (ctx_.progress) ctx_.progress->window_done(result_.windows, result_.events, ctx_.search.records_read());
  nread_ = nread_ - 1;
  return true;
}

ScanResult scan(ScanContext& ctx) {
  Scanner s(ctx);
  while (s.step()) {
  }
  return s.result();
}
