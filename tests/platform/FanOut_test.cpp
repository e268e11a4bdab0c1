#include "core/platform/FanOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavelo {
namespace {

TEST(FanOutTest, ARangeIsCutIntoConsecutivePartsOfAboutEqualLength) {
  for (std::uint64_t count : {0u, 1u, 2u, 7u, 63u, 64u, 65u, 1000u}) {
    for (std::size_t parts = 0; parts <= 64; ++parts) {
      SCOPED_TRACE(testing::Message() << count << " in " << parts);
      const auto ranges = splitRange(count, parts);
      EXPECT_EQ(ranges.size(), std::min<std::uint64_t>(std::max<std::size_t>(parts, 1), count));
      std::uint64_t next = 0, shortest = UINT64_MAX, longest = 0;
      for (const auto& range : ranges) {
        EXPECT_EQ(range.begin, next);
        EXPECT_GT(range.size(), 0u);
        shortest = std::min(shortest, range.size());
        longest = std::max(longest, range.size());
        next = range.end;
      }
      EXPECT_EQ(next, count);
      if (!ranges.empty()) {
        EXPECT_LE(longest - shortest, 1u);
      }
    }
  }
  // A range as long as row ids can make it is cut without overflow.
  const auto wide = splitRange(UINT64_MAX, 3);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide.back().end, UINT64_MAX);
}

// Each part writes only its own indices: the result is the same however the
// range is split, and every index is written once.
TEST(FanOutTest, ResultsAreIdenticalForOneTo64Parts) {
  constexpr std::uint64_t kCount = 10'007;
  const auto valueAt = [](std::uint64_t i) { return i * i % 1'000'003 + 1; };
  std::vector<std::uint64_t> expected(kCount);
  for (std::uint64_t i = 0; i < kCount; ++i) expected[i] = valueAt(i);
  for (std::size_t parts = 1; parts <= 64; ++parts) {
    SCOPED_TRACE(parts);
    std::vector<std::uint64_t> out(kCount, 0);
    std::vector<std::atomic<int>> writes(kCount);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    forEachRange(kCount, parts, [&](PartRange range) {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      for (std::uint64_t i = range.begin; i < range.end; ++i) {
        out[i] = valueAt(i);
        ++writes[i];
      }
    });
    EXPECT_EQ(out, expected);
    for (std::uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(writes[i].load(), 1) << i;
    // The first part runs on the calling thread; none runs on more than its own.
    EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
    EXPECT_LE(threads.size(), parts);
  }
}

TEST(FanOutTest, EveryPartRunsOnceAndTheCallReturnsAfterAll) {
  for (std::size_t parts : {0u, 1u, 5u, 64u}) {
    std::vector<std::atomic<int>> ran(parts);
    std::atomic<std::size_t> ended = 0;
    runParts(parts, [&](std::size_t k) {
      ++ran[k];
      ++ended;
    });
    EXPECT_EQ(ended.load(), parts);
    for (std::size_t k = 0; k < parts; ++k) EXPECT_EQ(ran[k].load(), 1) << k;
  }
  bool called = false;
  forEachRange(0, 4, [&](PartRange) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tavelo
