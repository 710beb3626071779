// The cost of an asteroid's ephemeris: CPU time per asteroid-year at a 0.25-day step (1462 points
// from 10 days after the elements' epoch, the forces mkephem uses with a DE file from mkde: the
// Sun, the planets, the Moon and the Sun's relativistic term), for
//   - BM_Group/N: N main-belt asteroids integrated as one group (orbit/group.h), the bodies
//     evaluated once per stage time for all of them; per asteroid = time / N;
//   - BM_OldPath: one asteroid as mkephem carried it before the group: the adaptive integration
//     from point to point and every light-time iteration integrated back (OrbitModel::propagate,
//     astrometric_place).
// The asteroids are the first main-belt objects of Debian's kstars-data asteroids.dat (epoch
// 2022 August 9); the DE file is made by tools/mkde at the first call, as bench/batch-bench does.
// The second argument 1 adds the 16 perturbing asteroids (masses from the DE440 excerpt of the
// reference data, elements from the same list), as mkephem --masses uses them; their tables are
// made once per group (BM_Group) or once per asteroid (BM_OldPath), inside the timing.
// Counter s_per_asteroid: CPU seconds per asteroid-year.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ephem/jplsub.h"
#include "orbit/ephemwriter.h"
#include "orbit/group.h"
#include "orbit/lists.h"
#include "orbit/orbit.h"

namespace {

constexpr double kStart = 2459810.5;  // 10 days after the epoch of the list
constexpr double kStep = 0.25;
constexpr long kPoints = 1462;        // a year of points

std::string tools_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  return std::filesystem::path(buf).parent_path().parent_path().string();
}

// A DE file for the epoch and the year after the start (mkde), made at the first call; "" on failure.
const std::string& de_file() {
  static std::string path = [] {
    char tmpl[] = "/tmp/kestu-ephem-group-bench-XXXXXX";
    static std::string d = ::mkdtemp(tmpl);
    std::atexit([] { std::filesystem::remove_all(d); });
    const std::string cmd = tools_dir() + "/tools/mkde --start 2459790.5 --end 2460190 -o " + d + "/de.bin >" + d +
                            "/mkde.log 2>&1";
    return std::system(cmd.c_str()) == 0 ? d + "/de.bin" : std::string();
  }();
  return path;
}

// The constants of the DE file, with the asteroids' masses of the DE440 excerpt when asteroids
// is set, and the 16 perturbers then; false when those are not at hand.
bool model(JplReader& jpl, bool asteroids, DeConstants& k, std::vector<Perturber>& pert) {
  k = de_constants(jpl, de_file());
  pert.clear();
  if (!asteroids) return true;
  const std::string masses = std::string(KESTU_SOURCE_DIR) + "/../shared/data/de440/de440-2023.bin";
  if (!std::filesystem::exists(masses)) return false;
  JplReader m(masses, 1);
  DeConstants mk = de_constants(m, masses);
  std::copy(std::begin(mk.gm_asteroid), std::end(mk.gm_asteroid), std::begin(k.gm_asteroid));
  std::string missing;
  pert = select_perturbers(read_elements_list("/usr/share/kstars/asteroids.dat").usable, k, 0, missing);
  return pert.size() == 16;
}

// Main-belt asteroids of kstars' list (epoch 2022 August 9).
const std::vector<Elements>& main_belt() {
  static std::vector<Elements> out = [] {
    std::vector<Elements> v;
    try {
      for (const Elements& el : read_elements_list("/usr/share/kstars/asteroids.dat").usable)
        if (el.epoch == 2459800.5 && el.a > 2.1 && el.a < 3.3 && el.e < 0.3 && v.size() < 100) v.push_back(el);
    } catch (const std::exception&) {
    }
    return v;
  }();
  return out;
}

void BM_Group(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  if (de_file().empty() || main_belt().size() < n) {
    state.SkipWithError("mkde failed, or kstars-data's asteroids.dat is missing");
    return;
  }
  JplReader jpl(de_file(), 1);
  DeConstants k;
  std::vector<Perturber> pert;
  if (!model(jpl, state.range(1) != 0, k, pert)) {
    state.SkipWithError("the asteroids' masses or elements are missing");
    return;
  }
  for (auto _ : state) {
    EphemerisGroup g(jpl, k, ForceModel{}, pert, kStart, kStep, kPoints);
    EphemerisSpec spec;
    spec.jd0 = kStart, spec.step = kStep, spec.points = kPoints;
    for (size_t i = 0; i < n; ++i) g.add(main_belt()[i], spec);
    size_t made = 0;
    g.run([&](const MemberResult& r) { made += r.points.size() == static_cast<size_t>(kPoints); });
    if (made != n) state.SkipWithError("a member failed");
  }
  state.counters["s_per_asteroid"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Group)->Args({1, 0})->Args({100, 0})->Args({1, 1})->Args({100, 1})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_OldPath(benchmark::State& state) {
  if (de_file().empty() || main_belt().empty()) {
    state.SkipWithError("mkde failed, or kstars-data's asteroids.dat is missing");
    return;
  }
  JplReader jpl(de_file(), 1);
  DeConstants k;
  std::vector<Perturber> pert;
  if (!model(jpl, state.range(0) != 0, k, pert)) {
    state.SkipWithError("the asteroids' masses or elements are missing");
    return;
  }
  const Elements& el = main_belt()[0];
  const MemberSpan span = member_span(el, kStart, kStep, kPoints, k.c);
  std::string missing;
  std::vector<Perturber> own = select_perturbers(read_elements_list("/usr/share/kstars/asteroids.dat").usable, k,
                                                 asteroid_number(el.name), missing);
  for (auto _ : state) {
    OrbitModel m(jpl, k, ForceModel{}, el.epoch);
    if (!pert.empty()) m.add_perturbers(own, span.perturbers_lo, span.perturbers_hi);
    State x = m.initial_state(el);
    double t = el.epoch, sum = 0.0;
    for (long i = 0; i < kPoints; ++i) {
      const double tn = kStart + static_cast<double>(i) * kStep;
      m.propagate(x, t, tn);
      t = tn;
      sum += astrometric_place(m, x, tn, k.c).ra;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["s_per_asteroid"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OldPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
