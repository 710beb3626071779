// Star places per second on one core: radecfix call by call (one ET - UT evaluation and two
// planetary requests per star) and the once-per-search form (StarEpoch::at once, radecfix_at per
// star). The planetary file is a mkde file kept in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/de_fit.h"
#include "ephem/jplsub.h"
#include "time/etut8.h"
#include "time/starplace.h"

namespace {

std::string source_data(const char* name) {
  std::filesystem::path here(__FILE__);
  return (here.parent_path().parent_path() / "data" / name).string();
}

std::string de_file() {
  static const std::string path = [] {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestu-bench";
    std::filesystem::create_directories(dir);
    return de_cached_file(dir.string(), 2459952.5, 2460400.5);
  }();
  return path;
}

struct Star {
  double ra, dec;
  float plx, rapm, decpm;
};

std::vector<Star> stars(int n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> ra(0.0, 24.0), dec(-80.0, 80.0), plx(0.0, 5.0);
  std::normal_distribution<double> pm(0.0, 10.0);
  std::vector<Star> v;
  for (int i = 0; i < n; ++i)
    v.push_back({ra(rng), dec(rng), static_cast<float>(plx(rng)), static_cast<float>(pm(rng)),
                 static_cast<float>(pm(rng))});
  return v;
}

const double kJd = 2460100.3;  // a window's middle instant (UT)

void BM_radecfix(benchmark::State& state) {
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, source_data("leapsec.dat"), source_data("polynomials.dat"));
  auto v = stars(4096);
  size_t i = 0;
  for (auto _ : state) {
    const Star& s = v[i++ & 4095];
    double ra, dec;
    radecfix(jpl, ts, kJd, 2016.0f, s.ra, s.dec, s.plx, s.rapm, s.decpm, ra, dec);
    benchmark::DoNotOptimize(ra);
    benchmark::DoNotOptimize(dec);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_radecfix);

void BM_radecfix_at(benchmark::State& state) {
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, source_data("leapsec.dat"), source_data("polynomials.dat"));
  StarEpoch e = StarEpoch::at(jpl, ts, kJd);
  auto v = stars(4096);
  size_t i = 0;
  for (auto _ : state) {
    const Star& s = v[i++ & 4095];
    double ra, dec;
    radecfix_at(e, 2016.0f, s.ra, s.dec, s.plx, s.rapm, s.decpm, ra, dec);
    benchmark::DoNotOptimize(ra);
    benchmark::DoNotOptimize(dec);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_radecfix_at);

// The work done once per search by the fast form.
void BM_StarEpoch_at(benchmark::State& state) {
  JplReader jpl(de_file(), 1);
  TimeScales ts(jpl, source_data("leapsec.dat"), source_data("polynomials.dat"));
  for (auto _ : state) {
    StarEpoch e = StarEpoch::at(jpl, ts, kJd);
    benchmark::DoNotOptimize(e.X);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StarEpoch_at);

}  // namespace

BENCHMARK_MAIN();
