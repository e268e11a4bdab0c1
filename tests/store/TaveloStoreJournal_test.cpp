// The store as the filer's journal: the contract shared with the in-memory
// journal, run over a store file, and what only the store has to show.
#include <gtest/gtest.h>

#include "core/store/TaveloStore.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/JournalConformance.h"

namespace tavelo {
namespace {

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

}  // namespace
}  // namespace tavelo
