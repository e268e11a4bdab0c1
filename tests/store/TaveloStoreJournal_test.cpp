// The store as the filer's journal: the same order and tie rules as the
// in-memory journal, checked against both.
#include <gtest/gtest.h>

#include <functional>

#include "core/store/TaveloStore.h"
#include "tests/store/StoreTestSupport.h"

namespace tavelo {
namespace {

using testing::TempDir;

struct JournalFactory {
  const char* name;
  std::function<std::shared_ptr<OperationJournal>(const TempDir&)> make;
};

std::shared_ptr<OperationJournal> storeAt(const std::optional<std::filesystem::path>& location) {
  auto store = TaveloStore::open(location);
  EXPECT_TRUE(store);
  return store ? std::shared_ptr<OperationJournal>(std::move(*store)) : nullptr;
}

const JournalFactory kJournals[] = {
    {"InMemoryJournal", [](const TempDir&) { return std::make_shared<InMemoryJournal>(); }},
    {"StoreInMemory", [](const TempDir&) { return storeAt(std::nullopt); }},
    {"StoreFile", [](const TempDir& dir) { return storeAt(dir / "Tavelo.store"); }},
};

class JournalConformanceTest : public ::testing::TestWithParam<JournalFactory> {
 protected:
  void SetUp() override {
    m_journal = GetParam().make(m_dir);
    ASSERT_TRUE(m_journal);
  }
  FileOperation op(Timestamp date, FileOperation::State state = FileOperation::State::pending) {
    FileOperation o;
    o.id = Uuid::random();
    o.batchID = m_batch;
    o.kind = FileOperation::Kind::move;
    o.source = "/in/a b.pdf";
    o.destination = "/lib/2026/2026-09/a b.pdf";
    o.state = state;
    o.date = date;
    return o;
  }
  std::vector<Uuid> ids() {
    auto all = m_journal->allOperations();
    EXPECT_TRUE(all);
    std::vector<Uuid> out;
    for (const auto& o : *all) out.push_back(o.id);
    return out;
  }

  TempDir m_dir;
  Uuid m_batch = Uuid::random();
  std::shared_ptr<OperationJournal> m_journal;
};

TEST_P(JournalConformanceTest, EmptyJournalHasNoOperations) { EXPECT_TRUE(ids().empty()); }

TEST_P(JournalConformanceTest, RecordingAnIdAgainKeepsOneEntryWithTheLastVersionAtItsPlace) {
  auto first = op(1.000);
  auto second = op(1.001);
  ASSERT_TRUE(m_journal->record(first));
  ASSERT_TRUE(m_journal->record(second));
  auto done = first;
  done.state = FileOperation::State::done;
  auto failed = first;
  failed.state = FileOperation::State::failed;
  failed.error = std::string("sourceMissing(file:///in/a%20b.pdf)");
  failed.reverts = Uuid::random();
  ASSERT_TRUE(m_journal->record(done));
  ASSERT_TRUE(m_journal->record(failed));
  auto all = m_journal->allOperations();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], failed);
  EXPECT_EQ((*all)[1], second);
}

TEST_P(JournalConformanceTest, OrderIsByDateThenFirstRecorded) {
  auto b = op(2.0);
  auto a = op(1.0);
  ASSERT_TRUE(m_journal->record(b));
  ASSERT_TRUE(m_journal->record(a));
  EXPECT_EQ(ids(), (std::vector<Uuid>{a.id, b.id}));

  // Equal dates: first recorded first, also after one of them is recorded again.
  auto t1 = op(5.0), t2 = op(5.0), t3 = op(5.0);
  for (const auto& o : {t1, t2, t3}) ASSERT_TRUE(m_journal->record(o));
  t1.state = FileOperation::State::undone;
  ASSERT_TRUE(m_journal->record(t1));
  EXPECT_EQ(ids(), (std::vector<Uuid>{a.id, b.id, t1.id, t2.id, t3.id}));

  // Dates a millisecond apart keep their order.
  auto late = op(1700000000.002), early = op(1700000000.001);
  ASSERT_TRUE(m_journal->record(late));
  ASSERT_TRUE(m_journal->record(early));
  auto all = ids();
  EXPECT_EQ((std::vector<Uuid>(all.end() - 2, all.end())), (std::vector<Uuid>{early.id, late.id}));
}

TEST_P(JournalConformanceTest, BatchAndStateQueriesFollowTheJournal) {
  auto a = op(1.0, FileOperation::State::done);
  auto b = op(2.0, FileOperation::State::pending);
  auto other = op(3.0, FileOperation::State::pending);
  other.batchID = Uuid::random();
  other.kind = FileOperation::Kind::createDirectory;
  for (const auto& o : {a, b, other}) ASSERT_TRUE(m_journal->record(o));
  auto batch = m_journal->operationsInBatch(m_batch);
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, (std::vector<FileOperation>{a, b}));
  auto pending = m_journal->operationsInState(FileOperation::State::pending);
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (std::vector<FileOperation>{b, other}));
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalConformanceTest, ::testing::ValuesIn(kJournals),
                         [](const auto& info) { return std::string(info.param.name); });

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
