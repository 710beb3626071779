// The JPL binary ephemeris reader and the requests by body code, on the two genuine DE440 excerpts.
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "shared/paths.h"
#include "support/test_support.h"

namespace {

std::string excerpt(const std::string& name) { return testsupport::shared_data_dir() + "/de440/" + name; }

// Raw coefficients of one data record, read straight from the file (little-endian host).
std::vector<double> raw_record(const std::string& path, int rec) {
  std::string bytes = testsupport::read_file(path);
  std::vector<double> c(1018);
  std::memcpy(c.data(), bytes.data() + static_cast<size_t>(rec - 1) * 8144, 8144);
  return c;
}

// Sun item (11) of the excerpts: first coefficient 753, 11 coefficients, 2 sub-intervals.
// The Chebyshev series at tc = -1 is the alternating sum of the coefficients, at tc = +1 their sum.
double sun_at_end(const std::vector<double>& rec, int comp, int sub, bool at_start) {
  const int first = 753, n = 11;
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double c = rec[first - 1 + j + comp * n + sub * n * 3];
    s += (at_start && (j % 2 == 1)) ? -c : c;
  }
  return s / 149597870.7;
}

RunEnd::Channel channel_of(const std::function<void()>& f, std::string& message, int& status) {
  try {
    f();
  } catch (const RunEnd& e) {
    message = e.what();
    status = e.status();
    return e.channel();
  }
  ADD_FAILURE() << "the run did not end";
  return RunEnd::Channel::Diagnostic;
}

}  // namespace

TEST(Split, FloorAndFraction) {
  struct Case { double x, whole, frac; } cases[] = {
      {2451545.25, 2451545.0, 0.25}, {3.0, 3.0, 0.0}, {-0.25, -1.0, 0.75}, {-2.0, -2.0, 0.0}, {0.0, 0.0, 0.0}};
  for (auto [x, whole, frac] : cases) {
    double p[2];
    split(x, p);
    EXPECT_EQ(p[0], whole) << x;
    EXPECT_EQ(p[1], frac) << x;
  }
}

// Every state computed by an independent reader from the two excerpts, to 1e-13 AU and 1e-15 AU/day.
TEST(JplReader, ReferenceStates) {
  REQUIRE_SHARED_DATA();
  std::ifstream in(excerpt("reference-states.txt"));
  ASSERT_TRUE(in.good());
  std::map<std::string, std::unique_ptr<JplReader>> readers;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string file;
    double jd, want[6];
    int targ, cent;
    ss >> file >> jd >> targ >> cent;
    for (double& w : want) ss >> w;
    ASSERT_FALSE(ss.fail()) << line;
    auto& r = readers[file];
    if (!r) r = std::make_unique<JplReader>(excerpt(file), 1);
    double got[6];
    int32_t inside = -1;
    r->pleph(jd, targ, cent, got, inside);
    EXPECT_EQ(inside, 1) << line;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], want[j], 1e-13) << line << " component " << j;
    for (int j = 3; j < 6; ++j) EXPECT_NEAR(got[j], want[j], 1e-15) << line << " component " << j;
    ++count;
  }
  EXPECT_GT(count, 200);
}

TEST(JplReader, HeaderOfExcerpt) {
  REQUIRE_SHARED_DATA();
  JplReader r(excerpt("de440-1999-2000.bin"), 1);
  const auto& h = r.header();
  EXPECT_EQ(h.span[0], 2451504.5);
  EXPECT_EQ(h.span[1], 2451696.5);
  EXPECT_EQ(h.span[2], 32.0);
  EXPECT_EQ(h.aukm, 149597870.7);
  EXPECT_EQ(h.ephnum, 440);
  EXPECT_EQ(h.nconst, 645);
  EXPECT_EQ(std::string(h.conname[9], 6), "AU    ");
  EXPECT_EQ(h.conval[9], 149597870.7);
  // Item 13 (librations) comes from the triple after the ephemeris number.
  EXPECT_EQ(h.coefptr[12][0], 899);
  EXPECT_EQ(h.coefptr[12][1], 10);
  EXPECT_EQ(h.coefptr[12][2], 4);
  EXPECT_EQ(std::string(h.title[0], 12), "JPL Planetar");
  EXPECT_EQ(r.record_reads(), 0);
}

// The span ends and an interior record boundary: t = 0 is tc = -1 in the first sub-interval of
// the following record, the last date tc = +1 in the last sub-interval of the last record.
TEST(JplReader, SpanEndsAndRecordBoundary) {
  REQUIRE_SHARED_DATA();
  std::string path = excerpt("de440-1999-2000.bin");
  struct Case { double jd; int record; int sub; bool at_start; } cases[] = {
      {2451504.5, 3, 0, true},    // first date of the span
      {2451536.5, 4, 0, true},    // interior boundary: record 4 from t = 0
      {2451696.5, 8, 1, false},   // last date: last record, last sub-interval
      {2451520.5, 3, 1, true},    // sub-interval boundary inside record 3
  };
  for (auto [jd, record, sub, at_start] : cases) {
    JplReader r(path, 1);
    double pv[6];
    int32_t inside = 0;
    r.pleph(jd, 11, 12, pv, inside);
    ASSERT_EQ(inside, 1);
    auto rec = raw_record(path, record);
    EXPECT_EQ(rec[0], 2451504.5 + 32.0 * (record - 3)) << "record " << record << " starts there";
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pv[c], sun_at_end(rec, c, sub, at_start), 1e-16) << jd << " " << c;
    EXPECT_EQ(r.record_reads(), 1);
  }
}

// A date handed over as (d, 0) and as (d - 0.5, 0.5) or split elsewhere gives the same bits.
TEST(JplReader, TwoPartDate) {
  REQUIRE_SHARED_DATA();
  JplReader r(excerpt("de440-1999-2000.bin"), 1);
  const int32_t list[12] = {2, 0, 2, 0, 0, 0, 0, 0, 0, 2, 2, 0};
  double dates[][2] = {{2451545.0, 0.0}, {2451544.5, 0.5}, {2451545.75, -0.75}, {2400000.5, 51544.5}, {0.5, 2451544.5}};
  double ref[11][6], refnut[4];
  int32_t inside;
  r.state(dates[0], list, ref, refnut, inside);
  ASSERT_EQ(inside, 1);
  for (auto& d : dates) {
    double pv[11][6], nut[4];
    r.state(d, list, pv, nut, inside);
    EXPECT_EQ(inside, 1);
    for (int i : {0, 2, 9})
      for (int j = 0; j < 6; ++j) EXPECT_EQ(pv[i][j], ref[i][j]) << d[0] << "+" << d[1];
    for (int j = 0; j < 4; ++j) EXPECT_EQ(nut[j], refnut[j]);
  }
  EXPECT_EQ(r.record_reads(), 1);
}

// Outside the span: the line on standard output, flag 0, outputs and the Sun untouched.
TEST(JplReader, OutOfRange) {
  REQUIRE_SHARED_DATA();
  JplReader r(excerpt("de440-1999-2000.bin"), 1);
  double pv6[6];
  int32_t inside;
  r.pleph(2451600.5, 3, 11, pv6, inside);  // loads a record and a Sun
  double sun[6];
  std::memcpy(sun, r.sunpv, sizeof sun);
  struct Case { double d0, d1; const char* line; } cases[] = {
      {2451503.5, 0.0, " ***  Requested JED,  2451503.50 not within ephemeris limits,  2451504.50  2451696.50  ***\n"},
      {2451696.5, 1e-6, " ***  Requested JED,  2451696.50 not within ephemeris limits,  2451504.50  2451696.50  ***\n"},
      {2451000.0, 1000.25, " ***  Requested JED,  2452000.25 not within ephemeris limits,  2451504.50  2451696.50  ***\n"},
      // a date that is not a number is outside too (it once reached the record number)
      {2451600.5, std::nan(""), " ***  Requested JED,         NaN not within ephemeris limits,  2451504.50  2451696.50  ***\n"},
  };
  for (auto [d0, d1, line] : cases) {
    const int32_t list[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    double pv[11][6], nut[4];
    for (auto& col : pv)
      for (double& v : col) v = 7.0;
    for (double& v : nut) v = 7.0;
    double date[2] = {d0, d1};
    testing::internal::CaptureStdout();
    r.state(date, list, pv, nut, inside);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(inside, 0);
    for (auto& col : pv)
      for (double v : col) EXPECT_EQ(v, 7.0);
    for (double v : nut) EXPECT_EQ(v, 7.0);
    EXPECT_EQ(std::memcmp(sun, r.sunpv, sizeof sun), 0);
  }
  EXPECT_EQ(r.record_reads(), 1);
}

// One buffered record: reads are counted; a date part 1 of 0 only loads the header.
TEST(JplReader, Buffering) {
  REQUIRE_SHARED_DATA();
  JplReader r(excerpt("de440-1999-2000.bin"), 1);
  double pv[6];
  int32_t inside;
  struct Step { double jd; int64_t reads; } steps[] = {
      {0.0, 0}, {2451510.0, 1}, {2451530.25, 1}, {2451536.4, 1}, {2451536.5, 2}, {2451520.0, 3}, {2451520.0, 3}};
  for (auto [jd, reads] : steps) {
    if (jd == 0.0) {
      const int32_t list[12] = {2};
      double p[11][6], nut[4];
      double date[2] = {0.0, 2451510.0};
      r.state(date, list, p, nut, inside);
      EXPECT_EQ(inside, 1);
    } else {
      r.pleph(jd, 3, 12, pv, inside);
    }
    EXPECT_EQ(r.record_reads(), reads) << jd;
  }
}

// The excerpt with every number of the header, the constants and the coefficients byte-reversed,
// read with hosttype 0, gives the very same bits as the original read with hosttype 1.
TEST(JplReader, BigEndianCopy) {
  REQUIRE_SHARED_DATA();
  testsupport::TempDir dir;
  std::string src = excerpt("de440-2023.bin");
  std::string bytes = testsupport::read_file(src);
  auto flip = [&](size_t off, size_t size) {
    for (size_t i = 0; i < size / 2; ++i) std::swap(bytes[off + i], bytes[off + size - 1 - i]);
  };
  for (size_t off = 2652; off < 2680; off += 8) flip(off, off < 2676 ? 8 : 4);  // span, then nconst
  flip(2680, 8);
  flip(2688, 8);
  for (size_t off = 2696; off < 2856; off += 4) flip(off, 4);  // item table, ephemeris number, item 13
  for (size_t off = 8144; off < bytes.size(); off += 8) flip(off, 8);  // constants and coefficients
  std::string big = dir.file("de440-be.bin");
  testsupport::write_file(big, bytes);

  // Read in the wrong byte order, the header is refused rather than used.
  JplReader wrong(big, 1);
  EXPECT_THROW(wrong.header(), RunEnd);

  JplReader little(src, 1), bigr(big, 0);
  EXPECT_EQ(bigr.header().ephnum, 440);
  EXPECT_EQ(bigr.header().nconst, 645);
  EXPECT_EQ(std::memcmp(bigr.header().conval, little.header().conval, sizeof little.header().conval), 0);
  EXPECT_EQ(std::memcmp(bigr.header().coefptr, little.header().coefptr, sizeof little.header().coefptr), 0);
  for (double jd : {2459952.5, 2459990.123, 2460048.5})
    for (int targ : {3, 10, 11, 14, 15}) {
      double a[6], b[6];
      int32_t ia, ib;
      little.pleph(jd, targ, 12, a, ia);
      bigr.pleph(jd, targ, 12, b, ib);
      EXPECT_EQ(ia, 1);
      EXPECT_EQ(ib, 1);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << jd << " target " << targ;
    }
}

// Relations between the requests that follow from the file's items.
TEST(JplReader, RequestRelations) {
  REQUIRE_SHARED_DATA();
  JplReader r(excerpt("de440-2023.bin"), 1);
  const double jd = 2460000.3;
  int32_t in;
  double moon[6], emb[6], e13[6], e12[6], s11[6], e11[6], nut[6], neg[6];
  r.pleph(jd, 10, 3, moon, in);
  r.pleph(jd, 13, 12, emb, in);
  r.pleph(jd, 3, 13, e13, in);
  r.pleph(jd, 3, 12, e12, in);
  r.pleph(jd, 11, 12, s11, in);
  r.pleph(jd, 3, 11, e11, in);
  r.pleph(jd, 12, 3, neg, in);
  const double mu = 1.0 + r.header().emratio;
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(e13[j], -moon[j] / mu, 1e-15);  // formed as a difference of barycentric states
    EXPECT_NEAR(e12[j], emb[j] - moon[j] / mu, 1e-15);
    EXPECT_NEAR(e11[j], e12[j] - s11[j], 1e-15);
    EXPECT_EQ(neg[j], -e12[j]);
  }
  // Nutations: four values (a few tens of arcseconds at most), then two zeros.
  r.pleph(jd, 14, 3, nut, in);
  EXPECT_EQ(in, 1);
  EXPECT_LT(std::fabs(nut[0]), 1e-4);
  EXPECT_GT(std::fabs(nut[0]), 1e-7);
  EXPECT_EQ(nut[4], 0.0);
  EXPECT_EQ(nut[5], 0.0);
}

// The settings given to the constructor: kilometres and km/s in place of AU and AU/day, and
// state() relative to the barycentre in place of the Sun. pleph answers the same relative states
// whatever baryflag says (it asks for barycentric items itself).
TEST(JplReader, Settings) {
  REQUIRE_SHARED_DATA();
  const std::string path = excerpt("de440-2023.bin");
  JplReader au(path, 1), km(path, 1, true), bary(path, 1, false, true);
  EXPECT_FALSE(au.kmflag || au.baryflag);
  const double jd = 2460000.3, aukm = au.header().aukm;
  int32_t in;
  double a[6], k[6], b[6];
  au.pleph(jd, 4, 3, a, in);
  km.pleph(jd, 4, 3, k, in);
  bary.pleph(jd, 4, 3, b, in);
  // The two differ by roundings of the interpolation and of the difference of two barycentric
  // states (a few 1e-16 of those states, which are of the size of the result or larger): 1e-13.
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(k[j], a[j] * aukm, 1e-13 * std::fabs(k[j])) << j;
  for (int j = 3; j < 6; ++j) EXPECT_NEAR(k[j], a[j] * aukm / 86400.0, 1e-13 * std::fabs(k[j])) << j;
  for (int j = 0; j < 6; ++j) EXPECT_EQ(b[j], a[j]) << j;

  // Heliocentric plus the barycentric Sun of the same evaluation is barycentric, to the bit.
  const double date[2] = {jd, 0.0};
  int32_t list[12] = {};
  list[3] = 2;
  double hp[11][6], bp[11][6], nut[4];
  au.state(date, list, hp, nut, in);
  bary.state(date, list, bp, nut, in);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(bp[3][j] - bary.sunpv[j], hp[3][j]) << j;
}

// Target equal to centre: zeros, flag untouched, and the file is not even opened.
TEST(JplReader, TargetEqualsCentre) {
  JplReader r("/nonexistent/de440.dat", 1);
  double pv[6] = {1, 2, 3, 4, 5, 6};
  int32_t inside = 42;
  r.pleph(2451545.0, 3, 3, pv, inside);
  EXPECT_EQ(inside, 42);
  for (double v : pv) EXPECT_EQ(v, 0.0);
}

TEST(JplReader, FileErrors) {
  testsupport::TempDir dir;
  std::string garbage = dir.file("garbage.dat");
  testsupport::write_file(garbage, std::string(2 * 8144, 'x'));
  std::string shortf = dir.file("short.dat");
  testsupport::write_file(shortf, std::string(100, '\0'));
  for (const std::string& path : {dir.file("missing.dat"), garbage, shortf}) {
    JplReader r(path, 1);
    std::string msg;
    int status = 0;
    EXPECT_EQ(channel_of([&] { r.header(); }, msg, status), RunEnd::Channel::Diagnostic);
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_EQ(status, kExitFileError);
  }
}

// A data record missing from the file: the record-error line, then the stop.
TEST(JplReader, RecordError) {
  REQUIRE_SHARED_DATA();
  testsupport::TempDir dir;
  std::string bytes = testsupport::read_file(excerpt("de440-1999-2000.bin"));
  std::string cut = dir.file("cut.bin");
  testsupport::write_file(cut, bytes.substr(0, bytes.size() - 8144));
  JplReader r(cut, 1);
  double pv[6];
  int32_t inside;
  r.pleph(2451600.5, 3, 12, pv, inside);  // record 6 is there
  EXPECT_EQ(inside, 1);
  std::string msg;
  int status = 0;
  EXPECT_EQ(channel_of([&] { r.pleph(2451690.0, 3, 12, pv, inside); }, msg, status), RunEnd::Channel::StdoutLine);
  EXPECT_EQ(msg, "  0  0  2451690.00        0.00" + std::string(59, ' ') + "ERROR RETURN IN STATE");
  EXPECT_EQ(status, kExitEphemerisError);
}

// A file without nutations or librations: the reader's line for each, then the stop.
TEST(JplReader, NoNutationsNoLibrations) {
  REQUIRE_SHARED_DATA();
  testsupport::TempDir dir;
  std::string bytes = testsupport::read_file(excerpt("de440-2023.bin"));
  int32_t zero = 0;
  std::memcpy(&bytes[2696 + 4 * (3 * 11 + 1)], &zero, 4);  // item 12: no coefficients
  std::memcpy(&bytes[2844 + 4], &zero, 4);                   // item 13: no coefficients
  std::string path = dir.file("nonut.bin");
  testsupport::write_file(path, bytes);
  JplReader r(path, 1);
  double pv[6];
  int32_t inside;
  struct Case { int target; const char* line; } cases[] = {
      {14, " *****  NO NUTATIONS ON THE EPHEMERIS FILE  *****"},
      {15, " *****  NO LIBRATIONS ON THE EPHEMERIS FILE  *****"}};
  for (auto [target, line] : cases) {
    std::string msg;
    int status = 0;
    EXPECT_EQ(channel_of([&] { r.pleph(2460000.5, target, 3, pv, inside); }, msg, status),
              RunEnd::Channel::StdoutLine);
    EXPECT_EQ(msg, line);
    EXPECT_EQ(status, kExitEphemerisError);
  }
}

// A complete DE440 file at the program's data path (when installed) holds the same coefficients
// as the excerpts, so it gives the same bits.
TEST(JplReader, FullFileAgreesWithExcerpts) {
  REQUIRE_SHARED_DATA();
  const char* env = std::getenv("KESTU_DE440");
  std::string full = env ? env : de440_path();
  if (!testsupport::file_exists(full)) GTEST_SKIP() << "no full DE440 file at " << full << " (set KESTU_DE440)";
  JplReader whole(full, 1), part(excerpt("de440-1999-2000.bin"), 1);
  EXPECT_EQ(whole.header().span[0], 2287184.5);
  EXPECT_EQ(whole.header().span[1], 2688976.5);
  for (double jd : {2451504.5, 2451545.0, 2451696.5})
    for (int targ : {1, 3, 5, 10, 11}) {
      double a[6], b[6];
      int32_t ia, ib;
      whole.pleph(jd, targ, 12, a, ia);
      part.pleph(jd, targ, 12, b, ib);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << jd << " " << targ;
    }
}

// Headers whose items or span the reader could not evaluate are refused when the header is read,
// naming the file: a Sun without coefficients (state() evaluates it at every request), a planet
// with a negative count, and a record length so short that a date's record number overflows.
TEST(JplReader, HeaderRefusesItemsItCannotEvaluate) {
  testsupport::TempDir dir;
  // Records 1 and 2 of a plausible file: span 2451536.5-2451600.5 by 32 days, every item 18
  // coefficients in one sub-interval.
  auto header = [](const std::function<void(unsigned char*)>& edit) {
    std::string bytes(2 * 8144, '\0');
    auto* r = reinterpret_cast<unsigned char*>(bytes.data());
    const double span[3] = {2451536.5, 2451600.5, 32.0}, au = 149597870.7, emrat = 81.3;
    std::memcpy(r + 2652, span, sizeof span);
    std::memcpy(r + 2680, &au, 8);
    std::memcpy(r + 2688, &emrat, 8);
    for (int k = 0; k < 13; ++k) {
      const int32_t t[3] = {1 + 54 * k, 18, 1};
      std::memcpy(r + (k < 12 ? 2696 + 12 * k : 2844), t, sizeof t);
    }
    edit(r);
    return bytes;
  };
  auto set_item = [](unsigned char* r, int item, int32_t a, int32_t b, int32_t c) {
    const int32_t t[3] = {a, b, c};
    std::memcpy(r + (item < 13 ? 2696 + 12 * (item - 1) : 2844), t, sizeof t);
  };
  struct Case { const char* name; std::function<void(unsigned char*)> edit; const char* says; } cases[] = {
      {"valid", [](unsigned char*) {}, nullptr},
      {"nonut", [&](unsigned char* r) { set_item(r, 12, 0, 0, 0); set_item(r, 13, 0, 0, 0); }, nullptr},
      {"sun000", [&](unsigned char* r) { set_item(r, 11, 0, 0, 0); }, "item 11 has coefficient pointers 0 0 0"},
      {"sun75302", [&](unsigned char* r) { set_item(r, 11, 753, 0, 2); }, "item 11 has coefficient pointers 753 0 2"},
      {"mercneg", [&](unsigned char* r) { set_item(r, 1, 1, -3, 1); }, "item 1 has coefficient pointers 1 -3 1"},
      {"libneg", [&](unsigned char* r) { set_item(r, 13, 1, -1, 1); }, "item 13"},
      {"tinyrec", [](unsigned char* r) { const double d = 1e-60; std::memcpy(r + 2652 + 16, &d, 8); },
       "days per record"},
      // a span of no length passed the count of records; a date just before it gave -inf
      {"zerospan", [](unsigned char* r) { const double d[3] = {0.0, 0.0, 3.2593855349227e-311}; std::memcpy(r + 2652, d, 24); },
       "days per record"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(std::string(c.name) + ".bin");
    testsupport::write_file(path, header(c.edit));
    JplReader r(path, 1);
    if (!c.says) {
      EXPECT_NO_THROW(r.header()) << c.name;
      continue;
    }
    std::string msg;
    int status = 0;
    EXPECT_EQ(channel_of([&] { r.header(); }, msg, status), RunEnd::Channel::Diagnostic) << c.name;
    EXPECT_EQ(status, kExitFileError) << c.name;
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
  }
}

// A request repeated at the same instant (pleph's pairs at one instant, each a request of the same
// bodies) is answered from the evaluation before with the very same bits as a reader that
// evaluates it afresh; requests in between at other instants, of other bodies or of positions
// alone, and the frame of state(), are told apart.
TEST(JplReader, RepeatedRequestSameBits) {
  REQUIRE_SHARED_DATA();
  JplReader r(excerpt("de440-2023.bin"), 1);
  struct Ask {
    double jd;
    int32_t targ, cent;
  } asks[] = {{2460000.3, 3, 11}, {2460000.3, 3, 12}, {2460000.3, 10, 3}, {2460000.3, 3, 11}, {2460000.30000001, 3, 12},
              {2460000.3, 5, 12}, {2460000.3, 3, 12}, {2460000.3, 14, 3}, {2460000.3, 14, 3}, {2460001.7, 11, 3},
              {2460000.3, 11, 3}, {2460000.3, 3, 11}};
  for (const Ask& a : asks) {
    JplReader fresh(excerpt("de440-2023.bin"), 1);
    double got[6], want[6];
    int32_t in1 = 0, in2 = 0;
    r.pleph(a.jd, a.targ, a.cent, got, in1);
    fresh.pleph(a.jd, a.targ, a.cent, want, in2);
    EXPECT_EQ(in1, in2);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j])) << a.jd << " " << a.targ << " " << j;
  }
  // state(): positions alone leave the velocities' places as the caller had them; the frame
  JplReader sun_rel(excerpt("de440-2023.bin"), 1, false, false);
  const double date[2] = {2460000.3, 0.0};
  const int32_t both[12] = {0, 0, 2}, pos[12] = {0, 0, 1};
  double pv[11][6], nut[4];
  int32_t in = 0;
  sun_rel.state(date, both, pv, nut, in);
  const double earth_vel = pv[2][3];
  pv[2][3] = 7.0;
  sun_rel.state(date, pos, pv, nut, in);
  JplReader fresh(excerpt("de440-2023.bin"), 1, false, false);
  double fp[11][6];
  fp[2][3] = 7.0;
  fresh.state(date, pos, fp, nut, in);
  EXPECT_EQ(std::bit_cast<uint64_t>(pv[2][0]), std::bit_cast<uint64_t>(fp[2][0]));
  EXPECT_EQ(std::bit_cast<uint64_t>(pv[2][3]), std::bit_cast<uint64_t>(fp[2][3]));
  pv[2][3] = fp[2][3] = 9.0;  // the same request again
  sun_rel.state(date, pos, pv, nut, in);
  JplReader first_time(excerpt("de440-2023.bin"), 1, false, false);
  first_time.state(date, pos, fp, nut, in);
  EXPECT_EQ(std::bit_cast<uint64_t>(pv[2][3]), std::bit_cast<uint64_t>(fp[2][3]));
  sun_rel.state(date, both, pv, nut, in);
  EXPECT_EQ(pv[2][3], earth_vel);
  // pleph's barycentric request right after the Sun-relative state() of the same instant
  double e12[6], f12[6];
  sun_rel.pleph(date[0], 13, 12, e12, in);
  JplReader again(excerpt("de440-2023.bin"), 1, false, false);
  again.pleph(date[0], 13, 12, f12, in);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(std::bit_cast<uint64_t>(e12[j]), std::bit_cast<uint64_t>(f12[j]));
}
