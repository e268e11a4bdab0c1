// The store as the filer's journal: the contract shared with the in-memory
// journal, run over a store file, and what only the store has to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/store/TaveloStore.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/JournalConformance.h"

namespace tavelo {
namespace {

using testing::openStore;
using testing::sampleSnapshot;
using testing::TempDir;

// Each journal opens the same store file, as the application does at its next start.
struct StoreFileJournalFactory {
  std::shared_ptr<TempDir> dir = std::make_shared<TempDir>();
  std::unique_ptr<OperationJournal> open() {
    auto store = TaveloStore::open(dir->path() / "Tavelo" / "Tavelo.store");
    EXPECT_TRUE(store) << (store ? "" : store.error().description());
    return store ? std::move(store).value() : nullptr;
  }
};

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(StoreFile, JournalConformanceTest, ::testing::Types<StoreFileJournalFactory>);
}  // namespace testing

namespace {

TEST(TaveloStoreJournalTest, UnknownKindAndStateTextsReadAsMoveAndPending) {
  auto opened = TaveloStore::open(std::nullopt);
  ASSERT_TRUE(opened);
  auto& store = **opened;
  FileOperation o;
  o.id = Uuid::random();
  o.kind = FileOperation::Kind::createDirectory;
  o.state = FileOperation::State::done;
  ASSERT_TRUE(store.record(o));
  for (const char* kind : {"Move", "", "createdirectory"}) {
    ASSERT_TRUE(store.TEST_execute(std::string("UPDATE OperationRecord SET kindRaw = '") + kind +
                                   "', stateRaw = 'Done'"));
    auto all = store.allOperations();
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)[0].kind, FileOperation::Kind::move) << kind;
    EXPECT_EQ((*all)[0].state, FileOperation::State::pending);
  }
}

TEST(TaveloStoreJournalTest, JournalIsOnDiskWhenRecordReturns) {
  TempDir dir;
  FileOperation o;
  o.id = Uuid::random();
  o.source = std::string("/in/\xff\xfe raw bytes.pdf");
  o.destination = "/lib/sans-date/x.pdf";
  o.date = 12.345;
  {
    auto store = TaveloStore::open(dir / "Tavelo.store");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->record(o));
  }
  auto store = TaveloStore::open(dir / "Tavelo.store");
  ASSERT_TRUE(store);
  auto all = (*store)->allOperations();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], o);
}


// A store journal with a bit of everything: both kinds, every state, two
// batches, an undo's move, equal dates and a date earlier than the row
// before it, operations recorded again in a new state, a path that is not
// UTF-8, and one state text the journal does not know.
class StoreJournalQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = openStore(dir / "Tavelo.store");
    ASSERT_TRUE(store);
    using K = FileOperation::Kind;
    using S = FileOperation::State;
    const auto add = [&](K kind, const char* from, const char* to, S state, Timestamp date, Uuid batch) {
      FileOperation op;
      op.id = Uuid::random();
      op.batchID = batch;
      op.kind = kind;
      op.source = from;
      op.destination = to;
      op.state = state;
      op.date = date;
      op.documentID = kind == K::move ? std::optional(Uuid::random()) : std::nullopt;
      EXPECT_TRUE(store->record(op));
      return op;
    };
    add(K::createDirectory, "/lib", "/lib/2026", S::done, 10, first);
    add(K::createDirectory, "/lib/2026", "/lib/2026/2026-09", S::pending, 10, first);
    FileOperation filed = add(K::move, "/in/a.pdf", "/lib/2026/2026-09/A.pdf", S::pending, 10, first);
    add(K::move, "/in/b.pdf", "/lib/2026/2026-09/B.pdf", S::failed, 11, first);
    add(K::move, "/in/\xff\xfe c.pdf", "/lib/2026/2026-10/C.pdf", S::pending, 12, first);
    add(K::move, "/in/./d.pdf", "/lib/sans date/D.pdf", S::done, 9, first);  // earlier than the rows before it
    filed.state = S::done;
    ASSERT_TRUE(store->record(filed));
    // Its undo, in a batch of its own, at the same date as the filing.
    FileOperation back = add(K::move, "/lib/2026/2026-09/A.pdf", "/in/a.pdf", S::pending, 10, second);
    back.reverts = filed.id;
    back.documentID.reset();
    back.state = S::done;
    ASSERT_TRUE(store->record(back));
    filed.state = S::undone;
    ASSERT_TRUE(store->record(filed));
    add(K::move, "/in/e.pdf", "/lib/2026/2026-09/E.pdf", S::done, 13, second);
    add(K::move, "/in/f.pdf", "/lib/2026/2026-11/F.pdf", S::done, 14, second);
    ASSERT_TRUE(store->TEST_execute("UPDATE OperationRecord SET stateRaw = 'interrompu' WHERE date = 14"));
  }

  std::vector<FileOperation> all() {
    auto ops = store->allOperations();
    EXPECT_TRUE(ops);
    return ops ? *ops : std::vector<FileOperation>{};
  }

  TempDir dir;
  std::unique_ptr<TaveloStore> store;
  Uuid first = Uuid::random(), second = Uuid::random();
};

TEST_F(StoreJournalQueriesTest, OperationsInStateAreTheJournalsOwnInItsOrder) {
  for (auto state : {FileOperation::State::pending, FileOperation::State::done, FileOperation::State::failed,
                     FileOperation::State::undone}) {
    SCOPED_TRACE(rawValue(state));
    auto picked = store->operationsInState(state);
    auto read = store->OperationJournal::operationsInState(state);
    ASSERT_TRUE(picked && read);
    EXPECT_FALSE(read->empty());
    EXPECT_EQ(*picked, *read);
  }
  // The unknown state text is among the pending ones.
  auto pending = store->operationsInState(FileOperation::State::pending);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(std::ranges::any_of(*pending, [](const FileOperation& op) { return op.date == 14; }));
}

TEST_F(StoreJournalQueriesTest, OperationsInBatchAreTheJournalsOwnInItsOrder) {
  for (const Uuid& batch : {first, second, Uuid::random()}) {
    auto picked = store->operationsInBatch(batch);
    auto read = store->OperationJournal::operationsInBatch(batch);
    ASSERT_TRUE(picked && read);
    EXPECT_EQ(*picked, *read) << batch.toString();
  }
}

TEST_F(StoreJournalQueriesTest, DestinationFoldersAreEveryOperationsEachOnce) {
  auto picked = store->destinationFolders();
  auto read = store->OperationJournal::destinationFolders();
  ASSERT_TRUE(picked && read);
  std::ranges::sort(*picked);
  std::ranges::sort(*read);
  EXPECT_EQ(*picked, *read);
}

TEST_F(StoreJournalQueriesTest, MovesFromAreTheMovesAwayAndWhatTheyRevertInJournalOrder) {
  // What the journal read whole gives: the moves whose source is wanted, and
  // the operations those revert.
  const auto expected = [&](const std::function<bool(const std::string&)>& from) {
    const std::vector<FileOperation> ops = all();
    std::set<Uuid> reverted;
    for (const auto& op : ops)
      if (op.kind == FileOperation::Kind::move && from(op.source.native()) && op.reverts) reverted.insert(*op.reverts);
    std::vector<FileOperation> out;
    for (const auto& op : ops)
      if ((op.kind == FileOperation::Kind::move && from(op.source.native())) || reverted.contains(op.id))
        out.push_back(op);
    return out;
  };
  const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> cases = {
      {"every source", [](const std::string&) { return true; }},
      {"none", [](const std::string&) { return false; }},
      {"an undo's source", [](const std::string& s) { return s == "/lib/2026/2026-09/A.pdf"; }},
      {"a failed move's", [](const std::string& s) { return s == "/in/b.pdf"; }},
      {"bytes that are not UTF-8", [](const std::string& s) { return s == "/in/\xff\xfe c.pdf"; }},
      {"a path as stored, not standardised", [](const std::string& s) { return s == "/in/./d.pdf"; }},
      {"a folder's parent", [](const std::string& s) { return s == "/lib/2026"; }},
      {"the inbox", [](const std::string& s) { return s.starts_with("/in/"); }},
  };
  for (const auto& [name, from] : cases) {
    SCOPED_TRACE(name);
    auto picked = store->movesFrom(from);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, expected(from));
  }
  auto undo = store->movesFrom([](const std::string& s) { return s == "/lib/2026/2026-09/A.pdf"; });
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->size(), 2u);  // the undo's move and the filing it reverts
}

// A kind text the journal does not know reads as a move (above): a move it
// is then for every reader of the journal, the moves away from a place too.
TEST_F(StoreJournalQueriesTest, MovesFromCountAMoveWhoseKindTextIsUnknown) {
  ASSERT_TRUE(store->TEST_execute("UPDATE OperationRecord SET kindRaw = 'Move' WHERE date = 13"));
  const auto fromE = [](const std::string& s) { return s == "/in/e.pdf"; };
  auto picked = store->movesFrom(fromE);
  ASSERT_TRUE(picked);
  std::vector<FileOperation> expected;
  for (const auto& op : all())
    if (op.kind == FileOperation::Kind::move && fromE(op.source.native())) expected.push_back(op);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(*picked, expected);
}

TEST(TaveloStoreDocumentsTest, CurrentPathsAreEveryDocumentsEachOnceWhateverItsStatus) {
  TempDir dir;
  auto store = openStore(dir / "Tavelo.store");
  ASSERT_TRUE(store);
  const std::vector<std::pair<DocumentStatus, std::string>> documents = {
      {DocumentStatus::inbox, "/in/a.pdf"},          {DocumentStatus::failed, "/in/b.pdf"},
      {DocumentStatus::filed, "/lib/2026/A.pdf"},    {DocumentStatus::duplicate, "/in/a.pdf"},
      {DocumentStatus::inbox, "/in/\xff\xfe c.pdf"}, {DocumentStatus::filed, "/lib/2026/./B.pdf"},
  };
  int n = 0;
  for (const auto& [status, path] : documents) {
    DocumentSnapshot document = sampleSnapshot(++n);
    document.status = status;
    document.currentURL = path;
    ASSERT_TRUE(store->upsertDocument(document));
  }
  auto paths = store->fetchCurrentPaths();
  ASSERT_TRUE(paths);
  std::vector<std::string> expected = {"/in/\xff\xfe c.pdf", "/in/a.pdf", "/in/b.pdf", "/lib/2026/./B.pdf",
                                       "/lib/2026/A.pdf"};
  std::ranges::sort(expected);
  std::ranges::sort(*paths);
  EXPECT_EQ(*paths, expected);
}

}  // namespace
}  // namespace tavelo
