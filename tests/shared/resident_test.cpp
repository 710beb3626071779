#include "shared/resident.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

// The figure follows memory the process touches and gives back: 64 MiB of fresh pages written
// raise it by about that much, and unmapping them takes it back down.
TEST(Resident, FollowsPagesTouchedAndGivenBack) {
  constexpr size_t kSize = size_t{64} << 20;
  const int64_t before = resident_bytes();
  ASSERT_GT(before, 0);
  void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  std::memset(p, 1, kSize);
  const int64_t touched = resident_bytes();
  ::munmap(p, kSize);
  const int64_t after = resident_bytes();
  // other threads of the test binary (none here) or the allocator may move it by a few pages
  EXPECT_GE(touched - before, static_cast<int64_t>(kSize) - (int64_t{4} << 20));
  EXPECT_LE(touched - before, static_cast<int64_t>(kSize) + (int64_t{8} << 20));
  EXPECT_LE(after, before + (int64_t{4} << 20));
}
