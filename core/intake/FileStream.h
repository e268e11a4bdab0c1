// FileStream: an unbounded queue of file locations between one producer (the
// folder watcher) and one consumer (the pipeline's run loop).
//
// The producer hands out locations with yield() and ends the stream with
// finish(); locations already buffered are still delivered after finish().
// The consumer takes them with next(), which blocks until a location arrives
// or the stream is over. cancel() ends the stream at once from any thread:
// buffered locations are dropped, a blocked next() returns nullopt, and the
// cancel handler (set by the producer) runs once so that the producer can
// stop too. offerAgain() asks the producer to hand a location over once more
// (a file the consumer found still being written), not before a given wait
// (a file whose document the store could not take); the producer's handler
// decides when.
//
// Thread contract: every operation is safe to call from any thread. Only
// next() and nextFor() ever wait; yield(), finish() and cancel() never block
// on the other side (the buffer has no bound), so a consumer that is busy or
// waiting on a callback never holds up the producer, and a producer being
// stopped never waits for the consumer. No user code runs under the stream's
// lock; the cancel handler runs on the thread that calls cancel().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace tavelo {

class FileStream {
 public:
  // What nextFor() found.
  struct Pull {
    enum class State { location, finished, timedOut };
    State state = State::finished;
    std::filesystem::path location;  // set when state is `location`
  };

  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Producer side.
  // Appends a location. Returns false (and drops it) once the stream was
  // finished or cancelled.
  bool yield(std::filesystem::path location);
  // No more locations will come. Idempotent.
  void finish();
  // `handler` runs once, on the cancelling thread, when cancel() ends the
  // stream (not when finish() does). Setting a new handler (or an empty one)
  // waits for a handler that is running at that moment, so the producer may
  // clear it and then safely go away. The handler must not call
  // setCancelHandler() itself.
  void setCancelHandler(std::function<void()> handler);
  // `handler` runs, on the consumer's thread, for each offerAgain(), with
  // the location and the least wait asked for; the same waiting rule as for
  // the cancel handler applies when it is replaced.
  using OfferAgainHandler = std::function<void(const std::filesystem::path&, std::chrono::nanoseconds)>;
  void setOfferAgainHandler(OfferAgainHandler handler);

  // Consumer side.
  // The next location, waiting for one; nullopt when the stream is over
  // (finished and drained, or cancelled).
  std::optional<std::filesystem::path> next();
  // As next(), but gives up after `timeout`.
  Pull nextFor(std::chrono::nanoseconds timeout);

  // Asks the producer to hand `location` over again later, not sooner than
  // `notBefore` from now; nothing happens when the producer set no handler.
  void offerAgain(const std::filesystem::path& location,
                  std::chrono::nanoseconds notBefore = std::chrono::nanoseconds::zero());

  // Ends the stream now, from any thread: buffered locations are dropped and
  // a blocked next() returns nullopt. Idempotent.
  void cancel();

  bool isCancelled() const;
  // True once finish() or cancel() was called.
  bool isClosed() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::filesystem::path> m_buffer;  // guarded by m_mutex
  bool m_finished = false;                     // guarded by m_mutex
  bool m_cancelled = false;                    // guarded by m_mutex

  std::mutex m_handlerMutex;               // held while a handler runs
  std::function<void()> m_cancelHandler;  // guarded by m_handlerMutex
  OfferAgainHandler m_offerAgainHandler;  // guarded by m_handlerMutex
};

}  // namespace tavelo
