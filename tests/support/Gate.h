// Gate: holds every thread that passes through it until it is opened, and
// lets a test wait until one has arrived. A test uses it to keep a call in
// progress (a model's answer, an availability probe) for as long as it looks.
//
// Thread contract: any thread may pass, wait or open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavelo::testing {

class Gate {
 public:
  // Counts the arrival, then waits until the gate is open.
  void pass() {
    std::unique_lock lock(m_mutex);
    ++m_arrivals;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  // False when nobody arrived within `wait`.
  bool waitForArrival(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [this] { return m_arrivals > 0; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_arrivals = 0;
  bool m_open = false;
};

}  // namespace tavelo::testing
