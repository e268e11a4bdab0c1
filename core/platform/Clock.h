// Clocks. Times are seconds since 1970-01-01 UTC as a double (the store keeps
// them so, and the journal's 1 ms steps keep their order). Components take a
// Clock so that tests can supply their own time.
#pragma once

namespace tavelo {

using Timestamp = double;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now() const = 0;
};

// The wall clock. Lives for the whole process.
const Clock& systemClock();

}  // namespace tavelo
