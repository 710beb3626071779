/*
 * Drives the progress display on a temporary stream and checks the bytes it leaves there.
 */
#include "driver/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
std::string contents(std::FILE* f) {
  // C streams need a reposition between writing and reading.
  std::rewind(f);
  std::string s;
  // An int keeps EOF distinct from a 0xFF byte.
  int ch;
  while ((ch = std::fgetc(f)) != EOF) s += static_cast<char>(ch);
  return s;
}
}  // namespace

// The progress display rewrites one line (carriage return) per window and ends it once.
TEST(Progress, OneLineRewrittenPerWindow) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The block ends p's lifetime before the stream is read back, so output from its destruction
    // counts too.
    Progress p(f, 12);
    p.window_done(1, 0, 1500);
    p.window_done(2, 3, 4200);
  }
  std::string s = contents(f);
  // rfind from position 0 matches only at the very start; what follows "read, " is left unchecked.
  EXPECT_EQ(s.rfind("\r[1/12 windows, 0 events, 1500 stars read, ", 0), 0u) << s;
  EXPECT_NE(s.find("\r[2/12 windows, 3 events, 4200 stars read, "), std::string::npos) << s;
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
  std::fclose(f);
}
