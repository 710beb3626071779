// The cost of one site's circumstances of one event (the closest approach seen from the site, the
// ground distance and the sky there), for a site on the planted event's path: the work of the sites
// command per site and event whose shadow reaches the Earth.
#include <benchmark/benchmark.h>

#include "shadow/shadow_fixture.h"
#include "sites/circumstances.h"

static void BM_SiteCircumstances(benchmark::State& state) {
  SiteEventInput in;
  in.ev = shadowtest::Planted{}.event();
  PathOptions opt;
  opt.sigma_lines = false;
  EventPath path = compute_path(in.ev, opt);
  const auto& pts = path.lines[0].pieces.at(0);
  Site s{"bench", pts[pts.size() / 2].lat_deg + 0.3, pts[pts.size() / 2].lon_deg, 300.0};
  for (auto _ : state) {
    SiteCircumstances c = site_circumstances(in, s);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SiteCircumstances)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
