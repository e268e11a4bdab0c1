// The library session reading through a document reader that misbehaves on
// purpose (tavelo-misbehaving-reader): a real store file, real folders, real
// inotify, a real child process that crashes, hangs, spins or asks for all
// memory when the file it reads says so.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/intake/LibrarySession.h"
#include "core/platform/FileURL.h"
#include "core/reading/ReaderTextExtractor.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

constexpr auto kWait = std::chrono::seconds(60);

const char* kInvoice = "EDF SA\nFacture n° 12345\nDate de facture : 15/03/2026\nTotal TTC : 59,99 €\n";
const char* kOtherInvoice = "EDF SA\nFacture n° 12346\nDate de facture : 16/04/2026\nTotal TTC : 61,20 €\n";

// The reader as the session uses it, noting every file it is asked to read.
class NotedReads final : public TextExtracting {
 public:
  explicit NotedReads(std::shared_ptr<const TextExtracting> inner) : m_inner(std::move(inner)) {}
  Result<ExtractedText, TextExtractionError> extractText(const fs::path& location) const override {
    {
      std::lock_guard lock(m_mutex);
      m_read.push_back(location.filename());
    }
    return m_inner->extractText(location);
  }
  std::vector<fs::path> read() const {
    std::lock_guard lock(m_mutex);
    return m_read;
  }

 private:
  const std::shared_ptr<const TextExtracting> m_inner;
  mutable std::mutex m_mutex;
  mutable std::vector<fs::path> m_read;
};

class Outcomes {
 public:
  void add(const PipelineOutcome& outcome) {
    std::lock_guard lock(m_mutex);
    m_outcomes.push_back(outcome);
    m_changed.notify_all();
  }
  // The outcome for the file named `name`, waiting for it.
  std::optional<PipelineOutcome> waitFor(const std::string& name) {
    std::unique_lock lock(m_mutex);
    std::optional<PipelineOutcome> found;
    m_changed.wait_for(lock, kWait, [&] {
      for (const auto& outcome : m_outcomes)
        if (outcome.snapshot.originalURL.filename() == name) found = outcome;
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<PipelineOutcome> m_outcomes;
};

// The session goes first: until it has stopped, its pipeline may still hand
// over an outcome (a file taken again after it was filed), and the outcomes
// it hands them to must be there.
struct SessionRun {
  std::unique_ptr<Outcomes> outcomes = std::make_unique<Outcomes>();
  std::shared_ptr<NotedReads> reads;
  std::unique_ptr<LibrarySession> session;
};

SessionRun startSession(const fs::path& storeFile, const fs::path& inbox, const fs::path& library) {
  SessionRun run;
  LibrarySession::Environment environment;
  environment.options.debounce = std::chrono::milliseconds(50);
  environment.options.stabilityInterval = std::chrono::milliseconds(150);
  // Small limits, so that each misbehaviour is ended soon.
  environment.options.readingLimits = {std::uint64_t{256} << 20, std::chrono::seconds(2), std::chrono::seconds(4)};
  run.reads = std::make_shared<NotedReads>(std::make_shared<ReaderTextExtractor>(
      TAVELO_MISBEHAVING_READER, makeTextExtractor(environment.options), environment.options.readingLimits));
  environment.extractor = run.reads;
  LibrarySession::Callbacks callbacks;
  callbacks.handled = [outcomes = run.outcomes.get()](std::uint64_t, const PipelineOutcome& outcome,
                                                      const std::function<void()>& next) {
    outcomes->add(outcome);
    next();
  };
  run.session = std::make_unique<LibrarySession>(std::move(environment), std::move(callbacks));
  EXPECT_TRUE(run.session->openStore(storeFile).ok());
  PipelineSettings settings;
  settings.destination = library;
  EXPECT_TRUE(run.session->startPipeline(inbox, library, settings, nullptr).has_value());
  return run;
}

// Whatever the reader does with a file, the file is stored failed as
// unreadable and never read again, and the files after it are filed, at
// this start and at the next.
TEST(LibrarySessionReaderTest, AReaderThatFailsStoresTheDocumentAsFailedAndTheNextIsFiled) {
  struct Case {
    const char* cue;
  };
  std::vector<Case> cases{{"CRASH"}, {"HANG"}, {"SPIN"}, {"CLOSE"}};
#if !defined(__SANITIZE_ADDRESS__)
  cases.push_back({"ALLOC"});  // (the address sanitizer's shadow memory passes any address-space limit)
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue);
    TempDir work;
    const fs::path inbox = work / "Entrée";
    const fs::path library = work / "Factures";
    const fs::path storeFile = work / "données" / "Tavelo.store";
    fs::create_directories(inbox);
    fs::create_directories(library);

    {
      SessionRun run = startSession(storeFile, inbox, library);
      writeFile(inbox / "piège.txt", std::string(c.cue) + "\n");
      const auto failed = run.outcomes->waitFor("piège.txt");
      ASSERT_TRUE(failed.has_value());
      EXPECT_EQ(failed->kind, PipelineOutcome::Kind::failed);
      EXPECT_EQ(failed->snapshot.status, DocumentStatus::failed);
      EXPECT_EQ(failed->snapshot.error.value_or(""), "Extraction impossible : unreadable(" + fileURLText(inbox / "piège.txt") + ")");

      writeFile(inbox / "facture.txt", kInvoice);
      const auto filed = run.outcomes->waitFor("facture.txt");
      ASSERT_TRUE(filed.has_value());
      EXPECT_EQ(filed->kind, PipelineOutcome::Kind::filed);
      EXPECT_TRUE(fs::exists(library / "2026" / "2026-03" / "2026-03_EDF_59,99.txt"));
    }

    // The next start: the failed document is known, its file is not read again.
    SessionRun again = startSession(storeFile, inbox, library);
    writeFile(inbox / "autre facture.txt", kOtherInvoice);
    const auto filed = again.outcomes->waitFor("autre facture.txt");
    ASSERT_TRUE(filed.has_value());
    EXPECT_EQ(filed->kind, PipelineOutcome::Kind::filed);
    EXPECT_EQ(again.reads->read(), std::vector<fs::path>{"autre facture.txt"});
    auto stored = again.session->store()->fetchAllDocuments();
    ASSERT_TRUE(stored.ok());
    int failedDocuments = 0;
    for (const auto& document : *stored) failedDocuments += document.status == DocumentStatus::failed;
    EXPECT_EQ(failedDocuments, 1);
    EXPECT_TRUE(fs::exists(inbox / "piège.txt"));
  }
}

// A reader that cannot be started is no fault of the file: nothing is
// stored, the file stays in the inbox, and it is read once a reader is there.
TEST(LibrarySessionReaderTest, AReaderThatCannotStartLeavesTheDocumentUnjudged) {
  TempDir work;
  const fs::path inbox = work / "Entrée";
  const fs::path library = work / "Factures";
  fs::create_directories(inbox);
  fs::create_directories(library);
  const fs::path reader = work / "lecteur";

  LibrarySession::Environment environment;
  environment.options.debounce = std::chrono::milliseconds(50);
  environment.options.stabilityInterval = std::chrono::milliseconds(150);
  environment.readerProgram = reader;  // nothing there yet
  environment.storeRetry = {std::chrono::milliseconds(100), std::chrono::milliseconds(400)};
  LibrarySession::Callbacks callbacks;
  Outcomes outcomes;
  callbacks.handled = [&outcomes](std::uint64_t, const PipelineOutcome& outcome, const std::function<void()>& next) {
    outcomes.add(outcome);
    next();
  };
  LibrarySession session(std::move(environment), std::move(callbacks));
  ASSERT_TRUE(session.openStore(work / "Tavelo.store").ok());
  PipelineSettings settings;
  settings.destination = library;
  ASSERT_TRUE(session.startPipeline(inbox, library, settings, nullptr).has_value());

  writeFile(inbox / "facture.txt", kInvoice);
  const auto waiting = outcomes.waitFor("facture.txt");
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->problem, PipelineOutcome::Problem::reader);
  EXPECT_TRUE(waiting->snapshot.error.value_or("").starts_with(
      "Le lecteur de documents est introuvable ou n’a pas pu démarrer : "))
      << waiting->snapshot.error.value_or("");
  auto stored = session.store()->fetchAllDocuments();
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->empty());
  EXPECT_TRUE(fs::exists(inbox / "facture.txt"));

  // The reader arrives: the file is offered again and filed.
  fs::copy_file(TAVELO_READER_PROGRAM, reader);
  ASSERT_TRUE(session.store() != nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!fs::exists(library / "2026" / "2026-03" / "2026-03_EDF_59,99.txt") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(library / "2026" / "2026-03" / "2026-03_EDF_59,99.txt"));
}

}  // namespace
}  // namespace tavelo
