// The power-cut matrix: the filer works on a disk that forgets every change
// not yet made durable when the power goes. A folder's entries (a file or a
// folder created, removed or renamed in it) last only once that folder was
// synced; a rename lasts once both of its folders were; a file's bytes last
// only once the file itself was synced, wherever it has moved since (the
// inbox's document too: scanners, browsers and mail clients write without
// syncing). The journal is durable at once, as the store's is. For each call
// of the two seams the power goes right before it (and once after the whole
// filing), the forgotten changes are rolled back on the real folders, and
// recovery runs there: the document's bytes must then be at exactly one
// place, and the journal must agree with the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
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


// A file as the disk knows it, whatever its name.
struct Inode {
  dev_t device = 0;
  ino_t number = 0;
  friend auto operator<=>(const Inode&, const Inode&) = default;
};

std::optional<Inode> inodeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Inode{st.st_dev, st.st_ino};
}

// Forwards to the real disk and remembers what a power cut would take back.
class ForgetfulDisk final : public ForwardingFilerDisk {
 public:
  // A file written without a sync (as the test wrote the inbox's document).
  void writtenUnsynced(const fs::path& path) {
    if (auto inode = inodeOf(path)) m_unsyncedData.insert(*inode);
  }

  std::error_code makeDirectory(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::makeDirectory(path);
    if (!ec) m_changes.push_back({Change::created, path, {}, {}, false, {path.parent_path()}});
    return ec;
  }
  std::error_code copyFile(const fs::path& from, const fs::path& to) override {
    auto ec = ForwardingFilerDisk::copyFile(from, to);
    if (!ec || fs::exists(to)) {
      m_changes.push_back({Change::created, to, {}, {}, false, {to.parent_path()}});
      writtenUnsynced(to);
    }
    return ec;
  }
  std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override {
    auto ec = ForwardingFilerDisk::renameNoReplace(from, to);
    if (!ec) m_changes.push_back({Change::renamed, to, from, {}, false, {from.parent_path(), to.parent_path()}});
    return ec;
  }
  std::error_code removeFile(const fs::path& path) override {
    std::string bytes = readFile(path);
    const auto inode = inodeOf(path);
    const bool unsynced = inode && m_unsyncedData.contains(*inode);
    auto ec = ForwardingFilerDisk::removeFile(path);
    if (!ec) m_changes.push_back({Change::removed, path, {}, bytes, unsynced, {path.parent_path()}});
    return ec;
  }
  std::error_code removeDirectory(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::removeDirectory(path);
    if (!ec) m_changes.push_back({Change::removedFolder, path, {}, {}, false, {path.parent_path()}});
    return ec;
  }
  std::error_code syncFile(const fs::path& path) override {
    auto ec = ForwardingFilerDisk::syncFile(path);
    if (auto inode = inodeOf(path); !ec && inode) m_unsyncedData.erase(*inode);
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
  // folders, newest first, and the bytes of every file never synced are
  // lost, under whatever name it has then.
  void powerCut(const std::vector<fs::path>& folders) {
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
      std::error_code ec;
      switch (it->kind) {
        case Change::created: fs::remove_all(it->path, ec); break;
        case Change::removed: writeFile(it->path, it->unsynced ? std::string() : it->bytes); break;
        case Change::removedFolder: fs::create_directory(it->path, ec); break;
        case Change::renamed: fs::rename(it->path, it->from, ec); break;
      }
    }
    for (const auto& file : filesUnder(folders))
      if (auto inode = inodeOf(file); inode && m_unsyncedData.contains(*inode)) fs::resize_file(file, 0);
    m_changes.clear();
    m_unsyncedData.clear();
  }

 private:
  struct Change {
    enum Kind { created, removed, removedFolder, renamed } kind;
    fs::path path;  // the entry made or removed; for a rename, its new name
    fs::path from;  // a rename's old name
    std::string bytes;
    bool unsynced = false;               // a removed file's bytes were never synced
    std::set<fs::path> unsyncedFolders;  // the change lasts once all were synced
  };
  std::vector<Change> m_changes;
  std::set<Inode> m_unsyncedData;
};

struct World : FilingPlaces {
  explicit World(bool crossVolume) : FilingPlaces(crossVolume, kBytes) { forgetful.writtenUnsynced(source); }

  InMemoryJournal journal;
  CrashSwitch cut;
  FaultyJournal cutJournal{journal, &cut};
  ForgetfulDisk forgetful;
  FaultyDisk disk{&cut, forgetful};
  Filer filer{cutJournal, disk};
};

void expectSettledAfterPowerCut(World& w, const std::string& where) {
  w.forgetful.powerCut(w.places());
  Filer fresh(w.journal);
  ASSERT_TRUE(fresh.reconcile().ok()) << where;
  EXPECT_TRUE(partialFilesUnder(w.places()).empty()) << where;
  EXPECT_EQ(countInState(w.journal, FileOperation::State::pending), 0) << where;
  // A move the journal calls done (and that no done undo reverted) is what
  // the disk shows: the file at its destination, and not back at its source.
  const auto ops = allOps(w.journal);
  bool filed = false;
  for (const auto& op : ops) {
    if (op.state != FileOperation::State::done || op.kind != FileOperation::Kind::move) continue;
    const bool reverted = std::any_of(ops.begin(), ops.end(), [&](const FileOperation& later) {
      return later.reverts == op.id && later.state == FileOperation::State::done;
    });
    if (reverted) continue;
    filed = true;
    EXPECT_TRUE(fs::exists(op.destination)) << where << ": " << op.destination;
    EXPECT_FALSE(fs::exists(op.source)) << where << ": the source came back, " << op.source;
  }
  const int whole = countFilesWithContent(w.places(), kBytes);
  if (whole == 0 && !filed && fs::exists(w.source) && fs::file_size(w.source) == 0) {
    // The power went before the filer made the document's bytes durable: the
    // writer's unsynced bytes are lost where the writer left them, and
    // nothing calls the document filed. Only that may come back empty.
    EXPECT_EQ(filesUnder(w.places()), std::vector<fs::path>{w.source}) << where;
  } else {
    EXPECT_EQ(whole, 1) << where << (filed ? ": the journal calls it moved" : "");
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
    if (::testing::Test::HasFailure() || !cut) {
      // The cuts tried: one before each call, and one after the end.
      std::cout << name << ": " << k + 1 << " power cuts\n";
      return k;
    }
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

TEST(FilerPowerCutTest, UndoOnOneVolume) {
  // Filed by a rename, so the file's bytes were made durable then; the
  // reverse move takes the same path.
  EXPECT_GT(runMatrix(
                "same-volume undo", false,
                [](World& w) {
                  ASSERT_TRUE(w.fileIt(w.filer).ok());
                  w.forgetful.powerCut(w.places());  // nothing may be lost by a cut right after a filing
                  ASSERT_EQ(countFilesWithContent(w.places(), kBytes), 1);
                },
                [](World& w) { (void)w.filer.undoLastBatch(); }),
            5);
}

TEST(FilerPowerCutTest, UndoThroughTheCopyPath) {
  const bool crossVolume = devShmIsAnotherVolume();
  runMatrix(
      "cross-volume undo", crossVolume,
      [](World& w) {
        w.filer.setForceCrossVolume(true);
        ASSERT_TRUE(w.fileIt(w.filer).ok());
        w.forgetful.powerCut(w.places());  // nothing may be lost by a cut right after a filing
        ASSERT_EQ(countFilesWithContent(w.places(), kBytes), 1);
      },
      [](World& w) { (void)w.filer.undoLastBatch(); });
}

}  // namespace
}  // namespace tavelo::testing
