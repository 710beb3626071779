// Helpers shared by the test programs.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

// A fixed sequence of numbers (a 64-bit linear congruential generator) for tests over many values.
struct Lcg64 {
  uint64_t seed;
  uint64_t next() {  // 53 bits
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  }
  double uniform() { return static_cast<double>(next()) / 9007199254740992.0; }  // [0, 1)
  // +-m 10^e, m in [0, 1), e from -half to half: values over 2 half + 1 decades of both signs
  double spread(int half) {
    const double m = uniform();
    const int e = static_cast<int>(next() % static_cast<uint64_t>(2 * half + 1)) - half;
    return (next() & 1 ? -1.0 : 1.0) * m * std::pow(10.0, e);
  }
};

// The project's source and build folders.
std::string source_dir();
std::string binary_dir();

// The folder of real reference data beside the project (../shared/data, or the folder named by
// KESTU_SHARED_DATA), or "" when absent.
std::string shared_data_dir();

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with arguments in folder cwd, feeding stdin_text; env entries are set
// (an empty value unsets the variable) on top of the current environment.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text,
                          const std::string& cwd, const std::map<std::string, std::string>& env = {});

// Path of a built program of the project (in the build folder or its tools).
std::string program_path(const std::string& name);

// A row of an elements CSV (name,epoch_mjd,a,e,i,om,w,ma,H,G,diameter_km) on the batch tests' orbit,
// the one the generated star corridors follow: "NUMBER NAME", its elements of MJD 59800 with mean
// anomaly ma (written with ma_decimals decimals), H (one decimal), G 0.15 and the diameter in km.
std::string corridor_orbit_row(int number, const std::string& name, double ma, int ma_decimals, double h, int diameter_km);

}  // namespace testsupport

// Skips the test with a message when the real reference data is absent.
#define REQUIRE_SHARED_DATA()                                                              \
  do {                                                                                     \
    if (testsupport::shared_data_dir().empty())                                            \
      GTEST_SKIP() << "../shared/data is absent: test with real reference data skipped";  \
  } while (0)
