// evprecise on a run folder: one row per event in CSV or JSON lines, events by number, the output
// file, the star's identity from the zone's sidecar, and refused inputs.
#include <cmath>
#include <filesystem>
#include <sstream>

#include "precise/output.h"
#include "formats/sidecar.h"
#include "precise_fixture.h"

using testsupport::read_file;
using testsupport::run_command;

namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ',') out.push_back(cur), cur.clear();
    else cur += c;
  }
  out.push_back(cur);
  return out;
}

}  // namespace

TEST(Evprecise, RowsSidecarAndRefusals) {
  precisetest::RunFolder f;
  ASSERT_NO_FATAL_FAILURE(precisetest::make_run(f, 0.5));
  const std::string prog = testsupport::program_path("evprecise");

  // The star of event 1 gets a sidecar with a known source_id; the other records stay unknown.
  auto first = run_command({prog, "1"}, "", f.run, f.env());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> names = precise_columns();
  const auto star = fields(lines(first.out).at(1)).at(1);  // "zzzz:nnnnnnnn"
  const int nz = std::stoi(star.substr(0, 4));
  const long rec = std::stol(star.substr(5)) + 1;
  const std::string cat = read_file(gaia_star_name(f.gaia, nz));
  std::string sid(cat.size() / GaiaRecord::length * GaiaSidecar::length, '\0');
  for (size_t k = 0; k < cat.size() / GaiaRecord::length; ++k) GaiaSidecar{}.pack(reinterpret_cast<unsigned char*>(&sid[k * 20]));
  GaiaSidecar ids;
  ids.source_id = 6917529027641081856LL;  // above 2^53: must not pass through a double
  ids.ruwe = 1.25f;
  ids.duplicated_source = 0;
  ids.ipd_frac_multi_peak = 7;
  ids.non_single_star = 1;
  ids.phot_variable_flag = 2;
  ids.pack(reinterpret_cast<unsigned char*>(&sid[(rec - 1) * 20]));
  testsupport::write_file(gaia_sidecar_name(f.gaia, nz), sid);

  // Every event, CSV: the header, then one row per event in order, each with every column.
  auto all = run_command({prog}, "", f.run, f.env());
  ASSERT_EQ(all.status, 0) << all.err;
  auto rows = lines(all.out);
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0], precise_csv_header());
  auto col = [&](const std::string& n) { return static_cast<size_t>(std::find(names.begin(), names.end(), n) - names.begin()); };
  for (size_t i = 1; i < rows.size(); ++i) {
    auto v = fields(rows[i]);
    ASSERT_EQ(v.size(), names.size()) << rows[i];
    EXPECT_EQ(v[col("event")], std::to_string(i));
    EXPECT_EQ(v[col("catalog")], "gaia");
    EXPECT_FALSE(v[col("utc")].empty());
    EXPECT_EQ(v[col("utc")].size(), 24u) << v[col("utc")];  // 2025-04-07T07:30:43.123Z
    EXPECT_FALSE(v[col("sep_mas")].empty());
    EXPECT_FALSE(v[col("report_dsep_mas")].empty()) << "apul.dat holds the report's places";
  }
  auto v1 = fields(rows[1]);
  EXPECT_EQ(v1[col("source_id")], "6917529027641081856");
  EXPECT_EQ(v1[col("ruwe")], "1.2500");
  EXPECT_EQ(v1[col("ipd_frac_multi_peak")], "7");
  EXPECT_EQ(v1[col("phot_variable_flag")], "VARIABLE");
  EXPECT_EQ(fields(rows[2])[col("source_id")], "");

  // JSON lines for the events named, in the order named, to a file.
  auto js = run_command({prog, "--json", "3", "1", "-o", "p.json"}, "", f.run, f.env());
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out, "");
  auto jl = lines(read_file(f.run + "/p.json"));
  ASSERT_EQ(jl.size(), 2u);
  EXPECT_EQ(jl[0].rfind("{\"event\":3,", 0), 0u) << jl[0];
  EXPECT_NE(jl[1].find("\"source_id\":6917529027641081856,"), std::string::npos) << jl[1];
  EXPECT_NE(jl[1].find("\"neighbour\":"), std::string::npos);
  EXPECT_EQ(jl[1].back(), '}');

  // Refused: an event that is not there, a word that is no event, a folder without events.tem,
  // a sidecar written for other zone files. Nothing is written to -o.
  std::filesystem::create_directories(f.dir.file("bare"));
  std::filesystem::copy_file(f.run + "/ephem.tem", f.dir.file("bare/ephem.tem"));
  struct Case { std::vector<std::string> args; std::string cwd; int status; std::string says; } cases[] = {
      {{"999", "-o", "x.csv"}, f.run, 1, "events.tem: there is no event 999"},
      {{"first"}, f.run, 2, "first"},
      {{}, f.dir.file("bare"), 1, "events.tem"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{prog};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_command(argv, "", c.cwd, f.env());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::file_exists(f.run + "/x.csv"));
  testsupport::write_file(gaia_sidecar_name(f.gaia, nz), sid.substr(20));
  auto stale = run_command({prog, "1"}, "", f.run, f.env());
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.err.find(gaia_sidecar_name(f.gaia, nz)), std::string::npos) << stale.err;
}

// An event whose instant lies past the ephemeris points (as an approach the run finds just beyond
// its last point): with every event asked for, it gets no row, the others theirs, and a warning
// names it; named alone, it is an error naming events.tem and its record.
TEST(Evprecise, EventBeyondTheEphemerisPoints) {
  precisetest::RunFolder f;
  ASSERT_NO_FATAL_FAILURE(precisetest::make_run(f, 0.5));
  const std::string prog = testsupport::program_path("evprecise");
  auto before = run_command({prog, "--json"}, "", f.run, f.env());
  ASSERT_EQ(before.status, 0) << before.err;
  const auto rows_before = lines(before.out);
  ASSERT_GE(rows_before.size(), 3u);

  // event 2 moved to 2 days after the last point (2025 Apr 2 + 40 days)
  const std::string path = f.run + "/events.tem";
  std::string data = read_file(path);
  const size_t rec = EventListRecord::length + 8;
  ASSERT_EQ(data.size() % rec, 0u);
  EventListRecord e = EventListRecord::unpack(reinterpret_cast<const unsigned char*>(data.data()) + rec + 4);
  e.iyo = 2025, e.imoo = 5, e.fdays = 14.25;
  e.pack(reinterpret_cast<unsigned char*>(&data[rec + 4]));
  testsupport::write_file(path, data);

  auto after = run_command({prog, "--json"}, "", f.run, f.env());
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.err.find("evprecise: event 2 of events.tem: the time lies outside the ephemeris points; no row written"),
            std::string::npos)
      << after.err;
  const auto rows = lines(after.out);
  ASSERT_EQ(rows.size(), rows_before.size() - 1);
  EXPECT_EQ(rows[0], rows_before[0]);
  for (size_t k = 1; k < rows.size(); ++k) EXPECT_EQ(rows[k], rows_before[k + 1]) << "event " << k + 2;

  auto alone = run_command({prog, "2"}, "", f.run, f.env());
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("events.tem: record 2: the event's time lies outside the ephemeris points"), std::string::npos)
      << alone.err;
}
