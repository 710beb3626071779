// Shared parts of the fuzzing harnesses. Each harness file defines one target with
// KESTU_FUZZ_TARGET(name) { ... } over (data, size). Built with KESTU_FUZZ_ENTRY_POINT it is a
// libFuzzer program; otherwise the target is registered by name, so that the test suite replays
// the seed corpus and the kept regression inputs of every harness through the same code.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

using FuzzTarget = int (*)(const uint8_t*, size_t);

inline std::map<std::string, FuzzTarget>& fuzz_targets() {
  static std::map<std::string, FuzzTarget> targets;
  return targets;
}

#ifdef KESTU_FUZZ_ENTRY_POINT
#define KESTU_FUZZ_TARGET(name)                                                                     \
  static int kestu_fuzz_##name(const uint8_t*, size_t);                                              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) { return kestu_fuzz_##name(d, n); } \
  static int kestu_fuzz_##name(const uint8_t* data, size_t size)
#else
#define KESTU_FUZZ_TARGET(name)                                                                      \
  static int kestu_fuzz_##name(const uint8_t*, size_t);                                               \
  [[maybe_unused]] static const bool kestu_fuzz_registered_##name = (fuzz_targets()[#name] = kestu_fuzz_##name, true); \
  static int kestu_fuzz_##name(const uint8_t* data, size_t size)
#endif

namespace fuzz {

// A folder for the files of one input, made once per process (in /dev/shm when there is one) and
// removed with everything in it when the process ends.
struct Folder {
  std::string path;
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    path = base + "/kestu-fuzz-XXXXXX";
    if (!mkdtemp(path.data())) std::abort();
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
inline const std::string& folder() {
  static const Folder f;
  return f.path;
}
inline std::string file(const std::string& name) { return folder() + "/" + name; }

inline void write(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// The input cut into parts at a separator line "\n--\n" (the rest of the parts empty).
inline std::string_view part(std::string_view all, int k) {
  for (int i = 0; i < k; ++i) {
    size_t p = all.find("\n--\n");
    if (p == std::string_view::npos) return {};
    all.remove_prefix(p + 4);
  }
  return all.substr(0, all.find("\n--\n"));
}

// Standard output sent to /dev/null while it lives (the tools and the program write their reports
// there). The error stream stays: the sanitizers and libFuzzer report on it (scripts/fuzz runs
// with -close_fd_mask=3, which keeps their reports and drops the rest).
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    out_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(out_, 1);
    close(out_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int out_;
};

// Runs f; an error the code reports as an exception (a file error, a stop) is a normal outcome.
template <class F>
int guarded(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace fuzz
