// The asteroid ephemeris ephem.tem, through a whole run of the program (header, windows,
// refinement, report) with catalogs that offer no star.
#include <string>

#include "catalog/search.h"
#include "driver/run.h"
#include "harness.h"

namespace {
class NoStars : public StarSearch {
 public:
  void gaiasrch(const const_&, double, CandidateList&) override {}
  void hip2srch(const const_&, double, CandidateList&) override {}
};
}  // namespace

KESTU_FUZZ_TARGET(ephem) {
  fuzz::write(fuzz::file("ephem.tem"), std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    char answers[] = "17\n5\n";
    std::FILE* in = fmemopen(answers, sizeof answers - 1, "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    RunSetup setup;
    setup.in = in;
    setup.out = out;
    setup.folder = fuzz::folder();
    setup.searches = [](const RunParams&) { return std::make_unique<NoStars>(); };
    setup.shell = [](const std::string&) {};
    try {
      run(setup);
    } catch (...) {
      std::fclose(in);
      std::fclose(out);
      throw;
    }
    std::fclose(in);
    std::fclose(out);
  });
}
