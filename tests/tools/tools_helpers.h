// Helpers of the data-tool tests: running a tool and building records byte by byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace toolstest {

inline testsupport::CommandResult tool(const std::string& name, std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), testsupport::program_path(name));
  return testsupport::run_command(args, "", cwd);
}

// A fixture whose suite shares one DE file for 2022 July to 2023 August, made once by mkde (Suite:
// the deriving fixture, so that each suite has its own).
template <class Suite>
class WithDeFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    auto r = tool("mkde", {"--start", "2459780", "--end", "2460200", "-o", dir_->file("de.bin")}, dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string de() { return dir_->file("de.bin"); }
  static inline testsupport::TempDir* dir_ = nullptr;
};

// A record assembled field by field at explicit offsets (independent of the program's packers).
struct Bytes {
  std::string b;
  explicit Bytes(size_t n, char fill = '\0') : b(n, fill) {}
  template <typename T>
  Bytes& at(size_t off, T v) {
    std::memcpy(&b[off], &v, sizeof v);
    return *this;
  }
  Bytes& text(size_t off, const std::string& s) {
    std::memcpy(&b[off], s.data(), s.size());
    return *this;
  }
};

inline std::string marker(int32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }
inline std::string framed(const std::string& data) {
  return marker(static_cast<int32_t>(data.size())) + data + marker(static_cast<int32_t>(data.size()));
}

inline int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace toolstest
