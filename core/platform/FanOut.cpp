/*
 * Splits a count into consecutive, near-equal ranges and runs one call per part, part 0 on the
 * calling thread and the rest on threads started for them, joining them all before returning.
 */
#include "core/platform/FanOut.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace tavelo {

std::vector<PartRange> splitRange(std::uint64_t count, std::size_t parts) {
  const std::uint64_t n = std::min<std::uint64_t>(std::max<std::size_t>(parts, 1), count);
  std::vector<PartRange> out;
  out.reserve(static_cast<std::size_t>(n));
  if (n == 0) return out;
  // Count 10 in 3 parts: length 3 and longer 1, so the parts are [0,4), [4,7) and [7,10).
  const std::uint64_t length = count / n;
  const std::uint64_t longer = count % n;  // this many parts hold one more
  std::uint64_t begin = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t end = begin + length + (k < longer ? 1 : 0);
    out.push_back({begin, end});
    begin = end;
  }
  return out;
}

void runParts(std::size_t parts, const std::function<void(std::size_t)>& work) {
  if (parts == 0) return;
  std::vector<std::thread> threads;
  std::vector<std::size_t> here;
  threads.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error&) {
      here.push_back(k);  // no thread to be had: this one runs it
    }
  }
  // Part 0 runs while the other threads are already going; parts left without a thread run after
  // it, on this thread, before the joins.
  work(0);
  for (std::size_t k : here) work(k);
  for (auto& thread : threads) thread.join();
}

void forEachRange(std::uint64_t count, std::size_t parts, const std::function<void(PartRange)>& work) {
  const std::vector<PartRange> ranges = splitRange(count, parts);
  // The lambda holds `ranges` by reference, which stays valid because runParts joins every thread
  // before it returns.
  runParts(ranges.size(), [&](std::size_t k) { work(ranges[k]); });
}

}  // namespace tavelo
