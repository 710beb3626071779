// Writing an asteroid ephemeris from an orbit.
#include "orbit/ephemwriter.h"

#include <algorithm>
#include <cstring>

#include "formats/ephemfile.h"
#include "shared/recfile.h"

// Carries one orbit state from the epoch of its elements through equally spaced dates and writes
// the place at each, and picks from a list the bodies that disturb the orbit. The header and the
// text record go first, then one point per step. select_perturbers works apart from this,
// reporting in missing what it had to leave out.
void write_ephemeris(const std::string& path, const EphemerisSpec& spec, const Elements& el, const OrbitModel& model,
                     double c) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
  EphemHeader h = make_ephem_header(spec.name, spec.fdisp, spec.jd0, static_cast<int32_t>(spec.points), spec.step,
                                    spec.diameter);
  h.hcoef = el.h;
  h.gcoef = el.g;
  // Longer text is cut to the field, and shorter text leaves the rest of the field as
  // make_ephem_header set it.
  std::memcpy(h.iden, spec.iden.data(), std::min(spec.iden.size(), sizeof h.iden));
  std::memcpy(h.ref, spec.ref.data(), std::min(spec.ref.size(), sizeof h.ref));
  write_ephem_header(f, h);
  unsigned char rec1[ephem_reclen];
  std::memset(rec1, ' ', sizeof rec1);
  std::memcpy(rec1, spec.record1.data(), std::min(spec.record1.size(), sizeof rec1));
  f.write(1, rec1);
  State x = model.initial_state(el);
  double t = el.epoch;
  for (long n = 0; n < spec.points; ++n) {
    // Each date is counted from the first, not summed, so rounding does not build up: 2460000.5
    // with step 0.25 gives 2460001.5 at n = 4.
    double tn = spec.jd0 + static_cast<double>(n) * spec.step;
    model.propagate(x, t, tn);
    t = tn;
    Place p = astrometric_place(model, x, tn, c);
    write_ephem_point(f, 6 + n, {tn, p.ra, p.dec, p.dist, p.sel});
  }
  f.close();
}

std::vector<Perturber> select_perturbers(const std::vector<Elements>& list, const DeConstants& k, long self,
                                         std::string& missing) {
  std::vector<Perturber> out;
  missing.clear();
  for (int a = 0; a < 16; ++a) {
    const long num = kPerturberNumbers[a];
    if (num == self) continue;  // an asteroid does not perturb itself
    const Elements* found = nullptr;
    // There is no break, so the last entry with this number wins.
    for (const Elements& p : list)
      if (asteroid_number(p.name) == num) found = &p;
    if (!found || k.gm_asteroid[a] == 0.0) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(num);
      continue;
    }
    out.push_back({*found, k.gm_asteroid[a]});
  }
  return out;
}
