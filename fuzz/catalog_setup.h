// The catalog searches of one window as the program runs them, for the Gaia and HIP2 harnesses: a
// planetary file made once (cached between runs), the repository's time tables, a search box of
// about a degree about RA 100 deg, Dec +1 deg (Gaia zone 900, HIP2 zone of 0 to 10 degrees).
#pragma once
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalog/catalog_search.h"
#include "catalog/indexstore.h"
#include "common/de_fit.h"
#include "ephem/jplsub.h"
#include "harness.h"
#include "time/etut8.h"

namespace fuzz {

struct CatalogSetup {
  std::string de;
  std::unique_ptr<JplReader> jpl;
  std::unique_ptr<TimeScales> ts;
  CatalogSetup() {
    const char* t = std::getenv("TMPDIR");
    std::string cache = std::string(t && *t ? t : "/tmp") + "/kestu-fuzz-de";
    de = de_cached_file(cache, 2459990.5, 2460010.5);
    jpl = std::make_unique<JplReader>(de, 1);
    ts = std::make_unique<TimeScales>(*jpl, std::string(KESTU_SOURCE_DIR) + "/data/leapsec.dat",
                                      std::string(KESTU_SOURCE_DIR) + "/data/polynomials.dat");
  }
  static CatalogSetup& get() {
    static CatalogSetup s;
    return s;
  }
  // Runs one search of the window in both reading modes, then twice more as the batch's shared
  // engine searches (the places shared, the zones indexed by declination in a room) with a focus of five
  // boxes along a track across the box.
  template <class F>
  void search(const std::string& hip2path, F&& call) {
    const_ c;
    c.ra0 = 100.0 * c.drad;
    c.dec0 = 1.0 * c.drad;
    c.sdec0 = std::sin(c.dec0);
    c.cdec0 = std::cos(c.dec0);
    c.tsemin = c.etamin = -0.01;
    c.tsemax = c.etamax = 0.01;
    for (ReadMode mode : {ReadMode::Mapped, ReadMode::RecordByRecord}) {
      CatalogSearch s(*jpl, *ts, hip2path, mode);
      guarded([&] { call(s, c); });
    }
    SearchFocus focus;
    for (int k = 0; k < SearchFocus::kBoxes; ++k) {
      constexpr double dt = 0.016 / SearchFocus::kBoxes, de = 0.008 / SearchFocus::kBoxes;
      focus.tsmin[k] = -0.008 + dt * k - 3e-4;
      focus.tsmax[k] = -0.008 + dt * (k + 1) + 3e-4;
      focus.emin[k] = -0.004 + de * k - 3e-4;
      focus.emax[k] = -0.004 + de * (k + 1) + 3e-4;
    }
    CatalogSearch shared(*jpl, *ts, hip2path);
    IndexStore room(gaia_path());  // the index's blocks kept in room as the batch's workers keep them
    shared.share_places(&room);
    shared.set_magnitude_cut(18.0);
    shared.set_focus(&focus);
    for (int again = 0; again < 2; ++again) guarded([&] { call(shared, c); });
  }
};

}  // namespace fuzz
