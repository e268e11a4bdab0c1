// The library session over the real core: a real store file, real folders,
// real inotify, plain-text invoices. The language model is a stand-in that
// holds its calls, so that a file stays "being read" for as long as a test
// needs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/intake/LibrarySession.h"
#include "tests/support/Gate.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

constexpr auto kWait = std::chrono::seconds(20);

const char* kConfidentInvoice = "EDF SA\nFacture n° 12345\nDate de facture : 15/03/2026\nTotal TTC : 59,99 €\n";
const char* kVagueNote = "quelques mots sans montant ni date\n";

// A model that holds every call until it is let go, and knows nothing.
class HeldModel final : public ModelFieldExtracting {
 public:
  Result<ModelFields, ModelServiceError> extractFields(std::string_view) override {
    m_gate.pass();
    return fail(ModelServiceError::unreachable("hors service"));
  }
  bool waitForCall() { return m_gate.waitForArrival(kWait); }
  void release() { m_gate.open(); }

 private:
  testing::Gate m_gate;
};

// The store as the filer's journal, counting how many filers were made over it.
class CountedJournal final : public OperationJournal {
 public:
  explicit CountedJournal(OperationJournal& inner) : m_inner(inner) {}
  Result<void, JournalError> record(const FileOperation& op) override { return m_inner.record(op); }
  Result<std::vector<FileOperation>, JournalError> allOperations() override { return m_inner.allOperations(); }

 private:
  OperationJournal& m_inner;
};

// What the session reported, in order, from its threads.
class Reports {
 public:
  void add(std::function<void(Reports&)> change) {
    std::lock_guard lock(m_mutex);
    change(*this);
    m_changed.notify_all();
  }
  // Waits until `condition` holds (under the lock); false after a long while.
  bool waitFor(const std::function<bool(Reports&)>& condition) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kWait, [&] { return condition(*this); });
  }

  std::vector<PipelineStartReport> starts;
  std::vector<std::size_t> documentsAtStart;  // documents in the store as each start reported
  std::vector<WatchEnd> ends;
  std::vector<PipelineOutcome> outcomes;
  int journals = 0;  // filers made

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Runs `work` on a thread of its own and waits for it at most `bound`: a
// deadlock ends the test program with a message instead of hanging the suite.
void runWithWatchdog(const char* what, std::chrono::seconds bound, const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, bound, [&] { return done; })) {
      std::fprintf(stderr, "DEADLOCK: %s did not end within %lld s\n", what,
                   static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    }
  }
  worker.join();
}

class LibrarySessionTest : public ::testing::Test {
 protected:
  TempDir work;
  fs::path inbox = work / "Entrée";
  fs::path library = work / "Factures";
  fs::path storeFile = work / "données" / "Tavelo.store";
  Reports reports;
  std::shared_ptr<HeldModel> model = std::make_shared<HeldModel>();

  void SetUp() override {
    fs::create_directories(inbox);
    fs::create_directories(library);
  }
  // A held read would keep the session's destructor waiting: let it go
  // first, also when a check failed.
  void TearDown() override {
    model->release();
    session.reset();
  }

  std::unique_ptr<LibrarySession> session;

  void makeSession(const std::function<void(LibrarySession::Environment&)>& adjust = {}) {
    LibrarySession::Environment environment;
    environment.options.debounce = std::chrono::milliseconds(50);
    environment.options.stabilityInterval = std::chrono::milliseconds(150);
    environment.modelExtractor = [model = model] { return model; };
    environment.journal = [this](OperationJournal& store) {
      reports.add([](Reports& r) { ++r.journals; });
      return std::make_unique<CountedJournal>(store);
    };
    if (adjust) adjust(environment);
    LibrarySession::Callbacks callbacks;
    callbacks.handled = [this](std::uint64_t, const PipelineOutcome& outcome, const std::function<void()>& next) {
      reports.add([&](Reports& r) { r.outcomes.push_back(outcome); });
      next();
    };
    callbacks.ended = [this](const WatchEnd& end) { reports.add([&](Reports& r) { r.ends.push_back(end); }); };
    session = std::make_unique<LibrarySession>(std::move(environment), std::move(callbacks));
  }

  // A threshold above 1 has the model asked for every document.
  std::optional<std::uint64_t> start(const fs::path& watched, const fs::path& destination,
                                     double threshold = Confidence::defaultThreshold) {
    PipelineSettings settings;
    settings.destination = destination;
    settings.threshold = threshold;
    return session->startPipeline(watched, destination, settings,
                                  [this, store = session->store()](const PipelineStartReport& report) {
      // What the store holds as the start reports.
      auto stored = store->fetchAllDocuments();
      const std::size_t documents = stored ? stored->size() : 0;
      reports.add([&](Reports& r) {
        r.starts.push_back(report);
        r.documentsAtStart.push_back(documents);
      });
    });
  }
};

// The store is opened once and survives the folders; nothing starts before
// it. A start runs recovery, settles, then watches: a confident invoice
// already in the inbox is filed and handed over.
TEST_F(LibrarySessionTest, TheStoreOpensOnceAndAStartFilesWhatTheInboxHolds) {
  model->release();
  makeSession();
  EXPECT_FALSE(start(inbox, library).has_value());
  EXPECT_FALSE(session->hasPipeline());

  ASSERT_TRUE(session->openStore(storeFile).ok());
  const std::shared_ptr<TaveloStore> store = session->store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(session->openStore(work / "autre" / "Autre.store").ok());
  EXPECT_EQ(session->store(), store);
  EXPECT_FALSE(fs::exists(work / "autre"));

  writeFile(inbox / "facture.txt", kConfidentInvoice);
  const auto started = start(inbox, library);
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return !r.outcomes.empty(); }));
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return !r.starts.empty(); }));
  const PipelineStartReport report = reports.starts.front();
  EXPECT_EQ(report.start, *started);
  EXPECT_TRUE(report.running);
  EXPECT_FALSE(report.recoveryFailure.has_value());
  EXPECT_FALSE(report.watchFailure.has_value());
  EXPECT_TRUE(report.modelAvailable);
  EXPECT_EQ(reports.outcomes.front().kind, PipelineOutcome::Kind::filed);
  EXPECT_TRUE(fs::exists(library / "2026" / "2026-03" / "2026-03_EDF_59,99.txt"));
  EXPECT_TRUE(session->hasPipeline());
  EXPECT_TRUE(session->stop());
}

// New folders while the old pipeline reads a file: the new start waits for
// it (a review meanwhile goes to the old pipeline), a start overtaken while
// it waited builds nothing, and the old watch ends as cancelled.
TEST_F(LibrarySessionTest, ANewStartWaitsForTheOldPipelineAndAnOvertakenOneBuildsNothing) {
  makeSession();
  ASSERT_TRUE(session->openStore(storeFile).ok());
  const auto first = start(inbox, library, 1.5);
  writeFile(inbox / "note.txt", kVagueNote);
  ASSERT_TRUE(model->waitForCall());

  const fs::path otherInbox = work / "Autre entrée";
  const fs::path thirdInbox = work / "Troisième entrée";
  fs::create_directories(otherInbox);
  fs::create_directories(thirdInbox);
  const auto second = start(otherInbox, library);
  const auto third = start(thirdInbox, library);
  ASSERT_TRUE(second && third);
  // The second start gives up at once: the third overtook it.
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return r.starts.size() == 2; }));
  EXPECT_EQ(reports.starts[1].start, *second);
  EXPECT_FALSE(reports.starts[1].running);
  // The old pipeline is still in place while it reads.
  EXPECT_TRUE(session->hasPipeline());
  const auto review = session->undoLatest();
  ASSERT_TRUE(review.has_value());
  EXPECT_TRUE(review->ok());

  model->release();
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return r.starts.size() == 3; }));
  EXPECT_EQ(reports.starts[2].start, *third);
  EXPECT_TRUE(reports.starts[2].running);
  EXPECT_EQ(reports.starts[2].watched, thirdInbox);
  // The old pipeline stored its file before the new one began (its watch,
  // ended, handed over no outcome).
  EXPECT_EQ(reports.documentsAtStart[2], 1u);
  EXPECT_TRUE(reports.outcomes.empty());
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return !r.ends.empty(); }));
  EXPECT_EQ(reports.ends.front().start, *first);
  EXPECT_TRUE(reports.ends.front().cancelled);
  EXPECT_EQ(reports.journals, 2);  // the first start's filer and the third's
  EXPECT_TRUE(session->stop());
}

// Stopping while a file is read does not wait for the read; from then on
// the session refuses new starts and operations. Its destructor waits for
// the read, and the file stays in the inbox.
TEST_F(LibrarySessionTest, StopDoesNotWaitForAFileBeingReadAndRefusesWhatComesAfter) {
  makeSession();
  ASSERT_TRUE(session->openStore(storeFile).ok());
  ASSERT_TRUE(start(inbox, library, 1.5));
  writeFile(inbox / "note.txt", kVagueNote);
  ASSERT_TRUE(model->waitForCall());

  EXPECT_FALSE(session->stop());
  EXPECT_FALSE(session->stop());  // again: the read still goes on
  EXPECT_FALSE(session->hasPipeline());
  EXPECT_FALSE(start(inbox, library).has_value());
  EXPECT_FALSE(session->undoLatest().has_value());
  EXPECT_FALSE(session->fileReviewed(Uuid::random(), ExtractionResult{}).has_value());

  model->release();
  session.reset();
  EXPECT_TRUE(fs::exists(inbox / "note.txt"));
  EXPECT_TRUE(fs::is_empty(library));
}

// Folders chosen again and again while other threads ask whether a pipeline
// is in place, and a review and an undo go back and forth: every start ends
// running, nothing blocks for good.
TEST_F(LibrarySessionTest, PipelinesRestartedWhileOtherThreadsAskReviewAndUndoNeverDeadlock) {
  constexpr int kRestarts = 300;
  model->release();
  makeSession();
  ASSERT_TRUE(session->openStore(storeFile).ok());
  writeFile(inbox / "facture.txt", kConfidentInvoice);
  ASSERT_TRUE(start(inbox, library));
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return !r.outcomes.empty(); }));
  ASSERT_EQ(reports.outcomes.front().kind, PipelineOutcome::Kind::filed);

  std::atomic<long> answers{0}, reviews{0}, undos{0};
  runWithWatchdog("restarts beside queries", std::chrono::seconds(120), [&] {
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] {
        while (!over) {
          (void)session->hasPipeline();
          ++answers;
        }
      });
    // The invoice goes back to the inbox and is approved again, over and over
    // (while a start is between two pipelines, neither is in place: tried
    // again).
    threads.emplace_back([&] {
      std::optional<DocumentSnapshot> held;
      while (!over) {
        if (!held) {
          auto undone = session->undoLatest();
          if (undone && undone->ok() && undone->value()) {
            ++undos;
            held = *undone->value();
          }
        } else if (auto filed = session->fileReviewed(held->id, held->extraction)) {
          if (filed->ok()) ++reviews;
          else ADD_FAILURE() << filed->error().description();
          held.reset();
        }
        (void)session->fileReviewed(Uuid::random(), ExtractionResult{});
      }
    });
    for (int n = 1; n <= kRestarts; ++n) {
      if (!start(inbox, library)) {
        ADD_FAILURE() << "start " << n << " refused";
        break;
      }
      if (!reports.waitFor([n](Reports& r) { return r.starts.size() == static_cast<std::size_t>(n) + 1; })) {
        ADD_FAILURE() << "start " << n << " never reported";
        break;
      }
    }
    over = true;
    for (auto& thread : threads) thread.join();
  });

  ASSERT_EQ(reports.starts.size(), static_cast<std::size_t>(kRestarts) + 1);
  for (const auto& report : reports.starts) EXPECT_TRUE(report.running) << "start " << report.start;
  EXPECT_GT(answers.load(), 0);
  EXPECT_GT(undos.load(), 0);
  EXPECT_GT(reviews.load(), 0);
  EXPECT_TRUE(session->hasPipeline());
  EXPECT_TRUE(session->stop());
}

// The race above made certain: a query takes hold of a pipeline that a new
// start is replacing, and waits, still under the session's lock, until every
// other hold is gone (the old watch ended), so that its own is the last.
// Letting go of it ends the old engine, which tells the session: that must
// happen after the lock.
TEST_F(LibrarySessionTest, AQueryWhoseHoldIsTheRetiredEnginesLastLetsGoOfItOutsideTheLock) {
  std::atomic<bool> armed{false};
  std::atomic<bool> becameLast{false};
  makeSession([&](LibrarySession::Environment& environment) {
    environment.retiredEngineHeld = [&](const std::function<long()>& holds) {
      if (!armed.exchange(false)) return;
      model->release();  // the old pipeline's read ends, then its watch
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      while (holds() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      becameLast = holds() == 1;
    };
  });
  ASSERT_TRUE(session->openStore(storeFile).ok());
  ASSERT_TRUE(start(inbox, library, 1.5));
  writeFile(inbox / "note.txt", kVagueNote);
  ASSERT_TRUE(model->waitForCall());
  const fs::path otherInbox = work / "Autre entrée";
  fs::create_directories(otherInbox);
  ASSERT_TRUE(start(otherInbox, library));

  armed = true;
  bool inPlace = false;
  runWithWatchdog("a query holding the retired engine last", std::chrono::seconds(60),
                  [&] { inPlace = session->hasPipeline(); });
  EXPECT_TRUE(becameLast);
  EXPECT_TRUE(inPlace);
  // The old engine is gone, so the new start goes on.
  ASSERT_TRUE(reports.waitFor([](Reports& r) { return r.starts.size() == 2; }));
  EXPECT_TRUE(reports.starts[1].running);
  EXPECT_TRUE(session->stop());
}

}  // namespace
}  // namespace tavelo
