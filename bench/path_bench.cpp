// The cost of a shadow path: one Earth orientation (IAU 2006/2000A), one ground point, and a whole
// path of five lines at a 10-second step for a planted event (points per second as a counter).
#include <benchmark/benchmark.h>

#include "shadow/path.h"
#include "shadow/shadow_fixture.h"

static void BM_EarthFrame(benchmark::State& state) {
  double jd = 2460773.53;
  for (auto _ : state) {
    EarthFrame e = earth_frame(jd, 69.184);
    benchmark::DoNotOptimize(e);
    jd += 1e-5;
  }
}
BENCHMARK(BM_EarthFrame);

static void BM_GroundPoint(benchmark::State& state) {
  ShadowEvent ev = shadowtest::Planted{}.event();
  PlaneBasis b = plane_basis(ev.star);
  EarthFrame e = earth_frame(ev.jd_tt, 69.184);
  double x = 0.0;
  for (auto _ : state) {
    GroundPoint g;
    benchmark::DoNotOptimize(ground_point(b, e, x, 1000.0, g));
    x = x > 3000.0 ? 0.0 : x + 1.0;
  }
}
BENCHMARK(BM_GroundPoint);

static void BM_Path(benchmark::State& state) {
  ShadowEvent ev = shadowtest::Planted{}.event();
  PathOptions opt;
  opt.step_s = static_cast<double>(state.range(0));
  size_t points = 0;
  for (auto _ : state) {
    EventPath p = compute_path(ev, opt);
    for (const auto& l : p.lines)
      for (const auto& piece : l.pieces) points += piece.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
  state.counters["points"] = static_cast<double>(points) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Path)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
