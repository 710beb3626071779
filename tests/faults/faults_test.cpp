// Faults of the inputs and of the file system, tried on the program as the operator runs it: a
// missing input, every input cut short, a directory where an output belongs, a read-only output
// folder, a full disk, the run killed and run again. Each failed run ends with a non-zero status
// and a message naming the file, and leaves the outputs of the run before it byte for byte as
// they were; a killed run, run again, gives the outputs of a run never interrupted.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/dataset.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

const char* const kOutputs[] = {"tavolmink.out", "events.tem", "apul.dat"};
const std::string kAnswers = "18\n\n";

// A data set with events and appulses: two windows of (4) Vesta with a few planted stars.
e2e::DatasetSpec spec() {
  e2e::DatasetSpec s;
  s.asteroid = "Vesta";
  s.start = "2025-04-10";
  s.points = 22;
  s.step = 0.5;
  s.de_from = 2459790.5;
  s.de_to = 2460816.5;
  s.density = 300;
  s.star_mag = 18.0;
  s.corridor = 0.1;
  s.seed = 7;
  s.plants = {"2460776.8,0.4,16.8,N", "2460778.2,3.0,17.5,S", "2460783.1,2.0,17.0,N"};
  return s;
}

using Files = std::map<std::string, std::string>;

// The made data set, its inputs (paths relative to the data set's folder), and the outputs of
// one uninterrupted run from an empty run folder.
struct Reference {
  testsupport::TempDir dir;
  e2e::Dataset ds;
  std::vector<std::string> inputs;
  Files outputs;
  std::string error;
};

Reference* reference = nullptr;

Files outputs_in(const std::string& run_dir) {
  Files f;
  for (const char* name : kOutputs) {
    std::string p = run_dir + "/" + name;
    f[name] = fs::is_regular_file(p) ? read_file(p) : "(absent)";
  }
  return f;
}

// The names of the outputs that differ (their bytes are too many to show).
std::string differing(const Files& got, const Files& want) {
  std::string names;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end() || it->second != bytes) {
      names += name + " (" + std::to_string(it == got.end() ? 0 : it->second.size()) + " bytes, expected " +
               std::to_string(bytes.size()) + ") ";
    }
  }
  return names;
}

// A copy of the data set whose inputs are links to the reference files, except those the case
// replaces; the run folder holds ephem.tem and the outputs of an earlier good run.
struct Case {
  testsupport::TempDir dir;
  e2e::Dataset ds;

  explicit Case(bool earlier_outputs = true) {
    const e2e::Dataset& ref = reference->ds;
    ds = ref;
    ds.root = dir.path();
    ds.kestu_data = dir.path() + "/kestu";
    ds.gaia_dir = dir.path() + "/gaia";
    ds.run_dir = dir.path() + "/run";
    fs::create_directories(ds.run_dir);
    fs::create_directories(dir.path() + "/tmp");
    for (const std::string& rel : reference->inputs) {
      fs::create_directories(fs::path(dir.path() + "/" + rel).parent_path());
      fs::create_symlink(ref.root + "/" + rel, dir.path() + "/" + rel);
    }
    if (earlier_outputs)
      for (const auto& [name, bytes] : reference->outputs) write_file(ds.run_dir + "/" + name, bytes);
  }
  std::string path(const std::string& rel) const { return dir.path() + "/" + rel; }
  // Replaces a linked input by its own copy holding `bytes`.
  void replace(const std::string& rel, const std::string& bytes) const {
    fs::remove(path(rel));
    write_file(path(rel), bytes);
  }
  // Runs the program, through the shell when a prefix (ulimit, ...) is given.
  testsupport::CommandResult run(const std::string& shell_prefix = "") const {
    std::map<std::string, std::string> env = {
        {"KESTU_DATA", ds.kestu_data}, {"GAIA_CAT", ds.gaia_dir + "/"}, {"TMPDIR", dir.path() + "/tmp"}};
    std::string prog = testsupport::program_path("tavolmink_faint");
    if (shell_prefix.empty()) return testsupport::run_command({prog}, kAnswers, ds.run_dir, env);
    return testsupport::run_command({"/bin/sh", "-c", shell_prefix + " exec '" + prog + "'"}, kAnswers, ds.run_dir,
                                    env);
  }
  std::vector<std::string> run_folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ds.run_dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A failed run: non-zero status, the file named in the messages, the earlier outputs untouched and
// nothing else left in the run folder.
void expect_clean_failure(const Case& c, const testsupport::CommandResult& r, const std::string& names,
                          const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(names), std::string::npos) << "message does not name " << names << ":\n"
                                                              << r.out << r.err;
  EXPECT_EQ(differing(outputs_in(c.ds.run_dir), reference->outputs), "");
  std::vector<std::string> left = {"apul.dat", "ephem.orb", "ephem.tem", "events.tem", "tavolmink.out"};
  if (!fs::exists(c.ds.run_dir + "/ephem.tem")) left.erase(left.begin() + 2);
  if (!fs::exists(c.ds.run_dir + "/ephem.orb")) left.erase(left.begin() + 1);
  EXPECT_EQ(c.run_folder(), left);
}

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference = new Reference;
    try {
      reference->ds = e2e::make_dataset(spec(), reference->dir.path());
    } catch (const std::exception& e) {
      reference->error = e.what();
      return;
    }
    const e2e::Dataset& ds = reference->ds;
    for (const auto& e : fs::recursive_directory_iterator(ds.root)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), ds.root);
      if (rel == "run/ephem.orb") continue;  // mkephem's orbit sidecar: for the tools, not the program
      reference->inputs.push_back(rel);
    }
    std::sort(reference->inputs.begin(), reference->inputs.end());
    Case first(false);
    testsupport::CommandResult r = first.run();
    if (r.status != 0) reference->error = "the reference run failed: " + r.out + r.err;
    reference->outputs = outputs_in(first.ds.run_dir);
  }
  static void TearDownTestSuite() {
    delete reference;
    reference = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(reference->error.empty()) << reference->error;
    ASSERT_NE(reference->outputs["apul.dat"], "") << "the data set gives no appulse";
    ASSERT_NE(reference->outputs["events.tem"], "") << "the data set gives no event";
  }
};

// The inputs the run reads: the time tables, the DE file, HIP2, ephem.tem, and the Gaia zone
// pairs that hold stars (the data set's star field lies in those zones only, and the run reads no
// other).
std::vector<std::string> inputs_to_try() {
  std::vector<std::string> out;
  for (const std::string& rel : reference->inputs) {
    if (rel.rfind("gaia/", 0) == 0) {
      std::string cat = rel.substr(0, rel.size() - 4) + ".cat";
      if (fs::file_size(reference->ds.root + "/" + cat) == 0) continue;
    }
    out.push_back(rel);
  }
  return out;
}


}  // namespace

// Each input missing: the run fails naming it, and the outputs of the run before stay.
TEST_F(Faults, MissingInput) {
  for (const std::string& rel : inputs_to_try()) {
    Case c;
    fs::remove(c.path(rel));
    testsupport::CommandResult r = c.run();
    // ephem.tem has its own message, which the operator knows.
    std::string named = rel == "run/ephem.tem" ? "ephem.tem not found" : fs::path(rel).filename().string();
    expect_clean_failure(c, r, named, "missing " + rel);
  }
}

// Each input cut short at several lengths: either the part cut off was not needed (the outputs
// are then those of the whole input) or the run fails naming the file, keeping the earlier outputs.
TEST_F(Faults, InputsCutShort) {
  for (const std::string& rel : inputs_to_try()) {
    const std::string whole = read_file(reference->ds.root + "/" + rel);
    for (double part : {0.0, 0.1, 0.5, 0.9}) {
      for (size_t len : {static_cast<size_t>(whole.size() * part), whole.size() - 1}) {
        if (len >= whole.size()) continue;
        Case c;
        c.replace(rel, whole.substr(0, len));
        testsupport::CommandResult r = c.run();
        std::string what = rel + " cut to " + std::to_string(len) + " of " + std::to_string(whole.size()) + " bytes";
        if (r.status == 0) {
          Files twice = reference->outputs;
          twice["apul.dat"] += reference->outputs["apul.dat"];
          EXPECT_EQ(differing(outputs_in(c.ds.run_dir), twice), "") << what;
        } else {
          expect_clean_failure(c, r, fs::path(rel).filename().string(), what);
        }
      }
    }
  }
}

// A directory where an output belongs: refused by name before anything is written.
TEST_F(Faults, DirectoryInPlaceOfAnOutput) {
  for (const char* name : kOutputs) {
    Case c;
    fs::remove(c.ds.run_dir + "/" + name);
    fs::create_directory(c.ds.run_dir + "/" + name);
    testsupport::CommandResult r = c.run();
    SCOPED_TRACE(name);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(c.ds.run_dir + "/" + name));
    for (const char* other : kOutputs)
      if (std::string(other) != name) {
        EXPECT_TRUE(read_file(c.ds.run_dir + "/" + other) == reference->outputs[other]) << other;
      }
  }
}

// The output folder read-only: a read-only tmpfs mounted there when the test may mount one, else
// the folder's permissions (which bind no one when the test runs as root: then skipped).
TEST_F(Faults, ReadOnlyOutputFolder) {
  Case c;
  bool mounted = ::mount("tmpfs", c.ds.run_dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) {
    for (const auto& [name, bytes] : reference->outputs) write_file(c.ds.run_dir + "/" + name, bytes);
    fs::copy_file(reference->ds.run_dir + "/ephem.tem", c.ds.run_dir + "/ephem.tem");
    ASSERT_EQ(::mount("tmpfs", c.ds.run_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  } else {
    fs::remove(c.ds.run_dir + "/ephem.tem");
    fs::copy_file(reference->ds.run_dir + "/ephem.tem", c.ds.run_dir + "/ephem.tem");
    ::chmod(c.ds.run_dir.c_str(), 0555);
    if (::access(c.ds.run_dir.c_str(), W_OK) == 0) {
      ::chmod(c.ds.run_dir.c_str(), 0755);
      GTEST_SKIP() << "running as root without the right to mount a tmpfs: a read-only folder cannot be made";
    }
  }
  testsupport::CommandResult r = c.run();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("tavolmink.out"), std::string::npos) << r.err;
  EXPECT_EQ(differing(outputs_in(c.ds.run_dir), reference->outputs), "");
  if (mounted) {
    ::umount(c.ds.run_dir.c_str());
  } else {
    ::chmod(c.ds.run_dir.c_str(), 0755);
  }
}

// The disk full: a file-size limit (the shell's ulimit -f, in 512-byte blocks, with the signal
// ignored so that writes fail) at several sizes, and a small tmpfs as the run folder when the
// test may mount one.
TEST_F(Faults, DiskFull) {
  // Limits below the room a run needs (its report alone is about 1 kB, apul.dat grows by 380 bytes
  // to 760): a write of the run or the append to apul.dat meets the limit.
  for (int blocks : {0, 1}) {
    Case c;
    testsupport::CommandResult r = c.run("trap '' XFSZ; ulimit -f " + std::to_string(blocks) + ";");
    expect_clean_failure(c, r, "File too large", "ulimit -f " + std::to_string(blocks));
  }
  // tmpfs gives room by pages of 4 kB: ephem.tem and the three outputs fill 16 kB; each size tried
  // leaves a page or two fewer than the run needs, or just enough (the run must then be right).
  for (size_t kb : {16, 20, 24, 28}) {
    Case c;
    fs::remove_all(c.ds.run_dir);
    fs::create_directory(c.ds.run_dir);
    if (::mount("tmpfs", c.ds.run_dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(kb) + "k").c_str()) != 0) {
      GTEST_SKIP() << "the test may not mount a tmpfs: the disk-full case by file-size limit alone";
    }
    // The earlier outputs and ephem.tem, then a filler that leaves too little room for a second run.
    bool fits = true;
    try {
      fs::copy_file(reference->ds.run_dir + "/ephem.tem", c.ds.run_dir + "/ephem.tem");
      for (const auto& [name, bytes] : reference->outputs) write_file(c.ds.run_dir + "/" + name, bytes);
    } catch (...) {
      fits = false;
    }
    fits = fits && differing(outputs_in(c.ds.run_dir), reference->outputs).empty();
    if (fits) {
      testsupport::CommandResult r = c.run();
      if (r.status == 0) {
        Files twice = reference->outputs;
        twice["apul.dat"] += reference->outputs["apul.dat"];
        EXPECT_EQ(differing(outputs_in(c.ds.run_dir), twice), "") << kb << " kB tmpfs, run completed";
      } else {
        SCOPED_TRACE(std::to_string(kb) + " kB tmpfs");
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(differing(outputs_in(c.ds.run_dir), reference->outputs), "");
      }
    }
    ::umount(c.ds.run_dir.c_str());
  }
}

// The run killed (SIGKILL) at several moments, then run again: the outputs of an uninterrupted
// run, apul.dat holding the appulses once (twice when the killed run had completed).
TEST_F(Faults, KilledThenRunAgain) {
  int interrupted = 0;
  for (const char* delay : {"0.001", "0.003", "0.006", "0.01", "0.02", "0.05", "0.2", "1"}) {
    Case fresh(false);
    const std::string prog = testsupport::program_path("tavolmink_faint");
    // The subshell becomes the program (exec), so that $! is the program itself.
    std::string script = "exec '" + prog + "' >/dev/null 2>&1 <<EOF\n18\n\nEOF\n";
    testsupport::CommandResult killed = testsupport::run_command(
        {"/bin/sh", "-c",
         "(" + script + ") & p=$!; sleep " + delay + "; kill -9 $p 2>/dev/null; wait $p; echo status $?"},
        "", fresh.ds.run_dir,
        {{"KESTU_DATA", fresh.ds.kestu_data}, {"GAIA_CAT", fresh.ds.gaia_dir + "/"}, {"TMPDIR", fresh.dir.path() + "/tmp"}});
    // The kill may land after the last append (while the process ends): the run was then complete.
    bool completed = killed.out.find("status 0") != std::string::npos ||
                     outputs_in(fresh.ds.run_dir) == reference->outputs;
    interrupted += completed ? 0 : 1;
    testsupport::CommandResult again = fresh.run();
    SCOPED_TRACE(std::string("killed after ") + delay + " s" + (completed ? " (it had completed)" : ""));
    EXPECT_EQ(again.status, 0) << again.err;
    Files want = reference->outputs;
    if (completed) want["apul.dat"] += reference->outputs["apul.dat"];
    EXPECT_EQ(differing(outputs_in(fresh.ds.run_dir), want), "");
    EXPECT_EQ(fresh.run_folder(), (std::vector<std::string>{"apul.dat", "ephem.tem", "events.tem", "tavolmink.out"}));
  }
  EXPECT_GT(interrupted, 0) << "no kill landed before the run completed";
}

// A run killed while it appended to apul.dat left a torn last record: the next run cuts it off,
// says so, and appends its own records whole. A last record that is not an appulse record at all
// is refused, and nothing is written.
TEST_F(Faults, TornAndDamagedAppulseFile) {
  const std::string apul = reference->outputs["apul.dat"];
  for (size_t torn : {1, 4, 50, 94}) {
    Case c;
    write_file(c.ds.run_dir + "/apul.dat", apul + apul.substr(0, torn));
    testsupport::CommandResult r = c.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("apul.dat: cut off a torn last record of " + std::to_string(torn) + " bytes"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(c.ds.run_dir + "/apul.dat") == apul + apul);
  }
  Case c;
  std::string damaged = apul;
  damaged[damaged.size() - 1] ^= 0x40;  // the closing length marker of the last record
  write_file(c.ds.run_dir + "/apul.dat", damaged);
  testsupport::CommandResult r = c.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("apul.dat: record at byte"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(c.ds.run_dir + "/apul.dat") == damaged);
  EXPECT_TRUE(read_file(c.ds.run_dir + "/tavolmink.out") == reference->outputs["tavolmink.out"]);
}

// The tools that write files, on a full disk (a file-size limit of one 512-byte block, the signal
// ignored) and with a directory where their output belongs: a non-zero status, a message naming
// the output, and no file left that could pass for a complete one.
TEST_F(Faults, ToolsThatWriteFiles) {
  const e2e::Dataset& ds = reference->ds;
  struct Tool { std::string name; std::vector<std::string> args; std::string output; } tools[] = {
      {"mkde", {"--start", "2460700.5", "--end", "2460760.5", "-o", "@"}, "de.dat"},
      {"mkhip2", {"-o", "@", "--synthetic", "3"}, "hip2.cat"},
      {"mkephem", {"--de", ds.kestu_data + "/vondata/de440.dat", "--start", "2025-04-10", "--points", "30", "-o", "@",
                   testsupport::source_dir() + "/data/asteroids.csv", "Vesta"}, "ephem.tem"},
      {"evchart", {"--ephem", ds.run_dir + "/ephem.tem", "--events", "EVENTS", "--no-stars", "-o", "@"}, "chart.svg"},
  };
  for (const Tool& t : tools) {
    for (const char* fault : {"full", "directory"}) {
      testsupport::TempDir dir;
      write_file(dir.file("events.tem"), reference->outputs["events.tem"]);
      std::string out = dir.file(t.output);
      std::vector<std::string> argv = {testsupport::program_path(t.name)};
      for (const std::string& a : t.args) argv.push_back(a == "@" ? out : a == "EVENTS" ? dir.file("events.tem") : a);
      testsupport::CommandResult r;
      if (std::string(fault) == "full") {
        std::string cmd = "trap '' XFSZ; ulimit -f 1; exec";
        for (const std::string& a : argv) cmd += " '" + a + "'";
        r = testsupport::run_command({"/bin/sh", "-c", cmd}, "", dir.path());
      } else {
        fs::create_directory(out);
        r = testsupport::run_command(argv, "", dir.path());
      }
      SCOPED_TRACE(t.name + ", " + fault);
      EXPECT_NE(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.err.find(t.output), std::string::npos) << r.err;
      if (std::string(fault) == "full") {
        EXPECT_FALSE(fs::exists(out)) << "a partial " << t.output << " is left";
      } else {
        EXPECT_TRUE(fs::is_directory(out));
      }
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
      std::sort(left.begin(), left.end());
      std::vector<std::string> want = {"events.tem"};
      if (std::string(fault) == "directory") want.push_back(t.output);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(left, want) << "files left beside the output";
    }
  }
}
