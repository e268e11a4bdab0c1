/*
 * Implements the stream as a deque guarded by one mutex and condition variable: yield() appends
 * and wakes one waiter, finish() and cancel() set flags and wake all, and next() and nextFor()
 * wait on the same predicate. Handlers sit under a second mutex, held while they run, so replacing
 * one waits for a running call.
 */
#include "core/intake/FileStream.h"

#include <utility>

namespace tavelo {

bool FileStream::yield(std::filesystem::path location) {
  {
    std::lock_guard lock(m_mutex);
    if (m_finished || m_cancelled) return false;
    m_buffer.push_back(std::move(location));
  }
  // Notified after the lock is released, so the woken consumer does not block at once on m_mutex.
  m_changed.notify_one();
  return true;
}

void FileStream::finish() {
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
  }
  m_changed.notify_all();
}

void FileStream::setCancelHandler(std::function<void()> handler) {
  std::lock_guard lock(m_handlerMutex);
  m_cancelHandler = std::move(handler);
}

void FileStream::setOfferAgainHandler(OfferAgainHandler handler) {
  std::lock_guard lock(m_handlerMutex);
  m_offerAgainHandler = std::move(handler);
}

void FileStream::offerAgain(const std::filesystem::path& location, std::chrono::nanoseconds notBefore) {
  std::lock_guard lock(m_handlerMutex);
  if (m_offerAgainHandler) m_offerAgainHandler(location, notBefore);
}

std::optional<std::filesystem::path> FileStream::next() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_cancelled || m_finished || !m_buffer.empty(); });
  // After finish(), buffered locations still come out; nullopt only once the buffer is drained or
  // on cancel.
  if (m_cancelled || m_buffer.empty()) return std::nullopt;
  std::filesystem::path location = std::move(m_buffer.front());
  m_buffer.pop_front();
  return location;
}

FileStream::Pull FileStream::nextFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(m_mutex);
  const bool ready =
      m_changed.wait_for(lock, timeout, [this] { return m_cancelled || m_finished || !m_buffer.empty(); });
  // wait_for returns the predicate, so false means the timeout passed with nothing ready.
  if (!ready) return {Pull::State::timedOut, {}};
  if (m_cancelled || m_buffer.empty()) return {Pull::State::finished, {}};
  Pull pull{Pull::State::location, std::move(m_buffer.front())};
  m_buffer.pop_front();
  return pull;
}

void FileStream::cancel() {
  {
    std::lock_guard lock(m_mutex);
    // The early return keeps the cancel handler to one run per stream.
    if (m_cancelled) return;
    m_cancelled = true;
    m_buffer.clear();
  }
  m_changed.notify_all();
  // Outside m_mutex: the handler may call back into the stream (all but
  // setCancelHandler).
  std::lock_guard handlerLock(m_handlerMutex);
  if (m_cancelHandler) m_cancelHandler();
}

bool FileStream::isCancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

bool FileStream::isClosed() const {
  std::lock_guard lock(m_mutex);
  return m_finished || m_cancelled;
}

}  // namespace tavelo
