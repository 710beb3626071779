// The built program tavolmink_faint, run as the operator runs it: its answers on standard input,
// its files in the working directory, the print commands through the shell.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "formats/ephemfile.h"
#include "driver_fixture.h"
#include "shared/failure.h"

namespace {

using namespace drivertest;
using testsupport::read_file;
using testsupport::write_file;

const char* kPrompts =
    "GAIA/HIP2 catalog occultation prediction program\n\n"
    "Enter limiting magnitude: Enter minimum separation (arcsec), <CR> for default: ";

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The working folder of one run, with its own temporary directory.
struct Workdir {
  testsupport::TempDir dir;
  std::string cwd = dir.path() + "/work";
  std::string tmp = dir.path() + "/tmp";
  Workdir() {
    mkdir(cwd.c_str(), 0755);
    mkdir(tmp.c_str(), 0755);
  }
  std::string file(const std::string& name) const { return cwd + "/" + name; }
  testsupport::CommandResult run(const std::string& answers, std::map<std::string, std::string> env = {}) {
    env["TMPDIR"] = tmp;
    return testsupport::run_command({testsupport::program_path("tavolmink_faint")}, answers, cwd, env);
  }
  void ephemeris(int32_t numeph, char fdisp) {
    write_track(file("ephem.tem"), make_ephem_header("(433) Eros", fdisp, 2460000.125, numeph, 0.1, 16.8), 1.5,
                [](int k) { return TrackPoint{10.0 + 0.01 * k, 5.0}; });
  }
};

// Without ephem.tem (or with a directory of that name): banner, prompts and the message; the report
// exists and holds nothing of this run, events.tem and apul.dat are untouched, no temporary file is
// left.
TEST(Program, MissingEphemeris) {
  struct Case {
    bool old_report, directory;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (auto [old_report, directory] : cases) {
    Workdir w;
    if (old_report) write_file(w.file("tavolmink.out"), "old report\n");
    if (directory) mkdir(w.file("ephem.tem").c_str(), 0755);
    write_file(w.file("events.tem"), "old events");
    write_file(w.file("apul.dat"), "old appulses");
    testsupport::CommandResult r = w.run("17\n\n");
    EXPECT_EQ(r.status, kExitNoEphemeris);
    EXPECT_EQ(r.out, std::string(kPrompts) + "Data file ephem.tem not found\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(testsupport::file_exists(w.file("tavolmink.out")));
    EXPECT_EQ(read_file(w.file("tavolmink.out")), old_report ? "old report\n" : "");
    EXPECT_EQ(read_file(w.file("events.tem")), "old events");
    EXPECT_EQ(read_file(w.file("apul.dat")), "old appulses");
    EXPECT_TRUE(entries(w.tmp).empty());
  }
}

// A header that is empty, cut inside record 4, or missing record 5: an error naming the file and
// the record, a non-zero status, the other files untouched and no temporary file left.
TEST(Program, ShortOrTruncatedHeader) {
  struct Case {
    size_t bytes;
    const char* message;
  } cases[] = {{0, "ephem.tem: record 2 is missing"},
               {3 * 83 + 10, "ephem.tem: record 4 is cut short"},
               {4 * 83, "ephem.tem: record 5 is missing"}};
  for (const Case& k : cases) {
    Workdir w;
    w.ephemeris(12, 'O');
    write_file(w.file("ephem.tem"), read_file(w.file("ephem.tem")).substr(0, k.bytes));
    write_file(w.file("events.tem"), "old events");
    write_file(w.file("apul.dat"), "old appulses");
    testsupport::CommandResult r = w.run("17\n\n");
    EXPECT_EQ(r.status, kExitFileError) << k.bytes;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, kPrompts);
    EXPECT_EQ(read_file(w.file("events.tem")), "old events");
    EXPECT_EQ(read_file(w.file("apul.dat")), "old appulses");
    EXPECT_EQ(read_file(w.file("tavolmink.out")), "");
    EXPECT_TRUE(entries(w.tmp).empty()) << k.bytes;
  }
}

// An answer that is not a number, or no answer at all: an input error.
TEST(Program, BadAnswers) {
  for (const char* answers : {"abc\n\n", "17\n", ""}) {
    Workdir w;
    w.ephemeris(12, 'O');
    testsupport::CommandResult r = w.run(answers);
    EXPECT_EQ(r.status, kExitInputError) << answers;
    EXPECT_FALSE(r.err.empty());
  }
}

// fdisp P and D with a stand-in mpage first on PATH that records its arguments and the report as
// it finds it: the report is complete when printed; D then removes olmink.out.
TEST(Program, PrintDispositions) {
  struct Case {
    char fdisp;
    bool prints;
    bool removes;
  } cases[] = {{'P', true, false}, {'D', true, true}, {'O', false, false}};
  for (const Case& k : cases) {
    Workdir w;
    std::string bin = w.dir.path() + "/bin";
    mkdir(bin.c_str(), 0755);
    write_file(bin + "/mpage", "#!/bin/sh\necho \"mpage $*\" >> calls.txt\ncp tavolmink.out printed.txt\n");
    chmod((bin + "/mpage").c_str(), 0755);
    write_file(w.file("olmink.out"), "x");
    w.ephemeris(11, k.fdisp);
    const char* path = std::getenv("PATH");
    testsupport::CommandResult r = w.run("17\n\n", {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
    SCOPED_TRACE(k.fdisp);
    EXPECT_EQ(r.status, 0) << r.err;
    if (k.prints) {
      EXPECT_EQ(read_file(w.file("calls.txt")), "mpage -o -l1 tavolmink.out\n");
      EXPECT_EQ(read_file(w.file("printed.txt")), read_file(w.file("tavolmink.out")));
      EXPECT_NE(read_file(w.file("printed.txt")).find("End date: 2023 Feb 24.625\n"), std::string::npos);
    } else {
      EXPECT_FALSE(testsupport::file_exists(w.file("calls.txt")));
    }
    EXPECT_EQ(testsupport::file_exists(w.file("olmink.out")), !k.removes);
    EXPECT_TRUE(entries(w.tmp).empty());
  }
}

// D with no olmink.out to remove: the failing rm does not change the exit status.
TEST(Program, RemoveOfMissingFileIsIgnored) {
  Workdir w;
  std::string bin = w.dir.path() + "/bin";
  mkdir(bin.c_str(), 0755);
  write_file(bin + "/mpage", "#!/bin/sh\nexit 3\n");
  chmod((bin + "/mpage").c_str(), 0755);
  w.ephemeris(11, 'D');
  const char* path = std::getenv("PATH");
  testsupport::CommandResult r = w.run("17\n\n", {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
  EXPECT_EQ(r.status, 0);
}

}  // namespace
