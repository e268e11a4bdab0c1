// runInBackground: runs a piece of work on Qt's global thread pool and hands
// its result to a QFutureWatcher, whose `finished` signal then reaches the
// watcher's thread (the GUI thread). A watcher destroyed meanwhile (its
// screen closed) simply never hears of it; the work itself runs to its end.
//
// Thread contract: call from the watcher's thread. `work` runs on a pool
// thread and must touch no widget.
#pragma once

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavelo {

template <class Work>
void runInBackground(QFutureWatcher<std::invoke_result_t<Work>>& watcher, Work work) {
  using Value = std::invoke_result_t<Work>;
  auto promise = std::make_shared<QPromise<Value>>();
  watcher.setFuture(promise->future());
  promise->start();
  QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
    promise->addResult(work());
    promise->finish();
  });
}

}  // namespace tavelo
