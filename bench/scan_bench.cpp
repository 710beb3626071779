// The zone scan on a dense generated Gaia zone: records per second per core for the program's
// reading (memory-mapped, the instant's values once per search) and for the record-by-record
// reading (one file read and a full star place per record), in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "catalog/catalog_fixture.h"
#include "catalog/catalog_search.h"

using namespace cattest;

namespace {

constexpr double kJd = 2460000.5;
constexpr int kStars = 1200000;  // all in the window's right-ascension stretch

// A zone 900 of kStars records from 88.4 to 91.6 degrees (the stretch of a box of +-0.025 rad
// about 6 h), a DE file and the time tables, made once in a temporary folder.
struct Field {
  std::string dir;
  std::unique_ptr<Ephemeris> eph;
  Field() {
    char tmpl[] = "/tmp/kestu-scan-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    Lcg rng(1);
    std::vector<GaiaRecord> recs;
    recs.reserve(kStars);
    for (int i = 0; i < kStars; ++i) {
      GaiaRecord r = gaia_star(88.4 + 3.2 * (i + rng.next()) / kStars, 2.0 * rng.next(),
                               static_cast<float>(12.0 + 8.0 * rng.next()), static_cast<float>(2015.5 + rng.next()));
      r.plx = static_cast<float>(5.0 * rng.next());
      r.rapm = static_cast<float>(20.0 * (rng.next() - 0.5));
      r.decpm = static_cast<float>(20.0 * (rng.next() - 0.5));
      recs.push_back(r);
    }
    write_zone(dir + "/", 900, recs);
    eph = std::make_unique<Ephemeris>(dir + "/de.dat", kJd - 10, kJd + 10, std::filesystem::path(__FILE__).parent_path().parent_path().string());
    setenv("GAIA_CAT", (dir + "/").c_str(), 1);
  }
  ~Field() { std::filesystem::remove_all(dir); }
};

Field& field() {
  static Field f;
  return f;
}

void scan(benchmark::State& state, ReadMode mode) {
  Field& f = field();
  CandidateList cand;
  int64_t records = 0;
  for (auto _ : state) {
    const_ c;
    c.ra0 = 6.0 * kHrad;
    c.dec0 = 1.0 * kDrad;
    c.sdec0 = std::sin(c.dec0);
    c.cdec0 = std::sqrt(1.0 - c.sdec0 * c.sdec0);
    c.tsemin = -0.025;
    c.tsemax = 0.025;
    c.etamin = -0.002;
    c.etamax = 0.002;
    CatalogSearch s(*f.eph->jpl, *f.eph->ts, "", mode);
    cand.clear();
    s.gaiasrch(c, kJd, cand);
    records += s.stats().records_read;
    benchmark::DoNotOptimize(cand.size());
  }
  state.SetItemsProcessed(records);
  state.counters["records_per_search"] = benchmark::Counter(static_cast<double>(records) / state.iterations());
}

void BM_ScanMapped(benchmark::State& state) { scan(state, ReadMode::Mapped); }
void BM_ScanRecordByRecord(benchmark::State& state) { scan(state, ReadMode::RecordByRecord); }

}  // namespace

BENCHMARK(BM_ScanMapped)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanRecordByRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
