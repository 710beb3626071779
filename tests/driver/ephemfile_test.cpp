// The asteroid ephemeris file: what the writers put down the readers get back, at the offsets of
// the record layout, and a short file is an error that names the file and the record.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/ephemfile.h"
#include "shared/failure.h"
#include "support/test_support.h"

namespace {

TEST(EphemFile, HeaderAndPointsRoundTripAtTheirOffsets) {
  testsupport::TempDir dir;
  std::string path = dir.file("ephem.tem");
  {
    DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
    EphemHeader h = make_ephem_header("(433) Eros", 'D', 2451544.5, 12, 0.25, 16.84);
    h.hcoef = 10.4;
    write_ephem_header(f, h);
    write_ephem_point(f, 7, {2451544.5, 359.5, -12.25, 2.5, 101.0});
  }
  std::string bytes = testsupport::read_file(path);
  ASSERT_EQ(bytes.size(), 7u * 83u);
  // Name at the start of record 2, blank-padded to 25 characters; fdisp the last byte of record 3.
  EXPECT_EQ(bytes.substr(83, 25), "(433) Eros               ");
  EXPECT_EQ(bytes[3 * 83 - 1], 'D');
  // numeph is the 4-byte integer at offset 8 of record 4; diam the real at offset 7 of record 5.
  int32_t numeph;
  std::memcpy(&numeph, bytes.data() + 3 * 83 + 8, 4);
  EXPECT_EQ(numeph, 12);
  double diam;
  std::memcpy(&diam, bytes.data() + 4 * 83 + 7, 8);
  EXPECT_EQ(diam, 16.84);

  DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
  EphemHeader h = read_ephem_header(f);
  EXPECT_EQ(std::string(h.name, 25), "(433) Eros               ");
  EXPECT_EQ(h.fdisp, 'D');
  EXPECT_EQ(h.jd0, 2451544.5);
  EXPECT_EQ(h.numeph, 12);
  EXPECT_EQ(h.units, 0.25);
  EXPECT_EQ(h.diam, 16.84);
  EXPECT_EQ(h.hcoef, 10.4);
  EphemPoint p = read_ephem_point(f, 7);
  EXPECT_EQ(p.jd, 2451544.5);
  EXPECT_EQ(p.ra, 359.5);
  EXPECT_EQ(p.dec, -12.25);
  EXPECT_EQ(p.rg, 2.5);
  EXPECT_EQ(p.sel, 101.0);
}

// A file cut inside record 4, and one that ends before record 8: the message names both.
TEST(EphemFile, MissingOrShortRecordNamesFileAndRecord) {
  testsupport::TempDir dir;
  std::string path = dir.file("ephem.tem");
  {
    DirectFile f(path, ephem_reclen, DirectFile::Mode::ReadWrite);
    write_ephem_header(f, make_ephem_header("x", 'O', 2451544.5, 12, 1.0, 10.0));
    write_ephem_point(f, 7, {2451544.5, 1.0, 1.0, 1.0, 90.0});
  }
  DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
  try {
    read_ephem_point(f, 8);
    FAIL() << "no error";
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find("ephem.tem: record 8 is missing"), std::string::npos) << e.what();
    EXPECT_NE(e.status(), 0);
  }
  std::string bytes = testsupport::read_file(path);
  testsupport::write_file(path, bytes.substr(0, 3 * 83 + 10));
  DirectFile g(path, ephem_reclen, DirectFile::Mode::Read);
  try {
    read_ephem_header(g);
    FAIL() << "no error";
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find("ephem.tem: record 4 is cut short"), std::string::npos) << e.what();
  }
}

}  // namespace
