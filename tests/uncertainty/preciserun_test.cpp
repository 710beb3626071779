// The precise events of run folders in-process, several folders on one context (its DE file, time
// tables and opened zone files shared): the text is evprecise --json's byte for byte, and a folder
// that fails names its file and leaves the context serving the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "formats/hip2file.h"
#include "formats/orbitsidecar.h"
#include "precise/precise_fixture.h"
#include "shared/failure.h"
#include "shared/paths.h"
#include "shared/recfile.h"
#include "time/etut8.h"
#include "uncertainty/preciserun.h"

using testsupport::read_file;
using testsupport::run_command;
using testsupport::write_file;

namespace {

constexpr double kPi = 3.141592653589793;

// A run of (4) Vesta at another step in the same data (the DE file, the stars of the corridor):
// a second asteroid's folder for the context.
void make_second_run(const precisetest::RunFolder& f, const std::string& run, double step, int days) {
  std::filesystem::create_directories(run);
  const int points = static_cast<int>(days / step) + 2;
  auto e = toolstest::tool("mkephem", {"--de", f.data + "/vondata/de440.dat", "--start", std::to_string(precisetest::kStart),
                                       "--step", std::to_string(step), "--points", std::to_string(points), "-o",
                                       run + "/ephem.tem", testsupport::source_dir() + "/data/asteroids.csv", "Vesta"},
                           f.dir.path());
  ASSERT_EQ(e.status, 0) << e.err;
  auto r = testsupport::run_command({testsupport::program_path("tavolmink_faint")}, "18\n\n", run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
}

// A covariance in the orbit sidecar (made for the test from the sidecar's elements), at its epoch
// or at another.
void add_covariance(const std::string& orb, double epoch_jd) {
  OrbitSidecar s = read_orbit_sidecar(orb);
  const double a = s.kepler[0], e = s.kepler[1], inc = s.kepler[2] * kPi / 180.0;
  const double node = s.kepler[3] * kPi / 180.0, varpi = node + s.kepler[4] * kPi / 180.0;
  s.has_covariance = true;
  s.covariance_epoch_jd = epoch_jd;
  s.equinoctial = {a, e * std::sin(varpi), e * std::cos(varpi), std::tan(inc / 2) * std::sin(node),
                   std::tan(inc / 2) * std::cos(node), s.kepler[5] + varpi * 180.0 / kPi};
  const double sig[6] = {1e-9, 1e-8, 1e-8, 5e-8, 5e-8, 3e-6};
  s.covariance = {};
  for (size_t i = 0, n = 0; i < 6; ++i)
    for (size_t j = i; j < 6; ++j, ++n) s.covariance[n] = i == j ? sig[i] * sig[i] : 0.0;
  write_orbit_sidecar(orb, s);
}

}  // namespace

TEST(PreciseRunText, SharedContextGivesTheToolsBytes) {
  namespace fs = std::filesystem;
  precisetest::RunFolder f;
  ASSERT_NO_FATAL_FAILURE(precisetest::make_run(f, 0.5));
  f.export_env();
  const std::string prog = testsupport::program_path("evprecise");

  // The zone of event 1's star gets a sidecar (source identifiers by record), read through the
  // context's opened file by every folder after the first.
  {
    RunInputs in = load_run_inputs(f.run);
    ASSERT_FALSE(in.events.empty());
    const std::string name(in.events[0].strname, 4);
    const int nz = std::stoi(name);
    const size_t records = read_file(gaia_star_name(f.gaia, nz)).size() / GaiaRecord::length;
    std::string sid(records * GaiaSidecar::length, '\0');
    for (size_t k = 0; k < records; ++k) {
      GaiaSidecar ids;
      ids.source_id = 4000000000000000000LL + static_cast<int64_t>(k);
      ids.ruwe = 1.0f + 0.01f * static_cast<float>(k % 50);
      ids.pack(reinterpret_cast<unsigned char*>(&sid[k * GaiaSidecar::length]));
    }
    write_file(gaia_sidecar_name(f.gaia, nz), sid);
  }

  // Folders: (4) Vesta at 0.5 day (the fixture's) and at 0.25 day with a covariance in its orbit
  // sidecar (carried with the context's DE file); one whose events.tem is empty; one whose
  // covariance epoch lies outside the DE file (the warning, and the CEU instead); one of a HIP2
  // star (below); and two that fail:
  // a folder without events.tem, and an event whose star names a zone file that is not there.
  const std::string quarter = f.dir.file("quarter"), empty = f.dir.file("empty"), late = f.dir.file("late"),
                    bare = f.dir.file("bare"), nozone = f.dir.file("nozone");
  ASSERT_NO_FATAL_FAILURE(make_second_run(f, quarter, 0.25, 30));
  add_covariance(quarter + "/ephem.orb", read_orbit_sidecar(quarter + "/ephem.orb").epoch_jd);
  for (const std::string& d : {empty, late, bare, nozone}) {
    fs::create_directories(d);
    fs::copy_file(f.run + "/ephem.tem", d + "/ephem.tem");
    fs::copy_file(f.run + "/ephem.orb", d + "/ephem.orb");
  }
  write_file(empty + "/events.tem", "");
  fs::copy_file(f.run + "/events.tem", late + "/events.tem");
  fs::copy_file(f.run + "/apul.dat", late + "/apul.dat");
  add_covariance(late + "/ephem.orb", 2470000.5);
  {
    RunInputs in = load_run_inputs(f.run);
    std::memcpy(in.events[0].strname, "9999", 4);  // zone 9999: "9999:nnnnnnnn"
    SequentialFile out(nozone + "/events.tem", SequentialFile::Mode::Truncate);
    for (const EventListRecord& e : in.events) {
      unsigned char buf[EventListRecord::length];
      e.pack(buf);
      out.write(buf, static_cast<int32_t>(EventListRecord::length));
    }
    out.close();
  }

  // A HIP2 star's event: the catalog's star nearest the track in April, at the instant of the
  // track's point nearest it (the report's date; no apul.dat record).
  const std::string hip = f.dir.file("hip");
  {
    fs::create_directories(hip);
    fs::copy_file(f.run + "/ephem.tem", hip + "/ephem.tem");
    fs::copy_file(f.run + "/ephem.orb", hip + "/ephem.orb");
    RunInputs in = load_run_inputs(f.run);
    const std::string cat = read_file(hip2_path());
    double best = 10.0;
    int64_t best_record = 0;
    double best_jd = 0.0;
    for (const EphemPoint& p : in.points) {
      if (p.jd > precisetest::kStart + 28.0) break;  // the date stays in April
      const double a = p.ra * kPi / 180.0, d = p.dec * kPi / 180.0;
      for (size_t n = 0; n < cat.size() / Hip2Record::length; ++n) {
        const Hip2Record h = Hip2Record::unpack(reinterpret_cast<const unsigned char*>(&cat[n * Hip2Record::length]));
        if (std::fabs(h.dec - p.dec) > best * 180.0 / kPi) continue;
        const double b = h.ra * kPi / 180.0, e = h.dec * kPi / 180.0;
        const double c = std::sin(d) * std::sin(e) + std::cos(d) * std::cos(e) * std::cos(a - b);
        const double sep = std::acos(std::min(1.0, c));
        if (sep < best) best = sep, best_record = static_cast<int64_t>(n) + 1, best_jd = p.jd;
      }
    }
    ASSERT_GT(best_record, 0);
    EventListRecord e = in.events[0];
    std::memcpy(e.catcode, "HP  ", 4);
    std::string name = std::to_string(best_record - 1);
    name.resize(13, ' ');
    std::memcpy(e.strname, name.data(), 13);
    e.iyo = 2025, e.imoo = 4, e.fdays = 2.0 + (best_jd - precisetest::kStart);
    SequentialFile out(hip + "/events.tem", SequentialFile::Mode::Truncate);
    unsigned char buf[EventListRecord::length];
    e.pack(buf);
    out.write(buf, static_cast<int32_t>(EventListRecord::length));
    out.close();
  }

  // evprecise --json -o precise.jsonl in each good folder (as the batch runs it): the file and the
  // standard error. (Its standard output can hold the DE reader's line for an instant outside the
  // file, which the reader prints itself, in-process too.)
  auto tool_text = [&](const std::string& dir) {
    auto r = run_command({prog, "--json", "-o", "precise.jsonl"}, "", dir, f.env());
    EXPECT_EQ(r.status, 0) << dir << ": " << r.err;
    return std::make_pair(read_file(dir + "/precise.jsonl"), r.err);
  };

  // One context, on readers the caller owns (the engine's way), for every folder in turn.
  uint8_t hosttype = 1;
  whichhost(hosttype);
  JplReader jpl(de440_path(), hosttype);
  TimeScales ts(jpl, leapsec_path(), polynomials_path());
  PreciseContext context(jpl, ts, f.gaia, hip2_path());

  struct Step { std::string dir; std::string fails_naming; } steps[] = {
      {f.run, ""}, {empty, ""}, {bare, bare + "/events.tem"}, {quarter, ""},
      {nozone, gaia_star_name(f.gaia, 9999)}, {late, ""}, {hip, ""}, {f.run, ""},
  };
  for (const Step& s : steps) {
    if (!s.fails_naming.empty()) {
      try {
        precise_run_text(s.dir, context);
        ADD_FAILURE() << s.dir << " should fail";
      } catch (const RunEnd& e) {
        EXPECT_NE(std::string(e.what()).find(s.fails_naming), std::string::npos) << e.what();
        EXPECT_EQ(e.status(), kExitFileError);
      }
      continue;
    }
    const auto [out, err] = tool_text(s.dir);
    const PreciseRunText got = precise_run_text(s.dir, context);
    EXPECT_EQ(got.text, out) << s.dir;
    EXPECT_EQ(got.warning.empty() ? "" : "evprecise: " + got.warning + "\n", err) << s.dir;
    if (s.dir == empty) {
      EXPECT_EQ(got.text, "");
    } else if (s.dir == late) {
      EXPECT_NE(got.warning.find("covariance"), std::string::npos) << got.warning;
    } else if (s.dir == hip) {
      EXPECT_NE(got.text.find("\"catalog\":\"hip2\""), std::string::npos) << got.text;
    } else if (s.dir == quarter) {
      EXPECT_NE(got.text.find("\"orbit_sigma_source\":\"covariance\""), std::string::npos);
    } else {
      EXPECT_NE(got.text.find("\"source_id\":4000000000000000"), std::string::npos);
    }
  }

  // Events by number and CSV, as evprecise 3 1 gives them; a number events.tem does not hold is an
  // error naming the folder's events.tem.
  PreciseRunOptions some;
  some.events = {3, 1};
  some.json = false;
  auto r = run_command({prog, "3", "1"}, "", f.run, f.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(precise_run_text(f.run, context, some).text, r.out);
  some.events = {999};
  try {
    precise_run_text(f.run, context, some);
    ADD_FAILURE() << "event 999";
  } catch (const RunEnd& e) {
    EXPECT_NE(std::string(e.what()).find(f.run + "/events.tem: there is no event 999"), std::string::npos) << e.what();
  }
}
