// mkstars: field stars fill the corridor about the track with the asked density and magnitude
// law; planted stars lie at the asked separation from the track at the asked time, on the asked
// side.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/starfield.h"
#include "common/zonewrite.h"
#include "formats/ephemfile.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// The track of the fixture, continuous in k (days from its first point).
double track_ra(double k) { return 100.0 + 0.25 * k + 0.002 * k * k; }
double track_dec(double k) { return 20.0 - 0.1 * k; }

double sep_deg(double ra1, double dec1, double ra2, double dec2) {
  double a = std::sin((dec2 - dec1) * kDeg / 2), b = std::sin((ra2 - ra1) * kDeg / 2);
  return 2.0 * std::asin(std::sqrt(a * a + std::cos(dec1 * kDeg) * std::cos(dec2 * kDeg) * b * b)) / kDeg;
}

// Closest approach of the continuous track to a place: (k, separation in degrees).
std::pair<double, double> closest(double ra, double dec) {
  double best = 1e9, bk = 0;
  for (double k = 0; k <= 20.0; k += 0.01) {
    double s = sep_deg(ra, dec, track_ra(k), track_dec(k));
    if (s < best) best = s, bk = k;
  }
  for (double step = 0.005; step > 1e-9; step /= 2) {
    for (double k : {bk - step, bk + step}) {
      double s = sep_deg(ra, dec, track_ra(k), track_dec(k));
      if (s < best) best = s, bk = k;
    }
  }
  return {bk, best};
}

void write_track(const std::string& path) {
  DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
  write_ephem_header(f, make_ephem_header("test", 'D', 2460000.5, 22, 1.0, 100.0));
  for (int k = 0; k <= 20; ++k) write_ephem_point(f, 7 + k, {2460000.5 + k, track_ra(k), track_dec(k), 2.0, 150.0});
}

struct Star {
  double ra, dec;
  float epoch, plx, gmag, bpmag, rpmag;
};

std::vector<Star> read_zone(const std::string& path) {
  std::string s = read_file(path);
  std::vector<Star> out;
  for (size_t i = 0; i + 76 <= s.size(); i += 76) {
    Star st;
    std::memcpy(&st.ra, s.data() + i, 8);
    std::memcpy(&st.dec, s.data() + i + 8, 8);
    std::memcpy(&st.epoch, s.data() + i + 16, 4);
    std::memcpy(&st.plx, s.data() + i + 20, 4);
    std::memcpy(&st.gmag, s.data() + i + 52, 4);
    std::memcpy(&st.bpmag, s.data() + i + 60, 4);
    std::memcpy(&st.rpmag, s.data() + i + 68, 4);
    out.push_back(st);
  }
  return out;
}

std::string zone_name(const TempDir& d, int nz, const char* ext) {
  char b[32];
  std::snprintf(b, sizeof b, "zone%04d.%s", nz, ext);
  return d.file(b);
}

}  // namespace

TEST(Mkstars, PlantedStarsAndField) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  auto r = tool("mkstars", {"--density", "20000", "--halfwidth", "0.1", "--gmin", "12", "--gmax", "18", "--seed", "5",
                            "--plant", "2460010.8,3.0,16.5,N", "--plant", "2460004.2,8.0,17.0,S", "--out", d.path()},
                d.path());
  ASSERT_EQ(r.status, 0) << r.err;

  // planted stars: separation, time of closest approach and side, checked against the continuous
  // track; the printed zone and record hold the star with zero parallax
  struct Want { double k, sep; bool north_of_star; float mag; } want[] = {{10.3, 3.0, true, 16.5f}, {3.7, 8.0, false, 17.0f}};
  std::istringstream in(r.out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ASSERT_LT(n, 2) << line;
    double jd, sep, mag, ra, dec;
    char side;
    int zone, rec;
    ASSERT_EQ(std::sscanf(line.c_str(), "planted jd=%lf sep=%lf mag=%lf side=%c ra=%lf dec=%lf zone=%d record=%d", &jd,
                          &sep, &mag, &side, &ra, &dec, &zone, &rec),
              8)
        << line;
    auto [k, s] = closest(ra, dec);
    EXPECT_NEAR(s * 3600.0, want[n].sep, 0.002) << line;
    EXPECT_NEAR(k, want[n].k, 0.001) << line;  // 1.4 minutes
    EXPECT_EQ(track_dec(k) > dec, want[n].north_of_star) << line;
    std::vector<Star> z = read_zone(zone_name(d, zone, "cat"));
    ASSERT_GE(rec, 1);
    ASSERT_LE(rec, static_cast<int>(z.size()));
    EXPECT_NEAR(z[rec - 1].ra, ra, 1e-9);
    EXPECT_NEAR(z[rec - 1].dec, dec, 1e-9);
    EXPECT_EQ(z[rec - 1].plx, 0.0f);
    EXPECT_EQ(z[rec - 1].gmag, want[n].mag);
    ++n;
  }
  EXPECT_EQ(n, 2);

  // field stars: within the corridor, density 20000 per square degree over its area, counts rising
  // 0.35 dex a magnitude (ratio 10^0.35 = 2.24 between neighbouring magnitudes)
  double length = 0;
  for (int k = 0; k < 20; ++k) length += sep_deg(track_ra(k), track_dec(k), track_ra(k + 1), track_dec(k + 1));
  int count = 0, m16 = 0, m17 = 0;
  for (int nz = 0; nz <= 1780; nz += 20) {
    std::vector<Star> z = read_zone(zone_name(d, nz, "cat"));
    if (z.empty()) continue;
    EXPECT_TRUE(nz == 1060 || nz == 1080 || nz == 1100) << nz;  // dec 17.9 to 20.1
    auto v = tool("evdump", {zone_name(d, nz, "cat")}, d.path());
    EXPECT_EQ(v.status, 0) << v.err;
    for (const Star& s : z) {
      if (s.plx == 0.0f) continue;
      ++count;
      if (count % 40 == 0) {
        EXPECT_LE(closest(s.ra, s.dec).second, 0.1 + 1e-6);
      }
      ASSERT_TRUE(s.gmag >= 12.0f && s.gmag <= 18.0f) << s.gmag;
      m16 += s.gmag >= 16.0f && s.gmag < 17.0f;
      m17 += s.gmag >= 17.0f && s.gmag < 18.0f;
    }
  }
  double expect = 20000.0 * length * 0.2;
  EXPECT_NEAR(count, expect, 0.02 * expect);
  EXPECT_NEAR(static_cast<double>(m17) / m16, std::pow(10.0, 0.35), 0.12);

  // the same seed writes the same files
  TempDir d2;
  write_track(d2.file("ephem.tem"));
  auto r2 = tool("mkstars", {"--density", "20000", "--halfwidth", "0.1", "--gmin", "12", "--gmax", "18", "--seed", "5",
                             "--plant", "2460010.8,3.0,16.5,N", "--plant", "2460004.2,8.0,17.0,S"},
                 d2.path());
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(read_file(zone_name(d, 1000, "cat")) == read_file(zone_name(d2, 1000, "cat")));
}

// A planted star with a proper motion stands at the asked place at JD: its catalog place at epoch
// 2016.0 is that place less the motion over the Julian years from J2016.0 (JD 2457389.0), and its
// record holds the motion and parallax.
TEST(Mkstars, PlantedStarWithProperMotion) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  auto r = tool("mkstars", {"--density", "0", "--plant", "2460010.8,3.0,16.5,N", "--plant",
                            "2460010.8,3.0,16.6,N,800,-600,50", "--out", d.path()},
                d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  double ra[2], dec[2];
  int zone[2], rec[2];
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(std::sscanf(line.c_str(), "planted jd=%*f sep=%*f mag=%*f side=%*c ra=%lf dec=%lf zone=%d record=%d",
                          &ra[n], &dec[n], &zone[n], &rec[n]),
              4)
        << line;
  }
  const double years = (2460010.8 - 2457389.0) / 365.25;
  // mas; the places are printed to 1e-9 degree (0.0036 mas)
  EXPECT_NEAR((dec[0] - dec[1]) * 3.6e6, -600.0 * years, 0.01);
  EXPECT_NEAR((ra[0] - ra[1]) * std::cos(dec[1] * kDeg) * 3.6e6, 800.0 * years, 0.01);
  const std::string cat = read_file(zone_name(d, zone[1], "cat"));
  ASSERT_GE(rec[1], 1);
  ASSERT_LE(static_cast<size_t>(rec[1]) * 76, cat.size());
  float f[4];  // epoch, plx, rapm, decpm
  std::memcpy(f, cat.data() + (rec[1] - 1) * 76 + 16, sizeof f);
  EXPECT_EQ(f[0], 2016.0f);
  EXPECT_EQ(f[1], 50.0f);
  EXPECT_EQ(f[2], 800.0f);
  EXPECT_EQ(f[3], -600.0f);
}

// A planted time outside the track, a malformed plant and a missing ephemeris are refused.
TEST(Mkstars, RefusedInput) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  struct Case { std::vector<std::string> args; std::string expect; } cases[] = {
      {{"--plant", "2459990.5,3,16"}, "JD outside the track"},
      {{"--plant", "2460003.5,3"}, "is not JD,SEP_ARCSEC,MAG[,N|S[,PMRA,PMDEC,PLX]]"},
      {{"--plant", "2460003.5,3,16,N,100"}, "is not JD,SEP_ARCSEC,MAG[,N|S[,PMRA,PMDEC,PLX]]"},
      {{"--plant", "2460003.5,3,16,N,1e9,0,1"}, "a proper motion beyond 100\"/yr"},
      {{"--plant", "2460003.5,3,16,N,0,0,-1"}, "a parallax outside 0 to 10\""},
      {{"--plant", "2460003.5,3,16,E"}, "side \"E\" is not N or S"},
      {{"--ephem", d.file("absent.tem")}, "absent.tem"}};
  for (const auto& c : cases) {
    auto r = tool("mkstars", c.args, d.path());
    EXPECT_EQ(r.status, 1) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(d.file("zone0900.cat")));
}

namespace {

// Ecliptic latitude and longitude (degrees) of an equatorial place: the unit vector turned about
// the x axis by the obliquity of J2000 (84381.448").
std::pair<double, double> ecliptic(double ra, double dec) {
  const double eps = 84381.448 / 3600.0 * kDeg;
  double x = std::cos(dec * kDeg) * std::cos(ra * kDeg), y = std::cos(dec * kDeg) * std::sin(ra * kDeg),
         z = std::sin(dec * kDeg);
  double y2 = y * std::cos(eps) + z * std::sin(eps), z2 = -y * std::sin(eps) + z * std::cos(eps);
  double lon = std::atan2(y2, x) / kDeg;
  return {std::asin(z2) / kDeg, lon < 0.0 ? lon + 360.0 : lon};
}

// Square degrees between two ecliptic latitudes over a range of longitude (degrees).
double band_area(double b1, double b2, double dlon) {
  return dlon * (std::sin(b2 * kDeg) - std::sin(b1 * kDeg)) / kDeg;
}

}  // namespace

// --band: every star lies in the band and in the zone and bin of its declination and right
// ascension, the star files are sorted and the indexes count them; the counts follow the band's
// area (in latitude and longitude alike: uniform on the sphere); the same seed writes the same
// files and another seed other ones.
TEST(MkstarsBand, FillsTheBandZoneByZone) {
  const double blo = -12.5, bhi = 7.0, density = 20.0;
  TempDir d;
  const std::vector<std::string> args = {"--band", "-12.5,7", "--density", "20", "--gmin", "12", "--gmax", "18",
                                         "--seed", "9"};
  auto with_out = [&](const std::vector<std::string>& a, const std::string& dir) {
    std::vector<std::string> v = a;
    v.insert(v.end(), {"--out", dir});
    return v;
  };
  auto r = tool("mkstars", with_out(args, d.path()), d.path());
  ASSERT_EQ(r.status, 0) << r.err;

  // Regions of the band, each counted in its four quadrants of longitude: three slices of latitude
  // that make up the band, and strips of 0.5 degree along its edges.
  struct Slice { double b1, b2; } slices[] = {{blo, -5.0}, {-5.0, 0.0}, {0.0, bhi}, {blo, blo + 0.5}, {bhi - 0.5, bhi}};
  int region[5][4] = {};
  long quarter[4] = {};  // stars by their place in their right-ascension bin
  long total = 0, m16 = 0, m17 = 0;
  double lowest = 90.0, highest = -90.0;
  for (int nz = 0; nz <= 1780; nz += 20) {
    SCOPED_TRACE(nz);
    std::vector<Star> z = read_zone(zone_name(d, nz, "cat"));
    const double south = nz / 10.0 - 90.0, north = south + 2.0;
    // the index, read as text: 96 lines "ralow istart count", bins following each other
    std::istringstream acc(read_file(zone_name(d, nz, "acc")));
    long next = 1;
    for (int b = 1; b <= 96; ++b) {
      double ralow;
      long istart, count;
      ASSERT_TRUE(acc >> ralow >> istart >> count) << "bin " << b;
      EXPECT_NEAR(ralow, (b - 1) * 0.25, 1e-9);
      ASSERT_EQ(istart, next) << "bin " << b;
      for (long i = istart; i < istart + count; ++i) {
        ASSERT_LE(i, static_cast<long>(z.size()));
        ASSERT_EQ(static_cast<int>(4.0 * (z[i - 1].ra / 15.0)) + 1, b) << "record " << i;
      }
      next += count;
    }
    ASSERT_EQ(next - 1, static_cast<long>(z.size()));
    for (size_t i = 0; i < z.size(); ++i) {
      const Star& s = z[i];
      if (i > 0) {
        ASSERT_TRUE(z[i - 1].ra < s.ra || (z[i - 1].ra == s.ra && z[i - 1].dec <= s.dec)) << i;
      }
      ASSERT_TRUE(s.dec >= south && (s.dec < north || (nz == 1780 && s.dec <= 90.0))) << s.dec;
      ASSERT_TRUE(s.ra >= 0.0 && s.ra < 360.0) << s.ra;
      auto [beta, lambda] = ecliptic(s.ra, s.dec);
      // 1e-9 degree (4 microarcseconds): the rounding of two ways of computing the latitude
      ASSERT_TRUE(beta >= blo - 1e-9 && beta <= bhi + 1e-9) << s.ra << " " << s.dec << " " << beta;
      lowest = std::min(lowest, beta);
      highest = std::max(highest, beta);
      for (int i = 0; i < 5; ++i) {
        if (beta >= slices[i].b1 && beta < slices[i].b2) ++region[i][std::min(3, static_cast<int>(lambda / 90.0))];
      }
      ASSERT_EQ(s.epoch, 2016.0f);
      ASSERT_TRUE(s.gmag >= 12.0f && s.gmag <= 18.0f && s.plx > 0.0f) << s.gmag << " " << s.plx;
      ASSERT_TRUE(s.bpmag > s.gmag && s.rpmag < s.gmag) << s.bpmag << " " << s.rpmag;
      m16 += s.gmag >= 16.0f && s.gmag < 17.0f;
      m17 += s.gmag >= 17.0f && s.gmag < 18.0f;
      double in_bin = s.ra / 3.75 - std::floor(s.ra / 3.75);
      ++quarter[std::min(3, static_cast<int>(4.0 * in_bin))];
      ++total;
    }
  }
  // Filled to its edges: the band's stars reach within 0.05 degree of both limits (a strip of
  // 0.05 degree holds some 360 stars here; the edge strips below count them).
  EXPECT_LT(lowest, blo + 0.05);
  EXPECT_GT(highest, bhi - 0.05);
  // Counts: a cell's count is its area x density rounded up or down at random (variance at most
  // 1/4) and the band keeps a binomial share of it, so the variance of a region's count is at most
  // the Poisson's (the expected count) plus 1/4 times the region's area over the area of the
  // smallest cell it touches (the cells of the zone at 34 to 36 degrees, 6.14 square degrees, the
  // band reaching 12.5 + 23.44 degrees from the equator); 5 standard deviations.
  auto tolerance = [&](double area) { return 5.0 * std::sqrt(density * area + area / (4.0 * 6.14)); };
  const double area = band_area(blo, bhi, 360.0);  // 6978 square degrees
  EXPECT_NEAR(static_cast<double>(total), density * area, tolerance(area));
  for (int i = 0; i < 5; ++i) {
    for (int q = 0; q < 4; ++q) {
      double a = band_area(slices[i].b1, slices[i].b2, 90.0);
      EXPECT_NEAR(region[i][q], density * a, tolerance(a))
          << "latitudes " << slices[i].b1 << " to " << slices[i].b2 << ", quadrant " << q;
    }
  }
  // within the bins too: each quarter of the bins' width holds a quarter of the stars (a binomial
  // share: standard deviation sqrt(total x 1/4 x 3/4); 5 of them)
  for (int q = 0; q < 4; ++q) EXPECT_NEAR(quarter[q], total / 4.0, 5.0 * std::sqrt(total * 0.1875)) << q;
  // counts rising 0.35 dex a magnitude, as the corridor's
  EXPECT_NEAR(static_cast<double>(m17) / m16, std::pow(10.0, 0.35), 0.05);
  EXPECT_NE(r.err.find("mkstars: " + std::to_string(total) + " field stars and 0 planted stars written to 90 zone pairs"),
            std::string::npos)
      << r.err;

  // the same seed writes the same files, another seed other ones
  TempDir same, other;
  ASSERT_EQ(tool("mkstars", with_out(args, same.path()), same.path()).status, 0);
  std::vector<std::string> reseeded = args;
  reseeded.back() = "10";
  ASSERT_EQ(tool("mkstars", with_out(reseeded, other.path()), other.path()).status, 0);
  for (int nz = 0; nz <= 1780; nz += 20) {
    for (const char* ext : {"cat", "acc"}) {
      EXPECT_TRUE(read_file(zone_name(d, nz, ext)) == read_file(zone_name(same, nz, ext))) << nz << ext;
    }
  }
  EXPECT_FALSE(read_file(zone_name(d, 900, "cat")) == read_file(zone_name(other, 900, "cat")));
}

// A band about the ecliptic's north pole, 60 to 90 degrees, holds the celestial pole (latitude
// 66.56): the last zone, to +90, has stars, and the zones that lie wholly more than 90 - 60 + 23.44
// degrees from the celestial pole are empty files.
TEST(MkstarsBand, BandAboutThePoles) {
  TempDir d;
  auto r = tool("mkstars", {"--band", "60,90", "--density", "5", "--out", d.path()}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  long n = 0;
  for (int nz = 0; nz <= 1780; nz += 20) {
    std::vector<Star> z = read_zone(zone_name(d, nz, "cat"));
    if (nz / 10.0 - 88.0 < 60.0 - 23.44) {
      EXPECT_TRUE(z.empty()) << nz;
    }
    for (const Star& s : z) EXPECT_GE(ecliptic(s.ra, s.dec).first, 60.0 - 1e-9);
    n += static_cast<long>(z.size());
  }
  EXPECT_FALSE(read_zone(zone_name(d, 1780, "cat")).empty());  // 12.6 square degrees, some 63 stars
  const double expect = 5.0 * band_area(60.0, 90.0, 360.0);  // 2764 square degrees
  EXPECT_NEAR(static_cast<double>(n), expect, 5.0 * std::sqrt(expect + 8640.0 / 4.0));
}

// A cell is left without drawing only when no place of it lies in the band: the cell of every
// place of a band, on its edges too, is one the band reaches. Places from ecliptic latitude and
// longitude, turned to the equator by the obliquity (the inverse of ecliptic() above).
TEST(MkstarsBand, EveryPlaceOfTheBandIsInACellDrawn) {
  const double eps = 84381.448 / 3600.0 * kDeg;
  struct Band { double blo, bhi; } bands[] = {{-30, 30}, {-12.5, 7}, {0, 0.01}, {60, 90}, {-90, -89}, {-45, -44.5}};
  ToolRng rng(3);
  for (const Band& band : bands) {
    BandField field(band.blo, band.bhi, 1.0, 10.0, 18.0, 1);
    for (int k = 0; k < 200000; ++k) {
      // a third of the places on the two edges, the others anywhere in the band
      double u = rng.uniform();
      double beta = k % 3 == 0 ? band.blo : k % 3 == 1 ? band.bhi : band.blo + (band.bhi - band.blo) * u;
      double lambda = rng.uniform(0.0, 360.0);
      double x = std::cos(beta * kDeg) * std::cos(lambda * kDeg), y = std::cos(beta * kDeg) * std::sin(lambda * kDeg),
             z = std::sin(beta * kDeg);
      double y2 = y * std::cos(eps) - z * std::sin(eps), z2 = y * std::sin(eps) + z * std::cos(eps);
      double ra = std::atan2(y2, x) / kDeg, dec = std::asin(std::max(-1.0, std::min(1.0, z2))) / kDeg;
      if (ra < 0.0) ra += 360.0;
      ASSERT_TRUE(field.reaches(gaia_zone(dec), zone_bin(ra)))
          << band.blo << " to " << band.bhi << ": ra " << ra << " dec " << dec << " latitude " << beta;
    }
  }
}

// --band takes no track: the corridor's options with it, and a band that is not two latitudes in
// order within -90 to 90, are usage errors (exit status 2); a density or magnitudes that cannot be
// made are failures (1, as for the corridor); nothing is written.
TEST(MkstarsBand, RefusedUsage) {
  TempDir d;
  write_track(d.file("ephem.tem"));
  struct Case { std::vector<std::string> args; std::string expect; int status = 2; } cases[] = {
      {{"--band", "-30,30", "--ephem", d.file("ephem.tem")}, "--band fills a band without a track"},
      {{"--band", "-30,30", "--plant", "2460003.5,3,16"}, "--band fills a band without a track"},
      {{"--band", "-30,30", "--halfwidth", "1"}, "--band fills a band without a track"},
      {{"--band", "30"}, "is not BLO,BHI"},
      {{"--band", "-30,30,5"}, "is not BLO,BHI"},
      {{"--band", "a,30"}, "is not BLO,BHI"},
      {{"--band", "30,-30"}, "the first below the second"},
      {{"--band", "10,10"}, "the first below the second"},
      {{"--band", "-91,0"}, "within -90 to 90"},
      {{"--band", "0,90.5"}, "within -90 to 90"},
      {{"--band", "0,1", "--density", "2e6"}, "must not exceed 1000000", 1},
      {{"--band", "0,1", "--density", "-1"}, "must not be negative", 1},
      {{"--band", "0,1", "--gmin", "18", "--gmax", "17"}, "--gmax must be above --gmin", 1}};
  for (const auto& c : cases) {
    auto r = tool("mkstars", c.args, d.path());
    EXPECT_EQ(r.status, c.status) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(d.file("zone0900.cat")));
}
