/*
 * Tests undoing filed batches, the folder clean-up helper and recovery. The FilerUndoTest fixture
 * files documents from an inbox folder into a library with a "{vendor}.{ext}" template, through an
 * in-memory journal and a FaultyDisk that can fail chosen calls or run hooks before them. Undo
 * tests check both the disk and the journal records an undo writes or leaves alone.
 * FilerRecoveryTest adds helpers that write pending operations straight into the journal, so that
 * reconcile() can be shown each interrupted state. Other tests run recovery over the store as the
 * journal, and one runs recovery while another filer is part way through a filing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/filing/Filer.h"
#include "core/store/TaveloStore.h"
#include "tests/filing/FilerTestSupport.h"

namespace tavelo::testing {
namespace {

// One fresh temporary work folder per test, holding the inbox and the library. Every filing made
// by this fixture goes through m_filer.
class FilerUndoTest : public ::testing::Test {
 protected:
  fs::path inboxFile(const std::string& name, const std::string& bytes = "facture") {
    auto path = m_inbox / name;
    writeFile(path, bytes);
    return path;
  }
  // Expects the filing to succeed and dereferences the outcome without a further check. With the
  // template "{vendor}.{ext}", "a.pdf" filed with vendor "A" ends up as A.pdf in the month folder.
  FilingOutcome file(const fs::path& source, const char* vendor = "EDF") {
    RenameFields fields = edfFields();
    fields.vendor = vendor;
    auto outcome = m_filer.fileDocument(source, m_root, fields, templateOf("{vendor}.{ext}"), Uuid::random());
    EXPECT_TRUE(outcome.ok()) << outcome.error().description();
    return *outcome;
  }

  TempDir m_work;
  fs::path m_inbox = m_work / "Entrée";
  fs::path m_root = m_work / "Factures";
  // The folder the tests expect filings made with edfFields() to land in.
  fs::path m_month = m_root / "2026/2026-09";
  InMemoryJournal m_journal;
  // Passes calls to the real disk unless a test sets up a failure or a hook with failCall or
  // beforeCall.
  FaultyDisk m_disk;
  Filer m_filer{m_journal, m_disk};
};

// Nothing but the inbox exists before the filing, so the filing creates the library's folders. The
// four operations in its batch match three created folders (Factures, 2026 and 2026-09) plus the
// move. Undo must mark all four undone and remove all three folders.
TEST_F(FilerUndoTest, UndoPutsTheFileBackAndRemovesTheFoldersItsFilingCreated) {
  auto source = inboxFile("scan 1.pdf");
  auto outcome = file(source);
  ASSERT_TRUE(m_filer.undoBatch(outcome.batchID).ok());
  EXPECT_EQ(readFile(source), "facture");
  EXPECT_FALSE(fs::exists(m_root));

  auto ops = allOps(m_journal);
  int undone = 0, undoMoves = 0;
  for (const auto& op : ops) {
    if (op.batchID == outcome.batchID) {
      EXPECT_EQ(op.state, FileOperation::State::undone);
      ++undone;
    } else {
      // The inbox was still there, so the undo batch holds one reverse move and creates no folder.
      EXPECT_EQ(op.kind, FileOperation::Kind::move);  // the inbox was there: no folder made
      EXPECT_EQ(op.state, FileOperation::State::done);
      EXPECT_EQ(op.source, outcome.finalURL);
      EXPECT_EQ(op.destination, source);
      EXPECT_TRUE(op.reverts);
      ++undoMoves;
    }
  }
  EXPECT_EQ(undone, 4);
  EXPECT_EQ(undoMoves, 1);

  // Twice: alreadyUndone, and nothing changes.
  auto again = m_filer.undoBatch(outcome.batchID);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), FilerError::alreadyUndone(outcome.batchID));
  EXPECT_EQ(allOps(m_journal), ops);
}

// After undoing the second filing, the month folder still holds A.pdf and the year folder still
// holds notes.txt, so neither folder may be removed.
TEST_F(FilerUndoTest, FoldersHoldingOtherFilesStay) {
  file(inboxFile("a.pdf"), "A");
  auto second = file(inboxFile("b.pdf"), "B");
  writeFile(m_root / "2026/notes.txt", "x");
  ASSERT_TRUE(m_filer.undoBatch(second.batchID).ok());
  EXPECT_TRUE(fs::exists(m_month / "A.pdf"));
  EXPECT_TRUE(fs::exists(m_inbox / "b.pdf"));
}

// A .DS_Store file left by the Finder does not keep a folder alive: the month folder, its year
// folder and the root are all removed.
TEST_F(FilerUndoTest, AFolderHoldingOnlyDSStoreCountsAsEmpty) {
  auto outcome = file(inboxFile("a.pdf"));
  writeFile(m_month / ".DS_Store", "finder");
  ASSERT_TRUE(m_filer.undoBatch(outcome.batchID).ok());
  EXPECT_FALSE(fs::exists(m_root));
}

// Only folders that are empty, or that hold just a .DS_Store file, are removed. A regular file, a
// missing path and a folder holding a folder named .DS_Store are left as they are, and none of
// them makes the loop throw.
TEST(RemoveDirectoryIfEmptyTest, RemovesOnlyEmptyFoldersAndOnlyByRmdir) {
  TempDir work;
  auto& disk = posixFilerDisk();
  fs::create_directories(work / "empty");
  fs::create_directories(work / "ds");
  writeFile(work / "ds/.DS_Store", "x");
  // This .DS_Store is a folder, not a file, so "full" counts as not empty.
  fs::create_directories(work / "full/.DS_Store");  // a folder of that name is not the file
  fs::create_directories(work / "other");
  writeFile(work / "other/a", "a");
  writeFile(work / "file", "f");

  for (const char* name : {"empty", "ds", "full", "other", "file", "absent"}) removeDirectoryIfEmpty(disk, work / name);
  EXPECT_FALSE(fs::exists(work / "empty"));
  EXPECT_FALSE(fs::exists(work / "ds"));
  EXPECT_TRUE(fs::exists(work / "full/.DS_Store"));
  EXPECT_TRUE(fs::exists(work / "other/a"));
  EXPECT_TRUE(fs::exists(work / "file"));
}

// With the inbox folder deleted, the undo first journals a createDirectory for it and then the
// move, both in one new batch.
TEST_F(FilerUndoTest, UndoRecreatesAMissingInboxFolderInItsBatch) {
  auto source = inboxFile("a.pdf");
  auto outcome = file(source);
  fs::remove_all(m_inbox);
  ASSERT_TRUE(m_filer.undoBatch(outcome.batchID).ok());
  EXPECT_EQ(readFile(source), "facture");

  std::vector<FileOperation> undoOps;
  for (const auto& op : allOps(m_journal))
    if (op.batchID != outcome.batchID) undoOps.push_back(op);
  ASSERT_EQ(undoOps.size(), 2u);
  EXPECT_EQ(undoOps[0].kind, FileOperation::Kind::createDirectory);
  EXPECT_EQ(undoOps[0].destination, m_inbox);
  EXPECT_EQ(undoOps[1].kind, FileOperation::Kind::move);
  EXPECT_EQ(undoOps[0].batchID, undoOps[1].batchID);
}

// A new file now sits where the document was taken from. The undo must fail with originOccupied,
// write no journal record and leave both files' bytes as they were.
TEST_F(FilerUndoTest, AnOccupiedOriginChangesNothing) {
  auto source = inboxFile("a.pdf");
  auto outcome = file(source);
  writeFile(source, "nouveau");
  auto before = allOps(m_journal);
  auto undo = m_filer.undoBatch(outcome.batchID);
  ASSERT_FALSE(undo.ok());
  EXPECT_EQ(undo.error(), FilerError::originOccupied(source));
  EXPECT_EQ(allOps(m_journal), before);
  EXPECT_EQ(readFile(source), "nouveau");
  EXPECT_EQ(readFile(outcome.finalURL), "facture");
}

// The filed file was deleted, so the reverse move fails. The journal's last record is that failed
// move, marked as a revert, while every operation of the filing stays done and the month folder is
// kept.
TEST_F(FilerUndoTest, AFailedReverseMoveIsJournaledAndTheFilingStaysDone) {
  auto outcome = file(inboxFile("a.pdf"));
  fs::remove(outcome.finalURL);  // the filed file is gone
  auto undo = m_filer.undoBatch(outcome.batchID);
  ASSERT_FALSE(undo.ok());
  auto ops = allOps(m_journal);
  EXPECT_EQ(ops.back().state, FileOperation::State::failed);
  EXPECT_TRUE(ops.back().reverts);
  for (const auto& op : ops)
    if (op.batchID == outcome.batchID) {
      EXPECT_EQ(op.state, FileOperation::State::done);
    }
  EXPECT_TRUE(fs::exists(m_month));
}

// The reverse move syncs the file before its rename, as a filing does: a
// file that cannot be synced stays filed, and the filing stays done.
TEST_F(FilerUndoTest, AReverseMoveWhoseFileCannotBeSyncedLeavesItFiled) {
  auto outcome = file(inboxFile("a.pdf"));
  // The predicate limits the failure to syncing the filed file, which happens before the rename.
  m_disk.failCall("syncFile", std::errc::io_error, [&](const fs::path& p) { return p == outcome.finalURL; });
  auto undo = m_filer.undoBatch(outcome.batchID);
  ASSERT_FALSE(undo.ok());
  EXPECT_EQ(undo.error(), FilerError::fileSystem(std::make_error_code(std::errc::io_error), outcome.finalURL));
  EXPECT_TRUE(fs::exists(outcome.finalURL));
  // The file was not renamed, so nothing came back to the inbox.
  EXPECT_FALSE(fs::exists(m_inbox / "a.pdf"));
  auto ops = allOps(m_journal);
  EXPECT_EQ(ops.back().state, FileOperation::State::failed);
  EXPECT_TRUE(ops.back().reverts);
  for (const auto& op : ops) {
    if (op.batchID == outcome.batchID) {
      EXPECT_EQ(op.state, FileOperation::State::done);
    }
  }
}

// undoLastBatch skips batch B, which is already undone, and the batch holding B's undo move, so it
// picks A. With A undone too, there is nothing left to undo. An id that matches no batch gives
// batchNotFound.
TEST_F(FilerUndoTest, UndoLastBatchSkipsUndoMovesAndUnknownBatchesAreReported) {
  auto a = file(inboxFile("a.pdf"), "A");
  auto b = file(inboxFile("b.pdf"), "B");
  ASSERT_TRUE(m_filer.undoBatch(b.batchID).ok());
  auto last = m_filer.undoLastBatch();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, a.batchID);
  EXPECT_TRUE(fs::exists(m_inbox / "a.pdf"));

  auto none = m_filer.undoLastBatch();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), FilerError::nothingToUndo());

  const Uuid unknown = Uuid::random();
  EXPECT_EQ(m_filer.undoBatch(unknown).error(), FilerError::batchNotFound(unknown));
}

TEST_F(FilerUndoTest, ABatchThatNeverCompletedHasNothingToUndo) {
  auto source = inboxFile("a.pdf");
  // With the month folder already there, the filing's only disk change is the rename, and failCall
  // with no predicate makes every rename fail.
  fs::create_directories(m_month);
  m_disk.failCall("renameNoReplace", std::errc::permission_denied);
  auto outcome =
      m_filer.fileDocument(source, m_root, edfFields(), templateOf("{vendor}.{ext}"), std::nullopt);
  ASSERT_FALSE(outcome.ok());
  // The last journal record belongs to the failed filing, and its batch has no done move to
  // reverse.
  auto batch = allOps(m_journal).back().batchID;
  EXPECT_EQ(m_filer.undoBatch(batch).error(), FilerError::nothingToUndo());
}

// ---- Recovery ------------------------------------------------------------------

class FilerRecoveryTest : public FilerUndoTest {
 protected:
  // Writes a pending operation straight into the journal, in a batch of its own, as if a filing
  // had stopped right after journaling it.
  FileOperation pending(FileOperation::Kind kind, fs::path source, fs::path destination) {
    FileOperation op;
    op.id = Uuid::random();
    op.batchID = Uuid::random();
    op.kind = kind;
    op.source = std::move(source);
    op.destination = std::move(destination);
    // The date comes from the filer, and settling must keep it unchanged, as expectSettled checks
    // below.
    op.date = m_filer.nextOperationDate();
    EXPECT_TRUE(m_journal.record(op).ok());
    return op;
  }
  FileOperation stored(const Uuid& id) {
    for (const auto& op : allOps(m_journal))
      if (op.id == id) return op;
    ADD_FAILURE() << "no operation " << id.toString();
    return {};
  }
  // On failure it returns an empty report, so the comparisons that follow fail instead of
  // dereferencing an error.
  RecoveryReport reconcile() {
    auto report = m_filer.reconcile();
    EXPECT_TRUE(report.ok()) << report.error().description();
    return report.ok() ? *report : RecoveryReport{};
  }
};

// The expected counts line up with two operations settled done (onlyDestination, folderThere),
// four failed (bothSame, bothOther, onlySource, folderMissing), no temporary file swept and one
// destination copy deleted (same.pdf, whose content matched its source).
TEST_F(FilerRecoveryTest, SettlesEachPendingOperationFromTheDisk) {
  fs::create_directories(m_month);
  // Interrupted after the copy's rename: both present, same content.
  auto bothSame = pending(FileOperation::Kind::move, inboxFile("same.pdf", "S"), m_month / "same.pdf");
  // The destination copy matches the source, so recovery deletes the copy and keeps the source,
  // and the move is settled as failed.
  writeFile(m_month / "same.pdf", "S");
  // Both present, different content: nothing deleted.
  auto bothOther = pending(FileOperation::Kind::move, inboxFile("other.pdf", "O"), m_month / "other.pdf");
  // The contents differ, so recovery deletes neither file.
  writeFile(m_month / "other.pdf", "autre");
  // Interrupted right after the pending record.
  auto onlySource = pending(FileOperation::Kind::move, inboxFile("src.pdf"), m_month / "src.pdf");
  // Interrupted after a same-volume rename.
  auto onlyDestination = pending(FileOperation::Kind::move, m_inbox / "moved.pdf", m_month / "moved.pdf");
  writeFile(m_month / "moved.pdf", "M");
  auto folderThere = pending(FileOperation::Kind::createDirectory, m_root / "2026", m_month);
  // The 2027 folder does not exist, so this createDirectory is settled as failed.
  auto folderMissing = pending(FileOperation::Kind::createDirectory, m_root, m_root / "2027");

  EXPECT_EQ(reconcile(), (RecoveryReport{2, 4, 0, 1}));

  auto expectSettled = [&](const FileOperation& op, FileOperation::State state, std::optional<std::string> error) {
    auto now = stored(op.id);
    EXPECT_EQ(now.state, state) << op.destination;
    EXPECT_EQ(now.error, error) << op.destination;
    EXPECT_EQ(now.date, op.date);
  };
  expectSettled(bothSame, FileOperation::State::failed, "réconciliation : source et destination présentes");
  expectSettled(bothOther, FileOperation::State::failed, "réconciliation : source et destination présentes");
  expectSettled(onlySource, FileOperation::State::failed, "réconciliation : destination absente");
  expectSettled(onlyDestination, FileOperation::State::done, std::nullopt);
  expectSettled(folderThere, FileOperation::State::done, std::nullopt);
  expectSettled(folderMissing, FileOperation::State::failed, "réconciliation : dossier absent");

  EXPECT_FALSE(fs::exists(m_month / "same.pdf"));
  EXPECT_EQ(readFile(m_inbox / "same.pdf"), "S");
  EXPECT_EQ(readFile(m_month / "other.pdf"), "autre");
  EXPECT_EQ(readFile(m_inbox / "other.pdf"), "O");

  // A second run finds nothing pending.
  EXPECT_EQ(reconcile(), RecoveryReport{});
}

// Only regular files whose names start exactly with ".tavelo-partial-" and that sit directly in a
// folder named by an operation are swept, even after that operation is settled. The bare prefix
// counts. A different case, a subfolder's file, a folder and a symlink all stay, so the count is
// 2.
TEST_F(FilerRecoveryTest, SweepsOnlyRegularTemporaryFiles) {
  auto outcome = file(inboxFile("a.pdf"));  // settled, yet its folder is swept
  (void)outcome;
  writeFile(m_month / ".tavelo-partial-0C247A3E", "p1");
  writeFile(m_month / ".tavelo-partial-", "p2");
  writeFile(m_month / ".Tavelo-partial-x", "other case");
  writeFile(m_month / "sub/.tavelo-partial-deep", "not this folder");
  fs::create_directories(m_month / ".tavelo-partial-folder/inside");
  // The link points at the filed document: sweeping must remove neither the link nor, through it,
  // EDF.pdf.
  fs::create_symlink(m_month / "EDF.pdf", m_month / ".tavelo-partial-link");

  EXPECT_EQ(reconcile(), (RecoveryReport{0, 0, 2, 0}));
  EXPECT_FALSE(fs::exists(m_month / ".tavelo-partial-0C247A3E"));
  EXPECT_FALSE(fs::exists(m_month / ".tavelo-partial-"));
  EXPECT_TRUE(fs::exists(m_month / ".Tavelo-partial-x"));
  EXPECT_TRUE(fs::exists(m_month / "sub/.tavelo-partial-deep"));
  EXPECT_TRUE(fs::exists(m_month / ".tavelo-partial-folder/inside"));
  EXPECT_TRUE(fs::is_symlink(m_month / ".tavelo-partial-link"));
  EXPECT_EQ(readFile(m_month / "EDF.pdf"), "facture");
}

// The store as journal names the folders of its operations by a query of its
// own, and the listing takes each entry's type from the folder itself: the
// leftover copies beside filings long done are swept, and only regular files.
TEST(FilerRecoveryOverTheStoreTest, SweepsOnlyRegularTemporaryFilesBesideSettledFilings) {
  TempDir work;
  auto store = TaveloStore::open(work / "data" / "Tavelo.store");
  ASSERT_TRUE(store.ok());
  Filer filer(**store);
  const fs::path root = work / "Factures";
  std::vector<fs::path> months;
  for (int month : {9, 10}) {
    writeFile(work / "Entrée" / "a.pdf", "facture");
    auto filed = filer.fileDocument(work / "Entrée" / "a.pdf", root, edfFields(DocumentDate::make(2026, month, 3)),
                                    templateOf("{vendor}.{ext}"), Uuid::random());
    ASSERT_TRUE(filed.ok()) << filed.error().description();
    months.push_back(filed->finalURL.parent_path());
  }
  // Both filings are settled, so the sweep relies on folders taken from settled operations.
  ASSERT_EQ(countInState(**store, FileOperation::State::pending), 0);
  const auto partial = [] { return ".tavelo-partial-" + Uuid::random().toString(); };
  std::vector<fs::path> swept, kept;
  for (const fs::path& month : months) {
    swept.push_back(month / partial());
    writeFile(swept.back(), "copie");
    kept.push_back(month / partial());
    fs::create_symlink(month / "EDF.pdf", kept.back());
    kept.push_back(month / partial());
    fs::create_directory_symlink(month, kept.back());
    kept.push_back(month / partial());
    fs::create_directories(kept.back() / "dedans");
  }

  auto report = filer.reconcile();
  ASSERT_TRUE(report.ok()) << report.error().description();
  EXPECT_EQ(*report, (RecoveryReport{0, 0, 2, 0}));
  // symlink_status looks at the link itself, not at where it points.
  for (const fs::path& path : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  for (const fs::path& month : months) EXPECT_EQ(readFile(month / "EDF.pdf"), "facture");
}

// An empty journal gives an empty report. After that, one pending move and one temporary file stay
// in place whichever of the two journal reads fails.
TEST_F(FilerRecoveryTest, EmptyJournalAndUnreadableJournal) {
  EXPECT_EQ(reconcile(), RecoveryReport{});

  fs::create_directories(m_month);
  pending(FileOperation::Kind::move, inboxFile("a.pdf"), m_month / "a.pdf");
  writeFile(m_month / ".tavelo-partial-X", "p");
  // Recovery reads the pending operations, then the folders to sweep:
  // whichever read fails, nothing is settled and nothing swept.
  struct Case {
    const char* what;
    int failingRead;
  };
  // The first case makes the first read fail. The second lets the first read through and makes the
  // second one fail.
  for (const Case c : {Case{"the pending operations cannot be read", 1},
                       Case{"the destination folders cannot be read", 2}}) {
    FaultyJournal broken(m_journal);
    broken.failReadsFrom(c.failingRead);
    auto report = Filer(broken).reconcile();
    ASSERT_FALSE(report.ok()) << c.what;
    // The journal's error comes back wrapped as a FilerError.
    EXPECT_EQ(report.error(), FilerError::journal(JournalError{"journal illisible"})) << c.what;
    EXPECT_TRUE(fs::exists(m_month / ".tavelo-partial-X")) << c.what;
    EXPECT_EQ(countInState(m_journal, FileOperation::State::pending), 1) << c.what;
  }
}

// Both files have the same bytes, but the digest cannot be read, so recovery cannot show they
// match. It keeps both files and settles the move as failed.
TEST_F(FilerRecoveryTest, UnreadableDigestKeepsBothFiles) {
  fs::create_directories(m_month);
  auto op = pending(FileOperation::Kind::move, inboxFile("a.pdf", "A"), m_month / "a.pdf");
  writeFile(m_month / "a.pdf", "A");
  m_disk.failCall("digest", std::errc::io_error);
  EXPECT_EQ(reconcile(), (RecoveryReport{0, 1, 0, 0}));
  EXPECT_TRUE(fs::exists(m_month / "a.pdf"));
  EXPECT_EQ(stored(op.id).state, FileOperation::State::failed);
}

TEST_F(FilerRecoveryTest, RecoveryWaitsForAFilingUnderWay) {
  // Another filer over the same journal is between its copy and its rename:
  // recovery must not sweep that copy from under it.
  Filer other(m_journal, m_disk);
  other.setForceCrossVolume(true);
  std::atomic<bool> copying{false};
  // The hook raises the flag once the copy is made and then stalls the rename for 150 ms. That
  // gives recovery time to start while the filing is still in the middle.
  m_disk.beforeCall("renameNoReplace", [&](const fs::path&, const fs::path&) {
    copying = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  auto source = inboxFile("a.pdf");
  // Written only by the filing thread and read only after join().
  std::optional<Result<FilingOutcome, FilerError>> outcome;
  std::thread filing([&] {
    outcome.emplace(other.fileDocument(source, m_root, edfFields(), templateOf("{vendor}.{ext}"), std::nullopt));
  });
  while (!copying) std::this_thread::yield();

  Filer recovery(m_journal);
  auto report = recovery.reconcile();
  // Join before reading outcome, so the filing thread has finished writing it.
  filing.join();

  // Run during the filing, recovery would have failed its pending move and
  // swept its copy; it ran after it and found nothing to do.
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(outcome->ok()) << outcome->error().description();
  EXPECT_EQ(readFile((*outcome)->finalURL), "facture");
  EXPECT_EQ(*report, RecoveryReport{});
}

}  // namespace
}  // namespace tavelo::testing
