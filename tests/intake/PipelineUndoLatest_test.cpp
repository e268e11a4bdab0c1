// Undoing the latest filing in a large library, and two such undos at once.
// A real store file and real files; the undo's work is counted in SQLite's
// own virtual-machine steps, which count every row a query looks at.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/intake/Options.h"
#include "core/intake/Pipeline.h"
#include "core/store/SqliteDatabase.h"
#include "tests/support/InvoiceTexts.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::kConfidentInvoice;
using testing::TempDir;
using testing::writeFile;

// The real disk, with a hook just before each rename.
class HookDisk final : public ForwardingFilerDisk {
 public:
  std::function<void(const fs::path&, const fs::path&)> beforeRename;
  std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override {
    if (beforeRename) beforeRename(from, to);
    return ForwardingFilerDisk::renameNoReplace(from, to);
  }
};

class Library {
 public:
  Library() {
    auto opened = TaveloStore::open(dir / "store" / "Tavelo.store");
    EXPECT_TRUE(opened.ok());
    store = std::move(opened).value();
    fs::create_directories(inbox);
    fs::create_directories(library);
    filer = std::make_unique<Filer>(*store, disk);
    PipelineSettings settings;
    settings.destination = library;
    settings.useModel = false;
    pipeline = std::make_unique<Pipeline>(*store, *filer, settings, extractor, VendorMatcher{}, nullptr);
  }

  // `count` documents filed long ago, each with its move in the journal,
  // written in one transaction (their files are not on the disk: only the
  // store's size matters here).
  void addOldFilings(int count) {
    ASSERT_TRUE(store->TEST_execute("BEGIN"));
    for (int i = 0; i < count; ++i) {
      const Uuid id = Uuid::random();
      const Uuid batch = Uuid::random();
      const std::string name = "ancienne " + std::to_string(i) + ".pdf";
      const fs::path filed = library / "2020" / "2020-01" / name;
      const DocumentSnapshot document = DocumentSnapshot::make(
          id, std::string(64 - std::to_string(i).size(), 'b') + std::to_string(i), inbox / name, filed,
          DocumentStatus::filed, ExtractionResult{}, "", TextMethod::pdfText, std::nullopt, batch, 100.0 + i,
          200.0 + i, std::nullopt);
      ASSERT_TRUE(store->upsertDocument(document));
      FileOperation move{Uuid::random(), batch,   FileOperation::Kind::move, inbox / name, filed,
                         FileOperation::State::done, 200.0 + i, id,          std::nullopt, std::nullopt};
      ASSERT_TRUE(store->record(move));
    }
    ASSERT_TRUE(store->TEST_execute("COMMIT"));
  }

  // Drops a confident invoice in the inbox and files it now.
  DocumentSnapshot fileOne(const std::string& name) {
    writeFile(inbox / name, std::string(kConfidentInvoice) + "\nRéférence " + name + "\n");
    PipelineOutcome outcome = pipeline->process(inbox / name);
    EXPECT_EQ(outcome.kind, PipelineOutcome::Kind::filed) << outcome.snapshot.error.value_or("");
    return outcome.snapshot;
  }

  TempDir dir;
  fs::path inbox = dir / "Entrée";
  fs::path library = dir / "Factures";
  HookDisk disk;
  TextExtractor extractor = makeTextExtractor(LibraryOptions{});
  std::unique_ptr<TaveloStore> store;
  std::unique_ptr<Filer> filer;
  std::unique_ptr<Pipeline> pipeline;
};

// The statement steps of an undo of the latest filing, the latest being a
// real file filed after `oldFilings` others.
std::uint64_t stepsToUndoTheLatestAmong(int oldFilings) {
  Library library;
  library.addOldFilings(oldFilings);
  const DocumentSnapshot latest = library.fileOne("facture.txt");
  const std::uint64_t before = sqlite::virtualMachineSteps();
  auto undone = library.pipeline->undoLatest();
  const std::uint64_t steps = sqlite::virtualMachineSteps() - before;
  EXPECT_TRUE(undone.ok() && undone->has_value());
  if (undone.ok() && undone->has_value()) {
    EXPECT_EQ((*undone)->id, latest.id);
    EXPECT_EQ((*undone)->currentURL, library.inbox / "facture.txt");
    EXPECT_TRUE(fs::exists(library.inbox / "facture.txt"));
  }
  return steps;
}

TEST(PipelineUndoCostTest, UndoingTheLatestFilingReadsAsMuchAmongAHundredThousandAsAmongAThousand) {
  const std::uint64_t small = stepsToUndoTheLatestAmong(1000);
  const std::uint64_t large = stepsToUndoTheLatestAmong(100000);
  RecordProperty("stepsAt1000", std::to_string(small));
  RecordProperty("stepsAt100000", std::to_string(large));
  // The same queries on the same indexes: a deeper tree adds no step, and
  // a list or journal read whole would add hundreds of thousands.
  EXPECT_LE(large, small + small / 10) << "1,000: " << small << " steps; 100,000: " << large << " steps";
}

// Two undos of the latest filing, the second asked while the first moves its
// file back: the second passes over the filing in hand for the next one, or
// finds nothing left to undo.
TEST(PipelineUndoLatestTest, TwoOverlappingUndosOfTheLatestFilingTakeTwoFilingsOrLeaveNothing) {
  for (const int filings : {2, 1}) {
    SCOPED_TRACE(filings);
    Library library;
    std::vector<DocumentSnapshot> filed;
    for (int i = 0; i < filings; ++i) filed.push_back(library.fileOne("facture " + std::to_string(i) + ".txt"));

    std::future<Result<std::optional<DocumentSnapshot>, PipelineFailure>> second;
    bool asked = false;
    library.disk.beforeRename = [&](const fs::path&, const fs::path&) {
      if (std::exchange(asked, true)) return;
      // The first undo holds its document and the filer here. The second is
      // let run until it has read the store once: past that read, what it
      // undoes is decided (or it has already answered).
      const std::uint64_t before = sqlite::virtualMachineSteps();
      second = std::async(std::launch::async, [&] { return library.pipeline->undoLatest(); });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (second.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
             sqlite::virtualMachineSteps() == before && std::chrono::steady_clock::now() < deadline) {
      }
    };
    auto first = library.pipeline->undoLatest();
    ASSERT_TRUE(second.valid());
    auto later = second.get();

    ASSERT_TRUE(first.ok()) << first.error().description();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->id, filed.back().id);
    ASSERT_TRUE(later.ok()) << later.error().description();
    if (filings == 2) {
      ASSERT_TRUE(later->has_value());
      EXPECT_EQ((*later)->id, filed.front().id);
    } else {
      EXPECT_FALSE(later->has_value());
    }
    for (const auto& document : filed) {
      EXPECT_EQ((*library.store->fetchDocument(document.id).value()).status, DocumentStatus::inbox);
      EXPECT_TRUE(fs::exists(document.originalURL));
    }
  }
}

}  // namespace
}  // namespace tavelo
