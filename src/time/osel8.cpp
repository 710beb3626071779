// Osculating elliptic elements of a heliocentric state vector, referred to the ecliptic.
#include "time/osel8.h"

#include <cmath>

#include "geometry/units.h"

double sca8e(double s, double c) {
  double a = std::atan2(s, c);
  if (a < 0.0) a = a + geometry::kTwoPi;
  return a;
}

void osel8(const double r[3], const double v[3], double t, double gk, double& am, double& ap,
           double& an, double& ai, double& ae, double& aphi, double& aa, double& ar) {
  // Obliquity of the ecliptic, degrees, as a cubic in Julian centuries from J2000.0.
  constexpr double obl[4] = {23.439291111111, -0.01300416666667, -1.6e-07, 5.04e-07};

  const double w[3] = {v[0] / gk, v[1] / gk, v[2] / gk};
  const double rho = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double w2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const double rw = r[0] * w[0] + r[1] * w[1] + r[2] * w[2];

  aa = 1.0 / (2.0 / rho - w2);
  ar = aa > 0.0 ? gk * std::pow(aa, -1.5) / geometry::kRadPerDeg : 0.0;
  const double s = std::sqrt(std::fabs(aa));
  const double esine = rw / s;
  const double ecose = rho * w2 - 1.0;
  ae = std::sqrt(esine * esine + ecose * ecose);
  if (!(1.0 > ae)) {  // parabola, hyperbola or not a number
    aphi = 90.0;
    am = 0.0;
    ap = 0.0;
    an = 0.0;
    ai = 0.0;
    return;
  }

  const double cphi = std::sqrt(1.0 - ae * ae);
  aphi = sca8e(ae, cphi) / geometry::kRadPerDeg;
  const double se = esine / ae;
  const double ce = ecose / ae;
  const double e = sca8e(se, ce);  // eccentric anomaly
  am = (e - ae * se) / geometry::kRadPerDeg;
  am = std::fmod(am, 360.0);
  if (am < 0.0) am = am + 360.0;

  // Unit vectors toward perihelion (p) and 90 degrees ahead of it (q), equatorial frame.
  double p[3], q[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = r[i] * (ce / rho) - w[i] * (se * s);
    q[i] = r[i] * (se / rho / cphi) + w[i] * ((ce - ae) * s / cphi);
  }

  const double eps = geometry::kRadPerDeg * (((obl[3] * t + obl[2]) * t + obl[1]) * t + obl[0]);
  const double seps = std::sin(eps);
  const double ceps = std::cos(eps);
  const double pz = p[2] * ceps - p[1] * seps;
  const double qz = q[2] * ceps - q[1] * seps;

  const double sini = std::sqrt(pz * pz + qz * qz);
  const double sw = pz / sini;
  const double cw = qz / sini;
  ap = sca8e(sw, cw) / geometry::kRadPerDeg;

  const double sinom = (cw * p[1] - sw * q[1]) / ceps;
  const double cosom = cw * p[0] - sw * q[0];
  an = sca8e(sinom, cosom) / geometry::kRadPerDeg;

  const double cosi = -(sw * p[0] + cw * q[0]) / sinom;
  ai = sca8e(sini, cosi) / geometry::kRadPerDeg;
}
