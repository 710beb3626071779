// Ordering a Gaia zone and building its 96-bin index, as gaia2zones and mkstars do for every zone:
// the in-memory part of writing a zone of N stars.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/rng.h"
#include "common/zonewrite.h"

static void BM_SortAndIndexZone(benchmark::State& state) {
  ToolRng rng(1);
  std::vector<GaiaRecord> stars(static_cast<size_t>(state.range(0)));
  for (GaiaRecord& r : stars) {
    r = GaiaRecord{};
    r.ra = rng.uniform(0.0, 360.0);
    r.dec = rng.uniform(10.0, 12.0);
    r.gmag = static_cast<float>(rng.uniform(10.0, 20.0));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<GaiaRecord> work = stars;
    state.ResumeTiming();
    sort_zone_records(work);
    auto index = build_zone_index(work);
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortAndIndexZone)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
