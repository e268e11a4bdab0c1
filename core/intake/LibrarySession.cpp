#include "core/intake/LibrarySession.h"

#include <utility>

#include "core/intake/FolderWatcher.h"
#include "core/platform/SystemErrorText.h"
#include "core/reading/ReaderTextExtractor.h"
#include "core/reading/TextExtractor.h"
#include "core/reading/VendorMatcher.h"

namespace tavelo {

namespace fs = std::filesystem;

std::string StoreOpenError::description() const {
  if (kind == Kind::folder) return systemErrorDescription(folderError) + " (" + folder.string() + ")";
  return storeError.description();
}

// --- Work in hand --------------------------------------------------------

// The session's work in hand (pipeline starts with their watch, reviews,
// undos, settings, opening the store, asking the model), and how much of it
// is reading a file at this moment.
class LibrarySession::WorkInHand {
 public:
  void begin() {
    std::lock_guard lock(m_mutex);
    ++m_tasks;
  }
  void end() {
    {
      std::lock_guard lock(m_mutex);
      --m_tasks;
    }
    m_changed.notify_all();
  }
  void startReading() {
    {
      std::lock_guard lock(m_mutex);
      ++m_reading;
    }
    m_changed.notify_all();
  }
  void stopReading() {
    std::lock_guard lock(m_mutex);
    --m_reading;
  }
  // Waits until every task in hand is reading; true when none is left.
  bool waitUntilOnlyReading() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks == m_reading; });
    return m_tasks == 0;
  }
  void waitUntilNone() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_tasks = 0;    // guarded by m_mutex
  int m_reading = 0;  // guarded by m_mutex
};

namespace {

// Marks the calling task as reading for as long as it lives.
template <class Work>
class ReadingMark {
 public:
  explicit ReadingMark(Work& work) : m_work(work) { m_work.startReading(); }
  ~ReadingMark() { m_work.stopReading(); }
  ReadingMark(const ReadingMark&) = delete;
  ReadingMark& operator=(const ReadingMark&) = delete;

 private:
  Work& m_work;
};

// The extractor and the model as the pipeline sees them: each call counts as
// reading, so that stopping need not wait for it.
template <class Work>
class MarkedTextExtractor final : public TextExtracting {
 public:
  MarkedTextExtractor(const TextExtracting& inner, Work& work) : m_inner(inner), m_work(work) {}
  Result<ExtractedText, TextExtractionError> extractText(const fs::path& location) const override {
    ReadingMark mark(m_work);
    return m_inner.extractText(location);
  }

 private:
  const TextExtracting& m_inner;
  Work& m_work;
};

template <class Work>
class MarkedModel final : public ModelFieldExtracting {
 public:
  MarkedModel(ModelFieldExtracting& inner, Work& work) : m_inner(inner), m_work(work) {}
  Result<ModelFields, ModelServiceError> extractFields(std::string_view text) override {
    ReadingMark mark(m_work);
    return m_inner.extractFields(text);
  }

 private:
  ModelFieldExtracting& m_inner;
  Work& m_work;
};

bool existsAt(const fs::path& location) {
  std::error_code error;
  return fs::exists(location, error);
}

// A bookmark resolved to something that exists, or nothing.
std::optional<ResolvedBookmark> resolveExisting(const BookmarkData& data) {
  auto resolved = Bookmarks::resolve(data);
  if (!resolved || !existsAt(resolved->url)) return std::nullopt;
  return std::move(resolved).value();
}

}  // namespace

// --- One pipeline start's machinery and watch ----------------------------

// The pipeline refers to the filer, the extractor, the model and the store,
// so they share its lifetime. An engine is shared by the session and by
// every task that uses it, and tells the session when the last of them lets
// go.
struct LibrarySession::Engine {
  Engine(LibrarySession& session, std::shared_ptr<TaveloStore> store, std::shared_ptr<ModelFieldExtracting> model)
      : session(session),
        store(std::move(store)),
        model(std::move(model)),
        extractor(session.m_extractor),
        reader(*extractor, *session.m_work),
        markedModel(this->model ? std::make_unique<MarkedModel<WorkInHand>>(*this->model, *session.m_work) : nullptr),
        journal(session.m_environment.journal ? session.m_environment.journal(*this->store) : nullptr),
        disk(session.m_environment.disk),
        filer(journal ? *journal : *this->store, disk ? *disk : posixFilerDisk()) {}
  ~Engine() {
    pipeline.reset();
    session.engineGone();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  LibrarySession& session;
  const std::shared_ptr<TaveloStore> store;
  const std::shared_ptr<ModelFieldExtracting> model;
  const std::shared_ptr<const TextExtracting> extractor;
  const MarkedTextExtractor<WorkInHand> reader;                  // the extractor, as the pipeline uses it
  const std::unique_ptr<MarkedModel<WorkInHand>> markedModel;    // the model, as the pipeline uses it; null without one
  const std::unique_ptr<OperationJournal> journal;               // null: the store itself
  const std::shared_ptr<FilerDisk> disk;                         // null: the real disk
  Filer filer;
  std::unique_ptr<Pipeline> pipeline;
};

// One pipeline start, from startPipeline() to the end of its watch: whether
// it was ended, its stream once it watches, and the hand-over after each
// file.
struct LibrarySession::Watch {
  std::uint64_t start = 0;
  fs::path watched;
  fs::path destination;

  // Ends the start: the stream drops what it holds and stops the watcher,
  // the run loop returns, and a wait for `next` gives up.
  void cancel() {
    std::shared_ptr<FileStream> toCancel;
    {
      std::lock_guard lock(m_mutex);
      m_cancelled = true;
      toCancel = m_stream;
    }
    if (toCancel) toCancel->cancel();
    m_changed.notify_all();
  }
  bool isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
  }
  std::shared_ptr<FileStream> stream() const {
    std::lock_guard lock(m_mutex);
    return m_stream;
  }
  // False when the start was ended before it could watch.
  bool setStream(std::shared_ptr<FileStream> stream) {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) return false;
    m_stream = std::move(stream);
    return true;
  }

  // The hand-over after one file: the run loop waits until `next` was called
  // for this turn, or the start was ended.
  std::uint64_t beginTurn() {
    std::lock_guard lock(m_mutex);
    m_turnDone = false;
    return ++m_turn;
  }
  void endTurn(std::uint64_t turn) {
    {
      std::lock_guard lock(m_mutex);
      if (turn == m_turn) m_turnDone = true;
    }
    m_changed.notify_all();
  }
  void waitTurn() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_turnDone || m_cancelled; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_cancelled = false;               // guarded by m_mutex
  std::shared_ptr<FileStream> m_stream;   // guarded by m_mutex
  std::uint64_t m_turn = 0;               // guarded by m_mutex
  bool m_turnDone = true;                 // guarded by m_mutex
};

// A review, an undo or new settings: counted as work in hand while it runs,
// with the pipeline in place held for as long. Refused once stopped.
class LibrarySession::Operation {
 public:
  explicit Operation(LibrarySession& session) : m_session(session) {
    std::lock_guard lock(session.m_mutex);
    if (session.m_stopped) return;
    m_engine = session.engineInPlace();
    if (m_engine) session.m_work->begin();
  }
  ~Operation() {
    if (!m_engine) return;
    m_engine.reset();  // before the work ends: the session may go right after
    m_session.m_work->end();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  Pipeline* pipeline() const { return m_engine ? m_engine->pipeline.get() : nullptr; }

 private:
  LibrarySession& m_session;
  std::shared_ptr<Engine> m_engine;
};

// --- The session ---------------------------------------------------------

LibrarySession::LibrarySession(Environment environment, Callbacks callbacks)
    : m_environment(std::move(environment)),
      m_callbacks(std::move(callbacks)),
      m_work(std::make_unique<WorkInHand>()),
      m_extractor(m_environment.extractor
                      ? m_environment.extractor
                      : std::make_shared<ReaderTextExtractor>(m_environment.readerProgram.empty()
                                                                  ? defaultReaderProgram()
                                                                  : m_environment.readerProgram,
                                                              makeTextExtractor(m_environment.options),
                                                              m_environment.options.readingLimits)) {}

LibrarySession::~LibrarySession() {
  stop();
  m_work->waitUntilNone();
  std::vector<StartThread> threads;
  std::shared_ptr<Engine> last;
  {
    std::lock_guard lock(m_mutex);
    threads = std::move(m_threads);
    last = std::move(m_engine);
  }
  for (auto& started : threads) started.thread.join();
  last.reset();
}

Result<void, StoreOpenError> LibrarySession::openStore(const fs::path& file) {
  {
    std::lock_guard lock(m_mutex);
    if (m_store) return {};
    m_work->begin();
  }
  struct WorkEnd {
    WorkInHand& work;
    ~WorkEnd() { work.end(); }
  } workEnd{*m_work};

  StoreOpenError failure;
  std::error_code error;
  const fs::path folder = file.parent_path();
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error) {
    failure.kind = StoreOpenError::Kind::folder;
    failure.folder = folder;
    failure.folderError = error;
    return fail(std::move(failure));
  }
  auto opened = TaveloStore::open(file, systemClock(), m_environment.options.listReading);
  if (!opened) {
    failure.kind = StoreOpenError::Kind::store;
    failure.storeError = opened.error();
    return fail(std::move(failure));
  }
  std::lock_guard lock(m_mutex);
  if (!m_store) m_store = std::shared_ptr<TaveloStore>(std::move(*opened));
  return {};
}

std::shared_ptr<TaveloStore> LibrarySession::store() const {
  std::lock_guard lock(m_mutex);
  return m_store;
}

SavedFolders LibrarySession::findSavedFolders(const std::optional<BookmarkData>& inbox,
                                              const std::optional<BookmarkData>& destination) {
  SavedFolders found;
  if (!inbox || !destination) return found;
  found.kind = SavedFolders::Kind::missing;
  auto watched = resolveExisting(*inbox);
  if (!watched) return found;
  if (watched->isStale) found.refreshedInbox = watched->refreshedData;
  auto library = resolveExisting(*destination);
  if (!library) return found;
  if (library->isStale) found.refreshedDestination = library->refreshedData;
  found.kind = SavedFolders::Kind::found;
  found.watched = watched->url;
  found.destination = library->url;
  return found;
}

std::shared_ptr<ModelFieldExtracting> LibrarySession::model() {
  m_work->begin();
  std::call_once(m_modelAsked, [this] {
    if (m_environment.modelExtractor) m_model = m_environment.modelExtractor();
  });
  m_work->end();
  return m_model;
}

std::optional<std::uint64_t> LibrarySession::startPipeline(const fs::path& watched, const fs::path& destination,
                                                           PipelineSettings settings,
                                                           std::function<void(const PipelineStartReport&)> started) {
  std::shared_ptr<Watch> watch;
  // Let go of outside the lock: either may be the last hold.
  std::shared_ptr<Engine> retired;
  std::shared_ptr<Watch> ended;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return std::nullopt;
    // The current watch ends now (a start still waiting for its turn gives
    // up), and its folders' scopes with it.
    if (m_watch) {
      ended = std::exchange(m_watch, nullptr);
      ended->cancel();
    }
    for (const auto& location : m_scoped) Bookmarks::stopAccessingScope(location);
    m_scoped.clear();
    if (!m_store) return std::nullopt;
    // A folder whose scope is refused is still used.
    for (const auto& location : {watched, destination})
      if (Bookmarks::startAccessingScope(location)) m_scoped.push_back(location);

    // The pipeline in place stays for reviews and undos until the new one
    // takes over.
    if (m_engine) {
      retired = std::exchange(m_engine, nullptr);
      m_retiring = retired;
    }
    m_latestSettings = settings;
    watch = std::make_shared<Watch>();
    watch->start = ++m_starts;
    watch->watched = watched;
    watch->destination = destination;
    m_watch = watch;

    // Threads of earlier starts that are over.
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (*it->finished) {
        finished.push_back(std::move(it->thread));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
    m_work->begin();
    auto done = std::make_shared<bool>(false);
    m_threads.push_back(StartThread{
        std::thread([this, watch, settings = std::move(settings), started = std::move(started), done] {
          runStart(watch, settings, started);
          {
            std::lock_guard threadLock(m_mutex);
            *done = true;
          }
          m_work->end();
        }),
        done});
  }
  m_changed.notify_all();
  retired.reset();
  ended.reset();
  for (auto& thread : finished) thread.join();
  return watch->start;
}

void LibrarySession::runStart(const std::shared_ptr<Watch>& watch, PipelineSettings settings,
                              const std::function<void(const PipelineStartReport&)>& started) {
  PipelineStartReport report;
  report.start = watch->start;
  report.watched = watch->watched;
  report.destination = watch->destination;
  const auto giveUp = [&] {
    report.running = false;
    if (started) started(report);
  };

  // Once no earlier pipeline is in use: the new filer's recovery must not
  // run beside the old pipeline's last filing.
  std::shared_ptr<TaveloStore> store;
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_liveEngines == 0 || m_stopped || watch->isCancelled(); });
    if (m_stopped || watch->isCancelled()) {
      lock.unlock();
      giveUp();
      return;
    }
    ++m_liveEngines;  // this start's engine, made below
    store = m_store;
  }
  auto engine = std::make_shared<Engine>(*this, store, model());
  if (watch->isCancelled()) {
    giveUp();
    return;
  }

  if (auto recovered = engine->filer.reconcile(); !recovered) report.recoveryFailure = recovered.error();
  const LibraryOptions& options = m_environment.options;
  engine->pipeline = std::make_unique<Pipeline>(*store, engine->filer, settings, engine->reader,
                                                makeVendorMatcher(options), engine->markedModel.get());
  if (m_callbacks.libraryVolume) engine->pipeline->setLibraryVolumeListener(m_callbacks.libraryVolume);
  report.settled = engine->pipeline->settleInterruptedFilings();

  // Started and destroyed on this thread.
  auto watcher = std::make_unique<FolderWatcher>(watch->watched, watcherConfiguration(options));
  report.watchFailure = watcher->failure();
  report.modelAvailable = engine->model != nullptr;

  std::optional<PipelineSettings> first;
  std::shared_ptr<Engine> replaced;  // let go of outside the lock
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped || !watch->setStream(watcher->stream())) {
      watch->cancel();
    } else {
      replaced = std::exchange(m_engine, engine);
      m_retiring.reset();
      // Settings handed over while this start waited went to the old
      // pipeline: this one takes them before its first file.
      const PipelineSettings& latest = m_latestSettings;
      if (latest.renameTemplate != settings.renameTemplate || latest.threshold != settings.threshold ||
          latest.useModel != settings.useModel || latest.defaultCurrency != settings.defaultCurrency) {
        first = settings;
        first->renameTemplate = latest.renameTemplate;
        first->threshold = latest.threshold;
        first->useModel = latest.useModel;
        first->defaultCurrency = latest.defaultCurrency;
      }
    }
  }
  replaced.reset();
  if (watch->isCancelled()) {
    watcher.reset();
    giveUp();
    return;
  }
  if (first) engine->pipeline->updateSettings(*first);
  report.running = true;
  if (started) started(report);

  watchInbox(*engine, watch);

  WatchEnd end;
  end.start = watch->start;
  end.watched = watch->watched;
  end.inboxExists = existsAt(watch->watched);
  end.failure = report.watchFailure;
  watcher.reset();
  end.cancelled = watch->isCancelled();
  if (m_callbacks.ended) m_callbacks.ended(end);
}

void LibrarySession::watchInbox(Engine& engine, const std::shared_ptr<Watch>& watch) {
  engine.pipeline->run(
      *watch->stream(),
      [&](const PipelineOutcome& outcome) {
        if (!m_callbacks.handled) return;
        // One file at a time: the next is taken once the owner says so.
        const std::uint64_t turn = watch->beginTurn();
        if (watch->isCancelled()) return;
        m_callbacks.handled(watch->start, outcome, [watch, turn] { watch->endTurn(turn); });
        watch->waitTurn();
      },
      m_environment.storeRetry);
}

std::shared_ptr<LibrarySession::Engine> LibrarySession::engineInPlace() const {
  if (m_engine) return m_engine;
  std::shared_ptr<Engine> retiring = m_retiring.lock();
  if (retiring && m_environment.retiredEngineHeld)
    m_environment.retiredEngineHeld([&retiring] { return retiring.use_count(); });
  return retiring;
}

void LibrarySession::engineGone() {
  {
    std::lock_guard lock(m_mutex);
    --m_liveEngines;
  }
  m_changed.notify_all();
}

bool LibrarySession::hasPipeline() const {
  // The hold goes after the lock: it may be a retired engine's last, whose
  // end takes the lock (engineGone()).
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return false;
    engine = engineInPlace();
  }
  return engine != nullptr;
}

std::optional<Result<PipelineOutcome, PipelineFailure>> LibrarySession::fileReviewed(const Uuid& documentID,
                                                                                     const ExtractionResult& reviewed) {
  Operation operation(*this);
  if (!operation.pipeline()) return std::nullopt;
  return operation.pipeline()->fileReviewed(documentID, reviewed);
}

std::optional<Result<DocumentSnapshot, PipelineFailure>> LibrarySession::undo(const Uuid& documentID) {
  Operation operation(*this);
  if (!operation.pipeline()) return std::nullopt;
  return operation.pipeline()->undo(documentID);
}

std::optional<Result<std::optional<DocumentSnapshot>, PipelineFailure>> LibrarySession::undoLatest() {
  Operation operation(*this);
  if (!operation.pipeline()) return std::nullopt;
  return operation.pipeline()->undoLatest();
}

std::optional<PipelineOutcome> LibrarySession::process(const fs::path& location) {
  Operation operation(*this);
  if (!operation.pipeline()) return std::nullopt;
  return operation.pipeline()->process(location);
}

void LibrarySession::updateSettings(const PipelineSettings& settings) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_latestSettings = settings;
  }
  Operation operation(*this);
  if (operation.pipeline()) operation.pipeline()->updateSettings(settings);
}

bool LibrarySession::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    if (m_watch) m_watch->cancel();
  }
  m_changed.notify_all();
  return m_work->waitUntilOnlyReading();
}

}  // namespace tavelo
