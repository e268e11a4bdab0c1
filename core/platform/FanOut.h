// FanOut: one bounded way to spread work over threads. A range is split into
// at most N consecutive parts; every part runs, the first on the calling
// thread and the others on threads of their own; the call returns once all
// have ended. When a thread cannot be had, its part runs on the calling
// thread instead, so every part always runs exactly once.
//
// Each part must write only what belongs to it (its own indices of a vector
// sized beforehand, its own slot of a vector of parts): results are then the
// same however the range is split.
//
// Thread contract: the functions are safe to call from any thread; `work`
// runs on several threads at once and must not throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavelo {

// One part of a range: [begin, end).
struct PartRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - begin; }
  bool operator==(const PartRange&) const = default;
};

// [0, count) cut into min(parts, count) consecutive non-empty parts whose
// lengths differ by at most one (the longer ones first). No part for an empty
// range; `parts` 0 counts as 1.
std::vector<PartRange> splitRange(std::uint64_t count, std::size_t parts);

// Runs work(k) for k in [0, parts) and returns once every call has returned:
// work(0) on the calling thread, the others on threads of their own.
void runParts(std::size_t parts, const std::function<void(std::size_t)>& work);

// Runs work(range) for every part of splitRange(count, parts), as runParts does.
void forEachRange(std::uint64_t count, std::size_t parts, const std::function<void(PartRange)>& work);

}  // namespace tavelo
