// The nearest other Gaia star of an event's star, against a search of every record by plain unit
// vectors: stars in close groups, across the boundary of two zones and across 0 h, searched about
// the stars themselves (from their own records) and about places of no star.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "catalog/catalog_fixture.h"
#include "precise/precise.h"
#include "support/test_support.h"

using namespace cattest;

namespace {

struct Star {
  int32_t nz;
  int64_t n;
  double ra, dec;
};

// Angle between two places (degrees in, arcseconds out), by the unit vectors' cross and dot products.
double plain_sep(double ra1, double dec1, double ra2, double dec2) {
  const double d = M_PI / 180.0;
  const double a[3] = {std::cos(dec1 * d) * std::cos(ra1 * d), std::cos(dec1 * d) * std::sin(ra1 * d), std::sin(dec1 * d)};
  const double b[3] = {std::cos(dec2 * d) * std::cos(ra2 * d), std::cos(dec2 * d) * std::sin(ra2 * d), std::sin(dec2 * d)};
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / d * 3600.0;
}

}  // namespace

TEST(NearestGaiaStar, AgreesWithASearchOfEveryRecord) {
  testsupport::TempDir dir;
  const std::string prefix = dir.path() + "/";
  Lcg rng(5);
  std::vector<Star> all;
  for (int32_t nz : {880, 900}) {  // -2 to 0 and 0 to 2 degrees
    std::vector<GaiaRecord> recs;
    const double south = -90.0 + nz / 10.0;
    for (int i = 0; i < 6000; ++i) {
      // groups of stars a few arcseconds apart, about 0 h and at random, and near the zones' boundary
      double ra = i % 3 == 0 ? std::fmod(359.98 + 0.04 * rng.next(), 360.0) : 360.0 * rng.next();
      double dec = i % 5 == 0 ? (nz == 880 ? -0.001 * rng.next() : 0.001 * rng.next()) : south + 2.0 * rng.next();
      recs.push_back(gaia_star(ra, dec, static_cast<float>(12 + 6 * rng.next())));
      if (i % 4 == 0) recs.push_back(gaia_star(std::fmod(ra + 0.002 * rng.next(), 360.0), dec + 0.002 * (rng.next() - 0.5)));
    }
    std::sort(recs.begin(), recs.end(), [](const GaiaRecord& a, const GaiaRecord& b) { return a.ra < b.ra; });
    write_zone(prefix, nz, recs);
    for (size_t k = 0; k < recs.size(); ++k) all.push_back({nz, static_cast<int64_t>(k + 1), recs[k].ra, recs[k].dec});
  }
  StarFiles files(prefix, "");
  int checked = 0, found = 0;
  for (size_t k = 0; k < all.size(); k += 29) {
    const Star& s = all[k];
    // about the star itself (its own record left out), and about a place near it that is no star's
    for (int way = 0; way < 2; ++way) {
      const double ra = way == 0 ? s.ra : std::fmod(s.ra + 0.0007 + 360.0, 360.0);
      const double dec = way == 0 ? s.dec : s.dec - 0.0005;
      const int32_t self_zone = way == 0 ? s.nz : 0;
      const int64_t self_record = way == 0 ? s.n : 0;
      std::optional<std::pair<double, const Star*>> want;
      for (const Star& t : all) {
        if (t.nz == self_zone && t.n == self_record) continue;
        const double sep = plain_sep(ra, dec, t.ra, t.dec);
        if (sep <= 10.0 && (!want || sep < want->first)) want = {{sep, &t}};
      }
      const std::optional<Neighbour> got = nearest_gaia_star(files, ra, dec, 10.0, self_zone, self_record);
      ++checked;
      ASSERT_EQ(got.has_value(), want.has_value()) << k << " " << way;
      if (!got) continue;
      ++found;
      char name[32];
      std::snprintf(name, sizeof name, "%04d:%08lld", want->second->nz, static_cast<long long>(want->second->n - 1));
      // the same star, unless two lie at the same distance to within the rounding of either method
      // (1e-9 arcsecond)
      if (got->name != name) {
        EXPECT_NEAR(got->sep_arcsec, want->first, 1e-9) << k << " " << way << " " << got->name << " " << name;
      }
      EXPECT_NEAR(got->sep_arcsec, want->first, 1e-9);
    }
  }
  EXPECT_GT(found, checked / 3);
}
