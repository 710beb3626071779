// evpath on a run folder made by the project's tools: (4) Vesta on a two-body orbit in April 2025,
// a thin field of stars and a planted occultation, the program's run over it, and evprecise to tell
// which events' shadows reach the Earth.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/de_fit.h"
#include "support/test_support.h"
#include "tool_main.h"

// The command itself, to run it with a small limit on the points (evpath_command).
#define main evpath_main
#include "../../tools/evpath.cpp"
#undef main

namespace {

namespace fs = std::filesystem;
using testsupport::run_command;

struct RunFolder {
  testsupport::TempDir dir;
  std::string data, gaia, run;
  std::map<std::string, std::string> env() const { return {{"KESTU_DATA", data}, {"GAIA_CAT", gaia}}; }
  int touching = 0, missing = 0;  // an event whose shadow reaches the Earth, and one whose does not
  std::string error;               // why the folder could not be made
};

testsupport::CommandResult tool(const std::string& name, const std::vector<std::string>& args, const std::string& cwd,
                                const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {testsupport::program_path(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, "", cwd, env);
}

RunFolder* make_run() {
  auto* f = new RunFolder;
  f->data = f->dir.file("data");
  f->gaia = f->dir.file("gaia") + "/";
  f->run = f->dir.file("run");
  for (const char* d : {"data/vondata", "data/catalogs", "gaia", "run"}) fs::create_directories(f->dir.file(d));
  const std::string src = testsupport::source_dir();
  fs::copy_file(src + "/data/leapsec.dat", f->data + "/vondata/leapsec.dat");
  fs::copy_file(src + "/data/polynomials.dat", f->data + "/vondata/polynomials.dat");
  fs::create_symlink(de_cached_file(testsupport::binary_dir() + "/testdata", 2437296.5, 2461800.5),
                     f->data + "/vondata/de440.dat");
  std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
      {"mkhip2", {"--synthetic", "1", "-o", f->data + "/catalogs/hip2.cat"}},
      {"mkephem", {"--de", f->data + "/vondata/de440.dat", "--two-body", "--start", "2460767.5", "--step", "0.5",
                   "--points", "42", "-o", f->run + "/ephem.tem", src + "/data/asteroids.csv", "Vesta"}},
      {"mkstars", {"--ephem", f->run + "/ephem.tem", "--out", f->gaia, "--density", "300", "--halfwidth", "0.003",
                   "--gmin", "16", "--gmax", "17.5", "--seed", "11", "--plant", "2460772.3130,0.05,16.4,N"}}};
  for (auto& [name, args] : steps) {
    auto r = tool(name, args, f->dir.path());
    if (r.status != 0) {
      f->error = name + ": " + r.err;
      return f;
    }
  }
  auto r = run_command({testsupport::program_path("tavolmink_faint")}, "18\n\n", f->run, f->env());
  if (r.status != 0) {
    f->error = "tavolmink_faint: " + r.err;
    return f;
  }
  // evprecise's touches_earth column sorts the events.
  r = tool("evprecise", {}, f->run, f->env());
  if (r.status != 0) {
    f->error = "evprecise: " + r.err;
    return f;
  }
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> head;
  std::stringstream hs(line);
  for (std::string h; std::getline(hs, h, ',');) head.push_back(h);
  size_t ev_col = 0, touch_col = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == "event") ev_col = i;
    if (head[i] == "touches_earth") touch_col = i;
  }
  while (std::getline(in, line)) {
    std::vector<std::string> f2;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f2.push_back(x);
    if (f2.size() != head.size()) continue;  // a quoted field with a comma: not needed here
    int n = std::stoi(f2[ev_col]);
    if (f2[touch_col] == "true" && !f->touching) f->touching = n;
    if (f2[touch_col] == "false" && !f->missing) f->missing = n;
  }
  return f;
}

class EvPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = make_run(); }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(run_->error.empty()) << run_->error;
    ASSERT_GT(run_->touching, 0) << "no event of the run reaches the Earth";
  }
  testsupport::CommandResult evpath(const std::vector<std::string>& args) { return tool("evpath", args, run_->run, run_->env()); }
  // The command run as the tool runs it, in a child process in the run folder, with `limit` as the
  // most points of one call in place of the tool's 20,000,000.
  testsupport::CommandResult evpath_with_limit(std::vector<std::string> args, long long limit) {
    testsupport::TempDir io;
    const std::string out = io.file("out"), err = io.file("err");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(run_->run.c_str()) != 0) ::_exit(127);
      for (const auto& [k, v] : run_->env()) ::setenv(k.c_str(), v.c_str(), 1);
      args.insert(args.begin(), "evpath");
      int status = run_tool_main([limit](int argc, char** argv) { return evpath_command(argc, argv, limit); }, args);
      std::fflush(nullptr);
      ::_exit(status);
    }
    testsupport::CommandResult r;
    int ws = 0;
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid) return r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = testsupport::read_file(out);
    r.err = testsupport::read_file(err);
    return r;
  }
  static RunFolder* run_;
};
RunFolder* EvPath::run_ = nullptr;

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  return v;
}

// Every output of an event that reaches the Earth, and the planning numbers on standard output.
TEST_F(EvPath, WritesEveryOutput) {
  std::string n = std::to_string(run_->touching);
  testsupport::TempDir out;
  auto r = evpath({n, "--csv", out.file("p.csv"), "--kml", out.file("p.kml"), "--geojson", out.file("p.geojson"),
                   "--map", out.file("p.svg"), "--step", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("event " + n + ": midpoint"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("max duration"), std::string::npos);
  std::string csv = testsupport::read_file(out.file("p.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "event,line,utc,jd_tt,lat_deg,lon_deg,sun_alt_deg,star_alt_deg");
  EXPECT_NE(csv.find("\n" + n + ",centre,"), std::string::npos);
  EXPECT_NE(csv.find("\n" + n + ",north,"), std::string::npos);
  EXPECT_NE(testsupport::read_file(out.file("p.kml")).find("<kml xmlns=\"http://www.opengis.net/kml/2.2\">"),
            std::string::npos);
  EXPECT_NE(testsupport::read_file(out.file("p.geojson")).find("\"FeatureCollection\""), std::string::npos);
  std::string svg = testsupport::read_file(out.file("p.svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  // Only the four files: no temporary left behind.
  EXPECT_EQ(files_in(out.path()).size(), 4u);
}

// Without an output option the CSV goes to standard output and the planning numbers to standard error.
TEST_F(EvPath, CsvOnStandardOutput) {
  auto r = evpath({std::to_string(run_->touching)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("event,line,utc,", 0), 0u);
  EXPECT_NE(r.err.find("midpoint"), std::string::npos);
}

// A shadow that misses the Earth: a message naming the event and the distance, status 1, no file.
TEST_F(EvPath, ShadowMissingTheEarth) {
  if (!run_->missing) GTEST_SKIP() << "every event of the run reaches the Earth";
  testsupport::TempDir out;
  auto r = evpath({std::to_string(run_->missing), "--kml", out.file("p.kml"), "--csv", out.file("p.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("event " + std::to_string(run_->missing) + ": the shadow misses the Earth"), std::string::npos)
      << r.err;
  EXPECT_TRUE(files_in(out.path()).empty());
}

// A PNG map through rsvg-convert.
TEST_F(EvPath, PngMap) {
  if (!testsupport::file_exists("/usr/bin/rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is absent";
  testsupport::TempDir out;
  auto r = evpath({std::to_string(run_->touching), "--map", out.file("m.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::read_file(out.file("m.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(files_in(out.path()).size(), 1u);
}

// Two outputs of one name (also through a link) are refused before anything is written.
TEST_F(EvPath, TwoOutputsOfOneName) {
  testsupport::TempDir out;
  fs::create_symlink("p.csv", out.file("link.csv"));
  for (const std::string& second : {out.file("p.csv"), out.file("link.csv")}) {
    auto r = evpath({std::to_string(run_->touching), "--csv", out.file("p.csv"), "--kml", second});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("named for two outputs"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(out.path()), (std::vector<std::string>{"link.csv"}));
  }
}

// The paths of one call hold at most a given number of points (the tool's 20,000,000; here the
// points of one event's path, counted in the tool's own CSV of it). A run up to the limit writes
// what the tool writes. The event that passes it stops the run with status 1 and a message naming
// the limit, the event and the points it would reach, before anything of that event is written, and
// no file is left: neither the event's nor an earlier event's, nor a temporary.
TEST_F(EvPath, LimitOnThePointsOfOneCall) {
  const std::string n = std::to_string(run_->touching);
  testsupport::TempDir ref;
  auto r = evpath({n, "--step", "20", "--csv", ref.file("p.csv"), "--kml", ref.file("p.kml")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = testsupport::read_file(ref.file("p.csv"));
  const long long points = std::count(csv.begin(), csv.end(), '\n') - 1;  // a row a point, after the header
  ASSERT_GT(points, 10);
  struct Case {
    std::vector<std::string> events;
    long long limit;
    long long reached;  // the points at the event that passes the limit; 0: none does
  } cases[] = {{{n}, points, 0}, {{n}, points - 1, points}, {{n, n}, points, 2 * points}, {{n, n}, 2 * points, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.events.size()) + " events, limit " + std::to_string(c.limit));
    testsupport::TempDir out;
    std::vector<std::string> args = c.events;
    args.insert(args.end(), {"--step", "20", "--csv", out.file("p.csv"), "--kml", out.file("p.kml")});
    auto got = evpath_with_limit(args, c.limit);
    if (c.reached == 0) {
      ASSERT_EQ(got.status, 0) << got.err;
      std::string written = testsupport::read_file(out.file("p.csv"));
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n') - 1, points * static_cast<long long>(c.events.size()));
      if (c.events.size() == 1) {
        EXPECT_EQ(written, csv);
        EXPECT_EQ(testsupport::read_file(out.file("p.kml")), testsupport::read_file(ref.file("p.kml")));
      }
      continue;
    }
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("evpath: the paths would pass the limit of " + grouped(c.limit) + " points in one call (at event " +
                           n + ", " + grouped(c.reached) + " points)"),
              std::string::npos)
        << got.err;
    EXPECT_NE(got.err.find("nothing written"), std::string::npos) << got.err;
    EXPECT_EQ(got.out.find("event " + n + ": midpoint"), (c.events.size() == 1 ? std::string::npos : 0u)) << got.out;
    EXPECT_TRUE(files_in(out.path()).empty());
  }
  // With the CSV on standard output the events before the one that passes the limit have gone out
  // already, whole; the message says so, and that event's rows are not there.
  auto got = evpath_with_limit({n, n, "--step", "20"}, points);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, csv);
  EXPECT_NE(got.err.find("no file written, but the events before it already went to standard output"), std::string::npos)
      << got.err;
}

// Usage errors give status 2, an event that does not exist status 1, each with a message.
TEST_F(EvPath, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {{{}, 2, "name an event"},
               {{"1", "--all"}, 2, "not both"},
               {{"1", "--map", "x.jpg"}, 2, ".svg or .png"},
               {{"1", "--step", "0"}, 2, "--step"},
               {{"0"}, 2, "neither an option nor an event number"},
               {{"99999"}, 1, "there is no event 99999"},
               {{"1", "--map", "m.svg", "--coastlines", "/nonexistent/coast.txt"}, 1, "/nonexistent/coast.txt"}};
  for (const auto& c : cases) {
    auto r = evpath(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
