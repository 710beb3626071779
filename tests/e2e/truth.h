// What the end-to-end tests know independently of the program: the asteroid's track interpolated
// from the points of ephem.tem, and the stars of the Gaia zone files as they were written.
#pragma once
#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/recfile.h"
#include "support/test_support.h"

namespace e2e::truth {

using testsupport::read_file;

constexpr double kDeg = ERFA_DD2R;
constexpr double kArcsec = ERFA_DAS2R;

struct V3 {
  double v[3];
};

inline V3 direction(double ra, double dec) {
  V3 r;
  eraS2c(ra, dec, r.v);
  return r;
}

inline double angle(const V3& a, const V3& b) {
  double x[3] = {a.v[0], a.v[1], a.v[2]}, y[3] = {b.v[0], b.v[1], b.v[2]};
  return eraSepp(x, y);
}

// The asteroid's track from ephem.tem, interpolated on the unit vector.
class TrackModel {
 public:
  explicit TrackModel(const std::string& path) {
    std::string data = read_file(path);
    if (data.size() < 83 * 6) throw std::runtime_error(path + ": too short");
    numeph = get_field<int32_t>(data.data() + 3 * 83, 8);
    step = get_field<double>(data.data() + 3 * 83, 12);
    diam = get_field<double>(data.data() + 4 * 83, 7);
    for (int n = 7; n <= numeph + 5; ++n) {
      const char* r = data.data() + (n - 1) * 83;
      jd.push_back(get_field<double>(r, 0));
      dir.push_back(direction(get_field<double>(r, 8) * kDeg, get_field<double>(r, 16) * kDeg));
      rg.push_back(get_field<double>(r, 24));
    }
  }
  int32_t numeph = 0;
  double step = 0.0, diam = 0.0;
  std::vector<double> jd, rg;  // points from record 7
  std::vector<V3> dir;

  V3 at(double t) const {
    size_t n = jd.size();
    size_t i = std::upper_bound(jd.begin(), jd.end(), t) - jd.begin();  // jd[i-1] <= t < jd[i]
    i = std::clamp<size_t>(i, 2, n - 2);
    size_t lo = i - 2;  // points lo .. lo + 3
    V3 r{{0, 0, 0}};
    for (size_t k = lo; k < lo + 4; ++k) {
      double w = 1.0;
      for (size_t m = lo; m < lo + 4; ++m)
        if (m != k) w *= (t - jd[m]) / (jd[k] - jd[m]);
      for (int c = 0; c < 3; ++c) r.v[c] += w * dir[k].v[c];
    }
    double norm = std::sqrt(r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2]);
    for (double& c : r.v) c /= norm;
    return r;
  }
};

struct Star {
  std::string name;  // "zzzz:nnnnnnnn", as the program names Gaia stars
  double ra, dec;    // radians at epoch
  double pr, pd;     // proper motion, radians per year (in right ascension: dRA/dt)
  double px;         // parallax, arcseconds
  double epoch;      // years
  float gmag;
};

inline std::vector<Star> read_zone_stars(const std::string& dir) {
  std::vector<Star> stars;
  for (int nz = 0; nz <= 1780; nz += 20) {
    char name[32];
    std::snprintf(name, sizeof name, "zone%04d.cat", nz);
    std::string path = dir + "/" + name;
    if (!testsupport::file_exists(path)) continue;
    std::string data = read_file(path);
    for (size_t k = 0; k + 76 <= data.size(); k += 76) {
      const char* r = data.data() + k;
      Star s;
      char id[40];
      std::snprintf(id, sizeof id, "%04d:%08zu", nz, k / 76);
      s.name = id;
      double ra = get_field<double>(r, 0), dec = get_field<double>(r, 8);
      s.ra = ra * kDeg;
      s.dec = dec * kDeg;
      s.epoch = get_field<float>(r, 16);
      s.px = get_field<float>(r, 20) / 1000.0;
      s.pr = get_field<float>(r, 24) * ERFA_DMAS2R / std::cos(s.dec);
      s.pd = get_field<float>(r, 28) * ERFA_DMAS2R;
      s.gmag = get_field<float>(r, 52);
      stars.push_back(s);
    }
  }
  return stars;
}

}  // namespace e2e::truth
