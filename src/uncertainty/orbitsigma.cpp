// The propagated uncertainty of an asteroid's place.
#include "uncertainty/orbitsigma.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180.0;
// About 2.06e8 milliarcseconds per radian; the sky covariance stays in radians until track_sigma
// applies this.
constexpr double kMasPerRad = 180.0 / kPi * 3600.0 * 1000.0;
constexpr double kObliquity = 84381.448 / 3600.0 * kRad;

double dot3(const Dir3& a, const Dir3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The vector must not be zero, since its own length divides it.
Dir3 unit3(const Dir3& a) {
  const double n = std::sqrt(dot3(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

// East and north on the tangent plane at the unit vector u.
void tangent_axes(const Dir3& u, Dir3& east, Dir3& north) {
  const double rho = std::hypot(u[0], u[1]);
  // Close to a pole the direction of east is lost in rounding and rho nears zero as a divisor,
  // hence the fixed axis below.
  if (rho > 1e-12) {
    east = {-u[1] / rho, u[0] / rho, 0.0};
  } else {
    east = {0.0, 1.0, 0.0};  // at a pole any east will do
  }
  // North is u x east, already of unit length because the two are perpendicular unit vectors. At u
  // = (0, 0, 1) east is (0, 1, 0) and north (-1, 0, 0).
  north = {u[1] * east[2] - u[2] * east[1], u[2] * east[0] - u[0] * east[2], u[0] * east[1] - u[1] * east[0]};
}

}  // namespace

State6 equinoctial_state(const Equinoctial& el, double gms) {
  const double h = el.h, k = el.k, p = el.p, q = el.q, a = el.a;
  const double e2 = h * h + k * k;
  // The negated comparisons also reject NaN in a, h or k, which a plain a <= 0 or e2 >= 1 would
  // let through.
  if (!(a > 0.0) || !(e2 < 1.0) || !std::isfinite(el.lambda_deg) || !std::isfinite(p) || !std::isfinite(q))
    throw std::invalid_argument("equinoctial elements of an orbit that is not elliptic");
  // the eccentric longitude F from lambda = F + h cos F - k sin F (Newton's method)
  const double lambda = std::remainder(el.lambda_deg * kRad, 2.0 * kPi);
  double f = lambda;
  for (int it = 0; it < 100; ++it) {
    // The divisor is at least 1 - e, so it stays above zero for every ellipse accepted above.
    const double d = (f + h * std::cos(f) - k * std::sin(f) - lambda) / (1.0 - h * std::sin(f) - k * std::cos(f));
    f -= d;
    // The cap of 100 rounds ends the loop should rounding keep the step from falling below 1e-15.
    if (std::fabs(d) < 1e-15) break;
  }
  const double cf = std::cos(f), sf = std::sin(f);
  const double beta = 1.0 / (1.0 + std::sqrt(1.0 - e2));
  // Position in the orbital plane along the axes f and g built below. With h = k = 0 it reduces to
  // a cos F and a sin F.
  const double x1 = a * ((1.0 - h * h * beta) * cf + h * k * beta * sf - k);
  const double y1 = a * (h * k * beta * cf + (1.0 - k * k * beta) * sf - h);
  // Mean motion in radians per day, from Kepler's third law. The velocities are the derivatives of
  // x1 and y1 by F times dF/dt = n a / r.
  const double n = std::sqrt(gms / (a * a * a));
  const double r = a * (1.0 - k * cf - h * sf);
  const double vx1 = n * a * a / r * (h * k * beta * cf - (1.0 - h * h * beta) * sf);
  const double vy1 = n * a * a / r * ((1.0 - k * k * beta) * cf - h * k * beta * sf);
  const double s = 1.0 + p * p + q * q;
  const double fx = (1.0 - p * p + q * q) / s, fy = 2.0 * p * q / s, fz = -2.0 * p / s;
  const double gx = 2.0 * p * q / s, gy = (1.0 + p * p - q * q) / s, gz = 2.0 * q / s;
  const double ecl[6] = {x1 * fx + y1 * gx, x1 * fy + y1 * gy, x1 * fz + y1 * gz,
                         vx1 * fx + vy1 * gx, vx1 * fy + vy1 * gy, vx1 * fz + vy1 * gz};
  // Rotation about the x axis, which points to the equinox in both frames, so x and vx pass
  // through unchanged.
  const double c = std::cos(kObliquity), sn = std::sin(kObliquity);
  return {ecl[0], c * ecl[1] - sn * ecl[2], sn * ecl[1] + c * ecl[2],
          ecl[3], c * ecl[4] - sn * ecl[5], sn * ecl[4] + c * ecl[5]};
}

Mat6 equinoctial_jacobian(const Equinoctial& el, double gms) {
  // central differences; steps small against each element's scale (truncation error ~ step^2)
  const double steps[6] = {1e-7 * el.a, 1e-7, 1e-7, 1e-7, 1e-7, 1e-5};
  Mat6 j{};
  for (int c = 0; c < 6; ++c) {
    Equinoctial lo = el, hi = el;
    // The order of these pointers fixes the column order and must match both steps and the order
    // of the element covariance. An orbit so close to e = 1 that a step crosses it makes
    // equinoctial_state throw.
    double* fields_lo[6] = {&lo.a, &lo.h, &lo.k, &lo.p, &lo.q, &lo.lambda_deg};
    double* fields_hi[6] = {&hi.a, &hi.h, &hi.k, &hi.p, &hi.q, &hi.lambda_deg};
    *fields_lo[c] -= steps[c];
    *fields_hi[c] += steps[c];
    const State6 xl = equinoctial_state(lo, gms), xh = equinoctial_state(hi, gms);
    for (size_t r = 0; r < 6; ++r) j[r][static_cast<size_t>(c)] = (xh[r] - xl[r]) / (2.0 * steps[c]);
  }
  return j;
}

Mat6 symmetric_from_upper(const std::array<double, 21>& upper) {
  Mat6 m{};
  size_t n = 0;
  // Row 0 takes upper[0] to upper[5], so upper[6] lands on m[1][1] and upper[7] on both m[1][2]
  // and m[2][1].
  for (size_t r = 0; r < 6; ++r)
    for (size_t c = r; c < 6; ++c) m[r][c] = m[c][r] = upper[n++];
  return m;
}

Mat6 state_covariance(const Equinoctial& el, const Mat6& element_cov, double gms) {
  const Mat6 j = equinoctial_jacobian(el, gms);
  Mat6 jc{}, out{};
  for (size_t r = 0; r < 6; ++r)
    for (size_t c = 0; c < 6; ++c)
      for (size_t k = 0; k < 6; ++k) jc[r][c] += j[r][k] * element_cov[k][c];
  // Indexing j[c][k] instead of j[k][c] multiplies by the transpose. The degrees of lambda cancel
  // here, as the Jacobian's last column is per degree.
  for (size_t r = 0; r < 6; ++r)
    for (size_t c = 0; c < 6; ++c)
      for (size_t k = 0; k < 6; ++k) out[r][c] += jc[r][k] * j[c][k];
  return out;
}

void symmetric_eigen(const Mat6& m, std::array<double, 6>& values, Mat6& vectors) {
  Mat6 a = m;
  for (size_t r = 0; r < 6; ++r)
    for (size_t c = 0; c < 6; ++c) vectors[r][c] = r == c ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (size_t r = 0; r < 6; ++r) {
      diag += a[r][r] * a[r][r];
      for (size_t c = r + 1; c < 6; ++c) off += a[r][c] * a[r][c];
    }
    // Both sums are of squares, so 1e-32 means off-diagonal terms about 1e-16 of the diagonal.
    if (off <= 1e-32 * diag || off == 0.0) break;
    for (size_t p = 0; p < 6; ++p)
      for (size_t q = p + 1; q < 6; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller root of t^2 + 2 theta t - 1 = 0 keeps the rotation within 45 degrees, which
        // lets the sweeps converge. For diagonal terms 2 and 2 with 1 between them, theta = 0 and
        // t = 1, and the diagonal becomes 1 and 3.
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (size_t k = 0; k < 6; ++k) {  // columns p and q
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        // This pass must read the entries the column pass has just changed; together they form G^T
        // A G, which clears a[p][q].
        for (size_t k = 0; k < 6; ++k) {  // rows p and q
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        // Gathering the same column rotations keeps column j of vectors paired with a[j][j]. The
        // eigenvalues come out unsorted.
        for (size_t k = 0; k < 6; ++k) {
          const double vkp = vectors[k][p], vkq = vectors[k][q];
          vectors[k][p] = c * vkp - s * vkq;
          vectors[k][q] = s * vkp + c * vkq;
        }
      }
  }
  for (size_t j = 0; j < 6; ++j) values[j] = a[j][j];
}

std::vector<SkyCovariance> propagate_sky_covariance(const SkyModel& model, const State6& x0, const Mat6& cov,
                                                    double epoch, const std::vector<double>& times) {
  std::array<double, 6> values;
  Mat6 vectors;
  symmetric_eigen(cov, values, vectors);
  const double largest = *std::max_element(values.begin(), values.end());
  // the thirteen starting states: nominal, then plus and minus each principal axis
  std::vector<State6> starts(1, x0);
  for (size_t j = 0; j < 6; ++j) {
    // The tolerance is relative: with a largest eigenvalue of 1e-12, values down to -1e-21 count
    // as rounding and are taken as zero below.
    if (values[j] < -1e-9 * std::fabs(largest) || !std::isfinite(values[j]))
      throw std::invalid_argument("the orbit's covariance is not positive semi-definite");
    const double s = std::sqrt(std::max(values[j], 0.0));
    State6 plus = x0, minus = x0;
    for (size_t r = 0; r < 6; ++r) {
      plus[r] += s * vectors[r][j];
      minus[r] -= s * vectors[r][j];
    }
    // Plus goes before minus, so axis j sits at 1 + 2j and 2 + 2j, the indices the differencing
    // below relies on.
    starts.push_back(plus);
    starts.push_back(minus);
  }

  // the instants in the order of integration: from the epoch forward, then from it backward
  std::vector<size_t> order(times.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // With epoch 100, the times 103, 98, 101, 99 are visited as 101, 103, 99, 98. Each leg then
  // moves steadily away from the epoch and no stretch is integrated twice.
  std::sort(order.begin(), order.end(), [&](size_t l, size_t r) {
    const bool lf = times[l] >= epoch, rf = times[r] >= epoch;
    if (lf != rf) return lf;
    return lf ? times[l] < times[r] : times[l] > times[r];
  });
  std::vector<std::vector<Dir3>> places(starts.size(), std::vector<Dir3>(times.size()));
  for (size_t s = 0; s < starts.size(); ++s) {
    State6 x = starts[s];
    double t = epoch;
    bool forward = true;
    for (size_t i : order) {
      if (forward && times[i] < epoch) {  // the backward leg starts at the epoch again
        forward = false;
        x = starts[s];
        t = epoch;
      }
      model.propagate(x, t, times[i]);
      t = times[i];
      // Stored under the caller's index i, not the sorted position, so the results follow the
      // order of times.
      places[s][i] = unit3(model.place(x, t));
    }
  }

  std::vector<SkyCovariance> out(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    SkyCovariance& c = out[i];
    c.place = places[0][i];
    Dir3 east, north;
    tangent_axes(c.place, east, north);
    for (size_t j = 0; j < 6; ++j) {
      const Dir3& up = places[1 + 2 * j][i];
      const Dir3& um = places[2 + 2 * j][i];
      // Dividing by the component along the nominal place projects onto the tangent plane there,
      // with offsets in radians.
      const double xp = dot3(up, east) / dot3(up, c.place), yp = dot3(up, north) / dot3(up, c.place);
      const double xm = dot3(um, east) / dot3(um, c.place), ym = dot3(um, north) / dot3(um, c.place);
      // Half the difference is the shift for one sigma. Offsets of 3e-7 and -1e-7 give 2e-7; their
      // common shift of 1e-7, an even-order effect, drops out.
      const double dx = (xp - xm) / 2.0, dy = (yp - ym) / 2.0;
      // The principal axes are uncorrelated, so their contributions simply add.
      c.ee += dx * dx;
      c.en += dx * dy;
      c.nn += dy * dy;
    }
  }
  return out;
}

TrackSigma track_sigma(const SkyCovariance& c, const Dir3& velocity, double dist_au, double au_km) {
  TrackSigma t;
  Dir3 east, north;
  tangent_axes(c.place, east, north);
  // Projecting on the tangent plane drops the radial part of the velocity, which does not move the
  // asteroid on the sky.
  const double ve = dot3(velocity, east), vn = dot3(velocity, north);
  const double v = std::hypot(ve, vn);
  if (!(v > 0.0) || !(dist_au > 0.0)) return t;
  const double me = ve / v, mn = vn / v;  // along
  // Across is along turned by 90 degrees from east towards north. For motion due east, along2 is
  // ee and across2 is nn.
  const double we = -mn, wn = me;         // across
  const double along2 = me * me * c.ee + 2.0 * me * mn * c.en + mn * mn * c.nn;
  const double across2 = we * we * c.ee + 2.0 * we * wn * c.en + wn * wn * c.nn;
  // Rounding can push a vanishing variance slightly below zero, where the square root would give
  // NaN.
  const double along = std::sqrt(std::max(along2, 0.0)), across = std::sqrt(std::max(across2, 0.0));
  t.along_mas = along * kMasPerRad;
  t.across_mas = across * kMasPerRad;
  t.along_km = along * dist_au * au_km;
  t.across_km = across * dist_au * au_km;
  const double rate = v / dist_au;  // radians per day
  // For example, 1e-7 radians along the track, 0.01 AU/day and 2 AU give a rate of 0.005 radians
  // per day and 1.728 s.
  t.time_s = along / rate * 86400.0;
  return t;
}

TrackSigma ceu_sigma(double ceu_arcsec, double rate_arcsec_per_day, double ceu_jd, double jd, double angular_speed,
                     double dist_au, double au_km) {
  TrackSigma t;
  if (!std::isfinite(ceu_arcsec)) return t;
  double sigma = ceu_arcsec;
  // Without a rate or a date the CEU is used unchanged. Before its date a positive rate shrinks
  // it: 0.05 arcsec at 0.001 per day, 100 days earlier, gives -0.05, which the next line raises to
  // 0.
  if (std::isfinite(rate_arcsec_per_day) && std::isfinite(ceu_jd)) sigma += rate_arcsec_per_day * (jd - ceu_jd);
  sigma = std::max(sigma, 0.0);
  const double rad = sigma / 3600.0 * kRad;
  t.along_mas = t.across_mas = sigma * 1000.0;
  // Distance and speed are checked separately, so a missing one leaves only its own results NaN.
  if (dist_au > 0.0) t.along_km = t.across_km = rad * dist_au * au_km;
  if (angular_speed > 0.0) t.time_s = rad / angular_speed * 86400.0;
  return t;
}
