// The shared text reader: line ends, a byte order mark, bad bytes and over-long lines, plain and
// gzip-compressed alike.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "shared/csvtable.h"
#include "shared/failure.h"
#include "support/test_support.h"

using testsupport::TempDir;

namespace {
void write_gz(const std::string& path, const std::string& content) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
  gzclose(f);
}

// Every line of the file, or the message of the error that stopped the reading.
std::vector<std::string> lines_of(const std::string& path, std::string& error) {
  std::vector<std::string> out;
  try {
    TextLines in(path);
    std::string s;
    while (in.next(s)) {
      EXPECT_EQ(in.line(), static_cast<long>(out.size()) + 1);
      out.push_back(s);
    }
  } catch (const RunEnd& e) {
    error = e.what();
  }
  return out;
}
}  // namespace

TEST(TextLines, LineEndsMarksAndBadLines) {
  const std::string x(text_buffer_size - 1, 'x');  // puts a CR at the last byte of the first buffer
  const std::string longest(max_text_line, 'y');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    std::string error;  // part of the message, "" for none
  } cases[] = {
      {"a\nb\n", {"a", "b"}, ""},
      {"a\r\nb", {"a", "b"}, ""},
      {"a\rb\r", {"a", "b"}, ""},             // CR alone ends a line
      {"a\r\rb\n\n", {"a", "", "b", ""}, ""},
      {x + "\r\nz\n", {x, "z"}, ""},           // CR LF split between two reads
      {"\xEF\xBB\xBFra,dec\n1,2\n", {"ra,dec", "1,2"}, ""},
      {"ra\n\xEF\xBB\xBFra\n", {"ra", "\xEF\xBB\xBFra"}, ""},  // a mark only at the start is skipped
      {"", {}, ""},
      {longest + "\n", {longest}, ""},
      {std::string("ra\n1\0 2\n3\n", 10), {"ra"}, ":2: a NUL byte"},
      {"a\nb\n" + longest + "y\nc\n", {"a", "b"}, ":3: a line longer than 1048576 bytes"},
  };
  TempDir d;
  int k = 0;
  for (const Case& c : cases) {
    for (bool gz : {false, true}) {
      std::string path = d.file("t" + std::to_string(k++) + (gz ? ".gz" : ".txt"));
      if (gz) write_gz(path, c.text);
      else testsupport::write_file(path, c.text);
      std::string error;
      std::vector<std::string> got = lines_of(path, error);
      EXPECT_EQ(got, c.lines) << path;
      if (c.error.empty()) {
        EXPECT_EQ(error, "") << path;
      } else {
        EXPECT_NE(error.find(path + c.error), std::string::npos) << path << ": " << error;
      }
    }
  }
}

// A table with a byte order mark and CR line ends (as some spreadsheets save it) reads as any other.
TEST(CsvTable, MarkedHeaderAndCarriageReturns) {
  TempDir d;
  testsupport::write_file(d.file("t.csv"), "\xEF\xBB\xBFra,dec\r1,2\r3,4\r");
  CsvTable t(d.file("t.csv"));
  EXPECT_EQ(t.column("ra"), 0);
  EXPECT_EQ(t.column("dec"), 1);
  std::vector<std::string> f;
  ASSERT_TRUE(t.next(f));
  EXPECT_EQ(f, (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(t.next(f));
  EXPECT_EQ(f, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(t.line(), 3);
  EXPECT_FALSE(t.next(f));
}
