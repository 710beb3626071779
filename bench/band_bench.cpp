// Generating the stars of a band without writing them: the cells of zone 0900 (0 to +2 degrees,
// wholly inside the band -30 to +30) at 1000 stars per square degree, drawn and sorted as
// mkstars --band draws them, so that its whole run (bench/band-bench) can be set beside the cost
// of the stars alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/starfield.h"

static void BM_BandZone(benchmark::State& state) {
  BandField field(-30.0, 30.0, static_cast<double>(state.range(0)), 10.0, 18.0, 1);
  std::vector<GaiaRecord> cell;
  int64_t stars = 0;
  for (auto _ : state) {
    for (int b = 1; b <= 96; ++b) {
      field.cell(900, b, cell);
      stars += static_cast<int64_t>(cell.size());
      benchmark::DoNotOptimize(cell.data());
    }
  }
  state.SetItemsProcessed(stars);
}
BENCHMARK(BM_BandZone)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
