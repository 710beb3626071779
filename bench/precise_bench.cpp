// evprecise's solving: events per second for the demo's run ((4) Vesta, 60 days at a 0.5-day step,
// 2000 stars per square degree along the track), every event solved again from the run's inputs
// (star record and sidecar read, star place, interpolated track, closest approach, Sun and Moon,
// the neighbour search in the zone file). The run is made once with the built tools.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "precise/precise.h"

namespace {

std::string tools_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  return std::filesystem::path(buf).parent_path().parent_path().string();
}

// The demo's data in a temporary folder; "" when a tool fails.
std::string make_run(double step) {
  char tmpl[] = "/tmp/kestu-precise-bench-XXXXXX";
  static std::string d;
  d = ::mkdtemp(tmpl);
  std::atexit([] { std::filesystem::remove_all(d); });
  const std::string b = tools_dir(), src = KESTU_SOURCE_DIR;
  const int points = static_cast<int>(60 / step) + 2;
  std::string cmd = "set -e; cd " + d + "; mkdir -p vondata catalogs gaia run; cp " + src + "/data/leapsec.dat " + src +
                    "/data/polynomials.dat vondata/; " + b + "/tools/mkde --start 2459790.5 --end 2460870 -o vondata/de440.dat; " +
                    b + "/tools/mkephem --de vondata/de440.dat --start 2025-04-02 --step " + std::to_string(step) +
                    " --points " + std::to_string(points) + " -o run/ephem.tem " + src + "/data/asteroids.csv Vesta; " +
                    b + "/tools/mkstars --ephem run/ephem.tem --out gaia --density 2000 --gmax 18 --halfwidth 0.2 --seed 2025; " +
                    b + "/tools/mkhip2 -o catalogs/hip2.cat --synthetic 2025; cd run; KESTU_DATA=" + d + " GAIA_CAT=" + d +
                    "/gaia/ " + b + "/tavolmink_faint <<<$'18\\n\\n' >terminal.txt";
  const std::string script = d + "/make.sh";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(cmd.c_str(), f);
    std::fclose(f);
  }
  if (std::system(("bash " + script + " >" + d + "/make.log 2>&1").c_str()) != 0) return "";
  ::setenv("KESTU_DATA", d.c_str(), 1);
  ::setenv("GAIA_CAT", (d + "/gaia/").c_str(), 1);
  return d + "/run";
}

// The run, made at the first call.
const std::string& demo_run() {
  static const std::string run = make_run(0.5);
  return run;
}

void BM_SolveEveryEvent(benchmark::State& state) {
  const std::string& run = demo_run();
  if (run.empty()) {
    state.SkipWithError("the demo's run could not be made with the built tools");
    return;
  }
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

}  // namespace

BENCHMARK_MAIN();
