// Durability and failure: what is on disk after a crash, and after an
// operation that fails half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/store/TaveloStore.h"
#include "tests/store/StoreTestSupport.h"

namespace tavelo {
namespace {

using testing::openStore;
using testing::sampleSnapshot;
using testing::TempDir;

FileOperation sampleOperation(Timestamp date) {
  FileOperation op;
  op.id = Uuid::random();
  op.batchID = Uuid::random();
  op.kind = FileOperation::Kind::move;
  op.source = "/home/u/Entrée/a.pdf";
  op.destination = "/srv/Factures/2026/2026-09/a.pdf";
  op.state = FileOperation::State::pending;
  op.date = date;
  op.documentID = Uuid::random();
  return op;
}

TEST(TaveloStoreFailureTest, RecordedOperationSurvivesTheProcessBeingKilled) {
  TempDir dir;
  auto file = dir / "Tavelo.store";
  auto op = sampleOperation(1000.5);
  auto doc = sampleSnapshot();

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    auto store = TaveloStore::open(file);
    char ok = store && (*store)->record(op) && (*store)->upsertDocument(doc) ? '1' : '0';
    // Tell the parent the calls returned, then wait to be killed: no clean
    // close, no checkpoint, no destructor runs.
    (void)!::write(fds[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char ok = 0;
  ASSERT_EQ(::read(fds[0], &ok, 1), 1);
  ::close(fds[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(ok, '1');

  auto store = openStore(file);
  ASSERT_TRUE(store);
  auto ops = store->allOperations();
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0], op);
  auto back = store->fetchDocument(doc.id);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, doc);
}

// A full database in the middle of an upsert: the new record has been
// inserted, then writing its text fails. Nothing of it may remain, neither
// now nor after the next successful, unrelated save.
TEST(TaveloStoreFailureTest, UpsertThatFailsHalfWayLeavesNothingBehind) {
  TempDir dir;
  auto file = dir / "Tavelo.store";
  auto existing = sampleSnapshot(1);
  auto fresh = sampleSnapshot(2);
  std::string bigText;
  for (int i = 0; i < 3990; ++i) bigText += "\xc3\xa9";  // about 8 KB: needs new pages
  fresh.text = bigText;
  auto changed = existing;
  changed.status = DocumentStatus::filed;
  changed.text = bigText;
  auto op = sampleOperation(5.0);
  {
    auto store = openStore(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->upsertDocument(existing));
    // The file may not grow past its present size.
    ASSERT_TRUE(store->TEST_execute("PRAGMA max_page_count = 1"));

    auto r = store->upsertDocument(fresh);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreError::Kind::engine);
    EXPECT_EQ(r.error().code & 0xff, 13) << r.error().description();  // SQLITE_FULL
    EXPECT_FALSE(store->fetchDocument(fresh.id)->has_value());
    EXPECT_FALSE(store->fetchDocumentByHash(fresh.sha256)->has_value());

    ASSERT_FALSE(store->upsertDocument(changed));
    EXPECT_EQ(**store->fetchDocument(existing.id), existing);

    ASSERT_TRUE(store->TEST_execute("PRAGMA max_page_count = 1000000"));
    ASSERT_TRUE(store->record(op));
    EXPECT_EQ(store->fetchAllDocuments()->size(), 1u);
  }
  auto store = openStore(file);
  ASSERT_TRUE(store);
  auto all = store->fetchAllDocuments();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], existing);
  EXPECT_EQ(store->allOperations()->size(), 1u);
  // The store still takes the same document once there is room.
  EXPECT_TRUE(store->upsertDocument(fresh));
}

TEST(TaveloStoreFailureTest, FailedVendorOperationsChangeNothing) {
  auto store = openStore(std::nullopt);
  auto acme = *store->learnVendor("Acme", std::nullopt, std::nullopt, std::nullopt);
  auto other = *store->learnVendor("Other", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(store->TEST_execute("PRAGMA max_page_count = 1"));
  VendorFingerprint big;
  for (std::uint32_t g = 0; g < 3000; ++g) big.grams.insert(g * 7919u);
  EXPECT_FALSE(store->learnVendor("Acme", std::string("ACME Europe"), big, acme.id));
  auto vendors = *store->fetchVendors();
  ASSERT_EQ(vendors.size(), 2u);
  EXPECT_EQ(vendors[0], acme);
  EXPECT_EQ(vendors[1], other);
}

}  // namespace
}  // namespace tavelo
