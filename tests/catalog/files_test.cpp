// The catalog file formats: record layouts, zone numbers, file names, the zone index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "shared/failure.h"
#include "shared/freefmt.h"
#include "support/test_support.h"

namespace {

template <typename T>
T at(const unsigned char* raw, size_t off) {
  T v;
  std::memcpy(&v, raw + off, sizeof v);
  return v;
}

// Text of a zone index with 96 lines "ralow istart count".
std::string index_text(const int32_t istart[96], const int32_t count[96]) {
  std::string s;
  char line[80];
  for (int b = 0; b < 96; ++b) {
    std::snprintf(line, sizeof line, "%7.2f %8d %6d\n", b * 0.25, istart[b], count[b]);
    s += line;
  }
  return s;
}

// The message of the file error that f raises.
template <class F>
std::string file_error_of(F&& f) {
  try {
    f();
  } catch (const RunEnd& e) {
    EXPECT_EQ(e.status(), kExitFileError);
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

}  // namespace

TEST(GaiaRecordLayout, FieldsAtTheirOffsets) {
  GaiaRecord r{};
  r.ra = 123.456;
  r.dec = -45.5;
  r.epoch = 2016.0f;
  r.plx = 1.5f;
  r.rapm = -3.25f;
  r.decpm = 4.75f;
  r.sigra = 0.1f;
  r.sigdec = 0.2f;
  r.sigplx = 0.3f;
  r.sigrapm = 0.4f;
  r.sigdecpm = 0.5f;
  r.gmag = 17.25f;
  r.siggmag = 0.6f;
  r.bpmag = 17.5f;
  r.sigbpmag = 0.7f;
  r.rpmag = 16.75f;
  r.sigrpmag = 0.8f;
  unsigned char raw[GaiaRecord::length];
  r.pack(raw);
  EXPECT_EQ(at<double>(raw, 0), 123.456);
  EXPECT_EQ(at<double>(raw, 8), -45.5);
  const float floats[] = {2016.0f, 1.5f, -3.25f, 4.75f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 17.25f, 0.6f, 17.5f, 0.7f, 16.75f, 0.8f};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(at<float>(raw, 16 + 4 * i), floats[i]) << "offset " << 16 + 4 * i;
  GaiaRecord back = GaiaRecord::unpack(raw);
  EXPECT_EQ(std::memcmp(&back.ra, &r.ra, 8), 0);
  EXPECT_EQ(back.gmag, 17.25f);
  EXPECT_EQ(back.sigrpmag, 0.8f);
  EXPECT_EQ(back.epoch, 2016.0f);
}

TEST(Hip2RecordLayout, FieldsAtTheirOffsets) {
  Hip2Record r{};
  r.inum = 70890;
  r.ra = 217.42;
  r.dec = -62.68;
  r.plx = 768.1f;
  r.rapm = -3775.6f;
  r.decpm = 768.2f;
  r.vmag = 11.05f;
  unsigned char raw[Hip2Record::length];
  r.pack(raw);
  EXPECT_EQ(at<int32_t>(raw, 0), 70890);
  EXPECT_EQ(at<double>(raw, 4), 217.42);
  EXPECT_EQ(at<double>(raw, 12), -62.68);
  EXPECT_EQ(at<float>(raw, 20), 768.1f);
  EXPECT_EQ(at<float>(raw, 24), -3775.6f);
  EXPECT_EQ(at<float>(raw, 28), 768.2f);
  EXPECT_EQ(at<float>(raw, 32), 11.05f);
  Hip2Record back = Hip2Record::unpack(raw);
  EXPECT_EQ(back.inum, 70890);
  EXPECT_EQ(back.dec, -62.68);
  EXPECT_EQ(back.vmag, 11.05f);
}

// Zones of 2 degrees named by 10 x (southern limit + 90); the north limit of 90 is in zone 1780.
TEST(GaiaZones, ZonesOfDeclinationLimits) {
  struct Case { double d2, d1; int lower, upper; } cases[] = {
      {66.5, 69.2, 1560, 1580},
      {88.5, 89.99999999, 1780, 1780},
      {88.5, 90.0, 1780, 1780},
      {-89.9, -87.5, 0, 20},
      {-89.9, -88.5, 0, 0},
      {-0.5, 0.0, 880, 900},
      {-90.0, -89.99999999, 0, 0},
  };
  for (auto [d2, d1, lower, upper] : cases) {
    EXPECT_EQ(gaia_zone(d2), lower) << d2;
    EXPECT_EQ(gaia_zone(d1), upper) << d1;
  }
}

// Zones of 10 degrees, north to south; exact multiples of ten go to the zone farther from the
// equator, 0 to zone 9, and the poles themselves to zones 1 and 18.
TEST(Hip2Zones, ZonesOfDeclinationLimits) {
  struct Case { double d2, d1; int nfend, nf; } cases[] = {
      {5.0, 12.0, 9, 8}, {-3.0, 2.0, 10, 9}, {80.0, 85.0, 1, 1}, {-85.0, -80.0, 18, 18},
      {10.0, 10.0, 8, 8}, {-10.0, -10.0, 11, 11}, {0.0, 0.0, 9, 9}, {-90.0, 90.0, 18, 1},
      {60.0, 89.99999999, 3, 1},
  };
  for (auto [d2, d1, nfend, nf] : cases) {
    EXPECT_EQ(hip2_zone(d1), nf) << d1;
    EXPECT_EQ(hip2_zone(d2), nfend) << d2;
  }
  EXPECT_EQ(nstct[18] - 1, 117954);
}

// The prefix is used as it stands: a directory needs its final "/"; no prefix means the working
// directory. A prefix longer than 80 characters is used whole.
TEST(GaiaFileNames, PrefixAsItStands) {
  EXPECT_EQ(gaia_index_name("/data/gaia/", 1560), "/data/gaia/zone1560.acc");
  EXPECT_EQ(gaia_star_name("/data/gaia/", 1560), "/data/gaia/zone1560.cat");
  EXPECT_EQ(gaia_index_name("/data/gaia", 1560), "/data/gaiazone1560.acc");
  EXPECT_EQ(gaia_index_name("", 1560), "zone1560.acc");
  EXPECT_EQ(gaia_star_name("", 20), "zone0020.cat");
  std::string longdir = "/" + std::string(120, 'x') + "/";
  EXPECT_EQ(gaia_star_name(longdir, 0), longdir + "zone0000.cat");
}

// Bins of 0.25 h: 0 h in bin 1, 23.9 h in bin 96, 6.25 h in bin 26; out-of-range targets held.
TEST(GaiaBins, BinOfTarget) {
  struct Case { double t; int bin; } cases[] = {{0.0, 1}, {23.9, 96}, {6.25, 26}, {6.2499, 25}, {-0.1, 1}, {24.0, 96}, {30.0, 96}};
  for (auto [t, bin] : cases) EXPECT_EQ(gaia_bin(t), bin) << t;
}

// The index gives each bin's first and last record; a comma may separate the values; the zone
// ends at bin 96's last record (bin 96 holding records 3000 to 3100 gives 3100).
TEST(GaiaIndexFile, ReadsBins) {
  testsupport::TempDir dir;
  int32_t istart[96], count[96];
  for (int b = 0; b < 95; ++b) {
    istart[b] = 1 + 30 * b - (b > 10 ? 30 : 0);
    count[b] = 30;
  }
  count[10] = 0;  // an empty bin
  istart[95] = 2821;
  count[95] = 101;
  std::string text = index_text(istart, count);
  text.replace(text.find("  0.00 "), 7, "  0.00,");
  testsupport::write_file(dir.file("zone0020.acc"), text);
  FreeFormatReader in(dir.file("zone0020.acc"));
  GaiaIndex idx = read_gaia_index(in);
  EXPECT_EQ(idx.istart[0], 1);
  EXPECT_EQ(idx.iend[0], 30);
  EXPECT_EQ(idx.iend[10], idx.istart[10] - 1);
  EXPECT_EQ(idx.istart[95], 2821);
  EXPECT_EQ(idx.iend[95], 2921);
  EXPECT_EQ(idx.lastzone, 2921);
  EXPECT_EQ(idx.ralow[95], 23.75);
}

// An empty last bin: the zone ends with the last bin that holds records, whatever the empty
// bin's first record says.
TEST(GaiaIndexFile, EmptyLastBin) {
  testsupport::TempDir dir;
  int32_t istart[96], count[96];
  for (int b = 0; b < 96; ++b) {
    istart[b] = b < 90 ? 1 + 10 * b : 0;
    count[b] = b < 90 ? 10 : 0;
  }
  testsupport::write_file(dir.file("i.acc"), index_text(istart, count));
  FreeFormatReader in(dir.file("i.acc"));
  EXPECT_EQ(read_gaia_index(in).lastzone, 900);
}

// A short index, a value that is not a number, a slash before the three values or a negative
// count: a file error naming the file and the line.
TEST(GaiaIndexFile, BadIndexNamesFileAndLine) {
  testsupport::TempDir dir;
  int32_t istart[96], count[96];
  for (int b = 0; b < 96; ++b) {
    istart[b] = 1 + 10 * b;
    count[b] = 10;
  }
  std::string good = index_text(istart, count);
  auto line_start = [&](int n) {  // offset of line n (from 1)
    size_t p = 0;
    for (int i = 1; i < n; ++i) p = good.find('\n', p) + 1;
    return p;
  };
  struct Case { std::string name, text, expect; } cases[] = {
      {"short.acc", good.substr(0, line_start(96)), "line 95"},
      {"letters.acc", good.substr(0, line_start(40)) + "  9.75  39x  10\n" + good.substr(line_start(41)), "line 40"},
      {"real.acc", good.substr(0, line_start(7)) + "  1.50  61.5  10\n" + good.substr(line_start(8)), "line 7"},
      {"slash.acc", good.substr(0, line_start(3)) + "  0.50  21 /\n" + good.substr(line_start(4)), "line 3"},
      {"negative.acc", good.substr(0, line_start(5)) + "  1.00  41  -2\n" + good.substr(line_start(6)), "line 5"},
  };
  for (const Case& k : cases) {
    std::string path = dir.file(k.name);
    testsupport::write_file(path, k.text);
    std::string msg = file_error_of([&] {
      FreeFormatReader in(path);
      read_gaia_index(in);
    });
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_NE(msg.find(k.expect), std::string::npos) << msg;
  }
}
