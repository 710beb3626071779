// evprecise's solving: events per second for the demo's run ((4) Vesta, 60 days at a 0.5-day step,
// 2000 stars per square degree along the track), every event solved again from the run's inputs
// (star record and sidecar read, star place, interpolated track, closest approach, Sun and Moon,
// the neighbour search in the zone file). The run is made once with the built tools.
//
// And a year of a main-belt asteroid ((4) Vesta from 2022 September, 0.25-day step, the same star
// density): the CPU time per event of a whole folder as evprecise --json makes it (its inputs
// read, its readers opened, every event solved, the size and brightness columns, the JSON text),
// of the same with one context shared by every folder (precise_run_text, the batch engine's way),
// and of the solving alone. The benchmarks on load_run_inputs(folder) and PreciseSolver compile
// against earlier sources of the program too: bench/precise-before-after runs this file on the
// sources of a given commit and on the working tree, side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "precise/output.h"
#include "precise/precise.h"
#include "uncertainty/eventsigma.h"
#if __has_include("uncertainty/preciserun.h")
#include "uncertainty/preciserun.h"
#define KESTU_HAVE_PRECISE_RUN 1
#endif

namespace {

std::string tools_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  return std::filesystem::path(buf).parent_path().parent_path().string();
}

// A run in a temporary folder: (4) Vesta from start at step days over days days, 2000 stars per
// square degree to G 18 along its track; "" when a tool fails.
std::string make_run(const std::string& de_start, const std::string& de_end, const std::string& start, double step,
                     int days) {
  char tmpl[] = "/tmp/kestu-precise-bench-XXXXXX";
  static std::vector<std::string> made;
  const std::string d = ::mkdtemp(tmpl);
  if (made.empty())
    std::atexit([] {
      for (const std::string& m : made) std::filesystem::remove_all(m);
    });
  made.push_back(d);
  const std::string b = tools_dir(), src = KESTU_SOURCE_DIR;
  const int points = static_cast<int>(days / step) + 2;
  std::string cmd = "set -e; cd " + d + "; mkdir -p vondata catalogs gaia run; cp " + src + "/data/leapsec.dat " + src +
                    "/data/polynomials.dat vondata/; " + b + "/tools/mkde --start " + de_start + " --end " + de_end +
                    " -o vondata/de440.dat; " + b + "/tools/mkephem --de vondata/de440.dat --start " + start + " --step " +
                    std::to_string(step) + " --points " + std::to_string(points) + " -o run/ephem.tem " + src +
                    "/data/asteroids.csv Vesta; " + b +
                    "/tools/mkstars --ephem run/ephem.tem --out gaia --density 2000 --gmax 18 --halfwidth 0.2 --seed 2025; " +
                    b + "/tools/mkhip2 -o catalogs/hip2.cat --synthetic 2025; cd run; KESTU_DATA=" + d + " GAIA_CAT=" + d +
                    "/gaia/ " + b + "/tavolmink_faint <<<$'18\\n\\n' >terminal.txt";
  const std::string script = d + "/make.sh";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(cmd.c_str(), f);
    std::fclose(f);
  }
  if (std::system(("bash " + script + " >" + d + "/make.log 2>&1").c_str()) != 0) return "";
  return d + "/run";
}

// The data paths of a run made by make_run, exported for the readers the benchmark opens.
void use_data_of(const std::string& run) {
  const std::string d = std::filesystem::path(run).parent_path().string();
  ::setenv("KESTU_DATA", d.c_str(), 1);
  ::setenv("GAIA_CAT", (d + "/gaia/").c_str(), 1);
}

// The run, made at the first call.
const std::string& demo_run() {
  static const std::string run = make_run("2459790.5", "2460870", "2025-04-02", 0.5, 60);
  return run;
}

void BM_SolveEveryEvent(benchmark::State& state) {
  const std::string& run = demo_run();
  if (run.empty()) {
    state.SkipWithError("the demo's run could not be made with the built tools");
    return;
  }
  use_data_of(run);
  RunInputs in = load_run_inputs(run);
  PreciseSolver solver(in);
  const int32_t n = static_cast<int32_t>(in.events.size());
  for (auto _ : state)
    for (int32_t k = 1; k <= n; ++k) benchmark::DoNotOptimize(solver.solve(k).sep_mas);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["events"] = n;
}
BENCHMARK(BM_SolveEveryEvent)->Unit(benchmark::kMillisecond);

// What the Sun's differential deflection does on the run: the largest change of separation and time
// when it is left out, printed once.
void BM_DeflectionEffect(benchmark::State& state) {
  const std::string& run = demo_run();
  if (run.empty()) {
    state.SkipWithError("the demo's run could not be made with the built tools");
    return;
  }
  use_data_of(run);
  RunInputs in = load_run_inputs(run);
  PreciseSolver with(in), without(in);
  without.set_deflection(false);
  double dsep = 0.0, dt = 0.0;
  for (auto _ : state) {
    for (int32_t k = 1; k <= static_cast<int32_t>(in.events.size()); ++k) {
      PreciseEvent a = with.solve(k), b = without.solve(k);
      dsep = std::max(dsep, std::fabs(a.sep_mas - b.sep_mas));
      dt = std::max(dt, std::fabs(a.report_dt_s - b.report_dt_s));
    }
  }
  state.counters["max_dsep_mas"] = dsep;
  state.counters["max_dt_s"] = dt;
}
BENCHMARK(BM_DeflectionEffect)->Iterations(1)->Unit(benchmark::kMillisecond);

// The year's run, made at the first call.
const std::string& year_run() {
  static const std::string run = make_run("2459790.5", "2460230", "2022-09-01", 0.25, 365);
  return run;
}

// CPU per event of the folder: items are events, so the rate's inverse is the time per event.
void per_event(benchmark::State& state, size_t events) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
  state.counters["events"] = static_cast<double>(events);
  state.counters["cpu_per_event"] = benchmark::Counter(static_cast<double>(events),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// The folder as evprecise --json makes it: its inputs and its own readers, every event, the
// uncertainty columns and the text (the process's start and exit left out).
void BM_YearFolderOwnReaders(benchmark::State& state) {
  const std::string& run = year_run();
  if (run.empty()) {
    state.SkipWithError("the year's run could not be made with the built tools");
    return;
  }
  use_data_of(run);
  size_t events = 0, bytes = 0;
  for (auto _ : state) {
    RunInputs in = load_run_inputs(run);
    PreciseSolver solver(in);
    std::vector<PreciseEvent> solved;
    for (int32_t k = 1; k <= static_cast<int32_t>(in.events.size()); ++k) solved.push_back(solver.solve(k));
    EventUncertainty unc(in, run_asteroid_facts(run, "", ""));
    unc.apply(solved);
    std::string text;
    for (const PreciseEvent& ev : solved) text += precise_json_line(ev) + "\n";
    events = solved.size();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  per_event(state, events);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_YearFolderOwnReaders)->Unit(benchmark::kMillisecond);

// The solving alone, the inputs read once.
void BM_YearSolveOnly(benchmark::State& state) {
  const std::string& run = year_run();
  if (run.empty()) {
    state.SkipWithError("the year's run could not be made with the built tools");
    return;
  }
  use_data_of(run);
  RunInputs in = load_run_inputs(run);
  PreciseSolver solver(in);
  const int32_t n = static_cast<int32_t>(in.events.size());
  for (auto _ : state)
    for (int32_t k = 1; k <= n; ++k) benchmark::DoNotOptimize(solver.solve(k).sep_mas);
  per_event(state, static_cast<size_t>(n));
}
BENCHMARK(BM_YearSolveOnly)->Unit(benchmark::kMillisecond);

#ifdef KESTU_HAVE_PRECISE_RUN
// The folder through precise_run_text on one context that every iteration (every folder of a
// batch) shares: the DE file, the time tables and the opened zone files stay.
void BM_YearFolderSharedContext(benchmark::State& state) {
  const std::string& run = year_run();
  if (run.empty()) {
    state.SkipWithError("the year's run could not be made with the built tools");
    return;
  }
  use_data_of(run);
  PreciseContext context;
  size_t events = 0, bytes = 0;
  for (auto _ : state) {
    const PreciseRunText t = precise_run_text(run, context);
    events = static_cast<size_t>(std::count(t.text.begin(), t.text.end(), '\n'));
    bytes = t.text.size();
    benchmark::DoNotOptimize(t.text.data());
  }
  per_event(state, events);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_YearFolderSharedContext)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
