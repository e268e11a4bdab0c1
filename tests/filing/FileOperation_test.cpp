#include "core/filing/FileOperation.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "tests/support/JournalConformance.h"

namespace tavelo::testing {
namespace {

// Every journal it opens shares one InMemoryJournal, as a reopened store
// shares its file.
class InMemoryJournalFactory {
 public:
  std::unique_ptr<OperationJournal> open() { return std::make_unique<View>(m_journal); }

 private:
  class View final : public OperationJournal {
   public:
    explicit View(std::shared_ptr<InMemoryJournal> journal) : m_journal(std::move(journal)) {}
    Result<void, JournalError> record(const FileOperation& op) override { return m_journal->record(op); }
    Result<std::vector<FileOperation>, JournalError> allOperations() override { return m_journal->allOperations(); }

   private:
    std::shared_ptr<InMemoryJournal> m_journal;
  };
  std::shared_ptr<InMemoryJournal> m_journal = std::make_shared<InMemoryJournal>();
};

TEST(FileOperationTest, RawTextsAreExactAndCaseSensitive) {
  EXPECT_EQ(rawValue(FileOperation::Kind::createDirectory), "createDirectory");
  EXPECT_EQ(rawValue(FileOperation::Kind::move), "move");
  for (auto state : {FileOperation::State::pending, FileOperation::State::done, FileOperation::State::failed,
                     FileOperation::State::undone})
    EXPECT_EQ(fileOperationStateFromRawValue(rawValue(state)), state);
  for (auto kind : {FileOperation::Kind::createDirectory, FileOperation::Kind::move})
    EXPECT_EQ(fileOperationKindFromRawValue(rawValue(kind)), kind);

  for (const char* text : {"Done", "DONE", " done", "done ", ""}) EXPECT_FALSE(fileOperationStateFromRawValue(text));
  for (const char* text : {"createdirectory", "Move", "move "}) EXPECT_FALSE(fileOperationKindFromRawValue(text));
}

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

  std::unordered_set<FileOperation> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, JournalConformanceTest, ::testing::Types<InMemoryJournalFactory>);

}  // namespace
}  // namespace tavelo::testing
