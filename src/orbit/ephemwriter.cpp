// Writing an asteroid ephemeris from an orbit.
#include "orbit/ephemwriter.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "formats/ephemfile.h"
#include "formats/orbitsidecar.h"
#include "shared/outfile.h"
#include "shared/recfile.h"
#include "shared/utf8.h"

// The pattern must match the whole name: a number, spaces, one word and optionally a parenthesised
// designation, which is dropped. "433 Eros" gives "(433) Eros"; a name with a second bare word
// does not match and passes through unchanged, cut like the others.
std::string ephemeris_name(const std::string& elements_name) {
  // "1 Ceres (A801 AA)" as the tables write it becomes "(1) Ceres"
  std::string name = elements_name;
  // The submatches point into elements_name, so that string has to stay unaltered while they are
  // read; the result is built in the copy.
  std::smatch m;
  if (std::regex_match(elements_name, m, std::regex("([0-9]+) +([^ (]+)( *\\(.*\\))?")))
    name = "(" + m[1].str() + ") " + m[2].str();
  return utf8_prefix(name, 25);  // whole characters only
}

EphemerisSpec ephemeris_spec(const Elements& el, double jd0, double step, long points, const EphemerisOptions& o) {
  EphemerisSpec spec;
  spec.name = o.name.empty() ? ephemeris_name(el.name) : o.name;
  spec.fdisp = o.fdisp;
  spec.jd0 = jd0;
  spec.points = points;
  spec.step = step;
  // Taken from the same call, with the same options, as ephemeris_sidecar_text, so the diameter in
  // the header and the one in the sidecar agree.
  spec.diameter = make_orbit_sidecar(el, o.albedo, o.diameter).diameter_km;
  spec.iden = "elements of " + el.name + ", epoch JD " + std::to_string(el.epoch) + " TDB";
  spec.ref = "mkephem";
  const bool two_body = !o.forces.planets;
  spec.record1 = std::string("mkephem: geocentric astrometric ICRF places, TDB, ") +
                 (two_body ? "two-body orbit" : "perturbed orbit");
  // A perturbed orbit with relativity and asteroids at -1 gets no addition. Otherwise both
  // settings are spelled out: no relativity and -1 give ", no relativity, no asteroids", while a
  // count of 0 is written as "0 asteroids".
  if (!two_body && (!o.forces.relativity || o.asteroids >= 0))
    spec.record1 += std::string(o.forces.relativity ? ", relativity" : ", no relativity") + ", " +
                    (o.asteroids >= 0 ? std::to_string(o.asteroids) + " asteroids" : "no asteroids");
  return spec;
}

std::string ephemeris_sidecar_text(const Elements& el, const EphemerisOptions& o) {
  return format_orbit_sidecar(make_orbit_sidecar(el, o.albedo, o.diameter));
}

long perturbers_felt(const std::vector<Perturber>& list, const Elements& el) {
  const long self = asteroid_number(el.name);
  long n = 0;
  // Adds 1 for each perturber that passes; when self is 0 the number test is skipped and the whole
  // list counts.
  for (const Perturber& p : list) n += self == 0 || asteroid_number(p.el.name) != self;
  return n;
}

void write_ephemeris_file(const std::string& path, const EphemerisSpec& spec, const Elements& el,
                          const std::vector<EphemPoint>& points) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
  f.gather();  // the records go to the file together at close()
  EphemHeader h = make_ephem_header(spec.name, spec.fdisp, spec.jd0, static_cast<int32_t>(spec.points), spec.step,
                                    spec.diameter);
  h.hcoef = el.h;
  h.gcoef = el.g;
  // Copies at most the size of the field and adds no terminator; bytes after a shorter text keep
  // what make_ephem_header put there.
  std::memcpy(h.iden, spec.iden.data(), std::min(spec.iden.size(), sizeof h.iden));
  std::memcpy(h.ref, spec.ref.data(), std::min(spec.ref.size(), sizeof h.ref));
  write_ephem_header(f, h);
  unsigned char rec1[ephem_reclen];
  std::memset(rec1, ' ', sizeof rec1);
  std::memcpy(rec1, spec.record1.data(), std::min(spec.record1.size(), sizeof rec1));
  f.write(1, rec1);
  // Points follow from record 6 on, so points[0] is record 6 and points[3] is record 9.
  for (size_t n = 0; n < points.size(); ++n) write_ephem_point(f, 6 + static_cast<int64_t>(n), points[n]);
  // The gathered records are written here, which has to happen before write_ephemeris_outputs
  // renames the file.
  f.close();
}

void write_ephemeris_outputs(const std::string& out, const EphemerisSpec& spec, const Elements& el,
                             const std::vector<EphemPoint>& points, const std::string& sidecar_text) {
  OutputFile pending(out);
  write_ephemeris_file(pending.temp_path(), spec, el, points);
  // both are complete under their temporary names before either is renamed; a failure before
  // the renames leaves neither
  OutputFile pending_orbit(orbit_sidecar_path(out));
  pending_orbit.write(sidecar_text.data(), sidecar_text.size());
  pending.commit();
  pending_orbit.commit();
}

std::vector<Perturber> select_perturbers(const std::vector<Elements>& list, const DeConstants& k, long self,
                                         std::string& missing) {
  std::vector<Perturber> out;
  missing.clear();
  // The index a pairs an asteroid number with its mass, so the result follows the order of
  // kPerturberNumbers and not that of the list. If the list repeats a number, its last entry is
  // used.
  for (int a = 0; a < 16; ++a) {
    const long num = kPerturberNumbers[a];
    if (num == self) continue;  // an asteroid does not perturb itself
    const Elements* found = nullptr;
    for (const Elements& p : list)
      if (asteroid_number(p.name) == num) found = &p;
    // A mass of exactly 0 counts as no mass. The number self has already been skipped, so it is
    // not reported as missing.
    if (!found || k.gm_asteroid[a] == 0.0) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(num);
      continue;
    }
    out.push_back({*found, k.gm_asteroid[a]});
  }
  return out;
}
