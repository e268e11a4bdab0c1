// The crash matrix: for every call of the filer's two seams (disk and
// journal) during a filing, an undo or a recovery, the process "dies" right
// before that call; then a new filer over the same journal runs recovery on
// the real disk. Whatever the point, the document's bytes must then exist at
// exactly one place, no temporary copy may be left and no operation pending.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "core/filing/Filer.h"
#include "tests/filing/FilerTestSupport.h"

namespace tavelo::testing {
namespace {

const std::string kBytes = [] {
  std::string s = "%PDF-1.4 facture ";
  for (int i = 0; s.size() < 70000; ++i) s += std::to_string(i * 7919 % 10007);
  return s;
}();


// One run's folders, journal and seams. The library is on /dev/shm for the
// cross-volume runs.
struct World : FilingPlaces {
  explicit World(bool crossVolume) : FilingPlaces(crossVolume, kBytes) {}

  InMemoryJournal journal;
  CrashSwitch crash;
  FaultyJournal faultyJournal{journal, &crash};
  FaultyDisk disk{&crash};
  Filer filer{faultyJournal, disk};
};

void expectSettled(World& w, const std::string& where) {
  Filer fresh(w.journal);
  auto report = fresh.reconcile();
  ASSERT_TRUE(report.ok()) << where;
  EXPECT_EQ(countFilesWithContent(w.places(), kBytes), 1) << where;
  EXPECT_TRUE(partialFilesUnder(w.places()).empty()) << where;
  EXPECT_EQ(countInState(w.journal, FileOperation::State::pending), 0) << where;
}

// Crashes `action` before each of its calls in turn (and lets it run to the
// end once), then checks recovery. Returns how many crash points were tried.
int runMatrix(const std::string& name, bool crossVolume, const std::function<void(World&)>& setup,
              const std::function<void(World&)>& action) {
  for (int k = 0;; ++k) {
    World w(crossVolume);
    setup(w);
    w.crash.arm(k);
    std::string where = name + ", run to the end";
    bool crashed = false;
    try {
      action(w);
    } catch (const SimulatedCrash&) {
      crashed = true;
      where = name + ", crash before call " + std::to_string(k) + " (" + w.crash.points().back() + ")";
    }
    w.crash.disarm();
    expectSettled(w, where);
    if (::testing::Test::HasFailure() || !crashed) return k;
  }
}

const auto kNoSetup = [](World&) {};

void fileAndIgnore(World& w) { (void)w.fileIt(w.filer); }

Uuid lastFilingBatch(World& w) {
  for (const auto& op : allOps(w.journal))
    if (op.kind == FileOperation::Kind::move && !op.reverts) return op.batchID;
  return {};
}

TEST(FilerCrashTest, FilingOnOneVolume) {
  int points = runMatrix("same-volume filing", false, kNoSetup, fileAndIgnore);
  EXPECT_GT(points, 10);
}

TEST(FilerCrashTest, FilingThroughTheCopyPath) {
  if (!devShmIsAnotherVolume()) GTEST_SKIP() << "/dev/shm is on the same volume here";
  int points = runMatrix("cross-volume filing", true, kNoSetup, fileAndIgnore);
  EXPECT_GT(points, 20);
}

TEST(FilerCrashTest, FilingThroughTheCopyPathWhenTheNameGetsTaken) {
  if (!devShmIsAnotherVolume()) GTEST_SKIP() << "/dev/shm is on the same volume here";
  runMatrix(
      "cross-volume filing, name taken while copying", true,
      [](World& w) {
        w.disk.beforeCall("copyFile", [&w](const fs::path&, const fs::path& to) {
          writeFile(to.parent_path() / "EDF.pdf", "intrus");
        });
      },
      fileAndIgnore);
}

TEST(FilerCrashTest, FilingWhenTheRenameAnswersCrossDevice) {
  runMatrix(
      "same-volume filing, rename refused across devices", false,
      [](World& w) {
        w.disk.failCall("renameNoReplace", std::errc::cross_device_link,
                        [&w](const fs::path& from) { return from == w.source; });
      },
      fileAndIgnore);
}

TEST(FilerCrashTest, UndoOnOneVolume) {
  runMatrix(
      "same-volume undo", false, [](World& w) { ASSERT_TRUE(w.fileIt(w.filer).ok()); },
      [](World& w) { (void)w.filer.undoBatch(lastFilingBatch(w)); });
}

TEST(FilerCrashTest, UndoAcrossVolumes) {
  if (!devShmIsAnotherVolume()) GTEST_SKIP() << "/dev/shm is on the same volume here";
  runMatrix(
      "cross-volume undo", true, [](World& w) { ASSERT_TRUE(w.fileIt(w.filer).ok()); },
      [](World& w) { (void)w.filer.undoLastBatch(); });
}

TEST(FilerCrashTest, RecoveryItself) {
  // Every interrupted cross-volume filing (or one-volume filing where /dev/shm
  // is not another volume), then recovery interrupted at each of its calls.
  const bool crossVolume = devShmIsAnotherVolume();
  for (int filingCrash = 0;; ++filingCrash) {
    int filingCalls = 0;
    runMatrix(
        "recovery after a filing crashed before call " + std::to_string(filingCrash), crossVolume,
        [&](World& w) {
          w.filer.setForceCrossVolume(true);
          w.crash.arm(filingCrash);
          try {
            (void)w.fileIt(w.filer);
          } catch (const SimulatedCrash&) {
          }
          filingCalls = w.crash.count();
        },
        [](World& w) {
          Filer recovering(w.faultyJournal, w.disk);
          (void)recovering.reconcile();
        });
    if (::testing::Test::HasFailure() || filingCrash >= filingCalls) break;
  }
}

}  // namespace
}  // namespace tavelo::testing
