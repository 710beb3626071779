// A Gaia zone pair: the index (text, the input's first part) and the star records (76-byte
// records, the second part, after a line "--"), searched as the program searches a window.
#include <string>

#include "catalog_setup.h"

KESTU_FUZZ_TARGET(gaia_zone) {
  fuzz::CatalogSetup& setup = fuzz::CatalogSetup::get();
  std::string_view all(reinterpret_cast<const char*>(data), size);
  fuzz::write(fuzz::file("zone0900.acc"), fuzz::part(all, 0));
  fuzz::write(fuzz::file("zone0900.cat"), fuzz::part(all, 1));
  setenv("GAIA_CAT", (fuzz::folder() + "/").c_str(), 1);
  fuzz::Quiet quiet;
  setup.search(fuzz::file("no-hip2.cat"), [](CatalogSearch& s, const const_& c) {
    CandidateList out;
    s.gaiasrch(c, 2460000.5, out);
  });
  return 0;
}
