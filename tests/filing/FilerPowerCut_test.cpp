// The power-cut matrix: the filer works on a disk that forgets every change
// not yet made durable when the power goes. A folder's entries (a file or a
// folder created, removed or renamed in it) last only once that folder was
// synced; a rename lasts once both of its folders were; a copied file's bytes
// last only once the file itself was synced. The journal is durable at once,
// as the store's is. For each call of the two seams the power goes right
// before it (and once after the whole filing), the forgotten changes are
// rolled back on the real folders, and recovery runs there: the document's
// bytes must then be at exactly one place, and the journal must agree with
// the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/filing/Filer.h"
#include "tests/filing/FilerTestSupport.h"

namespace tavelo::testing {
namespace {

const std::string kBytes = [] {
  std::string s = "%PDF-1.4 facture coupure ";
  for (int i = 0; s.size() < 20000; ++i) s += std::to_string(i * 7919 % 10007);
  return s;
}();


// Forwards to the real disk and remembers what a power cut would take back.
class ForgetfulDisk final : public ForwardingFilerDisk {
 public:
  std::error_code makeDirectory(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::makeDirectory(path);
    if (!ec) m_changes.push_back({Change::created, path, {}, {}, {path.parent_path()}});
    return ec;
  }
  std::error_code copyFile(const fs::path& from, const fs::path& to) override {
    auto ec = ForwardingFilerDisk::copyFile(from, to);
    if (!ec || fs::exists(to)) {
      m_changes.push_back({Change::created, to, {}, {}, {to.parent_path()}});
      m_unsyncedData.insert(to);
    }
    return ec;
  }
  std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override {
    auto ec = ForwardingFilerDisk::renameNoReplace(from, to);
    if (!ec) {
      m_changes.push_back({Change::renamed, to, from, {}, {from.parent_path(), to.parent_path()}});
      if (m_unsyncedData.erase(from)) m_unsyncedData.insert(to);
    }
    return ec;
  }
  std::error_code removeFile(const fs::path& path) override {
    std::string bytes = readFile(path);
    auto ec = ForwardingFilerDisk::removeFile(path);
    if (!ec) m_changes.push_back({Change::removed, path, {}, bytes, {path.parent_path()}});
    return ec;
  }
  std::error_code removeDirectory(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::removeDirectory(path);
    if (!ec) m_changes.push_back({Change::removedFolder, path, {}, {}, {path.parent_path()}});
    return ec;
  }
  std::error_code syncFile(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::syncFile(path);
    if (!ec) m_unsyncedData.erase(path);
    return ec;
  }
  std::error_code syncDirectory(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::syncDirectory(path);
    if (!ec) {
      for (auto& change : m_changes) change.unsyncedFolders.erase(path);
      std::erase_if(m_changes, [](const Change& c) { return c.unsyncedFolders.empty(); });
    }
    return ec;
  }

  // The power goes: every change not yet durable is undone on the real
  // folders, newest first, and unsynced file contents are lost.
  void powerCut() {
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
      std::error_code ec;
      switch (it->kind) {
        case Change::created: fs::remove_all(it->path, ec); break;
        case Change::removed: writeFile(it->path, it->bytes); break;
        case Change::removedFolder: fs::create_directory(it->path, ec); break;
        case Change::renamed:
          fs::rename(it->path, it->from, ec);
          if (m_unsyncedData.erase(it->path)) m_unsyncedData.insert(it->from);
          break;
      }
    }
    for (const auto& file : m_unsyncedData)
      if (fs::is_regular_file(file)) fs::resize_file(file, 0);
    m_changes.clear();
    m_unsyncedData.clear();
  }

 private:
  struct Change {
    enum Kind { created, removed, removedFolder, renamed } kind;
    fs::path path;  // the entry made or removed; for a rename, its new name
    fs::path from;  // a rename's old name
    std::string bytes;
    std::set<fs::path> unsyncedFolders;  // the change lasts once all were synced
  };
  std::vector<Change> m_changes;
  std::set<fs::path> m_unsyncedData;
};

struct World : FilingPlaces {
  explicit World(bool crossVolume) : FilingPlaces(crossVolume, kBytes) {}

  InMemoryJournal journal;
  CrashSwitch cut;
  FaultyJournal cutJournal{journal, &cut};
  ForgetfulDisk forgetful;
  FaultyDisk disk{&cut, forgetful};
  Filer filer{cutJournal, disk};
};

void expectSettledAfterPowerCut(World& w, const std::string& where) {
  w.forgetful.powerCut();
  Filer fresh(w.journal);
  ASSERT_TRUE(fresh.reconcile().ok()) << where;
  EXPECT_EQ(countFilesWithContent(w.places(), kBytes), 1) << where;
  EXPECT_TRUE(partialFilesUnder(w.places()).empty()) << where;
  EXPECT_EQ(countInState(w.journal, FileOperation::State::pending), 0) << where;
  // A move the journal calls done (and that no done undo reverted) is what
  // the disk shows: the file at its destination, and not back at its source.
  const auto ops = allOps(w.journal);
  for (const auto& op : ops) {
    if (op.state != FileOperation::State::done || op.kind != FileOperation::Kind::move) continue;
    const bool reverted = std::any_of(ops.begin(), ops.end(), [&](const FileOperation& later) {
      return later.reverts == op.id && later.state == FileOperation::State::done;
    });
    if (reverted) continue;
    EXPECT_TRUE(fs::exists(op.destination)) << where << ": " << op.destination;
    EXPECT_FALSE(fs::exists(op.source)) << where << ": the source came back, " << op.source;
  }
}

// Cuts the power before each call of `action` in turn, and once after it.
int runMatrix(const std::string& name, bool crossVolume, const std::function<void(World&)>& setup,
              const std::function<void(World&)>& action) {
  for (int k = 0;; ++k) {
    World w(crossVolume);
    setup(w);
    w.cut.arm(k);
    std::string where = name + ", power cut after the end";
    bool cut = false;
    try {
      action(w);
    } catch (const SimulatedCrash&) {
      cut = true;
      where = name + ", power cut before call " + std::to_string(k) + " (" + w.cut.points().back() + ")";
    }
    w.cut.disarm();
    expectSettledAfterPowerCut(w, where);
    if (::testing::Test::HasFailure() || !cut) return k;
  }
}

void fileAndIgnore(World& w) { (void)w.fileIt(w.filer); }

TEST(FilerPowerCutTest, FilingOnOneVolume) {
  EXPECT_GT(runMatrix("same-volume filing", false, [](World&) {}, fileAndIgnore), 10);
}

TEST(FilerPowerCutTest, FilingThroughTheCopyPath) {
  // The library on another volume; where /dev/shm is not one, the copy path is forced.
  const bool crossVolume = devShmIsAnotherVolume();
  EXPECT_GT(runMatrix(
                "cross-volume filing", crossVolume,
                [](World& w) { w.filer.setForceCrossVolume(true); }, fileAndIgnore),
            20);
  // The month's folder already there, as for every filing but a month's first.
  runMatrix(
      "cross-volume filing into an existing month", crossVolume,
      [](World& w) {
        w.filer.setForceCrossVolume(true);
        fs::create_directories(w.root / "2026" / "2026-09");
      },
      fileAndIgnore);
}

TEST(FilerPowerCutTest, UndoThroughTheCopyPath) {
  const bool crossVolume = devShmIsAnotherVolume();
  runMatrix(
      "cross-volume undo", crossVolume,
      [](World& w) {
        w.filer.setForceCrossVolume(true);
        ASSERT_TRUE(w.fileIt(w.filer).ok());
        w.forgetful.powerCut();  // nothing may be lost by a cut right after a filing
        ASSERT_EQ(countFilesWithContent(w.places(), kBytes), 1);
      },
      [](World& w) { (void)w.filer.undoLastBatch(); });
}

}  // namespace
}  // namespace tavelo::testing
