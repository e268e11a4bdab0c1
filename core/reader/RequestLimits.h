// The limits a document reader puts on itself before each request, shared by
// every program that speaks the reader's protocol.
//
// Thread contract: called by the reader's only thread, between requests.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace tavelo::reader_limits {

// Each request has the whole of its budget: the CPU limit counts from the
// time already used. Only soft limits move, and never past the hard ones.
inline void armForRequest(std::uint64_t addressSpace, std::uint64_t cpuSeconds) {
  rlimit limit{};
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  // The limit is in whole seconds: the time used is rounded up, user and
  // system time together (each rounded down alone, they could lose nearly
  // two seconds of the request's budget).
  const std::uint64_t usedMicroseconds =
      std::uint64_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1'000'000 +
      std::uint64_t(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
  const std::uint64_t spent = (usedMicroseconds + 999'999) / 1'000'000;
  if (::getrlimit(RLIMIT_CPU, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(rlim_t(spent + cpuSeconds), limit.rlim_max);
    ::setrlimit(RLIMIT_CPU, &limit);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer's shadow memory alone passes any such limit.)
  if (::getrlimit(RLIMIT_AS, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(rlim_t(addressSpace), limit.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
  }
#else
  (void)addressSpace;
#endif
}

}  // namespace tavelo::reader_limits
