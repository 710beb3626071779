/*
 * Takes the resident page count from the kernel's statm line and multiplies it by the page size,
 * or returns -1.
 */
#include "shared/resident.h"

#include <unistd.h>

#include <cstdio>

int64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%lld %lld", &size, &resident) == 2;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!read || resident < 0 || page <= 0) return -1;
  return static_cast<int64_t>(resident) * page;
}
