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

// A folder for the files of one input, made once per process (in /dev/shm when there is one).
inline const std::string& folder() {
  static const std::string dir = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string t = std::string(base) + "/kestu-fuzz-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return t;
  }();
  return dir;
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

// Standard output and error sent to /dev/null while it lives (the tools and the program write
// their reports there).
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (!std::getenv("KESTU_FUZZ_VERBOSE")) dup2(null, 2);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int out_, err_;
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
