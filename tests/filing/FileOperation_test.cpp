/*
 * Tests FileOperation's conversions to and from raw text, its equality and hashing, and its keyed
 * JSON form, and runs the shared journal conformance suite over an in-memory journal. The factory
 * hands out journal views that all forward to one shared InMemoryJournal, so the suite sees
 * earlier records after it opens a journal again.
 */
#include "core/filing/FileOperation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "tests/support/JournalConformance.h"

namespace tavelo::testing {
namespace {

// Every journal it opens shares one InMemoryJournal, as a reopened store
// shares its file.
class InMemoryJournalFactory {
 public:
  // Each call makes a new view, but every view points at the same journal, so records made through
  // one view show in all later views.
  std::unique_ptr<OperationJournal> open() { return std::make_unique<View>(m_journal); }

 private:
  // It holds nothing but the shared pointer and passes both calls straight through to the journal.
  class View final : public OperationJournal {
   public:
    explicit View(std::shared_ptr<InMemoryJournal> journal) : m_journal(std::move(journal)) {}
    Result<void, JournalError> record(const FileOperation& op) override { return m_journal->record(op); }
    Result<std::vector<FileOperation>, JournalError> allOperations() override { return m_journal->allOperations(); }

   private:
    std::shared_ptr<InMemoryJournal> m_journal;
  };
  // Created once per factory and shared by every view that open() returns.
  std::shared_ptr<InMemoryJournal> m_journal = std::make_shared<InMemoryJournal>();
};

// Every state and kind must survive a round trip through rawValue, and parsing must match the
// exact spelling only.
TEST(FileOperationTest, RawTextsAreExactAndCaseSensitive) {
  EXPECT_EQ(rawValue(FileOperation::Kind::createDirectory), "createDirectory");
  EXPECT_EQ(rawValue(FileOperation::Kind::move), "move");
  for (auto state : {FileOperation::State::pending, FileOperation::State::done, FileOperation::State::failed,
                     FileOperation::State::undone})
    EXPECT_EQ(fileOperationStateFromRawValue(rawValue(state)), state);
  for (auto kind : {FileOperation::Kind::createDirectory, FileOperation::Kind::move})
    EXPECT_EQ(fileOperationKindFromRawValue(rawValue(kind)), kind);

  // Each of these differs from "done" only by case or by a surrounding space, or is empty, and
  // each must give no state.
  for (const char* text : {"Done", "DONE", " done", "done ", ""}) EXPECT_FALSE(fileOperationStateFromRawValue(text));
  for (const char* text : {"createdirectory", "Move", "move "}) EXPECT_FALSE(fileOperationKindFromRawValue(text));
}

// An optional field counts toward both equality and the hash, and an empty value counts as
// present.
TEST(FileOperationTest, EqualityAndHashingCoverOptionalFields) {
  FileOperation a;
  a.id = Uuid::random();
  a.batchID = Uuid::random();
  a.date = 12.5;
  FileOperation b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<FileOperation>{}(a), std::hash<FileOperation>{}(b));

  b.error = "";
  EXPECT_NE(a, b);  // present but empty differs from missing
  EXPECT_NE(std::hash<FileOperation>{}(a), std::hash<FileOperation>{}(b));

  // a is listed twice but b differs from it, so the set keeps exactly two entries.
  std::unordered_set<FileOperation> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

// Absent optionals are left out of the keyed form, a fully filled operation survives a round trip
// through serialized text, and bad or missing required keys are rejected.
TEST(FileOperationTest, KeyedFormRoundTripsAndWritesOptionalsOnlyWhenPresent) {
  FileOperation op;
  op.id = Uuid::random();
  op.batchID = Uuid::random();
  op.kind = FileOperation::Kind::createDirectory;
  op.source = "/tmp/Factures";
  op.destination = "/tmp/Factures/2026";
  op.state = FileOperation::State::done;
  // The date has a fractional part, and the round trip through dumped text below must still
  // compare equal.
  op.date = 1789000000.001;

  auto keyed = toKeyedForm(op);
  EXPECT_EQ(keyed["kind"], "createDirectory");
  EXPECT_EQ(keyed["state"], "done");
  EXPECT_FALSE(keyed.contains("documentID"));
  EXPECT_FALSE(keyed.contains("error"));
  EXPECT_EQ(fromKeyedForm(keyed), op);

  op.documentID = Uuid::random();
  op.reverts = Uuid::random();
  op.error = "réconciliation : dossier absent";
  // With every optional set, including a non-ASCII error text, parsing the dumped JSON must give
  // back the same operation.
  EXPECT_EQ(fromKeyedForm(nlohmann::json::parse(toKeyedForm(op).dump())), op);

  // A state that differs from "done" only by case makes the whole form fail, not just that field.
  keyed["state"] = "Done";
  EXPECT_FALSE(fromKeyedForm(keyed));
  keyed = toKeyedForm(op);
  // The date is required: without it no operation is built.
  keyed.erase("date");
  EXPECT_FALSE(fromKeyedForm(keyed));
}

// Runs the shared journal conformance tests with journals from the factory above.
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, JournalConformanceTest, ::testing::Types<InMemoryJournalFactory>);

}  // namespace
}  // namespace tavelo::testing
