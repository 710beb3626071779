// The program against the record-by-record reference on a dense field: a generated run at the
// star density of the galactic plane (40,000 stars per square degree), over five windows, one of
// them searched again with a larger box, gives the same report, terminal output, events.tem and
// apul.dat, byte for byte, as the reference way of searching (one file read and a full star place
// per record, every star made a candidate). The reference runs the program's own driver in this
// process with the reference searches.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/ephemfile.h"
#include "driver/run.h"
#include "driver/searches.h"
#include "e2e/dataset.h"
#include "shared/recfile.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

struct InProcess {
  RunSummary summary;
  std::string terminal;
};

// The program's driver in this process, in folder, with the searches of the given way.
InProcess run_here(const e2e::Dataset& ds, const std::string& folder, ReadMode mode, const std::string& answers) {
  const auto env = e2e::run_environment(ds);
  EnvVar data("KESTU_DATA", env.at("KESTU_DATA")), gaia("GAIA_CAT", env.at("GAIA_CAT"));
  InProcess r;
  std::string in_text = answers;
  std::FILE* in = fmemopen(in_text.data(), in_text.size(), "r");
  std::FILE* out = std::tmpfile();
  RunSetup setup;
  setup.in = in;
  setup.out = out;
  setup.folder = folder;
  setup.searches = [mode](const RunParams& p) { return make_catalog_searches(p, mode); };
  setup.shell = [](const std::string&) {};
  r.summary = run(setup);
  std::fflush(out);
  std::rewind(out);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) r.terminal.append(buf, n);
  std::fclose(out);
  std::fclose(in);
  return r;
}

std::string fresh_folder(const e2e::Dataset& ds, const std::string& name) {
  const std::string f = ds.root + "/" + name;
  fs::create_directories(f);
  fs::copy_file(ds.run_dir + "/ephem.tem", f + "/ephem.tem", fs::copy_options::overwrite_existing);
  return f;
}

// The dense field of these tests: Vesta over five windows at 40,000 stars per square degree; the
// last two points of window 2 leap 10 degrees west, so that the fitted track of its last segment
// turns near the edge of the box and the window is searched again with a larger box.
void make_dense(testsupport::TempDir& tmp, e2e::Dataset& ds) {
  e2e::DatasetSpec s;
  s.asteroid = "Vesta";
  s.start = "2025-04-10";
  double d1 = 0, d2 = 0;
  eraCal2jd(2025, 4, 10, &d1, &d2);
  s.points = 52;  // five windows
  s.step = 0.5;
  s.de_from = 2459790.5;
  s.de_to = d1 + d2 + 40;
  s.density = 40000;
  s.star_mag = 18.0;
  s.corridor = 0.25;
  s.seed = 40000;
  try {
    ds = e2e::make_dataset(s, tmp.path());
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  {
    DirectFile f(ds.run_dir + "/ephem.tem", ephem_reclen, DirectFile::Mode::ReadWrite);
    for (int64_t n = 26; n <= 27; ++n) {
      EphemPoint p = read_ephem_point(f, n);
      p.ra -= 10.0;
      write_ephem_point(f, n, p);
    }
  }
}

}  // namespace

TEST(Reference, DenseRunWithRestartsEqualsRecordByRecord) {
  testsupport::TempDir tmp;
  e2e::Dataset ds;
  make_dense(tmp, ds);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string answers = "17\n\n";  // G 10 to 18 generated: the magnitude cut acts at both ends

  const std::string fast = fresh_folder(ds, "fast");
  testsupport::CommandResult program = e2e::run_program(ds, answers, fast);
  ASSERT_EQ(program.status, 0) << program.out << program.err;

  const std::string ref = fresh_folder(ds, "reference");
  InProcess reference = run_here(ds, ref, ReadMode::RecordByRecord, answers);
  const std::string mapped = fresh_folder(ds, "mapped");
  InProcess here = run_here(ds, mapped, ReadMode::Mapped, answers);

  EXPECT_GE(reference.summary.restarts, 1);
  EXPECT_GT(reference.summary.events, 50);
  EXPECT_GT(reference.summary.records_read, 50000);
  // Both ways read the same records; the mapped way places fewer of them.
  EXPECT_EQ(here.summary.records_read, reference.summary.records_read);
  EXPECT_EQ(here.summary.events, reference.summary.events);

  EXPECT_TRUE(program.out == reference.terminal) << "terminal output differs";
  EXPECT_TRUE(here.terminal == reference.terminal);
  for (const char* f : {"tavolmink.out", "events.tem", "apul.dat"}) {
    const std::string want = read_file(ref + "/" + f);
    EXPECT_FALSE(want.empty()) << f;
    EXPECT_TRUE(read_file(fast + "/" + f) == want) << f << " of the program differs from the reference";
    EXPECT_TRUE(read_file(mapped + "/" + f) == want) << f << " of the mapped way differs from the reference";
  }
}

// Runs held open side by side and stepped window by window in step, over one shared search whose
// Gaia star places are computed once per window instant (the batch's shared engine), give each
// run's files byte for byte as the run alone gives them: the dense run with its restart twice, the
// run without the leap, and one whose track lies 0.05 degree north (its box overlaps the others'
// and reads some of the same stars at the same instants).
TEST(Reference, RunsInStepOverSharedPlacesEqualRunsAlone) {
  testsupport::TempDir tmp;
  e2e::Dataset ds;
  make_dense(tmp, ds);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string answers = "17\n\n";
  struct Variant {
    const char* name;
    double leap, north;
  } variants[] = {{"leap", 10.0, 0.0}, {"leap-again", 10.0, 0.0}, {"plain", 0.0, 0.0}, {"north", 0.0, 0.05}};
  std::vector<std::string> alone, together;
  for (const Variant& v : variants) {
    for (const char* way : {"alone", "together"}) {
      const std::string f = fresh_folder(ds, std::string(way) + "-" + v.name);
      DirectFile ef(f + "/ephem.tem", ephem_reclen, DirectFile::Mode::ReadWrite);
      for (int64_t n = 6; n < 6 + 52; ++n) {
        EphemPoint p = read_ephem_point(ef, n);
        // the run folders were copied from the dataset's leaped ephemeris: undo or keep the leap
        if ((n == 26 || n == 27) && v.leap == 0.0) p.ra += 10.0;
        p.dec += v.north;
        write_ephem_point(ef, n, p);
      }
      (std::string(way) == "alone" ? alone : together).push_back(f);
    }
  }
  std::vector<InProcess> single;
  for (const std::string& f : alone) single.push_back(run_here(ds, f, ReadMode::Mapped, answers));

  const auto env = e2e::run_environment(ds);
  EnvVar data("KESTU_DATA", env.at("KESTU_DATA")), gaia("GAIA_CAT", env.at("GAIA_CAT"));
  SharedSearches shared(17.0);
  struct Open {
    std::string answers;
    std::FILE* in;
    std::FILE* out;
    std::unique_ptr<RunSession> session;
  };
  std::vector<Open> runs(together.size());
  for (size_t k = 0; k < together.size(); ++k) {
    runs[k].answers = answers;
    runs[k].in = fmemopen(runs[k].answers.data(), runs[k].answers.size(), "r");
    runs[k].out = std::tmpfile();
    RunSetup setup;
    setup.in = runs[k].in;
    setup.out = runs[k].out;
    setup.folder = together[k];
    setup.searches = [&shared](const RunParams& p) { return shared.for_run(p); };
    setup.shell = [](const std::string&) {};
    runs[k].session = std::make_unique<RunSession>(setup);
  }
  for (bool more = true; more;) {
    more = false;
    for (Open& r : runs) more = r.session->step() || more;
  }
  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(variants[k].name);
    RunSummary s = runs[k].session->finish();
    runs[k].session.reset();
    EXPECT_EQ(s.restarts, single[k].summary.restarts);
    EXPECT_EQ(s.events, single[k].summary.events);
    std::fflush(runs[k].out);
    std::rewind(runs[k].out);
    std::string terminal;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, runs[k].out)) > 0) terminal.append(buf, n);
    std::fclose(runs[k].out);
    std::fclose(runs[k].in);
    EXPECT_TRUE(terminal == single[k].terminal) << "terminal output differs";
    for (const char* f : {"tavolmink.out", "events.tem", "apul.dat"}) {
      const std::string want = read_file(alone[k] + "/" + f);
      EXPECT_FALSE(want.empty()) << f;
      EXPECT_TRUE(read_file(together[k] + "/" + f) == want) << f << " differs from the run alone";
    }
  }
  EXPECT_GE(single[0].summary.restarts, 1);
  EXPECT_EQ(single[2].summary.restarts, 0);
  // the second and later runs of an instant took places the first one computed: all of the
  // repeated run's (a quarter of the places the four runs took) and some of the overlapping one's
  const CatalogSearch& cat = shared.catalog();
  EXPECT_GT(cat.places_reused(), cat.stats().placed / 4) << cat.stats().placed << " places taken";
}
