#include "core/platform/FreedMemory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

namespace tavelo {
namespace {

// Resident pages of this process, in bytes.
long long residentBytes() {
  long long pages = 0;
  long long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * 4096;
}

TEST(FreedMemoryTest, FreePagesAmongLiveBlocksGoBackToTheSystem) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc's allocator is asked to give memory back";
#endif
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer, freed memory waits in the sanitizer's quarantine, not in glibc's allocator";
#endif
  // 64 MB in small blocks, then all freed but the last: the allocator keeps
  // the free pages below a live block, which free() alone never returns.
  constexpr std::size_t kBlock = 1000;
  constexpr std::size_t kCount = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    blocks.emplace_back(new char[kBlock]);
    for (std::size_t at = 0; at < kBlock; at += 512) blocks.back()[at] = 1;  // touched: resident
  }
  std::unique_ptr<char[]> last = std::move(blocks.back());
  blocks.clear();
  blocks.shrink_to_fit();
  const long long before = residentBytes();
  releaseFreedMemory();
  const long long after = residentBytes();
  EXPECT_GT(before - after, 32LL * 1024 * 1024) << "resident before " << before << ", after " << after;
  last[0] = 2;
}

}  // namespace
}  // namespace tavelo
