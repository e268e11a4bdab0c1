// One Tavelo per store: a second launch finds the lock taken and asks the
// running one to show its window.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <QScopeGuard>
#include <QSysInfo>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/shell/state/SingleInstance.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/SmallVolume.h"

using namespace tavelo;

namespace {
// One object at file scope, so it exists before the first test runs and lasts until after the last
// one.
tavelo::testing::PrivateHome privateHome;
}

// Each test builds its own SingleInstance objects on a lock path inside a fresh temporary folder,
// so no test sees another test's lock.
class SingleInstanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aSecondLaunchAsksTheFirstToShowItsWindow() {
    QTemporaryDir dir;
    const QString lock = SingleInstance::lockFileForStore(dir.filePath(QStringLiteral("Tavelo/Tavelo.store")));
    // The lock's path is the store's path with ".lock" appended.
    QCOMPARE(lock, dir.filePath(QStringLiteral("Tavelo/Tavelo.store.lock")));

    SingleInstance first(lock);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    // The first claim on a free lock makes this object primary and leaves it holding the lock.
    QCOMPARE(first.claim(), SingleInstance::Role::primary);

    SingleInstance second(lock);
    QCOMPARE(second.claim(), SingleInstance::Role::secondary);
    // The show request reaches the first instance asynchronously, so the spy is polled while
    // events are processed, for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);

    // Another store (the demo's) is another instance.
    SingleInstance demo(SingleInstance::lockFileForStore(dir.filePath(QStringLiteral("Tavelo/Demo.store"))));
    // A different store path gives a different lock file, so this claim is primary even while the
    // first lock is still held.
    QCOMPARE(demo.claim(), SingleInstance::Role::primary);
  }

  void aLockWhoseHolderIsGoneIsTakenOver() {
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("Tavelo.store.lock"));
    {
      SingleInstance gone(lock);
      QCOMPARE(gone.claim(), SingleInstance::Role::primary);
    }
    // The previous holder was destroyed at the end of the block above, so its lock is free and
    // this claim is primary again.
    SingleInstance next(lock);
    QCOMPARE(next.claim(), SingleInstance::Role::primary);
  }

  void aHeldLockWithNobodyAnsweringIsReported() {
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("Tavelo.store.lock"));
    QLockFile holder(lock);
    QVERIFY(holder.tryLock(0));
    SingleInstance blocked(lock);
    // The lock is held by a plain QLockFile that never answers, so a claim allowed 300 ms ends as
    // unanswered instead of secondary.
    QCOMPARE(blocked.claim(300), SingleInstance::Role::unanswered);
  }

  // A lock that cannot be made is no other Tavelo: the claim fails at once
  // with the system's reason, whatever the wait allowed.
  // A Tavelo that is quitting no longer answers but holds the lock until its
  // process ends: a launch meanwhile waits for the lock and runs.
  void aLaunchDuringAQuitRunsOnceTheLockIsFree() {
    QTemporaryDir dir;
    const QString lock = SingleInstance::lockFileForStore(dir.filePath(QStringLiteral("Tavelo.store")));
    // The child reports through this pipe whether it took the lock, so the parent's claim is made
    // only once the lock is really held.
    int held[2];
    QCOMPARE(::pipe(held), 0);
    const pid_t quitting = ::fork();
    if (quitting == 0) {
      QLockFile file(lock);
      // A stale time of zero keeps the lock from being taken over because of its age alone.
      file.setStaleLockTime(0);
      const char taken = file.tryLock(0) ? 'y' : 'n';
      (void)::write(held[1], &taken, 1);
      ::usleep(1000 * 1000);  // its grace, then the process ends without a word
      ::_exit(0);
    }
    char taken = 0;
    // This blocks until the child has written its one byte.
    QCOMPARE(::read(held[0], &taken, 1), ssize_t(1));
    ::close(held[0]);
    ::close(held[1]);
    QCOMPARE(taken, 'y');

    SingleInstance launch(lock);
    // The 60-second wait is far longer than the child's one-second hold, so the claim succeeds
    // once the child exits and frees the lock.
    const SingleInstance::Role role = launch.claim(60000);
    int status = 0;
    ::waitpid(quitting, &status, 0);
    QCOMPARE(role, SingleInstance::Role::primary);
    // Reaping the child confirms that it ended by exiting and was not killed.
    QVERIFY(WIFEXITED(status));
  }

  // The expected reason is the system's message that prefixes failureReason; the folder path
  // follows it in parentheses.
  void aLockThatCannotBeMadeFailsWithItsReason_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    QTest::newRow("data folder inside a regular file") << "under-a-file" << "N'est pas un dossier";
    QTest::newRow("read-only volume") << "read-only" << "Système de fichiers en lecture seule";
    QTest::newRow("full volume") << "full" << "Aucun espace disponible sur le périphérique";
    QTest::newRow("dead holder's lock on a read-only volume") << "stale-read-only"
                                                              << "Système de fichiers en lecture seule";
    QTest::newRow("reused process id's lock on a read-only volume") << "reused-read-only"
                                                                    << "Système de fichiers en lecture seule";
  }
  void aLockThatCannotBeMadeFailsWithItsReason() {
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::path folder = root / "data" / "Tavelo";
    std::optional<testing::SmallVolume> volume;
    pid_t other = 0;
    // This kills and reaps any spawned process whenever the test returns, including through a
    // failed check.
    const auto endOther = qScopeGuard([&] {
      if (other > 0 && ::kill(other, SIGKILL) == 0) ::waitpid(other, nullptr, 0);
    });
    if (where == QStringLiteral("under-a-file")) {
      // A regular file named data makes it impossible to create data/Tavelo.
      std::ofstream(root / "data") << "x";
    } else {
      // This is a 1 MiB volume (1 << 20 bytes); the test is skipped if it cannot be mounted.
      volume.emplace(root / "data", 1 << 20);
      if (!volume->mounted()) QSKIP(volume->why().c_str());
      std::filesystem::create_directories(folder);
      if (where == QStringLiteral("stale-read-only")) {
        // The lock of a process that has ended, as QLockFile writes it.
        const pid_t child = ::fork();
        // The child exits at once and is reaped, so the lock names a process that no longer
        // exists.
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        std::ofstream(folder / "Tavelo.store.lock")
            << child << "\ntavelo\n" << QSysInfo::machineHostName().toStdString() << "\n";
      }
      if (where == QStringLiteral("reused-read-only")) {
        // The lock names a process that lives, but runs another program.
        char program[] = "sleep";
        char seconds[] = "60";
        char* arguments[] = {program, seconds, nullptr};
        // The sleep process keeps its process id alive for the whole test.
        QCOMPARE(::posix_spawnp(&other, "sleep", nullptr, nullptr, arguments, environ), 0);
        std::ofstream(folder / "Tavelo.store.lock")
            << other << "\ntavelo\n" << QSysInfo::machineHostName().toStdString() << "\n";
      }
      // The volume is made full or read-only only after the folder and any lock file have been
      // written.
      if (where == QStringLiteral("full")) QVERIFY(volume->fill());
      else QVERIFY(volume->makeReadOnly());
    }
    const QString lock =
        SingleInstance::lockFileForStore(QString::fromStdString((folder / "Tavelo.store").string()));
    SingleInstance instance(lock);
    // Even with a 60-second wait, the claim fails at once.
    QCOMPARE(instance.claim(60000), SingleInstance::Role::failed);
    QCOMPARE(instance.failureReason(), reason + QStringLiteral(" (") + QString::fromStdString(folder.string()) +
                                           QStringLiteral(")"));
  }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstance_test.moc"
