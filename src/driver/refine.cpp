// Refinement of a window's candidates into events: five parabolic segment fits of the track, the
// edge guard that asks for a restart, and the closest approach of each candidate in its segment.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/scan.h"
#include "ephem/pang.h"
#include "ephem/polfit.h"
#include "geometry/projection.h"
#include "time/calendar.h"

namespace {

constexpr double seg_x[3] = {-0.5, 0.0, 0.5};  // abscissae of a segment's three points

// Edge guard of one coordinate: when the fitted parabola c turns inside the segment, the turning
// value widens [lo, hi]; the segment then asks for a restart when it comes within wid of the box
// [boxmin, boxmax]. Returns false for a restart.
bool turning_point(const double* c, double& lo, double& hi, double boxmin, double boxmax, double wid) {
  if (c[2] == 0.0) return true;
  double tim = -c[1] / (2.0 * c[2]);
  if (tim >= -0.5 && tim <= 0.5) {
    double l = ply8e(tim, 2, c);
    if (l < lo) lo = l;
    if (l > hi) hi = l;
    if (hi > boxmax - wid || lo < boxmin + wid) return false;
  }
  return true;
}

// Whether the star had a root in the range of the previous window's last segment (keys sorted).
bool in_range_before(const std::vector<StarKey>* previous, const Candidate& cand) {
  return previous && std::binary_search(previous->begin(), previous->end(), StarKey::of(cand));
}

double largest(double a, double b, double c) {
  double m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  return m;
}

}  // namespace

bool refine(const Window& w, const RefineContext& ctx, const CandidateList& cands, std::vector<RefinedEvent>& events,
            std::vector<AppulseRecord>& appulses, std::vector<StarKey>& last_in_range) {
  const const_& c = ctx.cst;
  const geometry::TangentPoint tp{c.ra0, c.sdec0, c.cdec0};
  events.clear();
  appulses.clear();
  const double jd1 = julian(w.start.year, w.start.month, w.start.day, w.start.hour, w.start.minute, w.start.second);
  double wid = 2.0 * w.distm;
  if (width > wid) wid = width;
  // Per candidate: a root of its closest approach in the range of the segment before, and of this one.
  std::vector<char> in_range_prev(cands.size(), 0), in_range_now(cands.size(), 0);
  last_in_range.clear();

  for (int i = 1; i <= 9; i += 2) {
    // Parabolas through the segment's three points: a for tse, b for eta, q for the elongation.
    double a[3], b[3], q[3], chi;
    polfit(seg_x, &w.tse[i], 3, 3, a, chi);
    polfit(seg_x, &w.eta[i], 3, 3, b, chi);
    polfit(seg_x, &w.sel[i], 3, 3, q, chi);

    double tsmin = w.tse[i], tsmax = w.tse[i];
    double emin = w.eta[i], emax = w.eta[i];
    for (int k = i + 1; k <= i + 2; ++k) {
      if (w.tse[k] < tsmin) tsmin = w.tse[k];
      if (w.tse[k] > tsmax) tsmax = w.tse[k];
      if (w.eta[k] < emin) emin = w.eta[k];
      if (w.eta[k] > emax) emax = w.eta[k];
    }
    if (!turning_point(a, tsmin, tsmax, c.tsemin, c.tsemax, wid)) return false;
    if (!turning_point(b, emin, emax, c.etamin, c.etamax, wid)) return false;

    double texpan = largest(0.15 * (tsmax - tsmin), 2.0 * tesmin, 1.2 * w.distm);
    double eexpan = largest(0.15 * (emax - emin), 2.0 * tesmin, 1.2 * w.distm);
    tsmin = tsmin - texpan;
    tsmax = tsmax + texpan;
    emin = emin - eexpan;
    emax = emax + eexpan;

    for (size_t j = 0; j < cands.size(); ++j) {
      const Candidate& cand = cands[j];
      const float vmag = cand.vmag;
      if (vmag < 16.0 || vmag > ctx.mag) continue;
      const double xstar = cand.tse;
      const double ystar = cand.eta;
      if (!(tsmin <= xstar && xstar <= tsmax && emin <= ystar && ystar <= emax)) continue;

      // Q t^2 + R t + C = 0: the time derivative of the squared distance between track and star,
      // halved, without its cubic term.
      const double dx = a[0] - xstar;
      const double dy = b[0] - ystar;
      const double r = 2.0 * a[2] * dx + a[1] * a[1] + b[1] * b[1] + 2.0 * b[2] * dy;
      const double qq = 3.0 * (a[1] * a[2] + b[1] * b[2]);
      const double cc = a[1] * dx + b[1] * dy;
      const double disc = r * r - 4.0 * qq * cc;
      if (disc < 0.0 || qq == 0.0) continue;
      const double r1 = (std::sqrt(disc) - r) / (2.0 * qq);
      const double r2 = (-r - std::sqrt(disc)) / (2.0 * qq);
      const bool in1 = r1 >= -0.5 && r1 <= 0.5;
      const bool in2 = r2 >= -0.5 && r2 <= 0.5;

      // The closest approach (a minimum of the distance within the limit) at segment time t.
      auto event_at = [&](double tmin) {
        const double tsem = ply8e(tmin, 2, a);
        const double etam = ply8e(tmin, 2, b);
        const double selm = ply8e(tmin, 2, q);
        const double dmin2 = (tsem - xstar) * (tsem - xstar) + (etam - ystar) * (etam - ystar);
        const double d2 = 12.0 * (a[2] * a[2] + b[2] * b[2]) * tmin * tmin +
                          12.0 * (a[1] * a[2] + b[1] * b[2]) * tmin + 4.0 * (dx * a[2] + dy * b[2]) +
                          2.0 * (a[1] * a[1] + b[1] * b[1]);
        if (!(dmin2 <= w.distm2 && d2 >= 0.0)) return;
        RefinedEvent& e = events.emplace_back();
        const double days = (2.0 * (tmin + 0.5) + (i - 1)) * ctx.units;
        pang(e.angmin, xstar, ystar, tsem, etam);
        e.jds = jd1 + days;
        e.dis = std::sqrt(dmin2) * 3600.0 / c.drad;
        geometry::deproject(tp, xstar, ystar, e.rastr, e.decstr);
        AppulseRecord ap;
        geometry::deproject(tp, tsem, etam, ap.raast, ap.decast);

        std::memcpy(e.catcode, cand.catcode, 4);
        cand.name(e.strname);
        e.selm = selm;
        e.vmag = vmag;
        e.magtype = cand.color();
        e.dcode = etam > ystar ? 'N' : 'S';
        e.avflg = ' ';

        std::memcpy(ap.name, ctx.name, 25);
        std::memcpy(ap.strname, e.strname, 13);
        ap.jds = e.jds;
        ap.rastr = e.rastr;
        ap.decstr = e.decstr;
        ap.vmag = vmag;
        ap.magtype = e.magtype;
        std::memcpy(ap.catcode, e.catcode, 4);
        appulses.push_back(ap);
      };

      if (in1 || in2) {
        in_range_now[j] = 1;
        if (i == 9) last_in_range.push_back(StarKey::of(cand));
        // The root in the segment, then the other one, once, when it also lies in the segment.
        const double tmin = in1 ? r1 : r2;
        const double xroot = in1 ? r2 : r1;
        event_at(tmin);
        if (xroot >= -0.5 && xroot <= 0.5) event_at(xroot);
        continue;
      }
      // Segment ends: neither root in the segment. A root just before the segment's start is the
      // star's approach when the segment before (the last of the previous window, for the first
      // segment) put neither of its roots in its own range; a root just after the end of the
      // run's last segment has no segment after it to be found by.
      for (double t : {r1, r2}) {
        const bool before = t < -0.5 && t >= -0.5 - segment_overshoot;
        const bool after = t > 0.5 && t <= 0.5 + segment_overshoot;
        if (before && !(i == 1 ? in_range_before(ctx.previous, cand) : in_range_prev[j])) event_at(t);
        if (after && i == 9 && ctx.last_window) event_at(t);
      }
    }
    in_range_prev.swap(in_range_now);
    std::fill(in_range_now.begin(), in_range_now.end(), 0);
  }
  return true;
}
