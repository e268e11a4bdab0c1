/*
 * Supplies the process-wide wall clock, giving seconds since the epoch with the fractional part
 * kept in the double.
 */
#include "core/platform/Clock.h"

#include <chrono>

namespace tavelo {
namespace {

class SystemClock final : public Clock {
 public:
  Timestamp now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace tavelo
