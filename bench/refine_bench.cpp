// Refinement of one window against its candidates, and the sort and clean of a window's events.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "catalog/sortclean.h"
#include "catalog/teststar.h"
#include "driver/scan.h"

namespace {

// A straight window 0.2 deg long with n candidates spread over its search box, one in 50 within
// the separation limit of the track.
struct Fixture {
  Window w;
  RunParams p;
  CandidateList cands;
  char name[25];
  explicit Fixture(int n) {
    for (int k = 1; k <= 11; ++k) {
      w.ra[k] = 100.0 + 0.02 * (k - 1);
      w.dec[k] = 20.0 + 0.005 * (k - 1) + 1e-5 * (k - 6) * (k - 6);
      w.sel[k] = 120.0;
      w.jdp[k] = 2460000.5 + 0.1 * (k - 1);
    }
    w.start = CalDate::of(w.jdp[1]);
    w.end = CalDate::of(w.jdp[11]);
    w.distm = 5.0 / 206265.0;
    w.distm2 = w.distm * w.distm;
    corridor(w, p.cst);
    p.mag = 18.0;
    std::memset(name, ' ', sizeof name);
    for (int j = 1; j <= n; ++j) {
      Candidate& r = cands.emplace_back();
      std::memcpy(r.catcode, "GA  ", 4);
      r.nz = 20;
      r.nstar = j;
      double f = (j * 0.6180339887) - std::floor(j * 0.6180339887);
      int k = 1 + (j % 10);
      r.tse = w.tse[k] + f * (w.tse[k + 1] - w.tse[k]);
      r.eta = w.eta[k] + f * (w.eta[k + 1] - w.eta[k]) + (j % 50 == 0 ? 2.0 : 200.0 * ((j % 7) - 3)) / 206265.0;
      r.vmag = 16.0f + static_cast<float>(j % 30) * 0.1f;
    }
  }
};

void BM_RefineWindow(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  std::vector<AppulseRecord> ap;
  std::vector<RefinedEvent> events;
  std::vector<StarKey> last;
  const RefineContext ctx{f.p.cst, f.p.mag, 0.1, f.name};
  for (auto _ : state) {
    benchmark::DoNotOptimize(refine(f.w, ctx, f.cands, events, ap, last));
  }
  state.counters["events"] = static_cast<double>(events.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RefineWindow)->Arg(100)->Arg(1000)->Arg(10000);

// Sorting and de-duplication of a window's events, as the run does it.
void BM_SortClean(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<RefinedEvent> list;
  for (auto _ : state) {
    state.PauseTiming();
    list.assign(static_cast<size_t>(n), RefinedEvent{});
    for (int k = 1; k <= n; ++k) {
      list[k - 1].jds = 2460000.5 + 0.01 * ((k * 7) % n);
      std::memcpy(list[k - 1].catcode, k % 3 ? "GA  " : "HP  ", 4);
    }
    state.ResumeTiming();
    sort_events(list);
    clean_events(list);
    benchmark::DoNotOptimize(list.size());
  }
}
BENCHMARK(BM_SortClean)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
