/*
 * Tests a queue of file paths. yield adds a location and returns false once the stream is finished
 * or cancelled. next blocks until a location arrives, and nextFor waits a bounded time and reports
 * a location, a timeout or the end. finish keeps what is queued, while cancel drops it and runs
 * the handler once.
 */
#include "core/intake/FileStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

TEST(FileStream, FinishStillDeliversWhatIsBufferedThenEnds) {
  FileStream stream;
  EXPECT_TRUE(stream.yield("/in/a.pdf"));
  EXPECT_TRUE(stream.yield("/in/b.pdf"));
  stream.finish();
  // After finish, yield refuses new paths but still delivers the two queued ones in order.
  EXPECT_FALSE(stream.yield("/in/c.pdf"));

  EXPECT_EQ(stream.next(), std::filesystem::path("/in/a.pdf"));
  EXPECT_EQ(stream.next(), std::filesystem::path("/in/b.pdf"));
  EXPECT_EQ(stream.next(), std::nullopt);
  // Once drained, a finished stream reports finished rather than waiting out its 1 ms.
  EXPECT_EQ(stream.nextFor(1ms).state, FileStream::Pull::State::finished);
}

TEST(FileStream, CancelDropsTheBufferAndRunsTheHandlerOnce) {
  FileStream stream;
  std::atomic<int> handlerRuns{0};
  stream.setCancelHandler([&] { ++handlerRuns; });
  stream.yield("/in/a.pdf");
  stream.cancel();
  // The second cancel must not run the handler again; the count below checks it.
  stream.cancel();
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(handlerRuns.load(), 1);
  EXPECT_FALSE(stream.yield("/in/b.pdf"));
  stream.finish();  // harmless after cancel
  EXPECT_TRUE(stream.isCancelled());
}

TEST(FileStream, CancelFromAnotherThreadWakesABlockedConsumer) {
  FileStream stream;
  auto consumer = std::async(std::launch::async, [&] { return stream.next(); });
  // The 50 ms timeout only shows the consumer is waiting.
  ASSERT_EQ(consumer.wait_for(50ms), std::future_status::timeout);  // blocked: nothing yet
  stream.cancel();
  ASSERT_EQ(consumer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(consumer.get(), std::nullopt);
}

TEST(FileStream, NextForTimesOutOnAnOpenEmptyStream) {
  FileStream stream;
  // An open, empty stream times out rather than reporting finished.
  EXPECT_EQ(stream.nextFor(20ms).state, FileStream::Pull::State::timedOut);
  stream.yield("/in/a.pdf");
  const FileStream::Pull pull = stream.nextFor(20ms);
  EXPECT_EQ(pull.state, FileStream::Pull::State::location);
  EXPECT_EQ(pull.location, std::filesystem::path("/in/a.pdf"));
}

}  // namespace
}  // namespace tavelo
