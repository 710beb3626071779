// Candidate test, coarse window test, and the names of candidates.
#include "catalog/teststar.h"

#include <cmath>
#include <cstring>

#include "geometry/projection.h"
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
              int32_t nstar, const SearchFocus* focus) {
  double tse, eta;
  geometry::project({c.ra0, c.sdec0, c.cdec0}, ra * c.hrad, dec * c.drad, tse, eta);

  // The edges of the box belong to the box.
  if (tse < c.tsemin || tse > c.tsemax || eta < c.etamin || eta > c.etamax) return;
  if (focus && !focus->holds(tse, eta)) return;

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
