// InBackground: the one way the application runs work off the GUI thread.
//
// A job runs on one of a few named pools (`WorkPool`), so a job held up on a
// volume that no longer answers holds only the jobs of its own pool, and its
// result reaches the GUI thread only while the object that asked for it
// still exists (`ReplyPath`): a screen closed meanwhile simply never hears
// of it; the job itself runs to its end.
//
// The pools are made on first use and belong to the application: once it is
// gone, each is freed as soon as its jobs are done, and one whose job is
// stuck is left to the process's end. What quitting waits for is decided in
// one place, the application object's `endProcess`, with
// `waitForPool`.
//
// Thread contract: `inBackground` and `ReplyPath::to` on the receiver's
// thread (the GUI thread); `runOn`, `workInFlight`, `waitForPool` and
// `ReplyPath::post`, `close` from any thread. Jobs run on a pool thread and must touch no widget.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace tavelo {

enum class WorkPool {
  state,         // the state's calls into the session and the store
  lists,         // a large first list made aside
  exports,       // an export read, built and written
  rowTests,      // whether an inbox row's file is still there
  previewReads,  // a preview's file read
  pageDraws,     // a preview's pages drawn
};

// The pool named `pool`; made on first use.
QThreadPool& workPool(WorkPool pool);

// Runs `job` on `pool`, nothing to hand back.
void runOn(WorkPool pool, std::function<void()> job);

// Whether a job started on `pool` is queued or running.
bool workInFlight(WorkPool pool);

// Waits up to `bound` for the jobs started on `pool` to end (without bound
// for `milliseconds::max()`); true when none is left. A pool never used has
// none.
bool waitForPool(WorkPool pool, std::chrono::milliseconds bound);

// The way back to one object on its thread, open until the object is
// destroyed or the path is closed. A call posted while it is open is queued
// to the object, and dropped with its other events if the object goes
// first; once it is closed nothing is posted.
class ReplyPath {
 public:
  // The object's path, made on first use and closed when the object is
  // destroyed.
  static std::shared_ptr<ReplyPath> to(QObject* receiver);

  explicit ReplyPath(QObject* receiver) : m_receiver(receiver) {}

  // Queues `call` to run on the object's thread; false when closed.
  template <class Call>
  bool post(Call call) {
    std::lock_guard lock(m_mutex);
    if (!m_receiver) return false;
    auto held = std::make_shared<Call>(std::move(call));
    QMetaObject::invokeMethod(
        m_receiver, [held] { (*held)(); }, Qt::QueuedConnection);
    return true;
  }

  // Nothing is posted from now on; the calls already queued still run.
  void close();
  bool isClosed();

 private:
  std::mutex m_mutex;
  QObject* m_receiver;  // guarded by m_mutex; null once closed
};

// Runs `job` on `pool` and hands its result to `then` on the receiver's
// thread, if the receiver still exists then.
template <class Job, class Then>
void inBackground(WorkPool pool, QObject* receiver, Job job, Then then) {
  using Value = std::decay_t<std::invoke_result_t<Job&>>;
  std::shared_ptr<ReplyPath> path = ReplyPath::to(receiver);
  auto thenHeld = std::make_shared<Then>(std::move(then));
  runOn(pool, [path, thenHeld, job = std::make_shared<Job>(std::move(job))]() mutable {
    if constexpr (std::is_void_v<Value>) {
      (*job)();
      job.reset();
      path->post([thenHeld] { (*thenHeld)(); });
    } else {
      auto result = std::make_shared<std::optional<Value>>((*job)());
      job.reset();  // what the job holds is freed here, off the GUI thread
      path->post([thenHeld, result] { (*thenHeld)(std::move(**result)); });
    }
  });
}

}  // namespace tavelo
