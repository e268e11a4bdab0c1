#include "core/filing/Filer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/platform/FileURL.h"
#include "core/platform/Sha256.h"
#include "tests/filing/FilerTestSupport.h"
#include "tests/support/StandInMountTable.h"

namespace tavelo::testing {
namespace {

// Members are built in declaration order, which these tests rely on: m_work before the paths under
// it, m_memory before the FaultyJournal wrapping it, and both seams before m_filer, which is
// handed them by reference.
class FilerTest : public ::testing::Test {
 protected:
  // Writes `bytes` to "Entrée/<name>" in the work folder. Calling it again with a name already
  // used rewrites that file, so a loop or a second filing can reuse a name whose earlier file was
  // moved away. The default bytes are the text later checks compare against.
  fs::path inboxFile(const std::string& name, const std::string& bytes = "facture EDF septembre") {
    auto path = m_work / ("Entrée/" + name);
    writeFile(path, bytes);
    return path;
  }

  // Reads m_root at call time, so a test may point m_root elsewhere before calling. With the
  // default pattern and edfFields the name renders as "2026-09_EDF_59,99.pdf", as the first test
  // expects.
  Result<FilingOutcome, FilerError> file(const fs::path& source, const RenameFields& fields = edfFields(),
                                         std::string_view pattern = RenameTemplate::defaultPattern) {
    return m_filer.fileDocument(source, m_root, fields, templateOf(pattern), m_documentID);
  }

  // Expects exactly one move among all journaled records and returns it. On none it returns a
  // default FileOperation, so the test goes on after the failed expectation instead of reading
  // past an empty vector.
  FileOperation onlyMove() {
    std::vector<FileOperation> moves;
    for (const auto& op : allOps(m_journal))
      if (op.kind == FileOperation::Kind::move) moves.push_back(op);
    EXPECT_EQ(moves.size(), 1u);
    return moves.empty() ? FileOperation{} : moves.front();
  }

  TempDir m_work;
  fs::path m_root = m_work / "Factures";
  // The month folder that edfFields' default date, 3 September 2026, files into.
  fs::path m_month = m_root / "2026/2026-09";
  // A fresh random ID per test, so the move record's documentID can be told apart from an empty
  // one.
  Uuid m_documentID = Uuid::random();
  InMemoryJournal m_memory;
  FaultyJournal m_journal{m_memory};
  // No CrashSwitch: this disk only records calls and applies the faults and hooks armed on it.
  FaultyDisk m_disk;
  Filer m_filer{m_journal, m_disk};
};

TEST_F(FilerTest, FirstFilingOfAMonthJournalsItsFoldersThenTheMove) {
  auto source = inboxFile("scan.PDF");
  // The source name ends in ".PDF"; the expected final name ends in ".pdf".
  auto outcome = file(source);
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_EQ(outcome->finalURL, m_month / "2026-09_EDF_59,99.pdf");
  EXPECT_EQ(readFile(outcome->finalURL), "facture EDF septembre");
  EXPECT_FALSE(fs::exists(source));

  auto ops = allOps(m_journal);
  // Root, year and month are all absent, so each gets its own createDirectory record before the
  // move.
  ASSERT_EQ(ops.size(), 4u);  // root, year, month, move
  const fs::path created[] = {m_root, m_root / "2026", m_month};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ops[i].kind, FileOperation::Kind::createDirectory);
    EXPECT_EQ(ops[i].destination, created[i]);
    // A createDirectory record names the parent folder as its source.
    EXPECT_EQ(ops[i].source, created[i].parent_path());
    // Folder records belong to no document; only the move carries the document ID.
    EXPECT_FALSE(ops[i].documentID);
  }
  EXPECT_EQ(ops[3].kind, FileOperation::Kind::move);
  EXPECT_EQ(ops[3].source, source);
  EXPECT_EQ(ops[3].destination, outcome->finalURL);
  EXPECT_EQ(ops[3].documentID, m_documentID);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].state, FileOperation::State::done);
    EXPECT_EQ(ops[i].batchID, outcome->batchID);
    if (i > 0) {
      // Dates strictly increase within the batch, which keeps the records in the order they were
      // made.
      EXPECT_LT(ops[i - 1].date, ops[i].date);
    }
  }

  // A second document of the same month journals only its move.
  auto second = file(inboxFile("autre.pdf"));
  ASSERT_TRUE(second.ok());
  auto batch = m_journal.operationsInBatch(second->batchID);
  ASSERT_TRUE(batch.ok());
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ(batch->front().kind, FileOperation::Kind::move);
  // The first document holds "2026-09_EDF_59,99.pdf", so the second gets the suffix "-2".
  EXPECT_EQ(second->finalURL, m_month / "2026-09_EDF_59,99-2.pdf");
}

TEST_F(FilerTest, UndatedDocumentsGoToSansDateWithoutAYearFolder) {
  // With the root already there, only "sans-date" and the move are journaled: two records.
  fs::create_directories(m_root);
  auto outcome = file(inboxFile("a.pdf"), edfFields(std::nullopt));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->finalURL, m_root / "sans-date/sans-date_EDF_59,99.pdf");
  auto ops = allOps(m_journal);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].destination, m_root / "sans-date");
}

TEST_F(FilerTest, TakenNamesGetANumber) {
  const char* pattern = "{vendor}.{ext}";
  // Each filing to the same rendered name takes the next free number: EDF.pdf, then EDF-2.pdf,
  // then EDF-3.pdf.
  EXPECT_EQ(file(inboxFile("1.pdf"), edfFields(), pattern)->finalURL.filename(), "EDF.pdf");
  EXPECT_EQ(file(inboxFile("2.pdf"), edfFields(), pattern)->finalURL.filename(), "EDF-2.pdf");
  EXPECT_EQ(file(inboxFile("3.pdf"), edfFields(), pattern)->finalURL.filename(), "EDF-3.pdf");
  // No extension: the name keeps its final dot and the number goes after it.
  EXPECT_EQ(file(inboxFile("scan"), edfFields(), pattern)->finalURL.filename(), "EDF.");
  // inboxFile rewrites "scan", which the previous filing moved away.
  EXPECT_EQ(file(inboxFile("scan"), edfFields(), pattern)->finalURL.filename(), "EDF.-2");
}

TEST_F(FilerTest, MissingSourceJournalsNothing) {
  auto outcome = file(m_work / "Entrée/absent.pdf");
  ASSERT_FALSE(outcome.ok());
  // The source is examined before anything else, so no record is written and no library folder is
  // made.
  EXPECT_EQ(outcome.error(), FilerError::sourceMissing(m_work / "Entrée/absent.pdf"));
  EXPECT_TRUE(allOps(m_journal).empty());
  EXPECT_FALSE(fs::exists(m_root));
}

TEST_F(FilerTest, RootIsCreatedOnlyWhenItsParentExists) {
  // A library on a volume that is not mounted: never recreated on the local disk.
  auto source = inboxFile("a.pdf");
  // The parent "Volumes/Archive" is never created, so the root has no parent to be made in.
  m_root = m_work / "Volumes/Archive/Factures";
  auto outcome = file(source);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, FilerError::Kind::fileSystem);
  EXPECT_EQ(outcome.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(m_work / "Volumes"));
  EXPECT_TRUE(fs::exists(source));
  auto ops = allOps(m_journal);
  // The attempt to create the root is journaled, then marked failed with the same text the caller
  // receives.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, FileOperation::Kind::createDirectory);
  EXPECT_EQ(ops[0].state, FileOperation::State::failed);
  EXPECT_EQ(*ops[0].error, outcome.error().description());
}

TEST_F(FilerTest, PlacesThatCannotBeExaminedFailTheFilingInsteadOfLooping) {
  // A month folder without search permission, or a path too deep for lstat:
  // every examination fails. Such a place is not "taken", it is an error.
  struct Case {
    const char* what;
    // The lambdas are given the examined path and this case's source; the two that read m_month
    // capture `this` and so see the value reassigned in the loop.
    std::function<bool(const fs::path&, const fs::path&)> when;  // (path, source)
  };
  const Case cases[] = {
      {"the source", [](const fs::path& p, const fs::path& source) { return p == source; }},
      {"the month folder", [this](const fs::path& p, const fs::path&) { return p == m_month; }},
      {"the names in the month folder",
       [this](const fs::path& p, const fs::path&) { return p.parent_path() == m_month; }},
  };
  // Each case gets its own folder, journal, disk and filer, so a fault armed for one case cannot
  // reach the next.
  for (const auto& c : cases) {
    TempDir work;
    InMemoryJournal journal;
    FaultyDisk disk;
    Filer filer(journal, disk);
    m_root = work / "Factures";
    // Reassigned so the month-folder cases match this case's temporary folder.
    m_month = m_root / "2026/2026-09";
    auto source = work / "a.pdf";
    writeFile(source, "facture");
    // Bounded only so that a filer that loops ends the test instead of hanging it.
    disk.failCall("status", std::errc::permission_denied, [&](const fs::path& p) { return c.when(p, source); }, 200000);
    // An empty document ID: these cases never reach a move.
    auto outcome = filer.fileDocument(source, m_root, edfFields(), templateOf("{vendor}.{ext}"), {});
    ASSERT_FALSE(outcome.ok()) << c.what;
    EXPECT_EQ(outcome.error().kind, FilerError::Kind::fileSystem) << c.what;
    EXPECT_EQ(outcome.error().code, std::errc::permission_denied) << c.what;
    EXPECT_EQ(readFile(source), "facture") << c.what;
    // No move is journaled at all, failed or otherwise.
    for (const auto& op : allOps(journal)) EXPECT_NE(op.kind, FileOperation::Kind::move) << c.what;
  }
}

TEST_F(FilerTest, LibraryRootMayBeALinkToAFolderButNothingInsideIs) {
  fs::create_directories(m_work / "Réel");
  // The library root itself is a link to a real folder elsewhere in the work folder.
  fs::create_directory_symlink(m_work / "Réel", m_root);
  auto outcome = file(inboxFile("a.pdf"), edfFields(), "{vendor}.{ext}");
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_EQ(outcome->finalURL, m_month / "EDF.pdf");
  EXPECT_EQ(readFile(m_work / "Réel/2026/2026-09/EDF.pdf"), "facture EDF septembre");
  auto ops = allOps(m_journal);
  ASSERT_EQ(ops.size(), 3u);  // year, month, move: the root was there
  // The first record is the year folder: the root, reached through its link, already existed.
  EXPECT_EQ(ops[0].destination, m_root / "2026");

  // A year folder that is a link leads out of the library: never followed.
  fs::create_directories(m_work / "Ailleurs");
  // A year folder inside the real library that links out to "Ailleurs".
  fs::create_directory_symlink(m_work / "Ailleurs", m_work / "Réel/2027");
  auto source = inboxFile("b.pdf");
  auto refused = file(source, edfFields(DocumentDate::make(2027, 1, 5)), "{vendor}.{ext}");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FilerError::Kind::fileSystem);
  // Nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(m_work / "Ailleurs"));
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(FilerTest, LibraryFoundOnAnotherVolumeThanNotedIsRefused) {
  struct Case {
    bool rootPresent;
    bool notedHere;  // noted on the volume that holds the work folder, or on one mounted elsewhere
    bool files;
  };
  // Root present or absent with the volume noted as the work folder's sibling "ailleurs" is
  // refused; root absent with the volume noted as "/" files and creates it.
  for (const Case c : {Case{true, false, false}, Case{false, false, false}, Case{false, true, true}}) {
    TempDir work;
    // Canonical, so the path matches the mount table's entries even when the temporary folder is
    // reached through a link.
    const fs::path elsewhere = fs::canonical(work.path()) / "ailleurs";
    fs::create_directory(elsewhere);
    // Only "/" and "ailleurs" are mount points, so the root "Factures" beside "ailleurs" is held
    // by "/".
    StandInMountTable table({"/", elsewhere});
    InMemoryJournal journal;
    Filer filer(journal, posixFilerDisk(), systemClock(), table);
    const auto root = work / "Factures";
    if (c.rootPresent) fs::create_directory(root);
    auto source = work / "a.pdf";
    writeFile(source, "facture");
    FilingChecks checks;
    checks.libraryVolume = c.notedHere ? fs::path("/") : elsewhere;
    auto outcome = filer.fileDocument(source, root, edfFields(), templateOf("{vendor}.{ext}"), {}, checks);
    ASSERT_EQ(outcome.ok(), c.files) << c.rootPresent;
    if (c.files) continue;
    EXPECT_EQ(outcome.error(), FilerError::fileSystem(FileCheckError::volumeChanged, root));
    // A refused root keeps its presence as it was: never created on the wrong volume.
    EXPECT_EQ(fs::exists(root), c.rootPresent);  // never created on the wrong volume
    EXPECT_TRUE(allOps(journal).empty());
    EXPECT_EQ(readFile(source), "facture");
  }
}

// Mount points are compared by whole components: the library files when the
// mount point holding it now is its volume or lies below it, and is refused
// when it lies above it or beside it.
TEST_F(FilerTest, LibraryHeldByAMountPointAboveItsVolumeIsRefused) {
  struct Case {
    const char* what;
    const char* volume;                  // below the work folder; "" for "/"
    std::vector<const char*> mounted;    // below the work folder
    bool files;
  };
  // Example: volume "usb" with nothing mounted leaves base/usb/Factures held by "/", which lies
  // above "usb", so it is refused; volume "us" with "usb" mounted is refused because "usb" only
  // begins with the same letters.
  const Case cases[] = {
      {"held by its volume", "usb", {"usb"}, true},
      {"its volume is /, nothing else mounted", "", {}, true},
      {"a volume mounted since between / and the library", "", {"usb"}, true},
      {"a new disk mounted at the library itself", "usb", {"usb", "usb/Factures"}, true},
      {"a volume mounted between its volume and the library", "usb", {"usb", "usb/Factures"}, true},
      {"its volume away: held by / above it", "usb", {}, false},
      {"its volume away, another volume mounted beside it", "usb", {"usb2"}, false},
      {"held by a mount point whose name only begins like its volume's", "us", {"usb"}, false},
      {"its volume at the library, away: held by the one above", "usb/Factures", {"usb"}, false},
  };
  for (const Case& c : cases) {
    TempDir work;
    const fs::path base = fs::canonical(work.path());
    // The root is always base/usb/Factures, created before filing, so a refusal can be checked by
    // the root staying empty.
    const fs::path root = base / "usb" / "Factures";
    fs::create_directories(root);
    // "/" is a mount point in every case, so every path is held by some mount point.
    std::vector<fs::path> mountPoints{"/"};
    for (const char* m : c.mounted) mountPoints.push_back(base / m);
    StandInMountTable table(mountPoints);
    InMemoryJournal journal;
    Filer filer(journal, posixFilerDisk(), systemClock(), table);
    auto source = work / "a.pdf";
    writeFile(source, "facture");
    FilingChecks checks;
    // An empty volume name stands for "/", as the comment on the field says.
    checks.libraryVolume = std::string(c.volume).empty() ? fs::path("/") : base / c.volume;
    auto outcome = filer.fileDocument(source, root, edfFields(), templateOf("{vendor}.{ext}"), {}, checks);
    ASSERT_EQ(outcome.ok(), c.files) << c.what;
    if (c.files) {
      EXPECT_TRUE(fs::exists(root / "2026" / "2026-09" / "EDF.pdf")) << c.what;
    } else {
      EXPECT_EQ(outcome.error(), FilerError::fileSystem(FileCheckError::volumeChanged, root)) << c.what;
      EXPECT_TRUE(fs::is_empty(root)) << c.what;
      EXPECT_TRUE(allOps(journal).empty()) << c.what;
      EXPECT_EQ(readFile(source), "facture") << c.what;
    }
  }
}

// Tests cannot mount: a stand-in table says which folder is a mount point,
// and an empty folder left at the mount point stands for an absent volume.
TEST_F(FilerTest, LibraryHeldByAnotherMountThanRememberedIsRefused) {
  struct Case {
    const char* what;
    bool mounted;
    bool rootIsTheMountPoint;
    bool rootPresent;
    bool files;
  };
  const Case cases[] = {
      {"volume absent, library below its mount point", false, false, false, false},
      {"volume absent, library folder left on the disk below", false, false, true, false},
      {"volume absent, library is the empty mount point", false, true, true, false},
      {"volume mounted", true, false, true, true},
      {"volume mounted, library folder removed by hand", true, false, false, true},
      {"volume mounted, library is the mount point", true, true, true, true},
  };
  for (const Case& c : cases) {
    TempDir work;
    const fs::path mountPoint = fs::canonical(work.path()) / "usb";
    fs::create_directory(mountPoint);
    // The root is either the mount point itself or a folder below it.
    const fs::path root = c.rootIsTheMountPoint ? mountPoint : mountPoint / "Factures";
    if (c.rootPresent) fs::create_directories(root);
    // Unmounted cases list only "/", so the folder "usb" counts as a plain folder on the disk
    // below.
    StandInMountTable table(c.mounted ? std::vector<fs::path>{"/", mountPoint} : std::vector<fs::path>{"/"});
    InMemoryJournal journal;
    Filer filer(journal, posixFilerDisk(), systemClock(), table);
    auto source = work / "a.pdf";
    writeFile(source, "facture");
    FilingChecks checks;
    checks.libraryVolume = mountPoint;
    auto outcome = filer.fileDocument(source, root, edfFields(), templateOf("{vendor}.{ext}"), {}, checks);
    ASSERT_EQ(outcome.ok(), c.files) << c.what;
    if (c.files) {
      EXPECT_EQ(outcome->finalURL, root / "2026" / "2026-09" / "EDF.pdf") << c.what;
      // libraryVolume reports the mount point that holds the root in the table: "usb" when it is
      // mounted, "/" otherwise.
      EXPECT_EQ(*filer.libraryVolume(root), mountPoint) << c.what;
      continue;
    }
    EXPECT_EQ(outcome.error(), FilerError::fileSystem(FileCheckError::volumeChanged, root)) << c.what;
    // The description is the fixed French text followed by the root as a file URL in parentheses.
    EXPECT_EQ(outcome.error().description(),
              "la bibliothèque n'est plus sur son volume (volume démonté ?) (" + fileURLText(root) + ")")
        << c.what;
    EXPECT_EQ(fs::exists(root), c.rootPresent) << c.what;  // never created on the disk below
    if (c.rootPresent) {
      EXPECT_TRUE(fs::is_empty(root)) << c.what;
    }
    EXPECT_TRUE(allOps(journal).empty()) << c.what;
    EXPECT_EQ(readFile(source), "facture") << c.what;
    EXPECT_EQ(*filer.libraryVolume(root), fs::path("/")) << c.what;
  }
}

TEST_F(FilerTest, SourceChangedOrSwappedSinceItWasReadIsNeverMoved) {
  struct Case {
    const char* what;
    FileCheckError expected;
    std::function<void(const fs::path& source, const fs::path& privateFile)> change;
  };
  // Shared with the "still open" case's lambda by reference, so the loop can close the descriptor
  // after each filing.
  int writer = -1;
  const Case cases[] = {
      {"appended to", FileCheckError::changedSinceRead,
       [](const fs::path& source, const fs::path&) {
         std::ofstream(source, std::ios::app) << " et la suite";
       }},
      {"still open for writing", FileCheckError::stillOpenForWriting,
       [&](const fs::path& source, const fs::path&) { writer = ::open(source.c_str(), O_WRONLY | O_APPEND); }},
      {"swapped for a link", FileCheckError::notTheFileRead,
       [](const fs::path& source, const fs::path& privateFile) {
         // The link is made beside the source and renamed over it, so the source name turns into a
         // link to the private file in one step.
         fs::create_symlink(privateFile, source.native() + ".lien");
         fs::rename(source.native() + ".lien", source);
       }},
      {"replaced by another file", FileCheckError::notTheFileRead,
       [](const fs::path& source, const fs::path&) {
         // The new file is renamed over the source: the name stays, the file behind it is another
         // one.
         writeFile(source.native() + ".neuf", "autre");
         fs::rename(source.native() + ".neuf", source);
       }},
  };
  for (bool copyPath : {false, true}) {
    for (const auto& c : cases) {
      TempDir work;
      InMemoryJournal journal;
      // Built with only a journal, so the disk and the rest are Filer's defaults.
      Filer filer(journal);
      filer.setForceCrossVolume(copyPath);
      auto source = work / "Entrée/a.pdf";
      auto privateFile = work / "secret.txt";
      writeFile(source, "facture");
      writeFile(privateFile, "secret");
      FilingChecks checks;
      std::error_code ec;
      checks.source.emplace();
      // The digest is taken before the change, as the contents the caller read.
      ASSERT_TRUE(sha256OfFile(source, ec, *checks.source));
      c.change(source, privateFile);
      auto outcome =
          filer.fileDocument(source, work / "Factures", edfFields(), templateOf("{vendor}.{ext}"), {}, checks);
      // Closed only after filing, so the filer sees the writer still open.
      if (writer >= 0) ::close(writer);
      writer = -1;
      ASSERT_FALSE(outcome.ok()) << c.what << " " << copyPath;
      EXPECT_EQ(outcome.error(), FilerError::fileSystem(c.expected, source)) << c.what << " " << copyPath;
      EXPECT_TRUE(filesUnder({work / "Factures"}).empty()) << c.what << " " << copyPath;
      // symlink_status, so a source that is now a link still counts as present.
      EXPECT_TRUE(fs::exists(fs::symlink_status(source))) << c.what;
      // The file a swapped link pointed to is never read into the library nor changed.
      EXPECT_EQ(readFile(privateFile), "secret");
      EXPECT_EQ(allOps(journal).back().state, FileOperation::State::failed);
    }
  }
}

TEST_F(FilerTest, RenderedNamesThatLeaveTheMonthFolderAreRefused) {
  struct Case {
    const char* pattern;
    std::optional<std::string> currency;
  };
  const Case cases[] = {
      {"_/../../../{vendor}.{ext}", std::nullopt},
      {"../../{vendor}.{ext}", std::nullopt},  // renders "/EDF.pdf" once leading dots go
      {"{date:yyyy/MM}_{vendor}.{ext}", std::nullopt},
      {"x/{vendor}.{ext}", std::nullopt},
      {"{vendor}{currency}.{ext}", std::string("EUR\0/../x", 9)},
      {"{vendor}{currency}.{ext}", std::string("EUR\0x", 5)},
  };
  // Created beforehand so the full listing below is the same for every case.
  fs::create_directories(m_month);
  for (const auto& c : cases) {
    auto source = inboxFile("a.pdf");
    RenameFields fields = edfFields();
    fields.currency = c.currency;
    auto outcome = file(source, fields, c.pattern);
    ASSERT_FALSE(outcome.ok()) << c.pattern;
    EXPECT_EQ(outcome.error().code, std::errc::invalid_argument) << c.pattern;
    EXPECT_EQ(readFile(source), "facture EDF septembre");

    // The last record is the move, journaled then marked failed with the caller's error text.
    auto move = allOps(m_journal).back();
    EXPECT_EQ(move.kind, FileOperation::Kind::move);
    EXPECT_EQ(move.state, FileOperation::State::failed);
    EXPECT_EQ(*move.error, outcome.error().description());

    // Nothing anywhere but the source and the (empty) library folders.
    std::vector<fs::path> everything;
    // The whole work folder is listed and sorted, so a file written anywhere, even outside the
    // library, shows up.
    for (const auto& entry : fs::recursive_directory_iterator(m_work.path())) everything.push_back(entry.path());
    std::sort(everything.begin(), everything.end());
    EXPECT_EQ(everything, (std::vector<fs::path>{m_work / "Entrée", source, m_root, m_root / "2026", m_month}))
        << c.pattern;
  }
  // No refused case leaves a move pending.
  EXPECT_EQ(countInState(m_journal, FileOperation::State::pending), 0);
}

TEST_F(FilerTest, DatesStepByOneMillisecondWhenTheClockStandsStill) {
  // The clock always returns 1789000000.0, so the 1 ms steps taken by nextOperationDate are all
  // that separate dates.
  FixedClock clock(1789000000.0);
  Filer filer(m_journal, m_disk, clock);
  // The first date is the clock's value; the next ones add 1 ms each: 1789000000.001, then
  // 1789000000.002.
  EXPECT_EQ(filer.nextOperationDate(), 1789000000.0);
  // DOUBLE_EQ because 1789000000.001 has no exact double form.
  EXPECT_DOUBLE_EQ(filer.nextOperationDate(), 1789000000.001);
  EXPECT_DOUBLE_EQ(filer.nextOperationDate(), 1789000000.002);

  auto outcome = filer.fileDocument(inboxFile("a.pdf"), m_root, edfFields(), templateOf("{vendor}.{ext}"), {});
  ASSERT_TRUE(outcome.ok());
  auto ops = allOps(m_journal);
  // Root, year and month are absent here too: three folders and the move.
  ASSERT_EQ(ops.size(), 4u);
  // Consecutive records lie 1 ms apart, within 1e-6.
  for (std::size_t i = 1; i < ops.size(); ++i) EXPECT_NEAR(ops[i].date - ops[i - 1].date, 0.001, 1e-6);
}

TEST_F(FilerTest, ErrorTextForms) {
  // Parsed from lower case; the descriptions show the ID in upper case.
  const Uuid batch = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  struct Case {
    FilerError error;
    const char* text;
  };
  // Paths appear as file URLs: non-ASCII letters as UTF-8 percent escapes, space as %20, and "%",
  // "#" and "?" escaped as %25, %23 and %3F. A file-system error shows the system's message before
  // the URL; a journal error is its own text alone.
  const Case cases[] = {
      {FilerError::verificationFailed("/Volumes/Archive/2026/2026-09/EDF.pdf"),
       "verificationFailed(file:///Volumes/Archive/2026/2026-09/EDF.pdf)"},
      {FilerError::nothingToUndo(), "nothingToUndo"},
      {FilerError::batchNotFound(batch), "batchNotFound(E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
      {FilerError::alreadyUndone(batch), "alreadyUndone(E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
      {FilerError::sourceMissing("/home/léa/Entrée/facture 1.pdf"),
       "sourceMissing(file:///home/l%C3%A9a/Entr%C3%A9e/facture%201.pdf)"},
      {FilerError::originOccupied("/tmp/a%b#c?.pdf"), "originOccupied(file:///tmp/a%25b%23c%3F.pdf)"},
      {FilerError::fileSystem(std::make_error_code(std::errc::no_space_on_device), "/tmp/x"),
       "Aucun espace disponible sur le périphérique (file:///tmp/x)"},
      {FilerError::journal(JournalError{"disque plein"}), "disque plein"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

// ---- Same-volume moves -------------------------------------------------------

TEST_F(FilerTest, SameVolumeMoveIsOneRenameAndSyncsTheFolder) {
  auto source = inboxFile("a.pdf");
  auto outcome = file(source);
  ASSERT_TRUE(outcome.ok());
  // On one volume the document is never copied.
  EXPECT_EQ(m_disk.indexOf("copyFile", source), -1);
  int rename = m_disk.indexOf("renameNoReplace", source);
  ASSERT_GE(rename, 0);
  // The month folder is synced after the rename, which makes the new name durable.
  EXPECT_GT(m_disk.indexOf("syncDirectory", m_month), rename);
  // The file's own bytes are durable before its new name is.
  const int sync = m_disk.indexOf("syncFile", source);
  ASSERT_GE(sync, 0);
  EXPECT_LT(sync, rename);
}

// The real disk's sync opens what it syncs without following a link or
// blocking on a FIFO, and syncs only regular files.
TEST(PosixFilerDiskTest, SyncFileSyncsOnlyARegularFileItself) {
  TempDir work;
  writeFile(work / "facture.pdf", "x");
  fs::create_symlink(work / "facture.pdf", work / "lien.pdf");
  // A FIFO, which a plain open would block on.
  ASSERT_EQ(::mkfifo((work / "tube").c_str(), 0600), 0);
  fs::create_directory(work / "dossier");
  struct Case {
    const char* name;
    std::error_code expected;
  };
  const Case cases[] = {
      {"facture.pdf", {}},
      {"lien.pdf", std::make_error_code(std::errc::too_many_symbolic_link_levels)},
      {"tube", std::make_error_code(std::errc::invalid_argument)},
      {"dossier", std::make_error_code(std::errc::invalid_argument)},
      {"absent.pdf", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  // Each case calls the real disk directly, with no FaultyDisk in between.
  for (const auto& c : cases) EXPECT_EQ(posixFilerDisk().syncFile(work / c.name), c.expected) << c.name;
}

TEST_F(FilerTest, AFileAppearingAtTheNameBeforeTheRenameIsNeverOverwritten) {
  for (bool copyPath : {false, true}) {
    TempDir work;
    InMemoryJournal journal;
    FaultyDisk disk;
    Filer filer(journal, disk);
    filer.setForceCrossVolume(copyPath);
    auto source = work / "a.pdf";
    writeFile(source, "facture");
    fs::path wanted = work / "Factures/2026/2026-09/EDF.pdf";
    // The hook writes an intruder at the rename's destination just before the rename runs; on the
    // copy path that rename goes from the temporary copy to the wanted name.
    disk.beforeCall("renameNoReplace", [&](const fs::path&, const fs::path& to) { writeFile(to, "intrus"); });
    auto outcome = filer.fileDocument(source, work / "Factures", edfFields(), templateOf("{vendor}.{ext}"), {});
    ASSERT_FALSE(outcome.ok()) << copyPath;
    // The rename refuses the taken name and the filing fails instead of numbering.
    EXPECT_EQ(outcome.error().code, std::errc::file_exists);
    EXPECT_EQ(readFile(wanted), "intrus");
    EXPECT_EQ(readFile(source), "facture");
    // On the copy path the temporary copy is removed again.
    EXPECT_TRUE(partialFilesUnder({work.path()}).empty());
    EXPECT_EQ(allOps(journal).back().state, FileOperation::State::failed);
  }
}

TEST_F(FilerTest, InjectedErrorsFailTheOperationAndKeepTheSource) {
  struct Case {
    const char* call;
    std::errc error;
    FileOperation::Kind failedKind;
  };
  // The first two fail the move itself; the last two fail the first folder creation, that of the
  // library root.
  const Case cases[] = {
      {"renameNoReplace", std::errc::permission_denied, FileOperation::Kind::move},
      {"syncFile", std::errc::io_error, FileOperation::Kind::move},
      {"makeDirectory", std::errc::permission_denied, FileOperation::Kind::createDirectory},
      {"makeDirectory", std::errc::no_space_on_device, FileOperation::Kind::createDirectory},
  };
  for (const auto& c : cases) {
    TempDir work;
    InMemoryJournal journal;
    FaultyDisk disk;
    Filer filer(journal, disk);
    auto source = work / "a.pdf";
    writeFile(source, "x");
    // Only the first call with this name fails; later ones run normally.
    disk.failCall(c.call, c.error);
    auto outcome = filer.fileDocument(source, work / "Factures", edfFields(), templateOf("{vendor}.{ext}"), {});
    ASSERT_FALSE(outcome.ok()) << c.call;
    EXPECT_EQ(outcome.error().code, c.error);
    EXPECT_EQ(readFile(source), "x");
    auto ops = allOps(journal);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().kind, c.failedKind);
    EXPECT_EQ(ops.back().state, FileOperation::State::failed);
    EXPECT_EQ(*ops.back().error, outcome.error().description());
  }
}

TEST_F(FilerTest, RenameAnsweringCrossDeviceTakesTheCopyPathInTheSameOperation) {
  auto source = inboxFile("a.pdf");
  // Only the rename of the source answers EXDEV; a later rename from a temporary copy runs
  // normally.
  m_disk.failCall("renameNoReplace", std::errc::cross_device_link, [&](const fs::path& p) { return p == source; });
  auto outcome = file(source);
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_EQ(readFile(outcome->finalURL), "facture EDF septembre");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_GE(m_disk.indexOf("copyFile", source), 0);
  // The copy path runs inside the same move record, not a second one.
  auto move = onlyMove();
  EXPECT_EQ(move.state, FileOperation::State::done);
  EXPECT_EQ(move.destination, outcome->finalURL);
  EXPECT_TRUE(partialFilesUnder({m_work.path()}).empty());
}

TEST_F(FilerTest, DoneRecordFailingAfterTheMoveLeavesTheOperationPendingForRecovery) {
  auto source = inboxFile("a.pdf");
  // Only the move's final "done" record fails; its "pending" record and all folder records are
  // stored.
  m_journal.failRecordsWhen([](const FileOperation& op) {
    return op.kind == FileOperation::Kind::move && op.state == FileOperation::State::done;
  });
  auto outcome = file(source);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), FilerError::journal(JournalError{"journal indisponible"}));
  auto move = onlyMove();
  // The file sits at its destination while the journal still says pending.
  EXPECT_EQ(move.state, FileOperation::State::pending);  // never "failed" while the file has moved
  EXPECT_TRUE(fs::exists(move.destination));

  m_journal.failRecordsWhen({});
  // A fresh Filer over the same journal sees the destination present and marks the move done.
  auto report = Filer(m_journal).reconcile();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->markedDone, 1);
  EXPECT_EQ(onlyMove().state, FileOperation::State::done);
}

TEST_F(FilerTest, PendingRecordFailingTouchesNothing) {
  auto source = inboxFile("a.pdf");
  // With the month folder present, the move's pending record is the first record written.
  fs::create_directories(m_month);
  m_journal.failRecordsWhen([](const FileOperation& op) { return op.kind == FileOperation::Kind::move; });
  auto outcome = file(source);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, FilerError::Kind::journal);
  EXPECT_TRUE(fs::exists(source));
  // Failing the pending record stops before any file reaches the month folder.
  EXPECT_TRUE(fs::is_empty(m_month));
}

// ---- Copy-and-verify path --------------------------------------------------

class FilerCopyTest : public FilerTest {
 protected:
  // Runs after the fixture is built, so every test of this class takes the copy-and-verify path.
  void SetUp() override { m_filer.setForceCrossVolume(true); }
};

TEST_F(FilerCopyTest, CopySyncsBeforeVerifyingAndSyncsTheFolderBeforeRemovingTheSource) {
  auto source = inboxFile("a.pdf");
  auto outcome = file(source);
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(readFile(outcome->finalURL), "facture EDF septembre");
  EXPECT_TRUE(partialFilesUnder({m_work.path()}).empty());

  // Find the temporary file's name from the copy call.
  std::string partial;
  // The last syncFile call names the temporary copy; "syncFile " is nine characters, hence
  // substr(9).
  for (const auto& call : m_disk.calls())
    if (call.starts_with("syncFile ")) partial = call.substr(9);
  ASSERT_TRUE(isPartialFileName(fs::path(partial).filename().native()));
  int copy = m_disk.indexOf("copyFile", source);
  // The temporary copy's path is passed as text, matching calls() entries.
  int syncFile = m_disk.indexOf("syncFile", partial);
  int digestCopy = m_disk.indexOf("digest", partial);
  int rename = m_disk.indexOf("renameNoReplace", partial);
  int syncFolder = m_disk.indexOf("syncDirectory", m_month);
  int removeSource = m_disk.indexOf("removeFile", source);
  // Copy, sync the copy, digest it, rename it into place, sync the folder, and only then remove
  // the source.
  EXPECT_LT(copy, syncFile);
  EXPECT_LT(syncFile, digestCopy);
  EXPECT_LT(digestCopy, rename);
  EXPECT_LT(rename, syncFolder);
  EXPECT_LT(syncFolder, removeSource);
}

TEST_F(FilerCopyTest, CorruptedCopyFailsVerificationAndKeepsTheSource) {
  auto source = inboxFile("a.pdf");
  // Every copy from now on has its first byte changed, so its digest differs from the source's.
  m_disk.corruptCopies();
  auto outcome = file(source, edfFields(), "{vendor}.{ext}");
  ASSERT_FALSE(outcome.ok());
  // The error names the intended final name, not the temporary copy.
  EXPECT_EQ(outcome.error(), FilerError::verificationFailed(m_month / "EDF.pdf"));
  EXPECT_EQ(readFile(source), "facture EDF septembre");
  EXPECT_TRUE(partialFilesUnder({m_work.path()}).empty());
  EXPECT_FALSE(fs::exists(m_month / "EDF.pdf"));
  auto move = onlyMove();
  EXPECT_EQ(move.state, FileOperation::State::failed);
  EXPECT_EQ(*move.error, "verificationFailed(" + fileURLText(m_month / "EDF.pdf") + ")");
}

TEST_F(FilerCopyTest, UnreadableDigestCountsAsAMismatch) {
  auto source = inboxFile("a.pdf");
  // The first digest call fails; an unreadable digest fails verification like a wrong one.
  m_disk.failCall("digest", std::errc::io_error);
  auto outcome = file(source);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, FilerError::Kind::verificationFailed);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(partialFilesUnder({m_work.path()}).empty());
}

TEST_F(FilerCopyTest, DiskFullFailsAndRemovesThePartialAtOnce) {
  auto source = inboxFile("a.pdf", std::string(100000, 'x'));
  // FaultyDisk writes half the file, here 50000 bytes, to the destination before failing, as a
  // full disk would leave it.
  m_disk.failCall("copyFile", std::errc::no_space_on_device);
  auto outcome = file(source);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, std::errc::no_space_on_device);
  EXPECT_EQ(readFile(source), std::string(100000, 'x'));
  EXPECT_TRUE(partialFilesUnder({m_work.path()}).empty());
  EXPECT_EQ(onlyMove().state, FileOperation::State::failed);
  EXPECT_TRUE(fs::is_empty(m_month));
}

TEST_F(FilerCopyTest, SourceThatCannotBeRemovedLeavesNoSecondCopy) {
  auto source = inboxFile("a.pdf");
  // Only removing the source fails, after the copy is in place.
  m_disk.failCall("removeFile", std::errc::permission_denied, [&](const fs::path& p) { return p == source; });
  auto outcome = file(source);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, std::errc::permission_denied);
  // The placed copy is taken away again, so exactly one file holds the bytes.
  EXPECT_EQ(countFilesWithContent({m_work.path()}, "facture EDF septembre"), 1);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::is_empty(m_month));
  EXPECT_EQ(onlyMove().state, FileOperation::State::failed);
}

TEST_F(FilerCopyTest, UnsyncableCopyIsDroppedAndTheSourceKept) {
  // The fixture is reused across both calls; inboxFile rewrites the same source each time.
  for (const char* call : {"syncFile", "syncDirectory"}) {
    auto source = inboxFile("a.pdf");
    m_disk.failCall(call, std::errc::io_error);
    auto outcome = file(source);
    ASSERT_FALSE(outcome.ok()) << call;
    EXPECT_EQ(outcome.error().code, std::errc::io_error);
    // A copy whose sync failed is removed, so only the source holds the bytes.
    EXPECT_EQ(countFilesWithContent({m_work.path()}, "facture EDF septembre"), 1) << call;
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(partialFilesUnder({m_work.path()}).empty());
  }
}

TEST_F(FilerCopyTest, SourceWrittenToWhileItIsCopiedIsKeptAndTheCopyDropped) {
  // A writer that pauses, lets the file settle, then writes more: the copy
  // holds only the first bytes, so the source must not go.
  for (bool keepOpen : {false, true}) {
    auto source = inboxFile(keepOpen ? "ouvert.pdf" : "suite.pdf");
    FilingChecks checks;
    std::error_code ec;
    checks.source.emplace();
    // The digest of the bytes as first read, taken before filing.
    ASSERT_TRUE(sha256OfFile(source, ec, *checks.source));
    int writer = -1;
    // Runs before the month folder's sync, which by the copy-path order comes after the copy is
    // renamed into place and before the source is removed.
    m_disk.beforeCall("syncDirectory", [&](const fs::path&, const fs::path&) {
      writer = ::open(source.c_str(), O_WRONLY | O_APPEND);
      if (keepOpen) return;  // opened again, nothing written yet
      // Appends twelve bytes so the source no longer matches the digest.
      ASSERT_EQ(::write(writer, " et la suite", 12), 12);
      ::close(writer);
    });
    auto outcome =
        m_filer.fileDocument(source, m_root, edfFields(), templateOf("{vendor}.{ext}"), m_documentID, checks);
    // Closed only after filing, so the filer sees it still open.
    if (keepOpen) ::close(writer);
    ASSERT_FALSE(outcome.ok()) << keepOpen;
    EXPECT_EQ(outcome.error().code, keepOpen ? FileCheckError::stillOpenForWriting : FileCheckError::changedSinceRead);
    EXPECT_EQ(readFile(source), keepOpen ? "facture EDF septembre" : "facture EDF septembre et la suite");
    // The placed copy is removed again, so nothing stays in the library.
    EXPECT_TRUE(filesUnder({m_root}).empty());
    EXPECT_EQ(allOps(m_journal).back().state, FileOperation::State::failed);
  }
}

TEST_F(FilerCopyTest, NameTakenWhileCopyingIsRecordedAndUsed) {
  auto source = inboxFile("a.pdf");
  fs::path wanted = m_month / "EDF.pdf";
  // The intruder takes the wanted name just before the copy starts.
  m_disk.beforeCall("copyFile", [&](const fs::path&, const fs::path&) { writeFile(wanted, "intrus"); });
  auto outcome = file(source, edfFields(), "{vendor}.{ext}");
  ASSERT_TRUE(outcome.ok());
  // The filer moves on to the next number, and the journal records that name.
  EXPECT_EQ(outcome->finalURL, m_month / "EDF-2.pdf");
  EXPECT_EQ(readFile(wanted), "intrus");
  EXPECT_EQ(readFile(outcome->finalURL), "facture EDF septembre");
  EXPECT_EQ(onlyMove().destination, outcome->finalURL);
}

// ---- Between volumes ----------------------------------------------------------

TEST(FilerCrossVolumeTest, FilesIntoAnotherVolumeAndUndoesBack) {
  TempDir work;
  TempDir shm("/dev/shm");
  struct stat a {}, b {};
  ASSERT_EQ(::stat(work.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(shm.path().c_str(), &b), 0);
  // The test needs two devices; on one it skips rather than checking a same-volume rename.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume here";

  InMemoryJournal journal;
  FaultyDisk disk;
  Filer filer(journal, disk);
  // 3 × 1024 × 1024 + 17 = 3145745 bytes, a size that is not a whole number of mebibytes.
  const std::string bytes(3 * 1024 * 1024 + 17, 'q');
  auto source = work / "Entrée/scan.pdf";
  writeFile(source, bytes);
  // Set 48 hours back, so a copy that took the current time instead would show.
  fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(48));
  auto mtime = fs::last_write_time(source);

  auto outcome = filer.fileDocument(source, shm / "Factures", edfFields(), templateOf("{vendor}.{ext}"), {});
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_EQ(outcome->finalURL, shm / "Factures/2026/2026-09/EDF.pdf");
  EXPECT_EQ(readFile(outcome->finalURL), bytes);
  // The copy carries the source's modification time.
  EXPECT_EQ(fs::last_write_time(outcome->finalURL), mtime);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_GE(disk.indexOf("copyFile", source), 0);
  EXPECT_TRUE(partialFilesUnder({work.path(), shm.path()}).empty());

  ASSERT_TRUE(filer.undoBatch(outcome->batchID).ok());
  EXPECT_EQ(readFile(source), bytes);
  // Undoing removes the folders the batch created as well as the file.
  EXPECT_FALSE(fs::exists(shm / "Factures"));
  EXPECT_TRUE(partialFilesUnder({work.path(), shm.path()}).empty());
  EXPECT_EQ(countInState(journal, FileOperation::State::pending), 0);
}

// ---- The disk's own edges ----------------------------------------------------

TEST(PosixFilerDiskTest, RenamesNeverReplace) {
  TempDir work;
  // The unary + turns both captureless lambdas into plain function pointers of one type, so they
  // can share an initializer list.
  for (auto rename : {+[](const fs::path& a, const fs::path& b) { return posixFilerDisk().renameNoReplace(a, b); },
                      +[](const fs::path& a, const fs::path& b) { return renameByLinkNoReplace(a, b); }}) {
    writeFile(work / "a", "A");
    writeFile(work / "b", "B");
    // An existing destination is refused with file_exists and both files keep their contents.
    EXPECT_EQ(rename(work / "a", work / "b"), std::errc::file_exists);
    EXPECT_EQ(readFile(work / "a"), "A");
    EXPECT_EQ(readFile(work / "b"), "B");
    fs::remove(work / "b");
    EXPECT_FALSE(rename(work / "a", work / "b"));
    EXPECT_FALSE(fs::exists(work / "a"));
    EXPECT_EQ(readFile(work / "b"), "A");
    // The renamed file keeps one link: no second name for it is left behind.
    EXPECT_EQ(fs::hard_link_count(work / "b"), 1u);
    fs::remove(work / "b");
  }
}

TEST(PosixFilerDiskTest, CopyNeverReplacesAndStatusDoesNotFollowLinks) {
  TempDir work;
  writeFile(work / "a", "A");
  writeFile(work / "b", "B");
  // The real copy also refuses an existing destination and leaves it as it was.
  EXPECT_EQ(posixFilerDisk().copyFile(work / "a", work / "b"), std::errc::file_exists);
  EXPECT_EQ(readFile(work / "b"), "B");

  fs::create_symlink(work / "absent", work / "link");
  auto st = posixFilerDisk().status(work / "link");
  ASSERT_TRUE(st.ok());
  // A dangling link is reported as "other", not as "none": status does not follow it.
  EXPECT_EQ(st->type, EntryType::other);
  EXPECT_EQ(posixFilerDisk().status(work / "nothing/below")->type, EntryType::none);
  // A path below a regular file is reported as "none" rather than as an error.
  EXPECT_EQ(posixFilerDisk().status(work / "a/below")->type, EntryType::none);
}

}  // namespace
}  // namespace tavelo::testing
