#include "shadow/path.h"

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "geometry/units.h"

using geometry::kDegPerRad;

namespace {

constexpr double kDayS = 86400.0;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& a) {
  double n = std::sqrt(dot(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}
Vec3 mul(const double m[3][3], const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
Vec3 mul_t(const double m[3][3], const Vec3& v) {
  return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
          m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

// The unit vector across the track (vx, vy) on the plane, on the side of `side`.
Vec3 across(double vx, double vy, const Vec3& side) {
  double v = std::hypot(vx, vy);
  if (v == 0.0) return side;
  Vec3 p{-vy / v, vx / v, 0.0};
  if (p[0] * side[0] + p[1] * side[1] < 0.0) p = {-p[0], -p[1], 0.0};
  return p;
}

// Velocity (km/s) of a ground point on the fundamental plane: the Earth's rotation projected.
void ground_rate(const PlaneBasis& b, const EarthFrame& e, const GroundPoint& g, double& vx, double& vy) {
  Vec3 r = mul_t(e.c2t, g.itrs_km);
  Vec3 w = mul_t(e.c2t, Vec3{0.0, 0.0, kEarthSpinRadS});
  Vec3 v = cross(w, r);
  vx = dot(v, b.east);
  vy = dot(v, b.north);
}

struct LineHit {
  GroundPoint g;
  EarthFrame e;
  AxisState a;
  double rvx = 0, rvy = 0;  // the axis's rate relative to the ground point, km/s
  double jd_tt = 0;         // the instant (set by limb_hit)
};

// frame: the Earth at jd_tt when the caller has it, else null.
bool line_hit(const ShadowEvent& ev, const PlaneBasis& b, double offset_km, const Vec3& side, double jd_tt,
              LineHit& h, const EarthFrame* frame = nullptr) {
  h.e = frame ? *frame : earth_frame(jd_tt, ev.tt_minus_ut1_s);
  h.a = axis_state(ev, b, jd_tt);
  double rvx = h.a.vx, rvy = h.a.vy;
  // The ground point's own motion turns the track by a few degrees at most, and the light time from
  // the ground point moves the axis by under a kilometre: a few passes settle both.
  Vec3 prev{};
  for (int pass = 0; pass < 8; ++pass) {
    Vec3 n = across(rvx, rvy, side);
    if (!ground_point(b, h.e, h.a.x + offset_km * n[0], h.a.y + offset_km * n[1], h.g)) return false;
    h.a = axis_state_from(ev, b, h.e, to_gcrs(h.e, h.g.itrs_km), jd_tt);
    double gx, gy;
    ground_rate(b, h.e, h.g, gx, gy);
    rvx = h.a.vx - gx;
    rvy = h.a.vy - gy;
    Vec3 d{h.g.itrs_km[0] - prev[0], h.g.itrs_km[1] - prev[1], h.g.itrs_km[2] - prev[2]};
    if (pass > 0 && dot(d, d) < 1e-14) break;  // 0.1 mm
    prev = h.g.itrs_km;
  }
  h.rvx = rvx;
  h.rvy = rvy;
  return true;
}

// The point of the Earth's outline seen along the star's direction (where the star stands on the
// horizon) at angle phi around it.
GroundPoint outline_point(const PlaneBasis& b, const EarthFrame& e, double phi) {
  const double s = kWgs84AKm / kWgs84BKm;  // z scaled by a/b: the ellipsoid becomes a sphere of radius a
  Vec3 w = mul(e.c2t, b.star);
  Vec3 ws = unit(Vec3{w[0], w[1], w[2] * s});
  Vec3 u1 = std::fabs(ws[2]) < 0.9 ? unit(cross(ws, Vec3{0.0, 0.0, 1.0})) : unit(cross(ws, Vec3{1.0, 0.0, 0.0}));
  Vec3 u2 = cross(ws, u1);
  GroundPoint g;
  for (int i = 0; i < 3; ++i) g.itrs_km[i] = kWgs84AKm * (std::cos(phi) * u1[i] + std::sin(phi) * u2[i]);
  g.itrs_km[2] /= s;
  double xyz_m[3] = {g.itrs_km[0] * 1000.0, g.itrs_km[1] * 1000.0, g.itrs_km[2] * 1000.0};
  double elong, lat, height;
  eraGc2gd(ERFA_WGS84, xyz_m, &elong, &lat, &height);
  g.lat_deg = lat * kDegPerRad;
  g.lon_deg = elong * kDegPerRad;
  return g;
}

// The angle around the outline of the ground point nearest g.
double outline_angle(const PlaneBasis& b, const EarthFrame& e, const GroundPoint& g) {
  const double s = kWgs84AKm / kWgs84BKm;
  Vec3 w = mul(e.c2t, b.star);
  Vec3 ws = unit(Vec3{w[0], w[1], w[2] * s});
  Vec3 u1 = std::fabs(ws[2]) < 0.9 ? unit(cross(ws, Vec3{0.0, 0.0, 1.0})) : unit(cross(ws, Vec3{1.0, 0.0, 0.0}));
  Vec3 u2 = cross(ws, u1);
  Vec3 q{g.itrs_km[0], g.itrs_km[1], g.itrs_km[2] * s};
  return std::atan2(dot(q, u2), dot(q, u1));
}

// Where a line meets the limb, near the instant t_hit found by halving: the instant and the point of
// the outline at which the line's condition holds exactly (the point, taken on the fundamental plane,
// lies at the offset across the track relative to itself). Halving alone stops at the last instant
// where the passes of line_hit found a point, and near the limb a metre on the plane is kilometres on
// the ground, so its track direction (and with it the offset) is not yet settled there. Newton's
// method on the angle around the outline and the time. False when it does not settle.
bool limb_hit(const ShadowEvent& ev, const PlaneBasis& b, double offset_km, const Vec3& side, double t_hit,
              const LineHit& near, LineHit& out) {
  auto resid = [&](double phi, double dt_s, double r[2], LineHit& h) {
    double t = t_hit + dt_s / kDayS;
    h.jd_tt = t;
    h.e = earth_frame(t, ev.tt_minus_ut1_s);
    h.g = outline_point(b, h.e, phi);
    Vec3 gc = to_gcrs(h.e, h.g.itrs_km);
    h.a = axis_state_from(ev, b, h.e, gc, t);
    double gx, gy;
    ground_rate(b, h.e, h.g, gx, gy);
    h.rvx = h.a.vx - gx;
    h.rvy = h.a.vy - gy;
    Vec3 n = across(h.rvx, h.rvy, side);
    r[0] = dot(gc, b.east) - (h.a.x + offset_km * n[0]);
    r[1] = dot(gc, b.north) - (h.a.y + offset_km * n[1]);
  };
  double phi = outline_angle(b, near.e, near.g), dt = 0.0;
  LineHit h, hp, ht;
  for (int it = 0; it < 12; ++it) {
    double r[2], rp[2], rt[2];
    resid(phi, dt, r, h);
    if (std::hypot(r[0], r[1]) < 1e-6) {  // a millimetre
      out = h;
      return std::fabs(dt) < 60.0;
    }
    const double dphi = 1e-7, ds = 1e-3;
    resid(phi + dphi, dt, rp, hp);
    resid(phi, dt + ds, rt, ht);
    double j00 = (rp[0] - r[0]) / dphi, j10 = (rp[1] - r[1]) / dphi;
    double j01 = (rt[0] - r[0]) / ds, j11 = (rt[1] - r[1]) / ds;
    double det = j00 * j11 - j01 * j10;
    if (!(std::fabs(det) > 0.0)) return false;
    phi -= (j11 * r[0] - j01 * r[1]) / det;
    dt -= (-j10 * r[0] + j00 * r[1]) / det;
  }
  return false;
}

PathPoint point_of(const ShadowEvent& ev, const PlaneBasis& b, const LineHit& h, double jd_tt) {
  PathPoint p;
  p.jd_tt = jd_tt;
  p.jd_utc = jd_tt - ev.tt_minus_utc_s / kDayS;
  p.lat_deg = h.g.lat_deg;
  p.lon_deg = h.g.lon_deg;
  p.sun_alt_deg = altitude_deg(h.g, h.e.sun_itrs);
  p.star_alt_deg = altitude_deg(h.g, to_itrs(h.e, b.star));
  return p;
}

}  // namespace

PlaneBasis plane_basis(const Vec3& star) {
  PlaneBasis b;
  b.star = unit(star);
  Vec3 e = cross(Vec3{0.0, 0.0, 1.0}, b.star);
  // A star at a celestial pole: any east will do; take the one of right ascension 90 degrees.
  if (dot(e, e) < 1e-24) e = {0.0, 1.0, 0.0};
  b.east = unit(e);
  b.north = cross(b.star, b.east);
  return b;
}

AxisState axis_state(const ShadowEvent& ev, const PlaneBasis& b, double jd_tt) {
  const double h = 10.0;  // seconds: central difference, error of order h^2 times the third derivative
  Vec3 r = ev.asteroid(jd_tt);
  Vec3 r1 = ev.asteroid(jd_tt - h / kDayS);
  Vec3 r2 = ev.asteroid(jd_tt + h / kDayS);
  AxisState a;
  a.x = dot(r, b.east) * kAuKm;
  a.y = dot(r, b.north) * kAuKm;
  Vec3 d{r2[0] - r1[0], r2[1] - r1[1], r2[2] - r1[2]};
  a.vx = dot(d, b.east) * kAuKm / (2.0 * h);
  a.vy = dot(d, b.north) * kAuKm / (2.0 * h);
  return a;
}

EarthFrame earth_frame(double jd_tt, double tt_minus_ut1_s) {
  EarthFrame e;
  const double d0 = 2400000.5;
  double tt2 = jd_tt - d0;
  eraC2t06a(d0, tt2, d0, tt2 - tt_minus_ut1_s / kDayS, 0.0, 0.0, e.c2t);
  double pvh[2][3], pvb[2][3];
  eraEpv00(d0, tt2, pvh, pvb);
  e.sun_itrs = mul(e.c2t, unit(Vec3{-pvh[0][0], -pvh[0][1], -pvh[0][2]}));
  for (int i = 0; i < 3; ++i) e.earth_vel_kms[i] = pvb[1][i] * kAuKm / kDayS;
  return e;
}

Vec3 to_itrs(const EarthFrame& e, const Vec3& v) { return mul(e.c2t, v); }
Vec3 to_gcrs(const EarthFrame& e, const Vec3& itrs) { return mul_t(e.c2t, itrs); }

AxisState axis_state_from(const ShadowEvent& ev, const PlaneBasis& b, const EarthFrame& e, const Vec3& from_gcrs_km,
                          double jd_tt) {
  Vec3 r = ev.asteroid(jd_tt);
  Vec3 rk{r[0] * kAuKm, r[1] * kAuKm, r[2] * kAuKm};
  Vec3 d{rk[0] - from_gcrs_km[0], rk[1] - from_gcrs_km[1], rk[2] - from_gcrs_km[2]};
  // Seconds by which the place sees the asteroid later than the Earth's centre does.
  double delta = (std::sqrt(dot(rk, rk)) - std::sqrt(dot(d, d))) / kLightKmS;
  // Carried forward by the rates rather than read at jd_tt + delta: a Julian date near 2.46e6 holds
  // time to about 40 microseconds only (a metre at the asteroid), and the curvature over 0.02 s is
  // far below that.
  AxisState a = axis_state(ev, b, jd_tt);
  a.x += (a.vx + dot(e.earth_vel_kms, b.east)) * delta;
  a.y += (a.vy + dot(e.earth_vel_kms, b.north)) * delta;
  return a;
}

bool ground_point(const PlaneBasis& b, const EarthFrame& e, double x_km, double y_km, GroundPoint& out) {
  Vec3 p0{x_km * b.east[0] + y_km * b.north[0], x_km * b.east[1] + y_km * b.north[1],
          x_km * b.east[2] + y_km * b.north[2]};
  Vec3 p = mul(e.c2t, p0);
  Vec3 w = mul(e.c2t, b.star);
  // Scaling z by a/b turns the ellipsoid into the sphere of radius a.
  const double s = kWgs84AKm / kWgs84BKm;
  Vec3 q{p[0], p[1], p[2] * s}, d{w[0], w[1], w[2] * s};
  double aa = dot(d, d), bb = dot(q, d), cc = dot(q, q) - kWgs84AKm * kWgs84AKm;
  double disc = bb * bb - aa * cc;
  if (disc < 0.0) return false;
  double lam = (-bb + std::sqrt(disc)) / aa;  // the root on the star's side
  out.itrs_km = {p[0] + lam * w[0], p[1] + lam * w[1], p[2] + lam * w[2]};
  double xyz_m[3] = {out.itrs_km[0] * 1000.0, out.itrs_km[1] * 1000.0, out.itrs_km[2] * 1000.0};
  double elong, phi, height;
  if (eraGc2gd(ERFA_WGS84, xyz_m, &elong, &phi, &height) != 0) return false;
  out.lat_deg = phi * kDegPerRad;
  out.lon_deg = elong * kDegPerRad;
  return true;
}

double altitude_deg(const GroundPoint& p, const Vec3& dir_itrs) {
  double phi = p.lat_deg / kDegPerRad, lam = p.lon_deg / kDegPerRad;
  Vec3 up{std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
  double s = dot(up, unit(dir_itrs));
  return std::asin(std::clamp(s, -1.0, 1.0)) * kDegPerRad;
}

const char* line_name(LineKind k) {
  switch (k) {
    case LineKind::centre: return "centre";
    case LineKind::north: return "north";
    case LineKind::south: return "south";
    case LineKind::sigma_north: return "sigma_north";
    case LineKind::sigma_south: return "sigma_south";
  }
  return "?";
}

bool EventPath::touches_earth() const {
  for (const auto& l : lines)
    for (const auto& piece : l.pieces)
      if (!piece.empty()) return true;
  return false;
}

Vec3 north_side(const ShadowEvent& ev, const PlaneBasis& b) {
  AxisState a = axis_state(ev, b, ev.jd_tt);
  double v = std::hypot(a.vx, a.vy);
  if (v == 0.0) return {0.0, 1.0, 0.0};
  Vec3 p{-a.vy / v, a.vx / v, 0.0};
  if (p[1] < 0.0 || (std::fabs(p[1]) < 1e-12 && p[0] < 0.0)) p = {-p[0], -p[1], 0.0};
  return p;
}

bool line_point(const ShadowEvent& ev, const PlaneBasis& b, double offset_km, const Vec3& side, double jd_tt,
                PathPoint& out) {
  LineHit h;
  if (!line_hit(ev, b, offset_km, side, jd_tt, h)) return false;
  out = point_of(ev, b, h, jd_tt);
  return true;
}

EventPath compute_path(const ShadowEvent& ev, const PathOptions& opt) {
  if (!(opt.step_s > 0.0)) throw std::invalid_argument("the step must be above 0 seconds");
  if (!(ev.radius_km >= 0.0)) throw std::invalid_argument("the asteroid's radius must not be negative");
  EventPath path;
  PlaneBasis b = plane_basis(ev.star);
  Vec3 side = north_side(ev, b);

  // The closest approach of the axis to the Earth's centre, by Newton steps on x vx + y vy = 0.
  double t = ev.jd_tt;
  AxisState a = axis_state(ev, b, t);
  for (int i = 0; i < 8; ++i) {
    double v2 = a.vx * a.vx + a.vy * a.vy;
    if (v2 == 0.0) break;
    double dt = std::clamp(-(a.x * a.vx + a.y * a.vy) / v2, -opt.max_span_s, opt.max_span_s);
    t += dt / kDayS;
    a = axis_state(ev, b, t);
    if (std::fabs(dt) < 1e-4) break;
  }
  path.ca_jd_tt = t;
  path.ca_km = std::hypot(a.x, a.y);

  struct Want {
    LineKind kind;
    double offset;
  };
  std::vector<Want> wants = {{LineKind::centre, 0.0}, {LineKind::north, ev.radius_km}, {LineKind::south, -ev.radius_km}};
  if (opt.sigma_lines && std::isfinite(ev.sigma_km) && ev.sigma_km > 0.0) {
    wants.push_back({LineKind::sigma_north, ev.radius_km + ev.sigma_km});
    wants.push_back({LineKind::sigma_south, -(ev.radius_km + ev.sigma_km)});
  }
  double widest = 0.0;
  for (const auto& w : wants) widest = std::max(widest, std::fabs(w.offset));

  // The span in which the widest line can meet the Earth (the ellipsoid lies within radius a).
  double reach = kWgs84AKm + widest + 10.0;
  double speed = std::hypot(a.vx, a.vy);
  double half = 0.0;
  if (path.ca_km < reach)
    half = speed > 0.0 ? std::min(opt.max_span_s, std::sqrt(reach * reach - path.ca_km * path.ca_km) / speed + 2.0 * opt.step_s)
                       : opt.max_span_s;

  double utc_ca = t - ev.tt_minus_utc_s / kDayS;
  double base = std::floor(utc_ca);
  double sec_ca = (utc_ca - base) * kDayS;
  long k0 = static_cast<long>(std::floor((sec_ca - half) / opt.step_s));
  long k1 = static_cast<long>(std::ceil((sec_ca + half) / opt.step_s));
  if (half == 0.0) k1 = k0 - 1;
  if (k1 - k0 > 400000) throw std::invalid_argument("the step is too small for the path's span");
  auto tt_of = [&](long k) { return base + (k * opt.step_s) / kDayS + ev.tt_minus_utc_s / kDayS; };
  // The Earth's orientation at each grid instant, shared by the lines (it is the costly part).
  std::vector<EarthFrame> frames;
  for (long k = k0; k <= k1; ++k) frames.push_back(earth_frame(tt_of(k), ev.tt_minus_ut1_s));

  for (const auto& w : wants) {
    PathLine line;
    line.kind = w.kind;
    line.offset_km = w.offset;
    std::vector<PathPoint> cur;
    bool prev_hit = false;
    double prev_t = 0.0;
    // The instant where the line meets the limb, between a miss and a hit, on the hit's side.
    auto limb = [&](double t_miss, double t_hit) {
      LineHit h;
      for (int i = 0; i < 26; ++i) {  // the step over 2^26: below a millisecond for steps up to an hour
        double mid = 0.5 * (t_miss + t_hit);
        if (line_hit(ev, b, w.offset, side, mid, h)) t_hit = mid; else t_miss = mid;
      }
      line_hit(ev, b, w.offset, side, t_hit, h);
      LineHit exact;
      PathPoint p = limb_hit(ev, b, w.offset, side, t_hit, h, exact)
                        ? point_of(ev, b, exact, exact.jd_tt)
                        : point_of(ev, b, h, t_hit);
      p.limb = true;
      return p;
    };
    for (long k = k0; k <= k1; ++k) {
      double tk = tt_of(k);
      LineHit h;
      bool hit = line_hit(ev, b, w.offset, side, tk, h, &frames[static_cast<size_t>(k - k0)]);
      if (hit && !prev_hit && k > k0) cur.push_back(limb(prev_t, tk));
      if (hit) cur.push_back(point_of(ev, b, h, tk));
      if (!hit && prev_hit) {
        cur.push_back(limb(tk, prev_t));
        line.pieces.push_back(std::move(cur));
        cur.clear();
      }
      prev_hit = hit;
      prev_t = tk;
    }
    if (!cur.empty()) line.pieces.push_back(std::move(cur));
    path.lines.push_back(std::move(line));
  }

  // Planning numbers at the middle (in time) of the centre line's longest stretch.
  const PathLine& centre = path.lines.front();
  const std::vector<PathPoint>* longest = nullptr;
  for (const auto& piece : centre.pieces)
    if (!longest || piece.back().jd_tt - piece.front().jd_tt > longest->back().jd_tt - longest->front().jd_tt)
      longest = &piece;
  if (longest) {
    double mid = 0.5 * (longest->front().jd_tt + longest->back().jd_tt);
    LineHit h, h1, h2;
    const double dt = 0.5 / kDayS;
    if (line_hit(ev, b, 0.0, side, mid, h)) {
      PlanningNumbers& pn = path.planning;
      pn.valid = true;
      PathPoint p = point_of(ev, b, h, mid);
      pn.jd_tt = mid;
      pn.jd_utc = p.jd_utc;
      pn.lat_deg = p.lat_deg;
      pn.lon_deg = p.lon_deg;
      pn.star_alt_deg = p.star_alt_deg;
      pn.sun_alt_deg = p.sun_alt_deg;
      pn.plane_speed_kms = std::hypot(h.a.vx, h.a.vy);
      double rel = std::hypot(h.rvx, h.rvy);
      pn.max_duration_s = rel > 0.0 ? 2.0 * ev.radius_km / rel : 0.0;
      if (line_hit(ev, b, 0.0, side, mid - dt, h1) && line_hit(ev, b, 0.0, side, mid + dt, h2)) {
        Vec3 d{h2.g.itrs_km[0] - h1.g.itrs_km[0], h2.g.itrs_km[1] - h1.g.itrs_km[1], h2.g.itrs_km[2] - h1.g.itrs_km[2]};
        pn.ground_speed_kms = std::sqrt(dot(d, d)) / (2.0 * dt * kDayS);
      }
    }
  }
  return path;
}
