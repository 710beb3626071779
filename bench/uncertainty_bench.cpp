// The extra cost of the orbit's uncertainty in the precise events: CPU time to carry an orbit's
// covariance (thirteen integrations with the force model that makes ephem.tem: the Sun, the
// planets, the Moon, the Sun's relativistic term) over one year from its epoch, with the
// astrometric places of the thirteen states at the year's event instants. Per asteroid-year:
// the time of one iteration. The main-belt orbit (a = 2.6 AU) and its covariance are made for the
// benchmark; the argument is the number of event instants in the year.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ephem/jplsub.h"
#include "orbit/orbit.h"
#include "uncertainty/orbitsigma.h"

namespace {

std::string tools_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  return std::filesystem::path(buf).parent_path().parent_path().string();
}

constexpr double kEpoch = 2460400.5;

// A DE file for the epoch and the year after it (mkde), made at the first call; "" on failure.
const std::string& de_file() {
  static std::string path = [] {
    char tmpl[] = "/tmp/kestu-uncertainty-bench-XXXXXX";
    static std::string d = ::mkdtemp(tmpl);
    std::atexit([] { std::filesystem::remove_all(d); });
    const std::string cmd = tools_dir() + "/tools/mkde --start 2460390 --end 2460780 -o " + d + "/de.bin >" + d +
                            "/mkde.log 2>&1";
    return std::system(cmd.c_str()) == 0 ? d + "/de.bin" : std::string();
  }();
  return path;
}

void BM_CovarianceYear(benchmark::State& state) {
  if (de_file().empty()) {
    state.SkipWithError("mkde failed");
    return;
  }
  JplReader jpl(de_file(), 1);
  DeConstants k = de_constants(jpl);
  OrbitModel m(jpl, k, ForceModel{}, kEpoch);
  const Equinoctial eq{2.6, 0.05, 0.08, 0.03, 0.02, 300.0};
  State6 x0 = equinoctial_state(eq, k.gm[0]);
  double sun[6];
  m.body(11, kEpoch, sun);
  for (size_t j = 0; j < 6; ++j) x0[j] += sun[j];
  Mat6 ecov{};
  const double sig[6] = {1e-8, 1e-7, 1e-7, 3e-7, 3e-7, 2e-4};
  for (size_t j = 0; j < 6; ++j) ecov[j][j] = sig[j] * sig[j];
  const Mat6 cov = state_covariance(eq, ecov, k.gm[0]);
  SkyModel sm;
  sm.propagate = [&m](State6& x, double t1, double t2) { m.propagate(x, t1, t2); };
  sm.place = [&m, &k](const State6& x, double t) {
    const Place p = astrometric_place(m, x, t, k.c);
    const double ra = p.ra * 3.141592653589793 / 180.0, dec = p.dec * 3.141592653589793 / 180.0;
    return Dir3{std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
  };
  const int n = static_cast<int>(state.range(0));
  std::vector<double> times;
  for (int i = 1; i <= n; ++i) times.push_back(kEpoch + 365.25 * i / n);
  for (auto _ : state) {
    auto sky = propagate_sky_covariance(sm, x0, cov, kEpoch, times);
    benchmark::DoNotOptimize(sky);
  }
  state.counters["events"] = n;
}
BENCHMARK(BM_CovarianceYear)->Arg(1)->Arg(12)->Arg(52)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
