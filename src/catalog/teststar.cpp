// Candidate test, coarse window test, inverse projection, and the names of candidates.
#include "catalog/teststar.h"

#include <cmath>
#include <cstring>

#include "shared/textfmt.h"

bool Candidate::gaia() const { return std::memcmp(catcode, "GA  ", 4) == 0; }

void Candidate::name(char out[13]) const {
  if (gaia()) {
    std::string s = fmt_im(nz, 4, 4) + ":" + fmt_im(static_cast<int64_t>(nstar) - 1, 8, 8);
    std::memcpy(out, s.data(), 13);
  } else {
    std::memset(out, ' ', 13);
    std::string digits = fmt_im(static_cast<int64_t>(nstar) - 1, 6, 6);
    std::memcpy(out, digits.data(), 6);
  }
}

void teststar(const const_& c, const char* code, CandidateList& out, double ra, double dec, float mag, int32_t nz,
              int32_t nstar) {
  // Projection onto the tangent plane at (ra0, dec0); the cosine of the declination is taken
  // non-negative.
  double sd = std::sin(dec * c.drad);
  double cd = std::sqrt(1.0 - sd * sd);
  double a = ra * c.hrad - c.ra0;
  double sa = std::sin(a);
  double ca = std::cos(a);
  double d = cd * c.cdec0 * ca + sd * c.sdec0;
  double tse = -(sa * cd) / d;
  double eta = (sd * c.cdec0 - cd * c.sdec0 * ca) / d;

  // The edges of the box belong to the box.
  if (tse < c.tsemin || tse > c.tsemax || eta < c.etamin || eta > c.etamax) return;

  Candidate& r = out.emplace_back();
  std::memcpy(r.catcode, code, 4);
  r.nz = nz;
  r.nstar = nstar;
  r.tse = tse;
  r.eta = eta;
  r.vmag = mag;
}

void limchk(double ra, double dec, double ramin, double ramax, double decmin, double decmax, bool& inside) {
  // Every comparison with a value that is not a number is false, so such a star is outside.
  inside = ra >= ramin && ra <= ramax && dec >= decmin && dec <= decmax;
}

void edge(const const_& c, double t, double e, double& dalp, double& dec) {
  double l = c.sdec0 / c.cdec0;
  double cc = 1.0 - l * e;
  if (t == 0.0) {
    dalp = 0.0;
    if (cc == 0.0) {
      dec = 1.5707963267948966;
    } else {
      double q = (l + e) / cc;
      if (cc < 0.0) q = -q;
      dec = std::atan(q);
    }
    return;
  }
  double f = t / c.cdec0;
  if (cc == 0.0) {
    cc = 1e-10;
    dalp = std::atan(f / 1e-10);
  } else {
    dalp = std::atan(f / cc);
    if (cc < 0.0) dalp = dalp + 3.141592653589793;
  }
  double tdec = std::sin(dalp) * (l + e) / f;
  dec = std::atan(tdec);
}
