// Host byte-order probe and byte reversal.
#include "ephem/byteorder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "shared/failure.h"
#include "support/test_support.h"

namespace {

// Sets TMPDIR for the life of the object.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// The 64-bit pattern with its bytes in the opposite order, by shifts.
uint64_t reversed(uint64_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((b >> (8 * i)) & 0xFF) << (8 * (7 - i));
  return r;
}

}  // namespace

// The probe answers the host's order and leaves no file behind.
TEST(Whichhost, ProbesHostOrderAndCleansUp) {
  testsupport::TempDir dir;
  ScopedTmpdir tmp(dir.path());
  uint8_t hosttype = 99;
  whichhost(hosttype);
  EXPECT_EQ(hosttype, std::endian::native == std::endian::little ? 1 : 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "probe file left in " << dir.path();
}

// A temporary directory that does not exist: a file error naming the probe, not a crash.
TEST(Whichhost, UncreatableProbeIsAFileError) {
  testsupport::TempDir dir;
  ScopedTmpdir tmp(dir.file("missing"));
  uint8_t hosttype = 0;
  try {
    whichhost(hosttype);
    FAIL() << "no error";
  } catch (const RunEnd& e) {
    EXPECT_EQ(e.status(), kExitFileError);
    EXPECT_NE(std::string(e.what()).find("x1111"), std::string::npos) << e.what();
  }
}

TEST(ByteReversal, FourByteInteger) {
  int32_t v = 1;
  i4fix(v);
  EXPECT_EQ(v, 1 << 24);
  i4fix(v);
  EXPECT_EQ(v, 1);
  v = 0x01020304;
  i4fix(v);
  EXPECT_EQ(v, 0x04030201);
  v = -2;  // FF FF FF FE -> FE FF FF FF
  i4fix(v);
  EXPECT_EQ(static_cast<uint32_t>(v), 0xFEFFFFFFu);
}

TEST(ByteReversal, EightByteRealBitsOnly) {
  double v = 1.0;  // 3F F0 00 00 00 00 00 00
  rl8fix(v);
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0x000000000000F03Full);
  rl8fix(v);
  EXPECT_EQ(v, 1.0);
  // Patterns that read as a signalling NaN or a denormal pass through bit for bit.
  for (uint64_t bits : {0x7FF0000000000001ull, 0x0000000000000001ull, 0x0123456789ABCDEFull}) {
    double x = std::bit_cast<double>(bits);
    rl8fix(x);
    EXPECT_EQ(std::bit_cast<uint64_t>(x), reversed(bits));
    rl8fix(x);
    EXPECT_EQ(std::bit_cast<uint64_t>(x), bits);
  }
}
