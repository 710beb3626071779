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

// The turning value of parabola c inside the segment widens [lo, hi]; turns: whether there is one.
void turning_value(const double* c, double& lo, double& hi, bool& turns) {
  turns = false;
  if (c[2] == 0.0) return;
  double tim = -c[1] / (2.0 * c[2]);
  if (tim >= -0.5 && tim <= 0.5) {
    double l = ply8e(tim, 2, c);
    if (l < lo) lo = l;
    if (l > hi) hi = l;
    turns = true;
  }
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

// What every approach of a window shares.
struct ApproachFrame {
  const Window& w;
  const RefineContext& ctx;
  geometry::TangentPoint tp;
  double jd1;  // Julian date of the window's first point
};

// The event of candidate cand at segment time tmin of fit f: false when the distance there is
// beyond the window's limit or the distance is not at a minimum (its second derivative negative).
bool approach_at(const ApproachFrame& fr, const SegmentFit& f, const Candidate& cand, double tmin, RefinedEvent& e,
                 AppulseRecord& ap) {
  const const_& c = fr.ctx.cst;
  const double* a = f.a;
  const double* b = f.b;
  const double xstar = cand.tse;
  const double ystar = cand.eta;
  const double dx = a[0] - xstar;
  const double dy = b[0] - ystar;
  const double tsem = ply8e(tmin, 2, a);
  const double etam = ply8e(tmin, 2, b);
  const double selm = ply8e(tmin, 2, f.q);
  const double dmin2 = (tsem - xstar) * (tsem - xstar) + (etam - ystar) * (etam - ystar);
  const double d2 = 12.0 * (a[2] * a[2] + b[2] * b[2]) * tmin * tmin + 12.0 * (a[1] * a[2] + b[1] * b[2]) * tmin +
                    4.0 * (dx * a[2] + dy * b[2]) + 2.0 * (a[1] * a[1] + b[1] * b[1]);
  if (!(dmin2 <= fr.w.distm2 && d2 >= 0.0)) return false;
  const double days = (2.0 * (tmin + 0.5) + (f.i - 1)) * fr.ctx.units;
  pang(e.angmin, xstar, ystar, tsem, etam);
  e.jds = fr.jd1 + days;
  e.dis = std::sqrt(dmin2) * 3600.0 / c.drad;
  geometry::deproject(fr.tp, xstar, ystar, e.rastr, e.decstr);
  geometry::deproject(fr.tp, tsem, etam, ap.raast, ap.decast);

  std::memcpy(e.catcode, cand.catcode, 4);
  cand.name(e.strname);
  e.selm = selm;
  e.vmag = cand.vmag;
  e.magtype = cand.color();
  e.dcode = etam > ystar ? 'N' : 'S';
  e.avflg = ' ';

  std::memcpy(ap.name, fr.ctx.name, 25);
  std::memcpy(ap.strname, e.strname, 13);
  ap.jds = e.jds;
  ap.rastr = e.rastr;
  ap.decstr = e.decstr;
  ap.vmag = e.vmag;
  ap.magtype = e.magtype;
  std::memcpy(ap.catcode, e.catcode, 4);
  return true;
}

// Whether a report of star k lies within tau days of jd.
bool reported_near(const std::vector<std::pair<StarKey, double>>& reports, const StarKey& k, double jd, double tau) {
  for (const auto& [key, t] : reports)
    if (key == k && std::fabs(t - jd) <= tau) return true;
  return false;
}

// D'/2 of segment_minima at the segment's end, t = 0.5.
double end_slope(const double a[3], const double b[3], double ax, double by) {
  return (ax + 0.5 * a[1] + 0.25 * a[2]) * (a[1] + a[2]) + (by + 0.5 * b[1] + 0.25 * b[2]) * (b[1] + b[2]);
}

// D'/2 of segment_minima at the segment's start, t = -0.5.
double start_slope(const double a[3], const double b[3], double ax, double by) {
  return (ax - 0.5 * a[1] + 0.25 * a[2]) * (a[1] - a[2]) + (by - 0.5 * b[1] + 0.25 * b[2]) * (b[1] - b[2]);
}

// False only when the star certainly stays beyond the limit (squared distance lim2) from the
// segment's fitted track over the whole segment. The offset of the track from the star is
// P(t) = (ax, by) + (a1, b1) t + (a2, b2) t^2, t in [-0.5, 0.5]; its distance is at least that of
// any of its components along a unit vector: across the chord's direction, n = (-b1, a1) / |(a1,
// b1)|, the component n.P(t) = n.(ax, by) + n.(a2, b2) t^2 lies within n.(ax, by) + [min(0, q/4),
// max(0, q/4)], q = n.(a2, b2); along each axis the component lies within the coordinate's
// constant term +- |linear term| / 2 plus the quadratic term's range. The bound is taken a relative
// 1e-6 beyond the limit, far more than the rounding of either side, so that no least distance
// the limit would keep is passed over (a value that is not a number is never passed over).
bool may_come_within(const double a[3], const double b[3], double ax, double by, double lim2) {
  // the distance from zero of c0 + [lo1, hi1]
  auto away = [](double lo, double hi) { return lo > 0.0 ? lo : hi < 0.0 ? -hi : 0.0; };
  const double dx = away(ax - 0.5 * std::fabs(a[1]) + std::fmin(0.0, 0.25 * a[2]), ax + 0.5 * std::fabs(a[1]) + std::fmax(0.0, 0.25 * a[2]));
  const double dy = away(by - 0.5 * std::fabs(b[1]) + std::fmin(0.0, 0.25 * b[2]), by + 0.5 * std::fabs(b[1]) + std::fmax(0.0, 0.25 * b[2]));
  double least = std::fmax(dx, dy);
  const double v = std::hypot(a[1], b[1]);
  if (v > 0.0) {
    const double nx = -b[1] / v, ny = a[1] / v;
    const double c = nx * ax + ny * by, q = nx * a[2] + ny * b[2];
    least = std::fmax(least, away(c + std::fmin(0.0, 0.25 * q), c + std::fmax(0.0, 0.25 * q)));
  }
  return !(least * least > lim2 * (1.0 + 1e-6));
}

// D'/2 of segment_minima at t.
double half_slope(const double c[4], double t) { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; }

}  // namespace

WindowFits fit_window(const Window& w) {
  WindowFits fits;
  for (int i = 1; i <= 9; i += 2) {
    // Parabolas through the segment's three points: a for tse, b for eta, q for the elongation.
    SegmentFit& fit = fits.seg[i / 2];
    fit.i = i;
    double chi;
    polfit(seg_x, &w.tse[i], 3, 3, fit.a, chi);
    polfit(seg_x, &w.eta[i], 3, 3, fit.b, chi);
    polfit(seg_x, &w.sel[i], 3, 3, fit.q, chi);

    double tsmin = w.tse[i], tsmax = w.tse[i];
    double emin = w.eta[i], emax = w.eta[i];
    for (int k = i + 1; k <= i + 2; ++k) {
      if (w.tse[k] < tsmin) tsmin = w.tse[k];
      if (w.tse[k] > tsmax) tsmax = w.tse[k];
      if (w.eta[k] < emin) emin = w.eta[k];
      if (w.eta[k] > emax) emax = w.eta[k];
    }
    turning_value(fit.a, tsmin, tsmax, fit.turns_a);
    turning_value(fit.b, emin, emax, fit.turns_b);
    fit.tlo = tsmin, fit.thi = tsmax, fit.elo = emin, fit.ehi = emax;

    double texpan = largest(0.15 * (tsmax - tsmin), 2.0 * tesmin, 1.2 * w.distm);
    double eexpan = largest(0.15 * (emax - emin), 2.0 * tesmin, 1.2 * w.distm);
    fit.tsmin = tsmin - texpan;
    fit.tsmax = tsmax + texpan;
    fit.emin = emin - eexpan;
    fit.emax = emax + eexpan;
  }
  return fits;
}

SearchFocus window_focus(const WindowFits& fits, double distm) {
  SearchFocus f;
  const double m = distm * (1.0 + 1e-6) + 1e-12;
  int n = 0;
  // the least and greatest value of parabola c over [t0, t1]: at the ends and, clamped into the
  // piece, at its turning point (a value of the track in the piece either way)
  auto extent = [](const double* c, double t0, double t1, double& lo, double& hi) {
    const double v0 = ply8e(t0, 2, c), v1 = ply8e(t1, 2, c);
    lo = std::fmin(v0, v1);
    hi = std::fmax(v0, v1);
    if (c[2] != 0.0) {
      const double v = ply8e(std::clamp(-c[1] / (2.0 * c[2]), t0, t1), 2, c);
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
    }
  };
  for (int k = 0; k < 4; ++k) {
    const SegmentFit& s = fits.seg[k];
    const double from = -0.5 - segment_overshoot, to = 0.5;
    for (int j = 0; j < kFocusPieces; ++j, ++n) {
      const double t0 = from + (to - from) * j / kFocusPieces;
      const double t1 = j + 1 == kFocusPieces ? to : from + (to - from) * (j + 1) / kFocusPieces;
      double xlo, xhi, ylo, yhi;
      extent(s.a, t0, t1, xlo, xhi);
      extent(s.b, t0, t1, ylo, yhi);
      f.tsmin[n] = std::fmax(xlo - m, s.tsmin);
      f.tsmax[n] = std::fmin(xhi + m, s.tsmax);
      f.emin[n] = std::fmax(ylo - m, s.emin);
      f.emax[n] = std::fmin(yhi + m, s.emax);
      // a piece wholly outside the segment's box holds no approach refine takes: it keeps its own
      // box, which the searches can place on the sky as any other
      if (!(f.tsmin[n] <= f.tsmax[n] && f.emin[n] <= f.emax[n])) {
        f.tsmin[n] = xlo - m;
        f.tsmax[n] = xhi + m;
        f.emin[n] = ylo - m;
        f.emax[n] = yhi + m;
      }
    }
  }
  const SegmentFit& last = fits.seg[4];
  f.tsmin[n] = last.tsmin;
  f.tsmax[n] = last.tsmax;
  f.emin[n] = last.emin;
  f.emax[n] = last.emax;
  return f;
}

SegmentMinima segment_minima(const double a[3], const double b[3], double ax, double by, double lo, double hi) {
  // D'/2 = c3 t^3 + c2 t^2 + c1 t + c0; its turning points split [lo, hi] into pieces on which it
  // is monotonic, and a piece where it rises through zero holds one minimum of D.
  const double c[4] = {a[1] * ax + b[1] * by, a[1] * a[1] + b[1] * b[1] + 2.0 * (a[2] * ax + b[2] * by),
                       3.0 * (a[1] * a[2] + b[1] * b[2]), 2.0 * (a[2] * a[2] + b[2] * b[2])};
  double cuts[4] = {lo};
  int ncuts = 1;
  // turning points: 3 c3 t^2 + 2 c2 t + c1 = 0
  const double qa = 3.0 * c[3], qb = 2.0 * c[2], qc = c[1];
  double roots[2];
  int nroots = 0;
  if (qa != 0.0) {
    const double disc = qb * qb - 4.0 * qa * qc;
    if (disc >= 0.0) {
      const double qq = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
      roots[nroots++] = qq / qa;
      if (qq != 0.0) roots[nroots++] = qc / qq;
    }
  } else if (qb != 0.0) {
    roots[nroots++] = -qc / qb;
  }
  std::sort(roots, roots + nroots);
  for (int k = 0; k < nroots; ++k)
    if (roots[k] > lo && roots[k] < hi) cuts[ncuts++] = roots[k];
  cuts[ncuts++] = hi;
  SegmentMinima minima;
  for (int k = 0; k + 1 < ncuts && minima.count < 2; ++k) {
    double u = cuts[k], v = cuts[k + 1];
    if (!(half_slope(c, u) < 0.0 && half_slope(c, v) >= 0.0)) continue;
    while (v - u > 1e-12) {
      const double m = 0.5 * (u + v);
      if (half_slope(c, m) < 0.0) u = m;
      else v = m;
    }
    minima.t[minima.count++] = 0.5 * (u + v);
  }
  return minima;
}

bool refine(const Window& w, const RefineContext& ctx, const CandidateList& cands, std::vector<RefinedEvent>& events,
            std::vector<AppulseRecord>& appulses, std::vector<StarKey>& last_in_range, WindowCarry* carry,
            const WindowFits* given) {
  const const_& c = ctx.cst;
  events.clear();
  appulses.clear();
  const double jd1 = julian(w.start.year, w.start.month, w.start.day, w.start.hour, w.start.minute, w.start.second);
  const ApproachFrame frame{w, ctx, geometry::TangentPoint{c.ra0, c.sdec0, c.cdec0}, jd1};
  const WindowFits made = given ? WindowFits{} : fit_window(w);
  const SegmentFit* fits = given ? given->seg : made.seg;
  // The star and time of each event, in the order of events.
  std::vector<std::pair<StarKey, double>> reports;
  double wid = 2.0 * w.distm;
  if (width > wid) wid = width;
  // Per candidate: a root of its closest approach in the range of the segment before, and of this one.
  std::vector<char> in_range_prev(cands.size(), 0), in_range_now(cands.size(), 0);
  last_in_range.clear();

  for (int i = 1; i <= 9; i += 2) {
    const SegmentFit& fit = fits[i / 2];
    // The edge guard: a fitted track that turns inside the segment to within wid of the box asks
    // for a restart.
    if (fit.turns_a && (fit.thi > c.tsemax - wid || fit.tlo < c.tsemin + wid)) return false;
    if (fit.turns_b && (fit.ehi > c.etamax - wid || fit.elo < c.etamin + wid)) return false;
    const double* a = fit.a;
    const double* b = fit.b;
    const double tsmin = fit.tsmin, tsmax = fit.tsmax, emin = fit.emin, emax = fit.emax;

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
        RefinedEvent e;
        AppulseRecord ap;
        if (!approach_at(frame, fit, cand, tmin, e, ap)) return;
        events.push_back(e);
        appulses.push_back(ap);
        reports.emplace_back(StarKey::of(cand), e.jds);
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

  // The direct minimisation: approaches the parabolas missed (see scan.h).
  const double tau = same_approach_steps * ctx.units;
  std::vector<std::pair<StarKey, double>> known = reports;
  if (ctx.carried) known.insert(known.end(), ctx.carried->reports.begin(), ctx.carried->reports.end());
  if (carry) carry->pending.clear();
  // The approach of cand at segment time t of fit f, unless a report of the star lies near it.
  auto consider = [&](const SegmentFit& f, const Candidate& cand, double t) {
    RefinedEvent e;
    AppulseRecord ap;
    if (!approach_at(frame, f, cand, t, e, ap)) return;
    const StarKey key = StarKey::of(cand);
    if (reported_near(known, key, e.jds, tau)) return;
    known.emplace_back(key, e.jds);
    if (carry && !ctx.last_window && e.jds > w.jdp[11] - tau) {
      carry->pending.push_back({key, e, ap});
      return;
    }
    events.push_back(e);
    appulses.push_back(ap);
    reports.emplace_back(key, e.jds);
  };
  auto in_box = [&](const SegmentFit& f, const Candidate& cand) {
    return cand.vmag >= 16.0 && cand.vmag <= ctx.mag && f.tsmin <= cand.tse && cand.tse <= f.tsmax &&
           f.emin <= cand.eta && cand.eta <= f.emax;
  };
  // First the least distances inside the segments; then the approaches of the window before left
  // to this one; last the segments' starts where the distance rises while the segment before
  // (the window before's last, for the first) ended falling: there the track's kink is the least
  // distance.
  for (int k = 0; k < 5; ++k)
    for (const SegmentFit& f = fits[k]; const Candidate& cand : cands)
      if (in_box(f, cand) && may_come_within(f.a, f.b, f.a[0] - cand.tse, f.b[0] - cand.eta, w.distm2))
        for (double t : segment_minima(f.a, f.b, f.a[0] - cand.tse, f.b[0] - cand.eta, -0.5, 0.5)) consider(f, cand, t);
  if (ctx.carried) {
    for (const PendingApproach& p : ctx.carried->pending) {
      if (reported_near(known, p.star, p.event.jds, tau)) continue;
      events.push_back(p.event);
      appulses.push_back(p.appulse);
      reports.emplace_back(p.star, p.event.jds);
      known.emplace_back(p.star, p.event.jds);
    }
  }
  auto falling_at_end = [&](const SegmentFit& f, const Candidate& cand) {
    return in_box(f, cand) && end_slope(f.a, f.b, f.a[0] - cand.tse, f.b[0] - cand.eta) < 0.0;
  };
  for (int k = 0; k < 5; ++k) {
    const SegmentFit& f = fits[k];
    for (const Candidate& cand : cands) {
      if (!in_box(f, cand) || start_slope(f.a, f.b, f.a[0] - cand.tse, f.b[0] - cand.eta) < 0.0) continue;
      const bool before = k > 0 ? falling_at_end(fits[k - 1], cand)
                                : ctx.carried && std::binary_search(ctx.carried->falling_at_end.begin(),
                                                                    ctx.carried->falling_at_end.end(), StarKey::of(cand));
      if (before) consider(f, cand, -0.5);
    }
  }
  if (carry) {
    carry->falling_at_end.clear();
    for (const Candidate& cand : cands)
      if (falling_at_end(fits[4], cand)) carry->falling_at_end.push_back(StarKey::of(cand));
    std::sort(carry->falling_at_end.begin(), carry->falling_at_end.end());
  }
  if (carry) carry->reports = std::move(reports);
  return true;
}
