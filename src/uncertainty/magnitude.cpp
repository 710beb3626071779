// Magnitudes of an event.
#include "uncertainty/magnitude.h"

#include <cmath>

double phase_angle(const double sun_to_ast[3], const double obs_to_ast[3]) {
  // the angle between the asteroid-to-Sun and asteroid-to-observer directions, i.e. between the
  // two vectors as given (both reversed)
  const double* a = sun_to_ast;
  const double* b = obs_to_ast;
  const double cr[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double c = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
  if (c == 0.0 && d == 0.0) return NAN;
  return std::atan2(c, d);
}

double hg_vmag(double h, double g, double r_au, double delta_au, double phase_rad) {
  if (!std::isfinite(h) || !std::isfinite(g) || !(r_au > 0.0) || !(delta_au > 0.0)) return NAN;
  if (!(phase_rad >= 0.0 && phase_rad <= 3.141592653589793)) return NAN;
  const double t = std::tan(phase_rad / 2.0);
  const double phi1 = std::exp(-3.33 * std::pow(t, 0.63));
  const double phi2 = std::exp(-1.87 * std::pow(t, 1.22));
  const double phase = (1.0 - g) * phi1 + g * phi2;
  if (!(phase > 0.0)) return NAN;  // a slope far outside 0..1 at a large phase
  return h + 5.0 * std::log10(r_au * delta_au) - 2.5 * std::log10(phase);
}

double gaia_vmag(double g, double bp, double rp) {
  if (!std::isfinite(g)) return NAN;
  const double x = bp - rp;
  if (!std::isfinite(x) || !(x > -0.5 && x < 5.0)) return g;
  const double g_minus_v = -0.02704 + 0.01424 * x - 0.2156 * x * x + 0.01426 * x * x * x;
  return g - g_minus_v;
}

double combined_mag(double m1, double m2) {
  if (!std::isfinite(m1) || !std::isfinite(m2)) return NAN;
  const double lo = std::fmin(m1, m2), hi = std::fmax(m1, m2);
  // the brighter one's flux as the unit keeps the sum away from overflow
  return lo - 2.5 * std::log10(1.0 + std::pow(10.0, -0.4 * (hi - lo)));
}

double magnitude_drop(double star_mag, double ast_mag) {
  const double c = combined_mag(star_mag, ast_mag);
  if (!std::isfinite(c)) return NAN;
  return ast_mag - c;
}
