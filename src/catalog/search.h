// The two catalog searches of a window, as the scan calls them.
#pragma once
#include <cstdint>

// Interface through which the scan runs the searches; the program's implementation reads the Gaia
// zones and the HIP2 catalog, tests provide their own stars.
class StarSearch {
 public:
  virtual ~StarSearch() = default;
  // Gaia zones: sets ncand to 0 and writes the Gaia candidates from record 1.
  virtual void gaiasrch(double jdut) = 0;
  // HIP2: opens the catalog, searches it (continuing ncand), closes it.
  virtual void hip2srch(double jdut) = 0;
  // Catalog records read so far by the searches (for progress displays); 0 when not counted.
  virtual int64_t records_read() const { return 0; }
};
