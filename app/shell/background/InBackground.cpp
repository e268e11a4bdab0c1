#include "app/shell/background/InBackground.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <array>
#include <atomic>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tavelo {

namespace {

// How many jobs of each pool run at once, in `WorkPool`'s order. The state's
// calls are few and each holds the store in turn; a file test or a preview
// read may wait on a slow volume, so those run a few side by side.
constexpr std::array<int, 6> kPoolThreads{
    8,  // state
    1,  // lists
    1,  // exports
    4,  // rowTests
    2,  // previewReads
    2,  // pageDraws
};

// Once the application is gone, how long the pools' jobs get to end before
// a pool whose job is stuck is left to the process's end.
constexpr int kEndWaitMs = 2000;

// The pools, made on first use. Guarded by poolsMutex; null before first use
// and again once the application has gone.
std::mutex poolsMutex;
std::array<QThreadPool*, kPoolThreads.size()> pools{};
bool endRoutineAdded = false;

// Jobs started and not yet ended, per pool.
std::array<std::atomic<int>, kPoolThreads.size()> inFlight{};

void freePools() {
  std::array<QThreadPool*, kPoolThreads.size()> ending;
  {
    std::lock_guard lock(poolsMutex);
    ending = pools;
    pools = {};
    endRoutineAdded = false;
  }
  // Freeing a pool waits for its threads: one stuck on a volume is never
  // freed, rather than holding the process's end.
  for (QThreadPool* pool : ending)
    if (pool && pool->waitForDone(kEndWaitMs)) delete pool;
}

}  // namespace

QThreadPool& workPool(WorkPool pool) {
  const auto at = static_cast<std::size_t>(pool);
  std::lock_guard lock(poolsMutex);
  if (!pools[at]) {
    pools[at] = new QThreadPool;
    pools[at]->setMaxThreadCount(kPoolThreads[at]);
    if (!endRoutineAdded && QCoreApplication::instance()) {
      qAddPostRoutine(freePools);
      endRoutineAdded = true;
    }
  }
  return *pools[at];
}

void runOn(WorkPool pool, std::function<void()> job) {
  std::atomic<int>& counted = inFlight[static_cast<std::size_t>(pool)];
  ++counted;
  workPool(pool).start([&counted, job = std::move(job)] {
    job();
    --counted;
  });
}

bool workInFlight(WorkPool pool) { return inFlight[static_cast<std::size_t>(pool)] > 0; }

bool waitForPool(WorkPool pool, std::chrono::milliseconds bound) {
  QThreadPool* found = nullptr;
  {
    std::lock_guard lock(poolsMutex);
    found = pools[static_cast<std::size_t>(pool)];
  }
  // Qt counts in int milliseconds; -1 is "for as long as it takes".
  const int ms = bound.count() > std::numeric_limits<int>::max() ? -1 : static_cast<int>(std::max<std::int64_t>(bound.count(), 0));
  return !found || found->waitForDone(ms);
}

namespace {

// A child of the receiver that closes its path when the receiver goes
// (children go before the receiver's own queued events are dropped).
class ReplyPathKeeper final : public QObject {
 public:
  ReplyPathKeeper(QObject* receiver, std::shared_ptr<ReplyPath> path)
      : QObject(receiver), m_path(std::move(path)) {}
  ~ReplyPathKeeper() override { m_path->close(); }
  const std::shared_ptr<ReplyPath>& path() const { return m_path; }

 private:
  std::shared_ptr<ReplyPath> m_path;
};

}  // namespace

std::shared_ptr<ReplyPath> ReplyPath::to(QObject* receiver) {
  for (QObject* child : receiver->children())
    if (auto* keeper = dynamic_cast<ReplyPathKeeper*>(child)) return keeper->path();
  auto path = std::make_shared<ReplyPath>(receiver);
  new ReplyPathKeeper(receiver, path);
  return path;
}

void ReplyPath::close() {
  std::lock_guard lock(m_mutex);
  m_receiver = nullptr;
}

bool ReplyPath::isClosed() {
  std::lock_guard lock(m_mutex);
  return m_receiver == nullptr;
}

}  // namespace tavelo
