// The option layer every tool shares: --help and --version exit 0, an unknown option or a bad
// value exits 2 with the usage line, -o and --out name the output; and the tools' fixes that hang
// on it (evdump's several files, standard input, layouts and UTF-8; evchart's folder and PNG;
// mkephem's point count and dates outside the DE file).
#include <cstdio>

#include "formats/ephemfile.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

const char* const kTools[] = {"ephstate", "evchart", "evdump", "evpath", "evprecise",
                               "gaia2zones", "mkde", "mkephem", "mkhip2", "mkstars"};

std::string event_record(const std::string& name) {
  Bytes r(71, ' ');
  r.text(0, "GA  ").text(4, name).at(17, 1.5).at(25, -0.25).at(33, int32_t{2023}).at(37, int32_t{3}).at(41, 12.5);
  r.at(49, 16.5f).text(53, "G").text(54, " ").at(55, 0.0).at(63, 0.0);
  return framed(r.b);
}

std::string appulse_record(const std::string& name) {
  Bytes r(87, ' ');
  r.text(0, name).text(25, "0900:00000004").at(38, 2460000.25).at(46, -0.01).at(54, 0.2);
  r.at(62, 6.3).at(70, 0.21).at(78, 17.25f).text(82, "G").text(83, "GA  ");
  return framed(r.b);
}

}  // namespace

// Every tool: the same help words, the build's version, and exit 2 with the usage line on an
// unknown option.
TEST(ToolOptions, HelpVersionAndUnknownOption) {
  TempDir d;
  for (const char* name : kTools) {
    auto help = tool(name, {"--help"}, d.path());
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_TRUE(has(help.out, std::string("Usage: ") + name)) << help.out;
    EXPECT_TRUE(has(help.out, "-h,--help")) << name;
    EXPECT_TRUE(has(help.out, "--version")) << name;
    auto version = tool(name, {"--version"}, d.path());
    EXPECT_EQ(version.status, 0) << name;
    EXPECT_EQ(version.out.rfind(std::string(name) + " (kestu_occult) ", 0), 0u) << version.out;
    auto bogus = tool(name, {"--bogus", "x"}, d.path());
    EXPECT_EQ(bogus.status, 2) << name << ": " << bogus.err;
    EXPECT_TRUE(has(bogus.err, std::string("Usage: ") + name)) << bogus.err;
    EXPECT_FALSE(has(bogus.err, "cannot open")) << bogus.err;
  }
  // every tool that writes takes both -o and --out
  for (const char* name : {"evchart", "evpath", "evprecise", "gaia2zones", "mkde", "mkephem", "mkhip2", "mkstars"}) {
    auto help = tool(name, {"--help"}, d.path());
    EXPECT_TRUE(has(help.out, "-o,--out")) << name;
  }
  // a value that is not a number is a usage error naming the option
  auto r = tool("mkstars", {"--density", "lots"}, d.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "--density")) << r.err;
}

// The tools that read a run folder: in a folder without one, a run-time failure (exit 1) that names
// the missing file, not a usage error.
TEST(ToolOptions, RunFolderToolsNameTheMissingFile) {
  TempDir d;
  struct Case { const char* tool; std::vector<std::string> args; } cases[] = {
      {"evprecise", {}}, {"evprecise", {"2", "--json"}}, {"evpath", {"1"}}, {"evpath", {"--all", "-o", "p.csv"}}};
  for (const auto& c : cases) {
    auto r = tool(c.tool, c.args, d.path());
    EXPECT_EQ(r.status, 1) << c.tool << ": " << r.err;
    EXPECT_TRUE(has(r.err, ".tem")) << c.tool << ": " << r.err;
    EXPECT_FALSE(has(r.err, "Usage:")) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(d.file("p.csv")));
}

// evdump: several files in one call (each announced), standard input told by its layout, UTF-8
// names kept in JSON, and a failing file that does not stop the next but makes the status 1.
TEST(ToolOptions, EvdumpFilesStdinAndUtf8) {
  TempDir d;
  write_file(d.file("a.bin"), event_record("0900:00000004"));
  write_file(d.file("b.bin"), appulse_record("(4) Vesta \xc3\xa9 \xff"));  // UTF-8 e-acute; a stray byte
  auto r = tool("evdump", {"--json", d.file("a.bin"), d.file("b.bin")}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_lines(r.out), 2);
  EXPECT_TRUE(has(r.out, "{\"file\":\"" + d.file("a.bin") + "\",\"record\":1,\"catcode\"")) << r.out;
  EXPECT_TRUE(has(r.out, "\"name\":\"(4) Vesta \xc3\xa9 \\u00ff")) << r.out;

  auto in = testsupport::run_command({testsupport::program_path("evdump"), "-"}, appulse_record("(1) Ceres"), d.path());
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_TRUE(has(in.out, "record=1 name=\"(1) Ceres")) << in.out;

  r = tool("evdump", {d.file("missing.tem"), d.file("a.bin")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "missing.tem")) << r.err;
  EXPECT_TRUE(has(r.out, "# file: " + d.file("a.bin"))) << r.out;
  EXPECT_TRUE(has(r.out, "record=1 catcode=\"GA  \"")) << r.out;

  r = tool("evdump", {"--kind", "stars", d.file("a.bin")}, d.path());
  EXPECT_EQ(r.status, 2) << r.err;
}

// mkephem: fewer than 12 points refused with the reason; a start the DE file does not cover names
// the dates it does cover; elements that would never finish are refused.
TEST(ToolOptions, MkephemRefusals) {
  TempDir d;
  ASSERT_EQ(tool("mkde", {"--start", "2459780", "--end", "2459900", "-o", d.file("de.bin")}, d.path()).status, 0);
  const std::string table = testsupport::source_dir() + "/data/asteroids.csv";
  auto r = tool("mkephem", {"--de", d.file("de.bin"), "--points", "5", "-o", d.file("e.tem"), table, "4"}, d.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "windows of 12 points")) << r.err;
  r = tool("mkephem", {"--de", d.file("de.bin"), "--start", "2024-01-01", "-o", d.file("e.tem"), table, "4"}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "it covers JD")) << r.err;
  EXPECT_TRUE(has(r.err, "2024-01-01")) << r.err;
  EXPECT_FALSE(has(r.err, "Requested JED")) << r.err;
  EXPECT_FALSE(has(r.out, "Requested JED")) << r.out;
  struct Case { const char* row; const char* expect; } cases[] = {
      {"tiny,59800,1e-9,0.1,1,1,1,1", "perihelion distance below 0.005 AU"},
      {"huge,59800,2.5,0.1,1,1,1,1e300", "outside -360 to 360"}};
  for (const auto& c : cases) {
    write_file(d.file("el.csv"), std::string("name,epoch_mjd,a,e,i,om,w,ma\n") + c.row + "\n");
    r = tool("mkephem", {"--de", d.file("de.bin"), "-o", d.file("e.tem"), d.file("el.csv")}, d.path());
    EXPECT_EQ(r.status, 1) << c.row;
    EXPECT_TRUE(has(r.err, c.expect)) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(d.file("e.tem")));
}
