// The sites of the sites command: a site CSV file (part 0), the --site option (the first line of part
// 1) and the run's ephem.tem as the sites read it (part 2).
#include <string>

#include "harness.h"
#include "sites/site.h"
#include "sites/track.h"

KESTU_FUZZ_TARGET(sites) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  fuzz::guarded([&] { parse_sites_csv(std::string(fuzz::part(all, 0)), "sites.csv"); });
  fuzz::guarded([&] {
    std::string_view opt = fuzz::part(all, 1);
    parse_site(std::string(opt.substr(0, opt.find('\n'))), "--site");
  });
  std::string_view eph = fuzz::part(all, 2);
  if (!eph.empty()) {
    const std::string path = fuzz::file("ephem.tem");
    fuzz::write(path, eph);
    fuzz::guarded([&] { read_run_track(path); });
  }
  return 0;
}
