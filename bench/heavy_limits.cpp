// Helper of bench/heavy-run: on the data set of the heavy run (KESTU_DATA and GAIA_CAT set, the
// run folder given), prints as "name value" lines
//   records_read     catalog records the program's searches read in the whole run (an in-process
//                    run of the program's own code on a copy of the run folder)
//   stream_rps       records per CPU-second of a loop that reads one double of every record of
//                    the zone files (mapped, in the page cache)
//   place_rps        records per CPU-second of the full placement of every record: the star
//                    brought to the instant (proper motion, parallax) and projected onto a
//                    tangent plane, as the search does for a star it cannot pass over
//   zone_records     records in the zone files
// Usage: heavy_limits RUN_FOLDER JD_UT
#include <dirent.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog_search.h"
#include "formats/gaiafile.h"
#include "catalog/mapped.h"
#include "catalog/teststar.h"
#include "driver/run.h"
#include "driver/searches.h"
#include "ephem/byteorder.h"
#include "ephem/jplsub.h"
#include "shared/failure.h"
#include "shared/paths.h"
#include "time/etut8.h"
#include "time/starplace.h"

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

std::vector<std::string> zone_files(const std::string& dir) {
  std::vector<std::string> out;
  for (int nz = 0; nz <= 1780; nz += 20) {
    std::string f = gaia_star_name(dir, nz);
    FILE* p = std::fopen(f.c_str(), "rb");
    if (!p) continue;
    std::fseek(p, 0, SEEK_END);
    if (std::ftell(p) > 0) out.push_back(f);
    std::fclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: heavy_limits RUN_FOLDER JD_UT\n");
    return 2;
  }
  try {
    const std::string folder = argv[1];
    const double jd = std::atof(argv[2]);

    // The whole run in-process, for its count of records read.
    std::string answers = "18\n\n";
    RunSetup setup;
    setup.in = fmemopen(answers.data(), answers.size(), "r");
    setup.out = std::fopen("/dev/null", "w");
    setup.folder = folder;
    setup.searches = [](const RunParams& p) { return make_catalog_searches(p); };
    setup.shell = [](const std::string&) {};
    RunSummary s = run(setup);
    std::fclose(setup.in);
    std::fclose(setup.out);
    std::printf("records_read %lld\n", static_cast<long long>(s.records_read));
    std::printf("events %d\n", s.events);

    const std::vector<std::string> files = zone_files(gaia_path());
    std::vector<std::unique_ptr<DirectFile>> open;
    std::vector<std::unique_ptr<MappedRecords>> maps;
    int64_t total = 0;
    for (const std::string& f : files) {
      open.push_back(std::make_unique<DirectFile>(f, 76, DirectFile::Mode::Read));
      maps.push_back(std::make_unique<MappedRecords>(*open.back()));
      total += maps.back()->records();
    }
    std::printf("zone_records %lld\n", static_cast<long long>(total));

    // Streaming: one double of every record, three passes (the first brings the files to the cache).
    double sum = 0.0;
    double best = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
      double t0 = cpu_now();
      for (const auto& m : maps) {
        const int64_t n = m->records();
        for (int64_t k = 1; k <= n; ++k) sum += get_field<double>(m->record(k), 0);
      }
      double rps = total / (cpu_now() - t0);
      if (rps > best) best = rps;
    }
    std::printf("stream_rps %.0f\n", best);

    // Full placement and projection of every record.
    uint8_t host = 0;
    whichhost(host);
    JplReader jpl(de440_path(), host);
    TimeScales ts(jpl, leapsec_path(), polynomials_path());
    const StarEpoch e = StarEpoch::at(jpl, ts, jd);
    const_ c;
    c.ra0 = 1.0;
    c.dec0 = 0.2;
    c.sdec0 = std::sin(c.dec0);
    c.cdec0 = std::sqrt(1.0 - c.sdec0 * c.sdec0);
    c.tsemin = c.etamin = -1e-9;  // a box that takes (almost) nothing
    c.tsemax = c.etamax = 1e-9;
    CandidateList out;
    best = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
      double t0 = cpu_now();
      for (const auto& m : maps) {
        const int64_t n = m->records();
        for (int64_t k = 1; k <= n; ++k) {
          const unsigned char* p = m->record(k);
          double ra, dec;
          radecfix_at(e, get_field<float>(p, 16), get_field<double>(p, 0) / 15.0, get_field<double>(p, 8),
                      get_field<float>(p, 20), get_field<float>(p, 24), get_field<float>(p, 28), ra, dec);
          teststar(c, "GA  ", out, ra, dec, get_field<float>(p, 52), 0, static_cast<int32_t>(k));
          sum += ra;
        }
      }
      double rps = total / (cpu_now() - t0);
      if (rps > best) best = rps;
    }
    std::printf("place_rps %.0f\n", best);
    std::fprintf(stderr, "(checksum %g, %zu)\n", sum, out.size());
  } catch (const RunEnd& end) {
    end.report("heavy_limits");
    return end.status();
  }
  return 0;
}
