// JournalConformance: the contract every OperationJournal keeps, as a typed
// gtest suite. An implementation's tests instantiate it with a factory type:
//
//   struct MyJournalFactory {
//     // A journal over this factory's storage. Called again after the
//     // previous journal was destroyed, it opens the same storage anew (as
//     // the application does at its next start).
//     std::unique_ptr<tavelo::OperationJournal> open();
//   };
//   namespace tavelo::testing {  // the suite's own namespace
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyJournal, JournalConformanceTest,
//                                  ::testing::Types<MyJournalFactory>);
//   }
//
// Include this header in one test file per test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/filing/FileOperation.h"

namespace tavelo::testing {

// Fixture for every test in the suite. Each test gets its own fixture, so it gets a new Factory
// and a journal opened from it at construction. m_journal's initializer can call m_factory because
// members are initialized in declaration order.
template <class Factory>
class JournalConformanceTest : public ::testing::Test {
 protected:
  // Builds a move with a fresh id, fixed source and destination paths holding non-ASCII
  // characters, a pending state by default and, unless given, a batch of its own. Tests change
  // only the fields they check.
  static FileOperation operation(Timestamp date, FileOperation::State state = FileOperation::State::pending,
                                 Uuid batch = Uuid::random()) {
    FileOperation op;
    op.id = Uuid::random();
    op.batchID = batch;
    op.kind = FileOperation::Kind::move;
    op.source = "/home/léa/Entrée/facture 1.pdf";
    op.destination = "/home/léa/Factures/2026/2026-09/EDF_59,99.pdf";
    op.state = state;
    op.date = date;
    return op;
  }

  // On failure this records a non-fatal expectation and returns an empty vector, so the calling
  // test still reaches its own checks.
  std::vector<FileOperation> all() {
    auto ops = m_journal->allOperations();
    EXPECT_TRUE(ops.ok()) << (ops.ok() ? "" : ops.error().description);
    return ops.ok() ? *ops : std::vector<FileOperation>{};
  }

  // ASSERT_TRUE in a void helper returns from this helper only. The calling test goes on, though
  // its failure is already recorded.
  void record(const FileOperation& op) {
    auto r = m_journal->record(op);
    ASSERT_TRUE(r.ok()) << r.error().description;
  }

  // Keeps the operations' order, so order checks compare ids alone.
  static std::vector<Uuid> ids(const std::vector<FileOperation>& ops) {
    std::vector<Uuid> out;
    for (const auto& op : ops) out.push_back(op.id);
    return out;
  }

  // Destroys the current journal before opening another over the same storage, so the factory
  // never has two journals open on it at once.
  void reopen() {
    m_journal.reset();
    m_journal = m_factory.open();
  }

  Factory m_factory;
  std::unique_ptr<OperationJournal> m_journal = m_factory.open();
};

TYPED_TEST_SUITE_P(JournalConformanceTest);

TYPED_TEST_P(JournalConformanceTest, EmptyJournalHasNothing) {
  EXPECT_TRUE(this->all().empty());
  auto batch = this->m_journal->operationsInBatch(Uuid::random());
  ASSERT_TRUE(batch.ok());
  EXPECT_TRUE(batch->empty());
}

// a and b share date 100, so their order comes from first recording. Recording a three more times
// must leave one entry with its latest state and error, still ahead of b.
TYPED_TEST_P(JournalConformanceTest, RecordingAnIdAgainReplacesItInPlace) {
  auto a = this->operation(100.0);
  auto b = this->operation(100.0);
  this->record(a);
  this->record(b);
  a.state = FileOperation::State::done;
  this->record(a);
  a.state = FileOperation::State::failed;
  a.error = "réconciliation : destination absente";
  this->record(a);

  auto ops = this->all();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], a);  // equal dates: the position of its first recording
  EXPECT_EQ(ops[1], b);
}

// b (200) recorded before a (100) must still come back after it. d and c then share 300, so they
// follow b in recording order: d, c.
TYPED_TEST_P(JournalConformanceTest, OrderedByDateThenByFirstRecording) {
  auto b = this->operation(200.0);
  auto a = this->operation(100.0);
  this->record(b);
  this->record(a);
  EXPECT_EQ(this->ids(this->all()), (std::vector<Uuid>{a.id, b.id}));

  auto d = this->operation(300.0);
  auto c = this->operation(300.0);
  this->record(d);
  this->record(c);
  EXPECT_EQ(this->ids(this->all()), (std::vector<Uuid>{a.id, b.id, d.id, c.id}));
}

// Fifty dates 1 ms apart from 1789000000.0 are recorded newest first and must come back oldest
// first. The journal therefore has to tell apart dates differing by 0.001 at that magnitude.
TYPED_TEST_P(JournalConformanceTest, MillisecondStepsKeepCreationOrder) {
  // The filer's dates are 1 ms apart when its clock does not move.
  std::vector<Uuid> expected;
  std::vector<FileOperation> ops;
  for (int i = 0; i < 50; ++i) ops.push_back(this->operation(1789000000.0 + 0.001 * i));
  for (int i = 49; i >= 0; --i) this->record(ops[static_cast<std::size_t>(i)]);
  for (const auto& op : ops) expected.push_back(op.id);
  EXPECT_EQ(this->ids(this->all()), expected);
}

// withAll sets every optional field and puts percent signs, accents and quotes in text. withNone
// leaves them unset. Dates ascend, so the expected order is the recording order.
TYPED_TEST_P(JournalConformanceTest, EveryFieldComesBackAsRecorded) {
  auto withAll = this->operation(1789000000.125, FileOperation::State::failed);
  withAll.kind = FileOperation::Kind::move;
  withAll.documentID = Uuid::random();
  withAll.reverts = Uuid::random();
  withAll.error = "No space left on device (file:///tmp/a%20b)";
  withAll.source = "/tmp/Entrée/100% été \"x\".pdf";

  auto withNone = this->operation(1789000001.5, FileOperation::State::undone);
  withNone.kind = FileOperation::Kind::createDirectory;
  withNone.source = "/tmp/Factures";
  withNone.destination = "/tmp/Factures/2026";

  auto done = this->operation(1789000002.0, FileOperation::State::done);
  this->record(withAll);
  this->record(withNone);
  this->record(done);

  EXPECT_EQ(this->all(), (std::vector<FileOperation>{withAll, withNone, done}));
}

// first (10) and second (20) share a batch, and other (15) is alone. The batch filter must return
// first, second despite the recording order second, other, first. The done filter must return
// other (15) before second (20).
TYPED_TEST_P(JournalConformanceTest, FiltersKeepJournalOrder) {
  const Uuid batch = Uuid::random();
  auto second = this->operation(20.0, FileOperation::State::done, batch);
  auto other = this->operation(15.0, FileOperation::State::done);
  auto first = this->operation(10.0, FileOperation::State::pending, batch);
  this->record(second);
  this->record(other);
  this->record(first);

  auto inBatch = this->m_journal->operationsInBatch(batch);
  ASSERT_TRUE(inBatch.ok());
  EXPECT_EQ(this->ids(*inBatch), (std::vector<Uuid>{first.id, second.id}));

  auto doneOps = this->m_journal->operationsInState(FileOperation::State::done);
  ASSERT_TRUE(doneOps.ok());
  EXPECT_EQ(this->ids(*doneOps), (std::vector<Uuid>{other.id, second.id}));

  auto none = this->m_journal->operationsInState(FileOperation::State::undone);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// a is recorded pending, then done. After reopening, only its last recording survives, alongside
// b.
TYPED_TEST_P(JournalConformanceTest, RecordedOperationsOutliveTheJournalObject) {
  auto a = this->operation(10.0);
  this->record(a);
  a.state = FileOperation::State::done;
  this->record(a);
  auto b = this->operation(20.0);
  this->record(b);

  this->reopen();
  EXPECT_EQ(this->all(), (std::vector<FileOperation>{a, b}));
}

// An implementation's instantiation runs only the tests listed here, so a new TYPED_TEST_P must be
// added to this list.
REGISTER_TYPED_TEST_SUITE_P(JournalConformanceTest, EmptyJournalHasNothing, RecordingAnIdAgainReplacesItInPlace,
                            OrderedByDateThenByFirstRecording, MillisecondStepsKeepCreationOrder,
                            EveryFieldComesBackAsRecorded, FiltersKeepJournalOrder,
                            RecordedOperationsOutliveTheJournalObject);

}  // namespace tavelo::testing
