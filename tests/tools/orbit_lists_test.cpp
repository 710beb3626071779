// The orbit lists mkephem and the batch read: real astorb.dat records, the JPL Small-Body
// Database's JSON as Debian's kstars-data ships it, an OEF 2.0 orbit with its covariance, the CSV
// table's new columns, each checked field by field against the file text read by hand; and a bad
// record of each format named by its file and line.
#include "orbit/lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
const char* kKstarsList = "/usr/share/kstars/asteroids.dat";

std::vector<ListRecord> read_all(const std::string& path, ListFormat expect) {
  OrbitListReader in(path);
  EXPECT_EQ(in.format(), expect) << path;
  std::vector<ListRecord> out;
  ListRecord r;
  while (in.next(r)) out.push_back(r);
  return out;
}

// An object's elements compared with the values of its record, read by hand.
struct Expected {
  const char* name;
  double h, g, diameter, albedo, epoch, ma, peri, node, i, e, a;
};
void expect_elements(const ListRecord& r, const Expected& x) {
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.name, x.name);
  EXPECT_EQ(r.el.name, x.name);
  EXPECT_TRUE(r.el.has_h);
  EXPECT_EQ(r.el.h, x.h) << x.name;
  EXPECT_EQ(r.el.g, x.g) << x.name;
  EXPECT_EQ(r.el.diameter, x.diameter) << x.name;
  if (std::isnan(x.albedo)) EXPECT_TRUE(std::isnan(r.el.albedo)) << x.name;
  else EXPECT_EQ(r.el.albedo, x.albedo) << x.name;
  EXPECT_EQ(r.el.epoch, x.epoch) << x.name;
  EXPECT_EQ(r.el.ma, x.ma) << x.name;
  EXPECT_EQ(r.el.peri, x.peri) << x.name;
  EXPECT_EQ(r.el.node, x.node) << x.name;
  EXPECT_EQ(r.el.i, x.i) << x.name;
  EXPECT_EQ(r.el.e, x.e) << x.name;
  EXPECT_EQ(r.el.a, x.a) << x.name;
}

}  // namespace

// The two real records of the Lowell Observatory's file (of 2026 August 15). Epoch 2026 Sep 17
// 0 h TT = JD 2461300.5 (2026 Jan 1 = 2461041.5, plus 259 days); the CEU's date 2026 Aug 15 =
// JD 2461267.5 (plus 226 days).
TEST(OrbitLists, AstorbRealRecords) {
  REQUIRE_SHARED_DATA();
  std::vector<ListRecord> l = read_all(testsupport::shared_data_dir() + "/orbits/astorb-sample.dat", ListFormat::astorb);
  ASSERT_EQ(l.size(), 2u);
  expect_elements(l[0], {"(1) Ceres", 3.34, 0.15, 848.4, NAN, 2461300.5, 295.937548, 73.208090, 80.248993, 10.587505,
                         0.07975072, 2.76592189});
  EXPECT_EQ(l[0].el.ceu_arcsec, 1.2e-2);
  EXPECT_EQ(l[0].el.ceu_rate, 4.2e-5);
  EXPECT_EQ(l[0].el.ceu_jd, 2461267.5);
  EXPECT_EQ(l[0].line, 1);
  // unnumbered, no IRAS diameter (blank): unknown
  expect_elements(l[1], {"1927 LA", 11.0, 0.15, 0.0, NAN, 2461300.5, 153.934066, 338.821813, 191.009626, 17.776448,
                         0.34991985, 3.30908436});
  EXPECT_EQ(l[1].el.ceu_arcsec, 2.7e4);
  EXPECT_EQ(l[1].el.ceu_rate, 1.4);
  EXPECT_EQ(l[1].el.ceu_jd, 2461267.5);
  EXPECT_EQ(l[1].line, 2);
  // each record's text is a list of that record alone
  TempDir d;
  write_file(d.file("one.dat"), l[1].text);
  std::vector<ListRecord> one = read_all(d.file("one.dat"), ListFormat::astorb);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].el.a, l[1].el.a);
}

// The JSON of the JPL Small-Body Database query service as Debian's kstars-data ships it (7,099
// objects, epoch MJD 59800). Values read by hand from the file; Astraea's G is null (the default
// 0.15 stands), Juno's extent is null (a field not read).
TEST(OrbitLists, SbdbJsonOfKstarsData) {
  if (!testsupport::file_exists(kKstarsList)) GTEST_SKIP() << kKstarsList << " is absent (Debian package kstars-data)";
  std::vector<ListRecord> l = read_all(kKstarsList, ListFormat::sbdb);
  ASSERT_EQ(l.size(), 7099u);
  // 14 records cannot be used, for reasons of their own: 13 distant orbits (aphelion beyond the
  // 1000 AU the integration takes) and one without a mean anomaly
  std::map<std::string, long> errors;
  for (const ListRecord& r : l)
    if (!r.error.empty()) ++errors[r.error.substr(r.error.find("\": ") + 3)];
  std::map<std::string, long> expect = {{"aphelion beyond 1000 AU", 13}, {"ma is null", 1}};
  EXPECT_EQ(errors, expect);
  // the object of a run found again from the name ephem.tem gives it
  ElementsList whole = read_elements_list(kKstarsList);
  EXPECT_EQ(whole.usable.size(), 7085u);
  EXPECT_EQ(pick_object(whole, "(5) Astraea", kKstarsList).name, "5 Astraea (A845 XA)");
  EXPECT_EQ(pick_object(whole, "(1340) Yvette", kKstarsList).name, "1340 Yvette (1934 YA)");
  expect_elements(l[0], {"1 Ceres (A801 AA)", 3.33, 0.12, 939.4, 0.090, 2459800.5, 334.3271698971151, 73.53162522557164,
                         80.2664361119415, 10.58679512153367, .07863575691875528, 2.766619044655007});
  expect_elements(l[2], {"3 Juno (A804 RA)", 5.12, 0.32, 246.596, 0.214, 2459800.5, 306.6224068399492, 247.8039388757044,
                         169.8459410858143, 12.992225866813, .256775023053242, 2.670422183695509});
  expect_elements(l[4], {"5 Astraea (A845 XA)", 7.01, 0.15, 106.699, 0.274, 2459800.5, 208.5676966713495, 358.7923815354912,
                         141.5675020966773, 5.365417090737982, .188985164917296, 2.577540152674062});
}

// The real OEF 2.0 record of 1998 QV3: its covariance read back, the square roots of the diagonal
// equal to its "! RMS" line (printed to 6 significant digits, so within 5e-6 relative); the
// Keplerian elements made from the equinoctial ones give them back by the definitions
// h = e sin(varpi), k = e cos(varpi), p = tan(i/2) sin(node), q = tan(i/2) cos(node),
// lambda = varpi + M.
TEST(OrbitLists, OefRecordWithCovariance) {
  REQUIRE_SHARED_DATA();
  std::vector<ListRecord> l = read_all(testsupport::shared_data_dir() + "/orbits/oef-sample.eq1", ListFormat::oef);
  ASSERT_EQ(l.size(), 1u);
  const ListRecord& r = l[0];
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.name, "1998QV3");
  EXPECT_EQ(r.line, 5);
  EXPECT_EQ(r.el.h, 20.326);
  EXPECT_EQ(r.el.g, 0.150);
  EXPECT_EQ(r.el.epoch, 2460400.5);
  EXPECT_EQ(r.el.cov_epoch, 2460400.5);
  ASSERT_TRUE(r.el.has_covariance);
  const std::array<double, 6> equ = {2.3163963869640321E+00, 0.056670621855756, 0.507509417726954,
                                     -0.057222184926718, 0.110911397646651, 90.8443698416281};
  EXPECT_EQ(r.el.equinoctial, equ);
  EXPECT_EQ(r.el.covariance[0], 1.012283316265445E-06);
  EXPECT_EQ(r.el.covariance[20], 3.323135309208820E+00);
  const double rms[6] = {1.00612E-03, 4.91346E-06, 2.45919E-04, 1.40947E-05, 4.00267E-05, 1.82295E+00};
  const int diagonal[6] = {0, 6, 11, 15, 18, 20};
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(std::sqrt(r.el.covariance[static_cast<size_t>(diagonal[k])]), rms[k], 5e-6 * rms[k]) << k;
  const Elements& el = r.el;
  double varpi = (el.node + el.peri) * kDeg, t = std::tan(el.i * kDeg / 2);
  EXPECT_NEAR(el.a, equ[0], 1e-15);
  EXPECT_NEAR(el.e * std::sin(varpi), equ[1], 1e-14);
  EXPECT_NEAR(el.e * std::cos(varpi), equ[2], 1e-14);
  EXPECT_NEAR(t * std::sin(el.node * kDeg), equ[3], 1e-14);
  EXPECT_NEAR(t * std::cos(el.node * kDeg), equ[4], 1e-14);
  EXPECT_NEAR(std::remainder(el.node + el.peri + el.ma - equ[5], 360.0), 0.0, 1e-11);
  // the record alone (header and object) reads the same
  TempDir d;
  write_file(d.file("one.eq1"), r.text);
  std::vector<ListRecord> one = read_all(d.file("one.eq1"), ListFormat::oef);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].el.covariance, r.el.covariance);
}

// The CSV table's optional columns: albedo, CEU, its rate and date (ISO, 0 h UT); empty is unknown.
TEST(OrbitLists, CsvOptionalColumns) {
  TempDir d;
  write_file(d.file("t.csv"),
             "name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km,albedo,ceu_arcsec,ceu_rate_arcsec_per_day,ceu_date\n"
             "1 Ceres,59800,2.77,0.079,10.6,80.3,73.5,334.3,3.3,0.12,939.4,0.09,0.012,4.2e-5,2026-08-15\n"
             "2025 AB,59800,1.5,0.2,3,10,20,30,,,,,,,\n");
  std::vector<ListRecord> l = read_all(d.file("t.csv"), ListFormat::csv);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].error, "");
  EXPECT_EQ(l[0].el.albedo, 0.09);
  EXPECT_EQ(l[0].el.diameter, 939.4);
  EXPECT_EQ(l[0].el.ceu_arcsec, 0.012);
  EXPECT_EQ(l[0].el.ceu_rate, 4.2e-5);
  EXPECT_EQ(l[0].el.ceu_jd, 2461267.5);
  EXPECT_EQ(l[1].error, "");
  EXPECT_FALSE(l[1].el.has_h);
  EXPECT_EQ(l[1].el.g, 0.15);
  EXPECT_TRUE(std::isnan(l[1].el.albedo) && std::isnan(l[1].el.ceu_arcsec) && std::isnan(l[1].el.ceu_jd));
}

// A bad record of each format is a record with its error naming the file and line; the records
// around it are read as usual.
TEST(OrbitLists, BadRecordsNameFileAndLine) {
  TempDir d;
  std::string astorb_ceres =
      "     1 Ceres              L.H. Wasserman   3.34  0.15 0.72 848.4 G?      0   0   0   2   0   7 82151 6914 "
      "20260917 295.937548  73.208090  80.248993 10.587505 0.07975072   2.76592189 20260606 1.2E-02  4.2E-05 20260815 "
      "2.5E-02 20270107 2.7E-02 20320221 2.7E-02 20320221";
  auto with = [](std::string s, size_t col, const std::string& text) { return s.replace(col - 1, text.size(), text); };
  std::string oef_head = "format  = 'OEF2.0'\nrectype = 'ML'\nrefsys  = ECLM J2000\nEND_OF_HEADER\n";
  std::string oef_obj = " EQU   2.3163963869640321E+00   0.0566   0.5075  -0.0572   0.1109  90.84\n MJD     60400.0 TDT\n MAG  20.326  0.150\n";
  std::string sbdb_head = "{\"fields\":[\"full_name\",\"H\",\"epoch_mjd\",\"e\",\"a\",\"i\",\"om\",\"w\",\"ma\",\"diameter\"],\"data\":[\n";
  std::string sbdb_good = "[\"1 Ceres\",\"3.3\",\"59800\",\"0.08\",\"2.77\",\"10.6\",\"80.3\",\"73.5\",\"334.3\",\"939.4\"]";
  struct Case { const char* file; std::string text; ListFormat format; size_t bad; std::string expect; } cases[] = {
      {"a.dat", astorb_ceres + "\n" + with(astorb_ceres, 159, "1.07975072") + "\n" + astorb_ceres + "\n", ListFormat::astorb, 1,
       "a.dat:2: eccentricity 1.07975072 is outside"},
      {"b.dat", astorb_ceres + "\n" + with(astorb_ceres, 107, "20261317") + "\n", ListFormat::astorb, 1,
       "b.dat:2: columns 107-114 (epoch) \"20261317\" are not a date"},
      {"c.dat", astorb_ceres + "\n" + with(astorb_ceres, 191, " 1.2E+99") + "\n", ListFormat::astorb, 1,
       "c.dat:2: CEU 1.2e+99 arcsec is outside"},
      {"d.dat", astorb_ceres + "\n" + astorb_ceres.substr(0, 200) + "\n", ListFormat::astorb, 1, "d.dat:2: a record of 200 columns"},
      {"e.dat", astorb_ceres + "\n" + with(astorb_ceres, 60, "9e9  ") + "\n", ListFormat::astorb, 1, "e.dat:2: diameter 9000000000 km"},
      {"f.json", sbdb_head + sbdb_good + ",\n" + "[\"2 Pallas\",\"4.1\",\"59800\",\"zero\",\"2.77\",\"34.9\",\"172.9\",\"310.9\",\"320.5\",null]]}",
       ListFormat::sbdb, 1, "f.json:3: record 2 of \"data\": e \"zero\" is not a number"},
      {"g.json", sbdb_head + sbdb_good + ",\n[\"3 Juno\",\"5\"]]}", ListFormat::sbdb, 1, "g.json:3: record 2 of \"data\": 2 values, \"fields\" names 10"},
      {"h.json", sbdb_head + sbdb_good + ",\n[\"4 Vesta\",\"3.2\",\"59800\",\"0.09\",\"2.36\",\"7.1\",\"103.8\",\"151.3\",\"61.2\",\"-5\"]]}",
       ListFormat::sbdb, 1, "h.json:3: record 2 of \"data\": diameter -5 km is outside"},
      {"i.eq1", oef_head + "2000AB\n" + oef_obj + "2000AC\n" + oef_obj.substr(0, oef_obj.find(" MJD")) + " MJD 60400 UTC\n",
       ListFormat::oef, 1, "i.eq1:11: MJD must give a date and TDT"},
      {"j.eq1", oef_head + "2000AB\n" + oef_obj + " COV 1 0 0\n COV 0 0 0\n", ListFormat::oef, 0, "j.eq1:9: 6 covariance values, not 21"},
      {"k.eq1", oef_head + "2000AB\n EQU 2.3 0.9 0.9 0 0 10\n MJD 60400 TDT\n", ListFormat::oef, 0, "k.eq1:5: EQU: h^2 + k^2"},
      {"l.csv", "name,epoch_mjd,a,e,i,om,w,ma,albedo,ceu_date\nx,59800,2.5,0.1,1,1,1,1,0.2,2026-02-30\n", ListFormat::csv, 0,
       "l.csv:2: ceu_date \"2026-02-30\" is not a date"},
      {"m.csv", "name,epoch_mjd,a,e,i,om,w,ma,albedo\nx,59800,2.5,0.1,1,1,1,1,7\n", ListFormat::csv, 0, "m.csv:2: albedo 7 is outside"},
      {"n.csv", "name,epoch_mjd,a,e,i,om,w,ma,H\nx,59800,2.5,0.1,1,1,1,1,bright\n", ListFormat::csv, 0, "n.csv:2: H \"bright\" is not a number"}};
  for (const auto& c : cases) {
    write_file(d.file(c.file), c.text);
    std::vector<ListRecord> l = read_all(d.file(c.file), c.format);
    ASSERT_GT(l.size(), c.bad) << c.file;
    for (size_t k = 0; k < l.size(); ++k) {
      if (k == c.bad) {
        EXPECT_EQ(l[k].error.rfind(d.file(c.file) + ":", 0), 0u) << l[k].error;
        EXPECT_NE(l[k].error.find(c.expect), std::string::npos) << l[k].error;
      } else {
        EXPECT_EQ(l[k].error, "") << c.file << " record " << k;
      }
    }
  }
}

// Files broken as a whole are refused naming the file (and line).
TEST(OrbitLists, BrokenFiles) {
  TempDir d;
  struct Case { const char* file; std::string text; std::string expect; } cases[] = {
      {"a.json", "{\"fields\":[\"full_name\"],\n\"data\":[[\"x\"]", "a.json:2: not valid JSON"},
      {"b.json", "{\"fields\":[\"full_name\",\"e\"],\"data\":[]}", "names no \"epoch_mjd\""},
      {"c.json", "{\"signature\":" + std::string(40, '[') + std::string(40, ']') + "}", "c.json:1: nested more than 16 deep"},
      {"d.json", "{\"fields\":[\"full_name\"],\"data\":[[\"\xff\"]]}", "not valid JSON"},
      {"e.eq1", "format  = 'OEF2.0'\nrectype = 'ML'\n", "no END_OF_HEADER"},
      {"f.eq1", "format  = 'OEF2.0'\nrefsys  = EQUM J2000\nEND_OF_HEADER\n", "f.eq1:2: reference system \"EQUM J2000\""},
      {"g.csv", "name,epoch_mjd,a,e,i,om,w\n", "g.csv:1: the header has no column \"ma\""},
      {"h.txt", "\n# nothing\n", "holds no orbital elements"}};
  for (const auto& c : cases) {
    write_file(d.file(c.file), c.text);
    try {
      OrbitListReader in(d.file(c.file));
      ListRecord r;
      while (in.next(r)) {
      }
      ADD_FAILURE() << "accepted " << c.file;
    } catch (const OrbitError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(d.file(c.file)), std::string::npos) << e.what();
    }
  }
}
