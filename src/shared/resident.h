// The memory the process holds resident: its own pages and the pages of files it has mapped that
// are in its page tables.
#pragma once
#include <cstdint>

// Bytes resident now (the second field of /proc/self/statm, in pages); -1 when that cannot be read.
int64_t resident_bytes();
