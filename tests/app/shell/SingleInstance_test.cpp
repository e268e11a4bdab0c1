// One Tavelo per store: a second launch finds the lock taken and asks the
// running one to show its window.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/SingleInstance.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {
// Lives at namespace scope, so it exists before the test runner starts and lasts for the whole
// run.
tavelo::testing::PrivateHome privateHome;
}

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The lock file sits beside the store, under the store's name with ".lock" appended.
  void aSecondLaunchAsksTheFirstToShowItsWindow() {
    QTemporaryDir dir;
    const QString lock = SingleInstance::lockFileForStore(dir.filePath(QStringLiteral("Tavelo/Tavelo.store")));
    QCOMPARE(lock, dir.filePath(QStringLiteral("Tavelo/Tavelo.store.lock")));

    SingleInstance first(lock);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    QCOMPARE(first.claim(), SingleInstance::Role::primary);

    SingleInstance second(lock);
    QCOMPARE(second.claim(), SingleInstance::Role::secondary);
    // The second claim reaches the first instance, whose spy must see exactly one showRequested
    // within ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);

    // Another store (the demo's) is another instance.
    SingleInstance demo(SingleInstance::lockFileForStore(dir.filePath(QStringLiteral("Tavelo/Demo.store"))));
    // The demo store has its own lock file, so it becomes primary while the first lock is still
    // held.
    QCOMPARE(demo.claim(), SingleInstance::Role::primary);
  }

  void aLockWhoseHolderIsGoneIsTakenOver() {
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("Tavelo.store.lock"));
    {
      SingleInstance gone(lock);
      QCOMPARE(gone.claim(), SingleInstance::Role::primary);
    }
    SingleInstance next(lock);
    // The earlier holder was destroyed at the end of the block, and its lock is taken over.
    QCOMPARE(next.claim(), SingleInstance::Role::primary);
  }

  void aHeldLockWithNobodyAnsweringIsReported() {
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("Tavelo.store.lock"));
    // Held through a bare QLockFile with no SingleInstance behind it, so nothing answers. Given
    // 300, claim reports unknown instead of secondary.
    QLockFile holder(lock);
    QVERIFY(holder.tryLock(0));
    SingleInstance blocked(lock);
    QCOMPARE(blocked.claim(300), SingleInstance::Role::unknown);
  }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstance_test.moc"
