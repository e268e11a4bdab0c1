// The helper that runs work off the GUI thread: results come back on the GUI
// thread while their receiver lives, never after it has gone, and a pool
// held up holds no other.
#include <QApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/shell/background/InBackground.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 20000;

// A door the jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> waiting{0};

  void pass() {
    ++waiting;
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

}  // namespace

class InBackgroundTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theJobRunsOffTheGuiThreadAndItsResultComesBackOnIt() {
    QObject receiver;
    QThread* const gui = QThread::currentThread();
    std::atomic<QThread*> ranOn{nullptr};
    QThread* handedOn = nullptr;
    std::unique_ptr<int> handed;
    // A result that can only be moved goes through whole.
    inBackground(
        WorkPool::state, &receiver,
        [&ranOn] {
          ranOn = QThread::currentThread();
          return std::make_unique<int>(42);
        },
        [&](std::unique_ptr<int> value) {
          handedOn = QThread::currentThread();
          handed = std::move(value);
        });
    QTRY_VERIFY_WITH_TIMEOUT(handed != nullptr, kWaitMs);
    QCOMPARE(*handed, 42);
    QCOMPARE(handedOn, gui);
    QVERIFY(ranOn.load() != nullptr);
    QVERIFY(ranOn.load() != gui);

    bool done = false;
    inBackground(WorkPool::lists, &receiver, [] {}, [&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
  }

  void aResultIsNotHandedToAReceiverThatIsGone_data() {
    QTest::addColumn<bool>("goneBeforeTheJobEnds");
    QTest::newRow("gone while the job runs") << true;
    QTest::newRow("gone with the result on its way") << false;
  }
  void aResultIsNotHandedToAReceiverThatIsGone() {
    QFETCH(bool, goneBeforeTheJobEnds);
    auto gate = std::make_shared<Gate>();
    auto receiver = std::make_unique<QObject>();
    auto handed = std::make_shared<bool>(false);
    inBackground(
        WorkPool::state, receiver.get(),
        [gate] {
          gate->pass();
          return 1;
        },
        [handed](int) { *handed = true; });
    QTRY_COMPARE_WITH_TIMEOUT(gate->waiting.load(), 1, kWaitMs);
    if (goneBeforeTheJobEnds) receiver.reset();
    gate->release();
    // The job has ended and, unless the receiver had gone, posted its result.
    QVERIFY(waitForPool(WorkPool::state, std::chrono::milliseconds(kWaitMs)));
    receiver.reset();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QVERIFY(!*handed);
  }

  void aClosedPathPostsNothing() {
    QObject receiver;
    const std::shared_ptr<ReplyPath> path = ReplyPath::to(&receiver);
    QCOMPARE(ReplyPath::to(&receiver), path);  // one path per receiver
    bool ran = false;
    QVERIFY(path->post([&] { ran = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(ran, kWaitMs);

    path->close();
    QVERIFY(path->isClosed());
    ran = false;
    QVERIFY(!path->post([&] { ran = true; }));
    QCoreApplication::processEvents();
    QVERIFY(!ran);

    // A receiver's path closes when it goes.
    std::shared_ptr<ReplyPath> ofGone;
    {
      QObject gone;
      ofGone = ReplyPath::to(&gone);
      QVERIFY(!ofGone->isClosed());
    }
    QVERIFY(ofGone->isClosed());
  }

  void onePoolHeldUpHoldsNoOther() {
    auto gate = std::make_shared<Gate>();
    QObject receiver;
    // More stuck jobs than the pool has threads: every one of them is taken.
    const int stuck = workPool(WorkPool::rowTests).maxThreadCount() + 1;
    int answered = 0;
    for (int i = 0; i < stuck; ++i)
      inBackground(
          WorkPool::rowTests, &receiver,
          [gate] {
            gate->pass();
            return true;
          },
          [&answered](bool) { ++answered; });
    QTRY_COMPARE_WITH_TIMEOUT(gate->waiting.load(), stuck - 1, kWaitMs);
    QVERIFY(!waitForPool(WorkPool::rowTests, 50ms));

    for (WorkPool other : {WorkPool::state, WorkPool::lists, WorkPool::exports, WorkPool::previewReads,
                           WorkPool::pageDraws}) {
      bool done = false;
      inBackground(other, &receiver, [] { return 0; }, [&done](int) { done = true; });
      QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    }
    QCOMPARE(answered, 0);

    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(answered, stuck, kWaitMs);
    QVERIFY(waitForPool(WorkPool::rowTests, std::chrono::milliseconds(kWaitMs)));
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  InBackgroundTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "InBackground_test.moc"
