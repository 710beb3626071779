// The orbital elements that mkephem reads (CSV table or MPCORB lines), and the choice of one object.
#include <string>

#include "orbit/orbit.h"
#include "harness.h"

KESTU_FUZZ_TARGET(elements) {
  std::string path = fuzz::file("elements.csv");
  fuzz::write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Quiet quiet;
  return fuzz::guarded([&] {
    std::vector<Elements> list = read_elements_file(path);
    for (const char* key : {"", "1", "(4)", "Vesta"}) fuzz::guarded([&] { find_object(list, key, path); });
  });
}
