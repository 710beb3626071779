// The precise solver and the shadow's path on a hostile run folder: the input's parts (cut at
// lines "--") are ephem.tem, events.tem, the Gaia zone file zone0840.cat, its sidecar zone0840.sid
// and apul.dat; the DE file (a fit made once per process) and the time tables are the project's.
// Up to three events are solved and their paths computed at a coarse step.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/de_fit.h"
#include "harness.h"
#include "precise/precise.h"
#include "shadow/path.h"

namespace {

// KESTU_DATA and GAIA_CAT of the harness, made once.
void set_up_data() {
  static const bool done = [] {
    namespace fs = std::filesystem;
    const std::string data = fuzz::file("data");
    fs::create_directories(data + "/vondata");
    fs::create_directories(fuzz::file("gaia"));
    fs::create_directories(fuzz::file("run"));
    fs::copy_file(std::string(KESTU_SOURCE_DIR) + "/data/leapsec.dat", data + "/vondata/leapsec.dat");
    fs::copy_file(std::string(KESTU_SOURCE_DIR) + "/data/polynomials.dat", data + "/vondata/polynomials.dat");
    // 2024 to 2026: the seeds' runs lie in April 2025.
    fs::create_symlink(de_cached_file(fuzz::file("de"), 2460310.5, 2461041.5), data + "/vondata/de440.dat");
    ::setenv("KESTU_DATA", data.c_str(), 1);
    ::setenv("GAIA_CAT", (fuzz::file("gaia") + "/").c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

KESTU_FUZZ_TARGET(precise) {
  set_up_data();
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string run = fuzz::file("run");
  fuzz::write(run + "/ephem.tem", fuzz::part(all, 0));
  fuzz::write(run + "/events.tem", fuzz::part(all, 1));
  fuzz::write(fuzz::file("gaia/zone0840.cat"), fuzz::part(all, 2));
  fuzz::write(fuzz::file("gaia/zone0840.sid"), fuzz::part(all, 3));
  fuzz::write(run + "/apul.dat", fuzz::part(all, 4));
  return fuzz::guarded([&] {
    RunInputs in = load_run_inputs(run);
    PreciseSolver solver(in);
    const AsteroidTrack& track = solver.track();
    const int32_t count = static_cast<int32_t>(std::min<size_t>(in.events.size(), 3));
    for (int32_t n = 1; n <= count; ++n) {
      PreciseEvent pe = solver.solve(n);
      ShadowEvent ev;
      ev.star = {pe.star_u[0], pe.star_u[1], pe.star_u[2]};
      ev.asteroid = [&track](double t) {
        double r[3];
        track.state(t, r);
        return Vec3{r[0], r[1], r[2]};
      };
      ev.jd_tt = pe.jd_tt;
      ev.radius_km = in.header.diam / 2.0;
      ev.sigma_km = pe.sigma_km;
      ev.tt_minus_ut1_s = ev.tt_minus_utc_s = (pe.jd_tt - pe.jd_utc) * 86400.0;
      PathOptions opt;
      opt.step_s = 120.0;
      compute_path(ev, opt);
    }
  });
}
