#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "shared/failure.h"
#include "shared/freefmt.h"
#include "shared/paths.h"
#include "shared/recfile.h"
#include "support/test_support.h"

using testsupport::TempDir;

// Free format: blanks or commas, continuation over lines, blank lines passed over, extra values
// ignored, a slash ends a read, each read starts on a new line.
TEST(FreeFormat, ReadsAcrossLinesAndStopsAtSlash) {
  TempDir dir;
  testsupport::write_file(dir.file("t.dat"), "1, 2 3 4\n\n 5\n6 7\n8 / 9\n10 11 12\n");
  FreeFormatReader r(dir.file("t.dat"));
  EXPECT_EQ(r.read(2), (std::vector<std::string>{"1", "2"}));      // 3 and 4 ignored
  EXPECT_EQ(r.read(3), (std::vector<std::string>{"5", "6", "7"}));  // blank line passed over
  EXPECT_EQ(r.read(3), (std::vector<std::string>{"8"}));           // slash ends the read
  auto v = r.read(3);
  EXPECT_EQ(r.to_int(v[0]), 10);
  EXPECT_EQ(r.to_real(v[2]), 12.0);
  EXPECT_EQ(r.line(), 6);
  EXPECT_THROW(r.read(1), RunEnd);  // end of file
}

TEST(FreeFormat, ErrorsNameFileAndLine) {
  TempDir dir;
  testsupport::write_file(dir.file("t.dat"), "1 x 3\n");
  FreeFormatReader r(dir.file("t.dat"));
  auto v = r.read(3);
  try {
    r.to_real(v[1]);
    FAIL();
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find("t.dat: line 1: 'x' is not a number"), std::string::npos) << e.what();
    EXPECT_EQ(e.status(), kExitFileError);
  }
  EXPECT_THROW(r.to_int("41317."), RunEnd);
  EXPECT_EQ(r.to_real("1.5D2"), 150.0);
  EXPECT_THROW(FreeFormatReader(dir.file("missing.dat")), RunEnd);
}

TEST(RecordFiles, DirectAccessByRecordNumber) {
  TempDir dir;
  DirectFile f(dir.file("d.bin"), 5, DirectFile::Mode::ReadWrite);
  f.write(3, "ccccc");
  f.write(1, "aaaaa");
  EXPECT_EQ(f.records(), 3);
  char buf[5];
  f.read(3, buf);
  EXPECT_EQ(std::string(buf, 5), "ccccc");
  EXPECT_FALSE(f.try_read(4, buf));
  try {
    f.read(4, buf);
    FAIL();
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find("record 4 does not exist"), std::string::npos) << e.what();
  }
  EXPECT_EQ(testsupport::read_file(dir.file("d.bin")).substr(0, 5), "aaaaa");
}

TEST(RecordFiles, TemporaryFilesLeaveNothing) {
  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  {
    DirectFile t = DirectFile::temporary("cand", 40);
    char rec[40] = {1};
    t.write(1, rec);
    EXPECT_EQ(t.records(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  unsetenv("TMPDIR");
}

TEST(RecordFiles, SequentialRecordsWithMarkers) {
  TempDir dir;
  {
    SequentialFile s(dir.file("s.dat"), SequentialFile::Mode::Truncate);
    s.write("abc", 3);
  }
  {
    SequentialFile s(dir.file("s.dat"), SequentialFile::Mode::Append);
    s.write("defgh", 5);
  }
  std::string raw = testsupport::read_file(dir.file("s.dat"));
  ASSERT_EQ(raw.size(), 3u + 5u + 16u);
  EXPECT_EQ(get_field<int32_t>(raw.data(), 0), 3);
  EXPECT_EQ(get_field<int32_t>(raw.data(), 7), 3);
  SequentialReader r(dir.file("s.dat"));
  std::string rec;
  ASSERT_TRUE(r.next(rec));
  EXPECT_EQ(rec, "abc");
  ASSERT_TRUE(r.next(rec));
  EXPECT_EQ(rec, "defgh");
  EXPECT_FALSE(r.next(rec));
  // A truncated last record is reported with its offset.
  testsupport::write_file(dir.file("s.dat"), raw.substr(0, raw.size() - 2));
  SequentialReader r2(dir.file("s.dat"));
  ASSERT_TRUE(r2.next(rec));
  try {
    r2.next(rec);
    FAIL();
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find("byte 11"), std::string::npos) << e.what();
  }
}

// A length marker larger than what the file still holds is refused before any buffer is sized
// from it: a 14-byte file claiming a record of 2^31 - 1 bytes.
TEST(RecordFiles, LengthMarkerBeyondTheFileIsRefusedAtOnce) {
  TempDir dir;
  std::string raw(14, '\0');
  put_field(raw.data(), 0, int32_t{2147483647});
  testsupport::write_file(dir.file("big.tem"), raw);
  SequentialReader r(dir.file("big.tem"));
  std::string rec;
  try {
    r.next(rec);
    FAIL();
  } catch (const RunEnd& e) {
    std::string m = e.what();
    EXPECT_NE(m.find(dir.file("big.tem")), std::string::npos) << m;
    EXPECT_NE(m.find("length marker 2147483647, 6 bytes left"), std::string::npos) << m;
  }
  EXPECT_LT(rec.capacity(), 1000u);
}

TEST(RecordFiles, TextFileKeepsOldContentUntilFirstWrite) {
  TempDir dir;
  testsupport::write_file(dir.file("r.out"), "old report\n");
  { TextFile t(dir.file("r.out")); }
  EXPECT_EQ(testsupport::read_file(dir.file("r.out")), "old report\n");
  {
    TextFile t(dir.file("r.out"));
    t.line("new");
  }
  EXPECT_EQ(testsupport::read_file(dir.file("r.out")), "new\n");
}

TEST(DataPaths, DefaultsAndOverride) {
  unsetenv("KESTU_DATA");
  EXPECT_EQ(hip2_path(), "/kestu/data/catalogs/hip2.cat");
  EXPECT_EQ(leapsec_path(), "/kestu/data/vondata/leapsec.dat");
  EXPECT_EQ(polynomials_path(), "/kestu/data/vondata/polynomials.dat");
  EXPECT_EQ(de440_path(), "/kestu/data/vondata/de440.dat");
  setenv("KESTU_DATA", "/tmp/kd/", 1);
  EXPECT_EQ(de440_path(), "/tmp/kd/vondata/de440.dat");
  unsetenv("KESTU_DATA");
}
