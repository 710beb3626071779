#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shared/failure.h"
#include "shared/freefmt.h"
#include "shared/paths.h"
#include "shared/recfile.h"
#include "support/test_support.h"

using testsupport::TempDir;

namespace {
std::vector<std::string> records_of(const std::string& path) {
  std::vector<std::string> out;
  SequentialReader r(path);
  std::string data;
  while (r.next(data)) out.push_back(data);
  return out;
}
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}
}  // namespace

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

// A held file gives the records it had when held, without reading the file again; gathered
// writes reach the file at close() in their places (records written out of order and over one
// another included), and a file given up before close() gets none of them.
TEST(RecordFiles, HeldAndGatheredFiles) {
  TempDir dir;
  {
    DirectFile w(dir.file("g.bin"), 4, DirectFile::Mode::ReadWrite);
    w.gather();
    w.write(2, "bbbb");
    w.write(3, "cccc");
    w.write(1, "aaaa");
    w.write(5, "eeee");
    w.write(3, "CCCC");
    EXPECT_EQ(testsupport::read_file(dir.file("g.bin")), "");
    w.close();
  }
  EXPECT_EQ(testsupport::read_file(dir.file("g.bin")), std::string("aaaabbbbCCCC\0\0\0\0eeee", 20));
  {
    DirectFile w(dir.file("g.bin"), 4, DirectFile::Mode::ReadWrite);
    w.gather();
    w.write(1, "xxxx");
  }
  EXPECT_EQ(testsupport::read_file(dir.file("g.bin")).substr(0, 4), "aaaa");

  DirectFile r(dir.file("g.bin"), 4, DirectFile::Mode::Read);
  r.hold();
  std::filesystem::resize_file(dir.file("g.bin"), 4);
  EXPECT_EQ(r.records(), 5);
  char buf[4];
  r.read(5, buf);
  EXPECT_EQ(std::string(buf, 4), "eeee");
  EXPECT_FALSE(r.try_read(6, buf));
  EXPECT_FALSE(r.try_read(0, buf));
  try {
    r.read(6, buf);
    FAIL();
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find("record 6 does not exist (the file holds 5 records"), std::string::npos) << e.what();
  }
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

// Outputs written whole: until commit the old file stays as it was (a run that fails or is killed
// changes nothing), and nothing is left in the folder either way.
TEST(RecordFiles, ReplacedFilesTakeTheirPlaceAtCommit) {
  TempDir dir;
  testsupport::write_file(dir.file("e.tem"), "old");
  testsupport::write_file(dir.file("r.out"), "old report\n");
  {
    SequentialFile e(dir.file("e.tem"), SequentialFile::Mode::Replace);
    TextFile r(dir.file("r.out"), true);
    e.write("abc", 3);
    r.line("new");
    e.flush();
    r.flush();
  }  // not committed: a failed run
  EXPECT_EQ(testsupport::read_file(dir.file("e.tem")), "old");
  EXPECT_EQ(testsupport::read_file(dir.file("r.out")), "old report\n");
  {
    SequentialFile e(dir.file("e.tem"), SequentialFile::Mode::Replace);
    TextFile r(dir.file("r.out"), true);
    e.write("abc", 3);
    r.line("new");
    e.commit();
    r.commit();
  }
  EXPECT_EQ(records_of(dir.file("e.tem")), std::vector<std::string>{"abc"});
  EXPECT_EQ(testsupport::read_file(dir.file("r.out")), "new\n");
  EXPECT_EQ(entries(dir.path()).size(), 2u);
  // A directory in the file's place is refused when the output is opened.
  mkdir(dir.file("d.tem").c_str(), 0755);
  EXPECT_THROW(SequentialFile(dir.file("d.tem"), SequentialFile::Mode::Replace), RunEnd);
}

// What a run killed while it gave an output its name leaves (the output linked under its
// temporary name, "NAME.partial-PID-XXXXXX") is removed when the output is next opened, once the
// process of PID has ended; a temporary name of a live process, of another output or without a
// process id is left alone.
TEST(RecordFiles, TemporaryNamesOfKilledRunsAreSwept) {
  TempDir dir;
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  int st = 0;
  waitpid(dead, &st, 0);  // reaped: no process of that id now
  const std::string stale = dir.file("r.out.partial-" + std::to_string(dead) + "-aB3xYz");
  const std::string live = dir.file("r.out.partial-" + std::to_string(getppid()) + "-q1W2e3");
  const std::string other = dir.file("e.tem.partial-" + std::to_string(dead) + "-aB3xYz");
  const std::string old_style = dir.file("r.out.partial-aB3xYz");
  for (const std::string& f : {stale, live, other, old_style}) testsupport::write_file(f, "complete report\n");
  {
    TextFile r(dir.file("r.out"), true);
    r.line("new");
    r.commit();
  }
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const std::string& f : {live, other, old_style}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  EXPECT_EQ(testsupport::read_file(dir.file("r.out")), "new\n");
  EXPECT_EQ(entries(dir.path()).size(), 4u);
}

// A file of fixed-length records appended to whole: a torn last record is cut off at commit (and
// its length reported), a last record whose markers are wrong is refused before anything is written.
TEST(RecordFiles, AppendWholeCutsATornTailAndRefusesDamage) {
  TempDir dir;
  const std::string path = dir.file("a.dat");
  auto record = [](char c) {
    std::string r(12, c);
    put_field(r.data(), 0, int32_t{4});
    put_field(r.data(), 8, int32_t{4});
    return r;
  };
  struct Case { std::string before; int64_t cut; std::string after; } cases[] = {
      {"", 0, record('b')},
      {record('a'), 0, record('a') + record('b')},
      {record('a') + record('x').substr(0, 7), 7, record('a') + record('b')},
      {record('x').substr(0, 3), 3, record('b')},
  };
  for (const Case& c : cases) {
    testsupport::write_file(path, c.before);
    if (c.before.empty()) std::remove(path.c_str());
    SequentialFile a(path, SequentialFile::Mode::AppendWhole, 4);
    a.write("bbbb", 4);
    EXPECT_EQ(testsupport::read_file(path), c.before);  // nothing reaches the file before commit
    EXPECT_EQ(a.commit(), c.cut);
    EXPECT_EQ(testsupport::read_file(path), c.after);
  }
  std::string damaged = record('a');
  put_field(damaged.data(), 8, int32_t{5});
  testsupport::write_file(path, damaged);
  try {
    SequentialFile a(path, SequentialFile::Mode::AppendWhole, 4);
    FAIL();
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": record at byte 0: length markers 4 and 5, expected 4"),
              std::string::npos) << e.what();
  }
  EXPECT_EQ(testsupport::read_file(path), damaged);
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
