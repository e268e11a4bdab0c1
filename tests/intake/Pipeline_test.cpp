#include "core/intake/Pipeline.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/intake/Options.h"
#include "core/platform/FileURL.h"
#include "core/platform/Sha256.h"
#include "core/reading/VendorName.h"
#include "tests/support/SmallVolume.h"
#include "tests/support/StandInMountTable.h"
#include "tests/support/TempDir.h"
#include "tests/support/InvoiceTexts.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// The real disk, with hooks that run just before a rename and before the
// check that a source is unchanged.
class HookDisk final : public ForwardingFilerDisk {
 public:
  std::function<void(const fs::path&, const fs::path&)> beforeRename;
  std::function<void(const fs::path&)> beforeCheck;

  std::error_code checkUnchanged(const fs::path& path, const FileIdentity& read) override {
    if (beforeCheck) std::exchange(beforeCheck, {})(path);
    return ForwardingFilerDisk::checkUnchanged(path, read);
  }

  std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override {
    if (beforeRename) beforeRename(from, to);
    return ForwardingFilerDisk::renameNoReplace(from, to);
  }
};

// The store as the filer's journal, refusing the record that says a
// document's move is done: once (a sync that failed), or from then on (a full disk).
class DoneRecordFailingJournal final : public OperationJournal {
 public:
  DoneRecordFailingJournal(OperationJournal& inner, bool always) : m_inner(inner), m_always(always) {}
  Result<void, JournalError> record(const FileOperation& op) override {
    bool doneMove = op.kind == FileOperation::Kind::move && op.state == FileOperation::State::done;
    if ((doneMove && !m_failed) || (m_always && m_failed)) {
      m_failed = true;
      return fail(JournalError{"disk I/O error"});
    }
    return m_inner.record(op);
  }
  Result<std::vector<FileOperation>, JournalError> allOperations() override { return m_inner.allOperations(); }

 private:
  OperationJournal& m_inner;
  bool m_always;
  bool m_failed = false;
};

using testing::kConfidentInvoice;
using testing::kVagueNote;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = TaveloStore::open(dir / "store" / "Tavelo.store");
    ASSERT_TRUE(opened.ok());
    store = std::move(opened).value();
    inbox = dir / "Entrée";
    library = dir / "Factures";
    fs::create_directories(inbox);
    fs::create_directories(library);
    filer = std::make_unique<Filer>(*store, disk);
    PipelineSettings settings;
    settings.destination = library;
    settings.useModel = false;
    pipeline = std::make_unique<Pipeline>(*store, *filer, settings, extractor, VendorMatcher{}, nullptr);
  }

  fs::path drop(const std::string& name, const std::string& text) {
    fs::path p = inbox / name;
    writeFile(p, text);
    return p;
  }

  TempDir dir;
  HookDisk disk;
  TextExtractor extractor = makeTextExtractor(LibraryOptions{});
  std::unique_ptr<TaveloStore> store;
  std::unique_ptr<Filer> filer;
  std::unique_ptr<Pipeline> pipeline;
  fs::path inbox, library;
};

TEST_F(PipelineTest, ConfidentDocumentIsStoredThenFiledAndKnownAfterwards) {
  fs::path source = drop("facture.txt", kConfidentInvoice);
  std::optional<DocumentSnapshot> storedBeforeMove;
  disk.beforeRename = [&](const fs::path&, const fs::path&) {
    auto all = store->fetchDocuments(DocumentStatus::inbox);
    if (all && !all->empty()) storedBeforeMove = all->front();
  };
  PipelineOutcome outcome = pipeline->process(source);
  ASSERT_EQ(outcome.kind, PipelineOutcome::Kind::filed) << outcome.snapshot.error.value_or("");
  // The document was in the store before its file moved.
  ASSERT_TRUE(storedBeforeMove.has_value());
  EXPECT_EQ(storedBeforeMove->id, outcome.snapshot.id);

  const DocumentSnapshot& s = outcome.snapshot;
  EXPECT_EQ(s.currentURL.parent_path(), library / "2026" / "2026-03");
  EXPECT_TRUE(fs::exists(s.currentURL));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(s.originalURL, source);
  EXPECT_TRUE(s.batchID.has_value());
  EXPECT_TRUE(s.filedAt.has_value());
  EXPECT_EQ(s.textMethod, TextMethod::plainText);
  EXPECT_EQ(*store->fetchDocument(s.id).value(), s);

  // The same file at its filed place is returned unchanged.
  PipelineOutcome again = pipeline->process(s.currentURL);
  EXPECT_EQ(again, outcome);
}

TEST_F(PipelineTest, UncertainDocumentWaitsInTheInboxAndIsNotReadAgain) {
  fs::path source = drop("note.txt", kVagueNote);
  PipelineOutcome outcome = pipeline->process(inbox / "." / "note.txt");
  ASSERT_EQ(outcome.kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(outcome.snapshot.currentURL, source);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(store->fetchDocuments(DocumentStatus::inbox)->size(), 1u);
  EXPECT_EQ(pipeline->process(source), outcome);
}

TEST_F(PipelineTest, ReadAndExtractionFailures) {
  PipelineOutcome unreadable = pipeline->process(inbox / "absent.txt");
  EXPECT_EQ(unreadable.kind, PipelineOutcome::Kind::failed);
  EXPECT_EQ(unreadable.snapshot.error, "Lecture impossible : Le fichier « absent.txt » est introuvable.");
  EXPECT_TRUE(unreadable.snapshot.sha256.empty());
  EXPECT_FALSE(store->fetchDocument(unreadable.snapshot.id)->has_value());

  // A link is never followed, even to a readable file.
  fs::path secret = dir / "secret.txt";
  writeFile(secret, "private");
  fs::create_symlink(secret, inbox / "lien.txt");
  PipelineOutcome link = pipeline->process(inbox / "lien.txt");
  EXPECT_EQ(link.kind, PipelineOutcome::Kind::failed);
  EXPECT_NE(link.snapshot.error->find("Lecture impossible : "), std::string::npos);

  fs::path fake = drop("faux.pdf", "ceci n'est pas un PDF");
  PipelineOutcome broken = pipeline->process(fake);
  ASSERT_EQ(broken.kind, PipelineOutcome::Kind::failed);
  EXPECT_EQ(broken.snapshot.error->rfind("Extraction impossible : unreadable(file://", 0), 0u) << *broken.snapshot.error;
  auto stored = store->fetchDocument(broken.snapshot.id);
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->status, DocumentStatus::failed);
  // Not retried while it stays where it is.
  EXPECT_EQ(pipeline->process(fake), broken);
}

TEST_F(PipelineTest, AFourMegabyteFirstLineIsNeverTheVendor) {
  // One word of capitals over the whole first line, and no other name: the
  // header rule would take it. The lines after it are still read.
  const std::string text = "ACME" + std::string(4 << 20, 'X') +
                           "\nFacture n° 12345\nDate de facture : 15/03/2026\nTotal TTC : 59,99 €\n";
  PipelineOutcome outcome = pipeline->process(drop("longue.txt", text));
  ASSERT_EQ(outcome.kind, PipelineOutcome::Kind::inbox) << outcome.snapshot.error.value_or("");
  const ExtractionResult& read = outcome.snapshot.extraction;
  EXPECT_FALSE(read.vendor.value.has_value()) << read.vendor.value->substr(0, 40);
  EXPECT_TRUE(read.date.value.has_value());
  EXPECT_TRUE(read.amount.value.has_value());

  // Nothing long was learned; the next invoice is filed.
  PipelineOutcome next = pipeline->process(drop("facture.txt", kConfidentInvoice));
  EXPECT_EQ(next.kind, PipelineOutcome::Kind::filed) << next.snapshot.error.value_or("");
  auto vendors = store->fetchVendors();
  ASSERT_TRUE(vendors.ok());
  for (const auto& v : *vendors) EXPECT_LE(v.name.size(), VendorName::kMaxNameBytes);
}

TEST_F(PipelineTest, FailedHashLookupIsAFailureNotANewDocument) {
  fs::path source = drop("facture.txt", kConfidentInvoice);
  ASSERT_TRUE(store->TEST_execute("DROP TABLE DocumentRecord").ok());
  PipelineOutcome outcome = pipeline->process(source);
  EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::failed);
  EXPECT_EQ(outcome.snapshot.error->rfind("Base de données : ", 0), 0u);
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(PipelineTest, FailedLookupOfAHeldDocumentAtThePathIsAFailureNotANewDocument) {
  ASSERT_EQ(pipeline->process(drop("note.txt", kVagueNote)).kind, PipelineOutcome::Kind::inbox);
  // Reading a document's current path now fails (an integer overflow in the
  // view that stands in for the table); finding by hash still works.
  ASSERT_TRUE(store
                  ->TEST_execute("ALTER TABLE DocumentRecord RENAME COLUMN currentPath TO pathBytes; "
                                 "ALTER TABLE DocumentRecord RENAME TO StoredDocument; "
                                 "CREATE VIEW DocumentRecord AS SELECT *, "
                                 "abs(rowid * 0 - 9223372036854775807 - 1) AS currentPath FROM StoredDocument")
                  .ok());
  fs::path source = drop("facture.txt", kConfidentInvoice);
  PipelineOutcome outcome = pipeline->process(source);
  EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::failed);
  EXPECT_EQ(outcome.snapshot.error->rfind("Base de données : ", 0), 0u) << *outcome.snapshot.error;
  EXPECT_TRUE(fs::exists(source));
  ASSERT_TRUE(store->TEST_execute("DROP VIEW DocumentRecord; ALTER TABLE StoredDocument RENAME TO DocumentRecord; "
                                  "ALTER TABLE DocumentRecord RENAME COLUMN pathBytes TO currentPath")
                  .ok());
  EXPECT_EQ(store->fetchAllDocuments()->size(), 1u);
}

TEST_F(PipelineTest, CopyOfAKnownDocumentIsADuplicate) {
  PipelineOutcome filed = pipeline->process(drop("facture.txt", kConfidentInvoice));
  ASSERT_EQ(filed.kind, PipelineOutcome::Kind::filed);
  fs::path copy = drop("copie.txt", kConfidentInvoice);
  PipelineOutcome duplicate = pipeline->process(copy);
  EXPECT_EQ(duplicate.kind, PipelineOutcome::Kind::duplicate);
  EXPECT_EQ(duplicate.snapshot.id, filed.snapshot.id);
  EXPECT_EQ(duplicate.snapshot.currentURL, copy);
  EXPECT_EQ(*store->fetchDocument(filed.snapshot.id).value(), filed.snapshot);
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(PipelineTest, CopyOfAFiledDocumentWhoseLibraryIsOfflineIsADuplicate) {
  PipelineOutcome filed = pipeline->process(drop("facture.txt", kConfidentInvoice));
  ASSERT_EQ(filed.kind, PipelineOutcome::Kind::filed);
  // The library's volume goes away; a copy of the filed file is dropped.
  fs::path unmounted = dir / "Factures-démonté";
  fs::rename(library, unmounted);
  fs::path copy = drop("copie.txt", kConfidentInvoice);
  PipelineOutcome outcome = pipeline->process(copy);
  EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::duplicate);
  EXPECT_EQ(outcome.snapshot.currentURL, copy);
  EXPECT_EQ(*store->fetchDocument(filed.snapshot.id).value(), filed.snapshot);
  EXPECT_EQ(store->fetchAllDocuments()->size(), 1u);
  EXPECT_TRUE(fs::exists(copy));

  // Back online, the filing is still known and can be undone.
  fs::rename(unmounted, library);
  fs::remove(copy);
  auto undone = pipeline->undo(filed.snapshot.id);
  ASSERT_TRUE(undone.ok()) << undone.error().description();
  EXPECT_EQ(undone->currentURL, inbox / "facture.txt");
}

TEST_F(PipelineTest, FiledDocumentThatAnUndoBroughtBackUnstoredIsHeldAgain) {
  for (bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "the undo's move recorded done" : "the undo's move left pending");
    fs::path source = drop(recorded ? "a.txt" : "b.txt", std::string(kConfidentInvoice) + (recorded ? "a" : "b"));
    PipelineOutcome filed = pipeline->process(source);
    ASSERT_EQ(filed.kind, PipelineOutcome::Kind::filed);
    // The undo moved the file back but its store update never happened.
    DoneRecordFailingJournal journal(*store, false);
    Filer undoing(recorded ? static_cast<OperationJournal&>(*store) : journal, disk);
    EXPECT_EQ(undoing.undoBatch(*filed.snapshot.batchID).ok(), recorded);
    ASSERT_TRUE(fs::exists(source));
    PipelineOutcome outcome = pipeline->process(source);
    EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::inbox);
    EXPECT_EQ(outcome.snapshot.id, filed.snapshot.id);
    auto stored = *store->fetchDocument(filed.snapshot.id).value();
    EXPECT_EQ(stored.status, DocumentStatus::inbox);
    EXPECT_EQ(stored.currentURL, source);
    EXPECT_FALSE(stored.batchID.has_value());
  }
}

TEST_F(PipelineTest, HeldDocumentFollowsItsFileWhenRenamedOrRewritten) {
  fs::path first = drop("scan.txt", kVagueNote);
  PipelineOutcome held = pipeline->process(first);
  ASSERT_EQ(held.kind, PipelineOutcome::Kind::inbox);

  // The scanner finishes writing late: same path, new bytes, same document.
  writeFile(first, std::string(kVagueNote) + "page deux\n");
  PipelineOutcome rewritten = pipeline->process(first);
  EXPECT_EQ(rewritten.snapshot.id, held.snapshot.id);
  EXPECT_NE(rewritten.snapshot.sha256, held.snapshot.sha256);
  EXPECT_EQ(store->fetchDocuments(DocumentStatus::inbox)->size(), 1u);

  // The user renames the held file: still the same document, now at the new name.
  fs::path renamed = inbox / "renommé.txt";
  fs::rename(first, renamed);
  PipelineOutcome moved = pipeline->process(renamed);
  EXPECT_EQ(moved.kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(moved.snapshot.id, held.snapshot.id);
  EXPECT_EQ((*store->fetchDocument(held.snapshot.id).value()).currentURL, renamed);
  EXPECT_EQ(store->fetchDocuments(DocumentStatus::inbox)->size(), 1u);
}

TEST_F(PipelineTest, MovedFileWhoseDoneRecordFailedIsSettledAtOnce) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "the journal fails from then on" : "the journal fails once");
    DoneRecordFailingJournal journal(*store, always);
    Filer failing(journal, disk);
    Pipeline withFailingJournal(*store, failing, pipeline->settings(), extractor, VendorMatcher{}, nullptr);
    fs::path source = drop(always ? "b.txt" : "a.txt", std::string(kConfidentInvoice) + (always ? "b" : "a"));
    PipelineOutcome outcome = withFailingJournal.process(source);
    EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::filed);
    EXPECT_FALSE(outcome.snapshot.error.has_value()) << *outcome.snapshot.error;
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::exists(outcome.snapshot.currentURL));
    EXPECT_EQ(outcome.snapshot.currentURL.parent_path(), library / "2026" / "2026-03");
    ASSERT_TRUE(outcome.snapshot.batchID.has_value());
    auto stored = *store->fetchDocument(outcome.snapshot.id).value();
    EXPECT_EQ(stored.status, DocumentStatus::filed);
    EXPECT_EQ(stored.currentURL, outcome.snapshot.currentURL);
    if (always) continue;  // the move stays pending in the journal until the next start
    // The journal calls the move done: the filing can be undone.
    auto undone = pipeline->undo(outcome.snapshot.id);
    ASSERT_TRUE(undone.ok()) << undone.error().description();
    EXPECT_TRUE(fs::exists(source));
  }
}

ExtractionResult reviewedFields(const char* vendor) {
  ExtractionResult r;
  r.date = ExtractedField<DocumentDate>::make(DocumentDate::make(2026, 2, 3), 1.0, FieldOrigin::user);
  r.vendor = ExtractedField<std::string>::make(vendor ? std::optional<std::string>(vendor) : std::nullopt, 1.0,
                                               FieldOrigin::user);
  r.amount = ExtractedField<Decimal>::make(*Decimal::parse("12.5"), 1.0, FieldOrigin::user);
  r.currency = ExtractedField<std::string>::make("EUR", 1.0, FieldOrigin::user);
  return r;
}

TEST_F(PipelineTest, ReviewTeachesTheVendorAndFiles) {
  PipelineOutcome held = pipeline->process(drop("note.txt", "Boulangerie du Coin\nmerci de votre visite\n"));
  ASSERT_EQ(held.kind, PipelineOutcome::Kind::inbox);
  auto reviewed = pipeline->fileReviewed(held.snapshot.id, reviewedFields("Boulangerie Martin"));
  ASSERT_TRUE(reviewed.ok()) << reviewed.error().description();
  EXPECT_EQ(reviewed->kind, PipelineOutcome::Kind::filed);
  EXPECT_EQ(reviewed->snapshot.currentURL.parent_path(), library / "2026" / "2026-02");
  auto vendors = store->fetchVendors();
  ASSERT_EQ(vendors->size(), 1u);
  EXPECT_EQ(vendors->front().name, "Boulangerie Martin");
  EXPECT_EQ(vendors->front().fingerprints.size(), 1u);
  EXPECT_EQ(reviewed->snapshot.vendorID, vendors->front().id);

  auto again = pipeline->fileReviewed(held.snapshot.id, reviewedFields("X"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().description(), "notInInbox(" + held.snapshot.id.toString() + ")");
  auto unknown = pipeline->fileReviewed(Uuid::random(), reviewedFields("X"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(std::get<PipelineError>(unknown.error().error).kind, PipelineError::Kind::documentNotFound);
}

TEST_F(PipelineTest, SecondReviewOfTheSameDocumentIsRefusedWhileTheFirstRuns) {
  PipelineOutcome held = pipeline->process(drop("note.txt", kVagueNote));
  std::mutex m;
  std::condition_variable cv;
  bool inRename = false, release = false;
  disk.beforeRename = [&](const fs::path&, const fs::path&) {
    std::unique_lock lock(m);
    inRename = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::optional<Result<PipelineOutcome, PipelineFailure>> first;
  std::thread t([&] { first.emplace(pipeline->fileReviewed(held.snapshot.id, reviewedFields("Acme"))); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inRename; });
  }
  auto second = pipeline->fileReviewed(held.snapshot.id, reviewedFields("Acme"));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(std::get<PipelineError>(second.error().error).kind, PipelineError::Kind::notInInbox);
  ASSERT_TRUE(first->ok());
  EXPECT_EQ((*first)->kind, PipelineOutcome::Kind::filed);
}

TEST_F(PipelineTest, ReviewOfADocumentBeingFiledByItsProcessingIsRefused) {
  std::optional<Result<PipelineOutcome, PipelineFailure>> review;
  // Outlives the filing: a review let through waits for the filer until then.
  std::future<Result<PipelineOutcome, PipelineFailure>> racing;
  disk.beforeRename = [&](const fs::path&, const fs::path&) {
    // The document is in the store, visible as inbox, while its file moves.
    auto held = store->fetchDocuments(DocumentStatus::inbox);
    ASSERT_EQ(held->size(), 1u);
    racing = std::async(std::launch::async, [&, id = held->front().id] {
      return pipeline->fileReviewed(id, reviewedFields("Acme"));
    });
    // Refused at once.
    ASSERT_EQ(racing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the review was let through";
    review.emplace(racing.get());
  };
  PipelineOutcome outcome = pipeline->process(drop("facture.txt", kConfidentInvoice));
  disk.beforeRename = nullptr;
  if (racing.valid()) racing.wait();
  ASSERT_TRUE(review.has_value());
  ASSERT_FALSE(review->ok());
  EXPECT_EQ(std::get<PipelineError>(review->error().error).kind, PipelineError::Kind::notInInbox);
  ASSERT_EQ(outcome.kind, PipelineOutcome::Kind::filed);
  EXPECT_EQ(*store->fetchDocument(outcome.snapshot.id).value(), outcome.snapshot);
  EXPECT_TRUE(fs::exists(outcome.snapshot.currentURL));
}

TEST_F(PipelineTest, SettlingFollowsAFilingOfAHeldOrFailedDocumentCutShortBeforeItsStoreUpdate) {
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed" : "inbox");
    fs::path source = failed ? drop("faux.pdf", "ceci n'est pas un PDF") : drop("note.txt", kVagueNote);
    PipelineOutcome held = pipeline->process(source);
    ASSERT_EQ(held.kind, failed ? PipelineOutcome::Kind::failed : PipelineOutcome::Kind::inbox);
    // A review filed it; the process stopped before the store heard of it.
    auto moved = filer->fileDocument(source, library, RenameFields{}, defaultRenameTemplate(), held.snapshot.id);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(pipeline->settleInterruptedFilings(), 1);
    auto stored = *store->fetchDocument(held.snapshot.id).value();
    EXPECT_EQ(stored.status, DocumentStatus::filed);
    EXPECT_EQ(stored.currentURL, moved->finalURL);
    EXPECT_EQ(stored.batchID, moved->batchID);
    EXPECT_FALSE(stored.error.has_value());
    // Settled from the journal, the rest of the document is as it was.
    EXPECT_EQ(stored.text, held.snapshot.text);
    EXPECT_EQ(stored.extraction, held.snapshot.extraction);
  }
}

TEST_F(PipelineTest, SettlingFilesExactlyTheDocumentsWhoseFilingWasInterrupted) {
  PipelineOutcome vague = pipeline->process(drop("note.txt", kVagueNote));
  ASSERT_EQ(vague.kind, PipelineOutcome::Kind::inbox);
  PipelineOutcome confident = pipeline->process(drop("facture.txt", kConfidentInvoice));
  ASSERT_EQ(confident.kind, PipelineOutcome::Kind::filed);
  // Undone: held again with its confident fields; never decided again.
  auto undone = pipeline->undo(confident.snapshot.id);
  ASSERT_TRUE(undone.ok());

  // Stored for its filing, which never happened.
  fs::path source = drop("coupée.txt", std::string(kConfidentInvoice) + "coupée\n");
  DocumentSnapshot interrupted = DocumentSnapshot::make(
      Uuid::random(), Sha256::hexOf(std::string(kConfidentInvoice) + "coupée\n"), source, std::nullopt,
      DocumentStatus::inbox, confident.snapshot.extraction, "EDF SA", TextMethod::plainText, std::nullopt,
      std::nullopt, 1.7e9, std::nullopt, std::string("Classement impossible : interrompu"));
  ASSERT_TRUE(store->upsertDocument(interrupted).ok());
  // The same mark on a document whose file is gone files nothing.
  DocumentSnapshot gone = interrupted;
  gone.id = Uuid::random();
  gone.sha256 = Sha256::hexOf("autre");
  gone.currentURL = gone.originalURL = inbox / "partie.txt";
  ASSERT_TRUE(store->upsertDocument(gone).ok());

  EXPECT_EQ(pipeline->settleInterruptedFilings(), 1);
  auto filed = *store->fetchDocument(interrupted.id).value();
  EXPECT_EQ(filed.status, DocumentStatus::filed);
  EXPECT_EQ(filed.currentURL.parent_path(), library / "2026" / "2026-03");
  EXPECT_TRUE(fs::exists(filed.currentURL));
  EXPECT_FALSE(filed.error.has_value());
  EXPECT_EQ(*store->fetchDocument(vague.snapshot.id).value(), vague.snapshot);
  EXPECT_EQ(*store->fetchDocument(confident.snapshot.id).value(), *undone);
  EXPECT_EQ(*store->fetchDocument(gone.id).value(), gone);
  EXPECT_EQ(pipeline->settleInterruptedFilings(), 0);
}

// A month of a large library is listed once rather than asked name by name:
// what settling finds must not change. Of twenty filed documents, one file
// was deleted by hand (no move of it in the journal), one was filed again
// and one undone, both behind the store's back.
TEST_F(PipelineTest, SettlingInAMonthOfManyDocumentsFollowsOnlyTheJournaledMoves) {
  const fs::path month = library / "2026" / "2026-03";
  fs::create_directories(month);
  RenameFields march;
  march.date = DocumentDate::make(2026, 3, 12);
  march.vendor = "EDF";
  std::vector<DocumentSnapshot> documents;
  for (int i = 0; i < 20; ++i) {
    const std::string text = "facture n° " + std::to_string(i);
    fs::path place = month / ("reçu " + std::to_string(i) + ".txt");
    std::optional<Uuid> batch;
    const Uuid id = Uuid::random();
    if (i == 2) {  // filed through the journal, so that it can be undone
      auto filed = filer->fileDocument(drop("reçu 2.txt", text), library, march, defaultRenameTemplate(), id);
      ASSERT_TRUE(filed.ok());
      ASSERT_EQ(filed->finalURL.parent_path(), month);
      place = filed->finalURL;
      batch = filed->batchID;
    } else {
      writeFile(place, text);
    }
    documents.push_back(DocumentSnapshot::make(id, Sha256::hexOf(text), inbox / place.filename(), place,
                                               DocumentStatus::filed, ExtractionResult{}, text, TextMethod::plainText,
                                               std::nullopt, batch, 1.7e9 + i, 1.7e9 + i, std::nullopt));
    ASSERT_TRUE(store->upsertDocument(documents.back()).ok());
  }
  fs::remove(documents[0].currentURL);
  RenameFields april = march;
  april.date = DocumentDate::make(2026, 4, 2);
  auto refiled = filer->fileDocument(documents[1].currentURL, library, april, defaultRenameTemplate(), documents[1].id);
  ASSERT_TRUE(refiled.ok());
  ASSERT_TRUE(filer->undoBatch(*documents[2].batchID).ok());

  EXPECT_EQ(pipeline->settleInterruptedFilings(), 2);
  EXPECT_EQ(*store->fetchDocument(documents[0].id).value(), documents[0]);
  auto moved = *store->fetchDocument(documents[1].id).value();
  EXPECT_EQ(moved.status, DocumentStatus::filed);
  EXPECT_EQ(moved.currentURL, refiled->finalURL);
  EXPECT_EQ(moved.batchID, refiled->batchID);
  auto undone = *store->fetchDocument(documents[2].id).value();
  EXPECT_EQ(undone.status, DocumentStatus::inbox);
  EXPECT_EQ(undone.currentURL, inbox / "reçu 2.txt");
  EXPECT_TRUE(fs::exists(undone.currentURL));
  for (int i = 3; i < 20; ++i) EXPECT_EQ(*store->fetchDocument(documents[i].id).value(), documents[i]) << i;
  EXPECT_EQ(pipeline->settleInterruptedFilings(), 0);
}

TEST_F(PipelineTest, UndoPutsTheDocumentBackWhereTheFileReallyWent) {
  fs::path source = drop("facture.txt", kConfidentInvoice);
  PipelineOutcome filed = pipeline->process(source);
  ASSERT_EQ(filed.kind, PipelineOutcome::Kind::filed);

  auto notFiled = pipeline->undo(pipeline->process(drop("note.txt", kVagueNote)).snapshot.id);
  ASSERT_FALSE(notFiled.ok());
  EXPECT_EQ(std::get<PipelineError>(notFiled.error().error).kind, PipelineError::Kind::notFiled);

  // Something else now stands where the document was found: the undo is refused.
  writeFile(source, "autre chose");
  auto occupied = pipeline->undo(filed.snapshot.id);
  ASSERT_FALSE(occupied.ok());
  EXPECT_TRUE(std::holds_alternative<FilerError>(occupied.error().error));
  EXPECT_EQ((*store->fetchDocument(filed.snapshot.id).value()).status, DocumentStatus::filed);
  fs::remove(source);

  auto undone = pipeline->undoLatest();
  ASSERT_TRUE(undone.ok()) << undone.error().description();
  ASSERT_TRUE(undone->has_value());
  EXPECT_EQ((*undone)->status, DocumentStatus::inbox);
  EXPECT_TRUE(fs::exists((*undone)->currentURL));
  EXPECT_EQ((*undone)->currentURL, source);
  EXPECT_FALSE((*undone)->batchID.has_value());
  EXPECT_EQ(*store->fetchDocument(filed.snapshot.id).value(), **undone);
  // Emitted again by the watcher, it is recognised and left alone.
  EXPECT_EQ(pipeline->process(source).kind, PipelineOutcome::Kind::inbox);
  EXPECT_FALSE(pipeline->undoLatest()->has_value());
}

// The model seam: counts its calls and answers as told.
class FakeModel final : public ModelFieldExtracting {
 public:
  int calls = 0;
  std::function<void()> during;
  Result<ModelFields, ModelServiceError> extractFields(std::string_view) override {
    ++calls;
    if (during) during();
    return fail(ModelServiceError::unreachable("hors service"));
  }
};

TEST_F(PipelineTest, ModelIsAskedOnlyBelowTheThresholdAndWhenAllowed) {
  FakeModel model;
  PipelineSettings settings = pipeline->settings();
  Pipeline withModel(*store, *filer, settings, extractor, VendorMatcher{}, &model);

  // Not allowed: never asked.
  PipelineOutcome notAllowed = withModel.process(drop("a.txt", kVagueNote));
  EXPECT_EQ(model.calls, 0);

  settings.useModel = true;
  withModel.updateSettings(settings);
  // Confident: not asked.
  EXPECT_EQ(withModel.process(drop("b.txt", kConfidentInvoice)).kind, PipelineOutcome::Kind::filed);
  EXPECT_EQ(model.calls, 0);
  // Uncertain: asked; its failure leaves the heuristic reading in place.
  PipelineOutcome asked = withModel.process(drop("c.txt", std::string(kVagueNote) + "c\n"));
  EXPECT_EQ(model.calls, 1);
  EXPECT_EQ(asked.kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(asked.snapshot.extraction.date, notAllowed.snapshot.extraction.date);
  EXPECT_EQ(asked.snapshot.extraction.amount, notAllowed.snapshot.extraction.amount);
  EXPECT_FALSE(asked.snapshot.error.has_value());
}

TEST_F(PipelineTest, ThresholdLoweredWhileTheModelIsAskedDecidesTheFiling) {
  FakeModel model;
  PipelineSettings settings = pipeline->settings();
  settings.useModel = true;
  Pipeline withModel(*store, *filer, settings, extractor, VendorMatcher{}, &model);
  model.during = [&] {
    PipelineSettings lowered = withModel.settings();
    lowered.threshold = 0.0;
    withModel.updateSettings(lowered);
  };
  PipelineOutcome outcome = withModel.process(drop("note.txt", kVagueNote));
  EXPECT_EQ(model.calls, 1);
  EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::filed);
  EXPECT_EQ(outcome.snapshot.currentURL.parent_path(), library / "sans-date");
}

TEST_F(PipelineTest, RunTakesFilesOneAtATimeUntilTheStreamEnds) {
  FileStream stream;
  stream.yield(drop("a.txt", kVagueNote));
  stream.yield(drop("b.txt", kConfidentInvoice));
  stream.finish();
  std::vector<PipelineOutcome::Kind> kinds;
  pipeline->run(stream, [&](const PipelineOutcome& o) { kinds.push_back(o.kind); });
  EXPECT_EQ(kinds, (std::vector<PipelineOutcome::Kind>{PipelineOutcome::Kind::inbox, PipelineOutcome::Kind::filed}));

  // Cancelled while the callback is pending: the loop returns after it.
  FileStream live;
  live.yield(drop("c.txt", kVagueNote));
  live.yield(drop("d.txt", kVagueNote));
  int calls = 0;
  std::thread loop([&] { pipeline->run(live, [&](const PipelineOutcome&) { ++calls; live.cancel(); }); });
  loop.join();
  EXPECT_EQ(calls, 1);
}

bool holdsNoFile(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) return false;
  return true;
}

std::string filingRefused(FileCheckError why, const fs::path& where) {
  return "Classement impossible : " + FilerError::fileSystem(why, where).description();
}

// The store's volume fills up while files come in: nothing leaves the inbox
// and nothing is stored, each outcome says the store failed (as a value, and
// in French), and the run loop offers the file again, less and less often,
// until the store takes it again; then it is filed.
TEST_F(PipelineTest, FullStoreDiskKeepsFilesInTheInboxAndOffersThemAgainUntilTheStoreTakesThem) {
  testing::SmallVolume volume(dir / "petit-disque", 4 << 20);
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  auto opened = TaveloStore::open(volume.path() / "Tavelo.store");
  ASSERT_TRUE(opened.ok());
  std::unique_ptr<TaveloStore> smallStore = std::move(opened).value();
  Filer smallFiler(*smallStore, disk);
  PipelineSettings settings;
  settings.destination = library;
  settings.useModel = false;
  Pipeline onSmallStore(*smallStore, smallFiler, settings, extractor, VendorMatcher{}, nullptr);
  const std::string full = "Base de données : La base de données ou le disque est plein (SQLite 13)";

  fs::path source = drop("facture.txt", kConfidentInvoice);
  fs::path fake = drop("faux.pdf", "ceci n'est pas un PDF");
  ASSERT_TRUE(volume.fill());

  // An extraction failure that cannot be stored is a store failure too: it
  // would be listed nowhere.
  PipelineOutcome unreadable = onSmallStore.process(fake);
  EXPECT_EQ(unreadable.kind, PipelineOutcome::Kind::failed);
  EXPECT_EQ(unreadable.problem, PipelineOutcome::Problem::store);
  EXPECT_EQ(unreadable.snapshot.error, full);

  FileStream stream;
  std::vector<std::chrono::nanoseconds> waits;
  stream.setOfferAgainHandler([&](const fs::path& offered, std::chrono::nanoseconds wait) {
    EXPECT_EQ(offered, source);
    waits.push_back(wait);
    if (waits.size() == 7) volume.free();  // space comes back
    stream.yield(offered);                 // the watcher would wait; here it comes at once
  });
  std::vector<PipelineOutcome> outcomes;
  std::size_t failures = 0;
  stream.yield(source);
  onSmallStore.run(stream, [&](const PipelineOutcome& outcome) {
    outcomes.push_back(outcome);
    if (outcome.problem == PipelineOutcome::Problem::store) {
      EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::inbox);
      EXPECT_EQ(outcome.snapshot.error, full);
      EXPECT_TRUE(fs::exists(source));
      EXPECT_TRUE(holdsNoFile(library));
      if (waits.size() < ++failures) stream.finish();  // not offered again: nothing more will come
    } else {
      stream.finish();
    }
  });
  using std::chrono::seconds;
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{seconds(2), seconds(4), seconds(8), seconds(16), seconds(32),
                                                          seconds(60), seconds(60)}));
  ASSERT_EQ(outcomes.size(), 8u);
  EXPECT_EQ(outcomes.back().kind, PipelineOutcome::Kind::filed) << outcomes.back().snapshot.error.value_or("");
  EXPECT_EQ(outcomes.back().problem, PipelineOutcome::Problem::none);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(fs::exists(outcomes.back().snapshot.currentURL));
  EXPECT_EQ(smallStore->fetchDocuments(DocumentStatus::filed)->size(), 1u);

  // With space back, the extraction failure is stored and says so.
  PipelineOutcome stored = onSmallStore.process(fake);
  EXPECT_EQ(stored.problem, PipelineOutcome::Problem::extraction);
  EXPECT_EQ(stored.snapshot.error->rfind("Extraction impossible : ", 0), 0u);
  EXPECT_EQ(smallStore->fetchDocuments(DocumentStatus::failed)->size(), 1u);
}

TEST_F(PipelineTest, FileStillOpenForWritingStaysInTheInboxAndIsFiledWhenOfferedAgain) {
  // A scanner that paused long enough for the file to settle, and still has it open.
  fs::path source = drop("scan.txt", kConfidentInvoice);
  int writer = ::open(source.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  FileStream stream;
  std::vector<fs::path> offeredAgain;
  stream.setOfferAgainHandler([&](const fs::path& p, std::chrono::nanoseconds) { offeredAgain.push_back(p); });
  stream.yield(source);
  stream.finish();
  std::vector<PipelineOutcome> outcomes;
  pipeline->run(stream, [&](const PipelineOutcome& o) { outcomes.push_back(o); });
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(outcomes[0].snapshot.error, filingRefused(FileCheckError::stillOpenForWriting, source));
  EXPECT_EQ(offeredAgain, std::vector<fs::path>{source});
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(holdsNoFile(library));

  // The writer finishes without a further byte: offered again, the same file is filed as decided.
  ::close(writer);
  PipelineOutcome filed = pipeline->process(source);
  ASSERT_EQ(filed.kind, PipelineOutcome::Kind::filed) << filed.snapshot.error.value_or("");
  EXPECT_EQ(filed.snapshot.id, outcomes[0].snapshot.id);
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(PipelineTest, FileWrittenToAfterItWasReadIsNotMovedAndIsReadAgain) {
  fs::path source = drop("scan.txt", kConfidentInvoice);
  const std::string later = "Page 2 : conditions générales\n";
  disk.beforeCheck = [&](const fs::path&) { std::ofstream(source, std::ios::app) << later; };
  PipelineOutcome first = pipeline->process(source);
  ASSERT_EQ(first.kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(first.snapshot.error, filingRefused(FileCheckError::changedSinceRead, source));
  EXPECT_TRUE(holdsNoFile(library));

  // Handed over again with its later bytes: read again under its own identity,
  // and what is filed is what was hashed.
  PipelineOutcome again = pipeline->process(source);
  ASSERT_EQ(again.kind, PipelineOutcome::Kind::filed) << again.snapshot.error.value_or("");
  EXPECT_EQ(again.snapshot.id, first.snapshot.id);
  EXPECT_EQ(readFile(again.snapshot.currentURL), std::string(kConfidentInvoice) + later);
  std::error_code ec;
  EXPECT_EQ(*sha256OfFile(again.snapshot.currentURL, ec), again.snapshot.sha256);

  // A review files only the file whose text was read.
  PipelineOutcome held = pipeline->process(drop("note.txt", kVagueNote));
  std::ofstream(inbox / "note.txt", std::ios::app) << "ajout";
  auto reviewed = pipeline->fileReviewed(held.snapshot.id, reviewedFields("Acme"));
  ASSERT_TRUE(reviewed.ok());
  EXPECT_EQ(reviewed->kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(reviewed->snapshot.error, filingRefused(FileCheckError::changedSinceRead, inbox / "note.txt"));
  EXPECT_TRUE(fs::exists(inbox / "note.txt"));
}

TEST_F(PipelineTest, FileReplacedByAnIdenticalCopyBeforeItsMoveIsFiledWhenOfferedAgain) {
  // A sync client writes the file anew and renames it over the old one: the
  // same bytes, but not the file that was read.
  fs::path source = drop("facture.txt", kConfidentInvoice);
  disk.beforeCheck = [&](const fs::path&) {
    writeFile(inbox / ".facture.txt.sync", kConfidentInvoice);
    fs::rename(inbox / ".facture.txt.sync", source);
  };
  PipelineOutcome first = pipeline->process(source);
  ASSERT_EQ(first.kind, PipelineOutcome::Kind::inbox);
  EXPECT_EQ(first.snapshot.error, filingRefused(FileCheckError::notTheFileRead, source));
  EXPECT_TRUE(holdsNoFile(library));

  PipelineOutcome again = pipeline->process(source);
  ASSERT_EQ(again.kind, PipelineOutcome::Kind::filed) << again.snapshot.error.value_or("");
  EXPECT_EQ(again.snapshot.id, first.snapshot.id);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(*store->fetchDocument(first.snapshot.id).value(), again.snapshot);
}

TEST_F(PipelineTest, DocumentAwaitingItsFilingIsFiledWhenFoundUnderANewName) {
  // Refused while its writer still had it open, then renamed in the inbox.
  fs::path scan = drop("scan.txt", kConfidentInvoice);
  int writer = ::open(scan.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  PipelineOutcome refused = pipeline->process(scan);
  ::close(writer);
  ASSERT_EQ(refused.snapshot.error, filingRefused(FileCheckError::stillOpenForWriting, scan));
  const fs::path named = inbox / "facture-mars.txt";
  fs::rename(scan, named);
  PipelineOutcome filed = pipeline->process(named);
  ASSERT_EQ(filed.kind, PipelineOutcome::Kind::filed) << filed.snapshot.error.value_or("");
  EXPECT_EQ(filed.snapshot.id, refused.snapshot.id);
  EXPECT_FALSE(fs::exists(named));
  EXPECT_EQ(*store->fetchDocument(refused.snapshot.id).value(), filed.snapshot);

  // Stored for its filing, which a crash stopped; renamed before the next start.
  const std::string bytes = std::string(kConfidentInvoice) + "coupée\n";
  fs::path cut = drop("coupée.txt", bytes);
  DocumentSnapshot interrupted = DocumentSnapshot::make(
      Uuid::random(), Sha256::hexOf(bytes), cut, std::nullopt, DocumentStatus::inbox, filed.snapshot.extraction,
      "EDF SA", TextMethod::plainText, std::nullopt, std::nullopt, 1.7e9, std::nullopt,
      std::string("Classement impossible : interrompu"));
  ASSERT_TRUE(store->upsertDocument(interrupted).ok());
  const fs::path renamed = inbox / "renommée.txt";
  fs::rename(cut, renamed);
  EXPECT_EQ(pipeline->settleInterruptedFilings(), 0);
  PipelineOutcome outcome = pipeline->process(renamed);
  ASSERT_EQ(outcome.kind, PipelineOutcome::Kind::filed) << outcome.snapshot.error.value_or("");
  EXPECT_EQ(outcome.snapshot.id, interrupted.id);
  EXPECT_FALSE(outcome.snapshot.error.has_value());
  EXPECT_FALSE(fs::exists(renamed));
  EXPECT_EQ(*store->fetchDocument(interrupted.id).value(), outcome.snapshot);
}

TEST_F(PipelineTest, FileOfADocumentUnderReviewIsOfferedAgainOnceTheReviewIsOver) {
  for (bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "rewritten");
    fs::path source = drop(renamed ? "a.txt" : "b.txt", std::string(kVagueNote) + (renamed ? "a" : "b"));
    PipelineOutcome held = pipeline->process(source);
    ASSERT_EQ(held.kind, PipelineOutcome::Kind::inbox);
    const fs::path now = renamed ? inbox / "renommée.txt" : source;
    std::vector<fs::path> offeredAgain;
    // While the review files the document, its file is renamed or written to,
    // and the watcher hands it over.
    disk.beforeCheck = [&](const fs::path&) {
      if (renamed) fs::rename(source, now);
      else std::ofstream(source, std::ios::app) << "page deux\n";
      FileStream stream;
      stream.setOfferAgainHandler([&](const fs::path& p, std::chrono::nanoseconds) { offeredAgain.push_back(p); });
      stream.yield(now);
      stream.finish();
      pipeline->run(stream, nullptr);
    };
    auto reviewed = pipeline->fileReviewed(held.snapshot.id, reviewedFields("Acme"));
    ASSERT_TRUE(reviewed.ok()) << reviewed.error().description();
    EXPECT_EQ(reviewed->kind, PipelineOutcome::Kind::inbox);
    EXPECT_EQ(offeredAgain, std::vector<fs::path>{now});

    // Offered again, the document follows its file.
    PipelineOutcome again = pipeline->process(now);
    EXPECT_EQ(again.kind, PipelineOutcome::Kind::inbox);
    EXPECT_EQ(again.snapshot.id, held.snapshot.id);
    auto stored = *store->fetchDocument(held.snapshot.id).value();
    EXPECT_EQ(stored.currentURL, now);
    std::error_code ec;
    EXPECT_EQ(stored.sha256, *sha256OfFile(now, ec));
  }
}

// Runs a hook, then reads as the real extractor does.
class HookExtractor final : public TextExtracting {
 public:
  explicit HookExtractor(const TextExtracting& inner) : m_inner(inner) {}
  std::function<void(const fs::path&)> before;
  Result<ExtractedText, TextExtractionError> extractText(const fs::path& location) const override {
    if (before) before(location);
    return m_inner.extractText(location);
  }

 private:
  const TextExtracting& m_inner;
};

TEST_F(PipelineTest, InboxFileSwappedForALinkAfterItWasHashedIsNeverReadNorFiled) {
  fs::path source = drop("facture.txt", kConfidentInvoice);
  fs::path secret = dir / "secret.txt";
  writeFile(secret, "EDF SA\nmot de passe : hunter2\nDate : 15/03/2026\nTotal TTC : 1,00 €\n");
  HookExtractor swapping(extractor);
  swapping.before = [&](const fs::path& location) {
    fs::create_symlink(secret, inbox / "lien");
    fs::rename(inbox / "lien", location);
  };
  Pipeline pipelineWithSwap(*store, *filer, pipeline->settings(), swapping, VendorMatcher{}, nullptr);
  PipelineOutcome outcome = pipelineWithSwap.process(source);
  EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::failed);
  EXPECT_EQ(outcome.snapshot.text.find("hunter2"), std::string::npos);
  EXPECT_TRUE(store->fetchDocuments(DocumentStatus::inbox)->empty());
  EXPECT_TRUE(store->fetchDocuments(DocumentStatus::failed)->empty());
  EXPECT_TRUE(store->fetchDocuments(DocumentStatus::filed)->empty());
  EXPECT_TRUE(holdsNoFile(library));
  EXPECT_TRUE(fs::is_symlink(source));
  EXPECT_NE(readFile(secret).find("hunter2"), std::string::npos);
}

TEST_F(PipelineTest, LibraryFoundOnAnotherVolumeThanAtStartIsNotFiledInto) {
  // A link stands in for a mount point: at start it leads to one volume, then
  // (the volume unmounted) to an empty folder of the local disk.
  TempDir shm("/dev/shm");
  struct stat a {}, b {};
  ASSERT_EQ(::stat(dir.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(shm.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume here";
  fs::create_directories(shm / "Factures");
  fs::create_directories(dir / "Local");
  const fs::path mount = dir / "Montage";
  struct Case {
    const char* what;
    fs::path destination;
  };
  const Case cases[] = {{"the root is the mount point", mount}, {"the root is below it", mount / "Archives"}};
  int n = 0;
  for (const auto& c : cases) {
    fs::remove(mount);
    fs::create_directory_symlink(shm.path(), mount);
    PipelineSettings settings = pipeline->settings();
    settings.destination = c.destination;
    Pipeline started(*store, *filer, settings, extractor, VendorMatcher{}, nullptr);
    fs::remove(mount);
    fs::create_directory_symlink(dir / "Local", mount);

    fs::path source = drop("facture" + std::to_string(++n) + ".txt", std::string(kConfidentInvoice) + c.what);
    PipelineOutcome outcome = started.process(source);
    ASSERT_EQ(outcome.kind, PipelineOutcome::Kind::inbox) << c.what;
    EXPECT_EQ(outcome.snapshot.error, "Classement impossible : " +
                                          FilerError::fileSystem(FileCheckError::volumeChanged, c.destination)
                                              .description())
        << c.what;
    EXPECT_TRUE(fs::exists(source)) << c.what;
    EXPECT_TRUE(fs::is_empty(dir / "Local")) << c.what;
  }
}

// The library on a volume of its own (tests cannot mount: a stand-in table
// names the mount point, and a folder renamed away and an empty one left in
// its place stand for the volume unplugged).
TEST_F(PipelineTest, LibraryWhoseVolumeIsAbsentAtStartIsNotFilledAndIsFiledOnceItIsBack) {
  const fs::path mountPoint = fs::canonical(dir.path()) / "usb";
  const fs::path unplugged = fs::canonical(dir.path()) / "usb-débranché";
  const fs::path root = mountPoint / "Factures";
  fs::create_directories(root);
  testing::StandInMountTable table({"/", mountPoint});
  Filer volumeFiler(*store, posixFilerDisk(), systemClock(), table);
  PipelineSettings settings = pipeline->settings();
  settings.destination = root;

  // A first run files there, and says which volume holds the library.
  std::vector<fs::path> told;
  {
    Pipeline first(*store, volumeFiler, settings, extractor, VendorMatcher{}, nullptr);
    first.setLibraryVolumeListener([&](const fs::path& library, const fs::path& volume) {
      EXPECT_EQ(library, root);
      told.push_back(volume);
    });
    fs::path source = drop("facture1.txt", std::string(kConfidentInvoice) + "un\n");
    ASSERT_EQ(first.process(source).kind, PipelineOutcome::Kind::filed);
    ASSERT_EQ(first.process(drop("facture2.txt", std::string(kConfidentInvoice) + "deux\n")).kind,
              PipelineOutcome::Kind::filed);
    EXPECT_EQ(told, std::vector<fs::path>{mountPoint});  // said once, not at every filing
    EXPECT_EQ(first.settings().libraryVolume, mountPoint);
    // Settings changed from the screens (made without the volume) keep it
    // for the same library; another library starts with what it is given.
    PipelineSettings changed = settings;
    changed.threshold = 0.7;
    first.updateSettings(changed);
    EXPECT_EQ(first.settings().libraryVolume, mountPoint);
    changed.destination = dir / "Autre";
    first.updateSettings(changed);
    EXPECT_EQ(first.settings().libraryVolume, std::nullopt);
  }

  // The next run starts with the volume unplugged: its mount point is an
  // empty folder of the disk below.
  fs::rename(mountPoint, unplugged);
  fs::create_directory(mountPoint);
  table.set({"/"});
  settings.libraryVolume = mountPoint;
  Pipeline second(*store, volumeFiler, settings, extractor, VendorMatcher{}, nullptr);
  second.setLibraryVolumeListener([&](const fs::path&, const fs::path& volume) { told.push_back(volume); });
  FileStream stream;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PipelineOutcome> outcomes;
  std::thread loop([&] {
    second.run(stream, [&](const PipelineOutcome& o) {
      std::lock_guard lock(mutex);
      outcomes.push_back(o);
      changed.notify_all();
    });
  });
  auto waitFor = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes.size() >= count; });
  };
  const fs::path late = drop("facture3.txt", std::string(kConfidentInvoice) + "trois\n");
  stream.yield(late);
  ASSERT_TRUE(waitFor(1));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes[0].kind, PipelineOutcome::Kind::inbox);
    EXPECT_EQ(outcomes[0].snapshot.error,
              "Classement impossible : la bibliothèque n'est plus sur son volume (volume démonté ?) (" +
                  fileURLText(root) + ")");
  }
  EXPECT_TRUE(fs::exists(late));
  EXPECT_TRUE(fs::is_empty(mountPoint));  // nothing made under the empty mount point

  // Plugged in again: the waiting document is filed without another event.
  fs::remove(mountPoint);
  fs::rename(unplugged, mountPoint);
  table.set({"/", mountPoint});
  ASSERT_TRUE(waitFor(2));
  stream.finish();
  loop.join();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].kind, PipelineOutcome::Kind::filed);
  EXPECT_FALSE(fs::exists(late));
  EXPECT_EQ(outcomes[1].snapshot.currentURL.parent_path().parent_path().parent_path(), root);
  EXPECT_TRUE(fs::exists(outcomes[1].snapshot.currentURL));
  EXPECT_EQ(told, std::vector<fs::path>{mountPoint});  // the same volume: nothing new to keep
  auto stored = store->fetchDocument(outcomes[1].snapshot.id);
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ((*stored)->status, DocumentStatus::filed);
}

// A document refused for the volume outside the run loop (a review filed
// meanwhile) is filed once the volume is back, though no file comes in.
TEST_F(PipelineTest, DocumentRefusedForTheVolumeWhileTheLoopWaitsIsFiledOnceItIsBack) {
  const fs::path mountPoint = fs::canonical(dir.path()) / "usb";
  const fs::path unplugged = fs::canonical(dir.path()) / "usb-débranché";
  const fs::path root = mountPoint / "Factures";
  fs::create_directories(unplugged / "Factures");
  fs::create_directory(mountPoint);  // unplugged: the empty mount point
  testing::StandInMountTable table({"/"});
  Filer volumeFiler(*store, posixFilerDisk(), systemClock(), table);
  PipelineSettings settings = pipeline->settings();
  settings.destination = root;
  settings.libraryVolume = mountPoint;
  Pipeline watching(*store, volumeFiler, settings, extractor, VendorMatcher{}, nullptr);
  FileStream stream;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PipelineOutcome> outcomes;
  std::thread loop([&] {
    watching.run(stream, [&](const PipelineOutcome& o) {
      std::lock_guard lock(mutex);
      outcomes.push_back(o);
      changed.notify_all();
    });
  });
  const fs::path held = drop("facture.txt", std::string(kConfidentInvoice));
  EXPECT_EQ(watching.process(held).kind, PipelineOutcome::Kind::inbox);

  fs::remove(mountPoint);
  fs::rename(unplugged, mountPoint);
  table.set({"/", mountPoint});
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !outcomes.empty(); }));
  }
  stream.finish();
  loop.join();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, PipelineOutcome::Kind::filed);
  EXPECT_FALSE(fs::exists(held));
}

// A document refused for the volume in an earlier run is filed when its file
// is handed over again (as every inbox file is at each start) and the volume
// is back.
TEST_F(PipelineTest, DocumentRefusedForTheVolumeIsFiledWhenOfferedAgainWithTheVolumeBack) {
  const fs::path mountPoint = fs::canonical(dir.path()) / "usb";
  const fs::path root = mountPoint / "Factures";
  fs::create_directories(mountPoint);
  testing::StandInMountTable table({"/"});
  Filer volumeFiler(*store, posixFilerDisk(), systemClock(), table);
  PipelineSettings settings = pipeline->settings();
  settings.destination = root;
  settings.libraryVolume = mountPoint;
  fs::path source = drop("facture.txt", kConfidentInvoice);
  {
    Pipeline away(*store, volumeFiler, settings, extractor, VendorMatcher{}, nullptr);
    ASSERT_EQ(away.process(source).kind, PipelineOutcome::Kind::inbox);
    EXPECT_EQ(away.process(source).kind, PipelineOutcome::Kind::inbox);  // still away
    EXPECT_FALSE(fs::exists(root));
  }
  table.set({"/", mountPoint});
  Pipeline back(*store, volumeFiler, settings, extractor, VendorMatcher{}, nullptr);
  PipelineOutcome outcome = back.process(source);
  EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::filed);
  EXPECT_FALSE(outcome.snapshot.error);
  EXPECT_TRUE(fs::exists(root / "2026" / "2026-03"));
  EXPECT_FALSE(fs::exists(source));
}

}  // namespace
}  // namespace tavelo
