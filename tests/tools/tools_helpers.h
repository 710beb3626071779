// Helpers of the data-tool tests: running a tool and building records byte by byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace toolstest {

inline testsupport::CommandResult tool(const std::string& name, std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), testsupport::program_path(name));
  return testsupport::run_command(args, "", cwd);
}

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
