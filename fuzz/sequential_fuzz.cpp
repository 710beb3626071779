// The sequential files (events.tem, apul.dat): records framed by length markers.
#include <string>

#include "harness.h"
#include "shared/recfile.h"

KESTU_FUZZ_TARGET(sequential) {
  std::string path = fuzz::file("events.tem");
  fuzz::write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  return fuzz::guarded([&] {
    SequentialReader r(path);
    std::string rec;
    while (r.next(rec)) {
    }
  });
}
