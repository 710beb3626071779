// Every fuzzing harness run over its seed corpus (fuzz/corpus/<name>) and the inputs kept from
// its findings (fuzz/regressions/<name>), in this build: under AddressSanitizer and
// UndefinedBehaviorSanitizer in the test build, so that an input that once crashed fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "support/test_support.h"

namespace {

// Gathers the regular files lying directly in the two folders of one harness; subfolders are not
// entered.
std::vector<std::filesystem::path> inputs_of(const std::string& name) {
  std::vector<std::filesystem::path> out;
  for (const char* kind : {"corpus", "regressions"}) {
    std::filesystem::path dir = std::filesystem::path(testsupport::source_dir()) / "fuzz" / kind / name;
    // Either folder may be absent; directory_iterator would throw on it.
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(e.path());
  }
  // Directory order is unspecified, so sorting makes runs repeatable; by path, corpus files come
  // before regressions.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, CorpusAndRegressions) {
  FuzzTarget target = fuzz_targets().at(GetParam());
  std::vector<std::filesystem::path> files = inputs_of(GetParam());
  // With no files the loop below would pass without having run the harness at all. Files in either
  // folder satisfy this check.
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << GetParam();
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    std::ifstream in(f, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length goes along with the pointer, so zero bytes inside an input do not end it.
    EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

// Each name serves as key into fuzz_targets(), as folder name and, through the lambda, as test
// name suffix, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Harnesses, Replay,
                         ::testing::Values(
                             "answers",
                             "batch_elements",
                             "batch_run",
                             "de",
                             "elements",
                             "ephem",
                             "evchart",
                             "evdump",
                             "gaia_csv",
                             "gaia_zone",
                             "hip2",
                             "orbit_lists",
                             "orbit_sidecar",
                             "precise",
                             "report_text",
                             "sequential",
                             "time_tables"),
                         [](const auto& info) { return info.param; });
