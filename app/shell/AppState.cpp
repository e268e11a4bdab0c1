#include "app/shell/AppState.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "core/filing/Filer.h"
#include "core/filing/LibraryPaths.h"
#include "core/intake/Bookmarks.h"
#include "core/intake/FolderWatcher.h"
#include "core/intake/Options.h"
#include "core/intake/Pipeline.h"
#include "core/platform/FreedMemory.h"
#include "core/platform/MountTable.h"
#include "core/platform/NormalPath.h"
#include "core/platform/SystemErrorText.h"
#include "core/reading/LocalModelExtractor.h"
#include "core/reading/TextExtractor.h"
#include "core/reading/VendorMatcher.h"
#include "core/store/TaveloStore.h"

namespace tavelo {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(QFile::encodeName(text).toStdString()); }

QString textOf(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

std::optional<BookmarkData> bookmarkData(const std::optional<QByteArray>& bytes) {
  if (!bytes) return std::nullopt;
  return BookmarkData(bytes->begin(), bytes->end());
}

QByteArray bytesOf(const BookmarkData& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// Whether anything (a file as well as a folder) is at `location`.
bool existsAt(const std::filesystem::path& location) {
  std::error_code error;
  return std::filesystem::exists(location, error);
}

Result<std::filesystem::path, std::error_code> makeStoreLocation(const std::filesystem::path& folder, bool demo) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error);
  return folder / storeFileName(demo);
}

QString folderMissingText() {
  return AppState::tr("Un dossier configuré est introuvable (déplacé ou supprimé). Choisissez-le à nouveau.");
}
QString inboxVanishedText() { return AppState::tr("Le dossier surveillé a disparu. Choisissez-le à nouveau."); }

QString watchFailureText(const std::filesystem::path& folder, const std::error_code& failure) {
  return AppState::tr("Impossible de surveiller le dossier « %1 » : ")
             .arg(textOf(absoluteNormalPath(folder).filename())) +
         fromUtf8(watchFailureDescription(failure));
}

}  // namespace

// Posts work to the GUI thread for as long as the state exists. Posting
// happens under the mutex that the destructor takes, so a call is either
// queued on a live state (and dropped with its other events if the state
// goes first) or not made at all.
class AppState::Link {
 public:
  explicit Link(AppState* state) : m_state(state) {}

  // False when the state is gone.
  bool post(std::function<void(AppState&)> call) {
    std::lock_guard lock(m_mutex);
    if (!m_state) return false;
    AppState* state = m_state;
    QMetaObject::invokeMethod(
        state, [state, call = std::move(call)] { call(*state); }, Qt::QueuedConnection);
    return true;
  }

  void detach() {
    std::lock_guard lock(m_mutex);
    m_state = nullptr;
  }

  bool isDetached() {
    std::lock_guard lock(m_mutex);
    return m_state == nullptr;
  }

 private:
  std::mutex m_mutex;
  AppState* m_state;  // guarded by m_mutex
};

namespace {

// The pool's work in hand, counted from the moment it is handed to the pool
// until it has run, and how much of it is reading a file at this moment.
class WorkInHand {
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

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_tasks = 0;    // guarded by m_mutex
  int m_reading = 0;  // guarded by m_mutex
};

// Marks the calling task as reading for as long as it lives.
class ReadingMark {
 public:
  explicit ReadingMark(WorkInHand& work) : m_work(work) { m_work.startReading(); }
  ~ReadingMark() { m_work.stopReading(); }
  ReadingMark(const ReadingMark&) = delete;
  ReadingMark& operator=(const ReadingMark&) = delete;

 private:
  WorkInHand& m_work;
};

// The extractor and the model as the pipeline sees them: each call counts as
// reading, so that quitting need not wait for it.
class MarkedTextExtractor final : public TextExtracting {
 public:
  MarkedTextExtractor(const TextExtracting& inner, std::shared_ptr<WorkInHand> work)
      : m_inner(inner), m_work(std::move(work)) {}
  Result<ExtractedText, TextExtractionError> extractText(const std::filesystem::path& location) const override {
    ReadingMark mark(*m_work);
    return m_inner.extractText(location);
  }

 private:
  const TextExtracting& m_inner;
  const std::shared_ptr<WorkInHand> m_work;
};

class MarkedModel final : public ModelFieldExtracting {
 public:
  MarkedModel(ModelFieldExtracting& inner, std::shared_ptr<WorkInHand> work)
      : m_inner(inner), m_work(std::move(work)) {}
  Result<ModelFields, ModelServiceError> extractFields(std::string_view text) override {
    ReadingMark mark(*m_work);
    return m_inner.extractFields(text);
  }

 private:
  ModelFieldExtracting& m_inner;
  const std::shared_ptr<WorkInHand> m_work;
};

}  // namespace

// The language model, asked once (off the GUI thread) and then kept.
struct ModelQuestion {
  std::function<std::shared_ptr<ModelFieldExtracting>()> ask;
  std::once_flag once;
  std::shared_ptr<ModelFieldExtracting> answer;

  std::shared_ptr<ModelFieldExtracting> get() {
    std::call_once(once, [this] { answer = ask ? ask() : nullptr; });
    return answer;
  }
};

// One pipeline start's machinery. The pipeline refers to the filer, the
// extractor, the model and the store, so they share its lifetime; the engine
// itself is shared by the state and by every task that uses it, and tells
// `gone` when the last of them lets go.
struct AppState::Engine {
  Engine(std::shared_ptr<TaveloStore> store, std::shared_ptr<ModelFieldExtracting> model,
         std::shared_ptr<std::promise<void>> gone, const std::shared_ptr<WorkInHand>& work)
      : store(std::move(store)),
        model(std::move(model)),
        reader(extractor, work),
        markedModel(this->model ? std::make_unique<MarkedModel>(*this->model, work) : nullptr),
        filer(*this->store),
        m_gone(std::move(gone)) {}
  ~Engine() {
    pipeline.reset();
    m_gone->set_value();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::shared_ptr<TaveloStore> store;
  const std::shared_ptr<ModelFieldExtracting> model;
  const TextExtractor extractor = makeTextExtractor(LibraryOptions{});
  const MarkedTextExtractor reader;          // the extractor, as the pipeline uses it
  const std::unique_ptr<MarkedModel> markedModel;  // the model, as the pipeline uses it; null without one
  Filer filer;
  std::unique_ptr<Pipeline> pipeline;

 private:
  std::shared_ptr<std::promise<void>> m_gone;
};

// The watch task: its watcher and stream, and the hand-over with the GUI
// thread after each file.
struct AppState::WatchTask {
  std::filesystem::path folder;
  std::shared_ptr<FileStream> stream;
  std::optional<std::error_code> failure;  // why the folder could not be watched
  std::optional<PipelineSettings> settingsFirst;  // handed to the pipeline before it runs

  // Ends the task: the stream drops what it holds and stops the watcher, the
  // run loop returns, and a wait for a reload gives up.
  void cancel() {
    {
      std::lock_guard lock(m_mutex);
      m_cancelled = true;
    }
    stream->cancel();
    m_changed.notify_all();
  }
  bool isCancelled() {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
  }
  void expectReload() {
    std::lock_guard lock(m_mutex);
    m_reloaded = false;
  }
  void markReloaded() {
    {
      std::lock_guard lock(m_mutex);
      m_reloaded = true;
    }
    m_changed.notify_all();
  }
  void waitForReload() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_reloaded || m_cancelled; });
  }

  void setWatcher(std::shared_ptr<FolderWatcher> watcher) {
    std::lock_guard lock(m_mutex);
    m_watcher = std::move(watcher);
  }
  // Stops and destroys the watcher on the calling thread.
  void dropWatcher() {
    std::shared_ptr<FolderWatcher> watcher;
    {
      std::lock_guard lock(m_mutex);
      watcher = std::move(m_watcher);
    }
    watcher.reset();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_cancelled = false;                  // guarded by m_mutex
  bool m_reloaded = false;                   // guarded by m_mutex
  std::shared_ptr<FolderWatcher> m_watcher;  // guarded by m_mutex
};

struct AppState::Machinery {
  QThreadPool pool;
  std::shared_ptr<Link> link;
  std::shared_ptr<WorkInHand> work = std::make_shared<WorkInHand>();
  std::shared_ptr<ModelQuestion> model = std::make_shared<ModelQuestion>();

  std::shared_ptr<TaveloStore> store;
  std::shared_ptr<Engine> engine;
  // The engine being replaced, while a pipeline start waits for it to be
  // out of use: reviews and undos meanwhile still go to it.
  std::weak_ptr<Engine> retiring;
  std::shared_ptr<WatchTask> watch;
  // Ready once no engine of an earlier pipeline start is in use any more.
  std::shared_future<void> enginesGone;
  std::vector<std::filesystem::path> scoped;

  Pipeline::StoreRetry storeRetry;
  std::function<void(const PipelineOutcome&)> onOutcome;  // tests only
  // Since a watched file's document could not be stored, and until one is:
  // the alert says so once for the whole episode, not once per file.
  bool storeFailing = false;

  bool startCalled = false;
  std::uint64_t pipelineStarts = 0;
  std::uint64_t refreshesAsked = 0;
  std::uint64_t refreshShown = 0;
  int refreshesInFlight = 0;  // full reloads and single-document reloads on their way

  // The pipeline that the user's actions go to; null when there is none.
  std::shared_ptr<Engine> engineInPlace() const { return engine ? engine : retiring.lock(); }
};

template <class Work, class Then>
void AppState::inBackground(Work work, Then then) {
  std::shared_ptr<Link> link = m_machinery->link;
  std::shared_ptr<WorkInHand> inHand = m_machinery->work;
  inHand->begin();
  m_machinery->pool.start([link, inHand, work = std::move(work), then = std::move(then)]() mutable {
    using Value = std::decay_t<decltype(work())>;
    auto result = std::make_shared<std::optional<Value>>(work());
    link->post([then, result](AppState&) mutable { then(std::move(**result)); });
    inHand->end();
  });
}

AppState::AppState(Environment environment, QObject* parent) : QObject(parent) {
  std::shared_ptr<UserDefaults> defaults = environment.defaults;
  std::optional<QString> defaultsProblem;
  if (!defaults) {
    auto json = std::make_shared<JsonUserDefaults>();
    defaultsProblem = json->problem();
    defaults = std::move(json);
  }
  const QVariant demo = defaults->value(defaultsKey::demo);
  m_isDemo = demo.typeId() == QMetaType::Bool && demo.toBool();
  m_settings = std::make_unique<AppSettings>(std::move(defaults), this);

  m_machinery = std::make_unique<Machinery>();
  m_machinery->link = std::make_shared<Link>(this);
  m_machinery->pool.setMaxThreadCount(LibraryOptions{}.workerThreads);
  m_machinery->storeRetry = environment.storeRetry;
  m_machinery->onOutcome = std::move(environment.TEST_onOutcome);
  m_machinery->model->ask = environment.modelExtractor
                                ? std::move(environment.modelExtractor)
                                : [] { return LocalModelExtractor::makeIfAvailable(); };
  std::promise<void> none;
  none.set_value();
  m_machinery->enginesGone = none.get_future().share();
  if (defaultsProblem) m_alert = defaultsProblem;
  // The screens (the settings' model switch) need the answer before any
  // pipeline starts: asked at once, off the GUI thread; the first pipeline
  // start gets the same answer.
  inBackground([model = m_machinery->model] { return model->get() != nullptr; },
               [this](bool available) { setModelAvailability(available); });
}

AppState::~AppState() {
  stopWork();
  m_machinery->pool.waitForDone();
}

bool AppState::stopWork() {
  m_machinery->link->detach();
  if (m_machinery->watch) m_machinery->watch->cancel();
  return m_machinery->work->waitUntilOnlyReading();
}

// --- Properties ----------------------------------------------------------

void AppState::setSettingsTab(SettingsTab tab) {
  if (tab == m_settingsTab) return;
  m_settingsTab = tab;
  Q_EMIT settingsTabChanged();
}

void AppState::setAlert(std::optional<QString> text) {
  if (text == m_alert) return;
  m_alert = std::move(text);
  Q_EMIT alertChanged();
}

void AppState::setPhase(Phase phase) {
  if (phase == m_phase) return;
  m_phase = std::move(phase);
  Q_EMIT phaseChanged();
}

void AppState::setInboxList(std::vector<DocumentSnapshot> documents) {
  if (documents == m_inbox) return;
  m_inbox = std::move(documents);
  Q_EMIT inboxChanged();
}

void AppState::setLibraryList(DocumentList documents) {
  if (documents == m_library) return;
  m_library = std::move(documents);
  ++m_libraryRevision;
  m_libraryTouched.reset();
  Q_EMIT libraryChanged();
}

void AppState::setFolders(std::optional<std::filesystem::path> inbox,
                          std::optional<std::filesystem::path> destination) {
  if (inbox == m_inboxFolder && destination == m_destinationFolder) return;
  m_inboxFolder = std::move(inbox);
  m_destinationFolder = std::move(destination);
  Q_EMIT foldersChanged();
}

void AppState::setWatching(bool watching) {
  if (watching == m_watching) return;
  m_watching = watching;
  Q_EMIT watchingChanged();
}

void AppState::setWatchFailure(std::optional<WatchFailure> failure) {
  if (failure == m_watchFailure) return;
  m_watchFailure = std::move(failure);
  Q_EMIT watchFailureChanged();
}

void AppState::setModelAvailability(bool available) {
  if (m_modelAvailability == available) return;
  m_modelAvailability = available;
  Q_EMIT modelAvailableChanged();
}

std::shared_ptr<TaveloStore> AppState::store() const { return m_machinery->store; }

// --- Locations -----------------------------------------------------------

std::filesystem::path AppState::supportFolder() {
  return pathOf(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Tavelo";
}

std::filesystem::path AppState::demoInboxFolder() { return supportFolder() / "Demo" / "Entrée"; }

std::filesystem::path AppState::demoDestinationFolder() { return supportFolder() / "Demo" / "Factures"; }

Result<std::filesystem::path, std::error_code> AppState::storeURL() const {
  return makeStoreLocation(supportFolder(), m_isDemo);
}

// --- Start-up ------------------------------------------------------------

namespace {

// What the start-up found off the GUI thread.
struct StartFindings {
  enum class Next { fatal, demo, onboarding, folderMissing, pipeline };
  Next next = Next::fatal;
  QString fatalText;
  std::shared_ptr<TaveloStore> store;
  std::filesystem::path watched;
  std::filesystem::path destination;
  std::optional<BookmarkData> refreshedInbox;
  std::optional<BookmarkData> refreshedDestination;
};

// A bookmark resolved to something that exists, or nothing.
std::optional<ResolvedBookmark> resolveExisting(const BookmarkData& data) {
  auto resolved = Bookmarks::resolve(data);
  if (!resolved || !existsAt(resolved->url)) return std::nullopt;
  return std::move(resolved).value();
}

}  // namespace

void AppState::start(std::function<void()> done) {
  if (m_phase.kind != Phase::Kind::starting || m_machinery->startCalled) {
    if (done) done();
    return;
  }
  m_machinery->startCalled = true;

  const std::filesystem::path folder = supportFolder();
  const bool demo = m_isDemo;
  const std::optional<BookmarkData> inboxMark = bookmarkData(m_settings->inboxBookmark());
  const std::optional<BookmarkData> destinationMark = bookmarkData(m_settings->destinationBookmark());

  inBackground(
      [folder, demo, inboxMark, destinationMark] {
        StartFindings found;
        auto location = makeStoreLocation(folder, demo);
        if (!location) {
          found.fatalText = tr("Base de données illisible : ") + fromUtf8(systemErrorDescription(location.error())) +
                            QStringLiteral(" (") + textOf(folder) + QStringLiteral(")");
          return found;
        }
        auto store = TaveloStore::open(*location);
        if (!store) {
          found.fatalText = tr("Base de données illisible : ") + fromUtf8(store.error().description());
          return found;
        }
        found.store = std::shared_ptr<TaveloStore>(std::move(*store));

        if (demo) {
          found.next = StartFindings::Next::demo;
          found.watched = folder / "Demo" / "Entrée";
          found.destination = folder / "Demo" / "Factures";
          std::error_code ignored;
          std::filesystem::create_directories(found.watched, ignored);
          std::filesystem::create_directories(found.destination, ignored);
          return found;
        }
        if (!inboxMark || !destinationMark) {
          found.next = StartFindings::Next::onboarding;
          return found;
        }
        found.next = StartFindings::Next::folderMissing;
        auto inbox = resolveExisting(*inboxMark);
        if (!inbox) return found;
        if (inbox->isStale) found.refreshedInbox = inbox->refreshedData;
        auto destination = resolveExisting(*destinationMark);
        if (!destination) return found;
        if (destination->isStale) found.refreshedDestination = destination->refreshedData;
        found.next = StartFindings::Next::pipeline;
        found.watched = inbox->url;
        found.destination = destination->url;
        return found;
      },
      [this, done](StartFindings found) {
        const auto finish = [done] {
          if (done) done();
        };
        if (found.next == StartFindings::Next::fatal) {
          setPhase(Phase::fatal(found.fatalText));
          finish();
          return;
        }
        m_machinery->store = found.store;
        if (found.refreshedInbox) m_settings->setInboxBookmark(bytesOf(*found.refreshedInbox));
        switch (found.next) {
          case StartFindings::Next::demo:
          case StartFindings::Next::pipeline:
            if (found.refreshedDestination) m_settings->setDestinationBookmark(bytesOf(*found.refreshedDestination));
            startPipeline(found.watched, found.destination, done);
            return;
          case StartFindings::Next::onboarding: setPhase(Phase::onboarding()); break;
          case StartFindings::Next::folderMissing: setPhase(Phase::onboarding(folderMissingText())); break;
          case StartFindings::Next::fatal: break;
        }
        finish();
      });
}

void AppState::refuseStart(QString message) {
  if (m_phase.kind != Phase::Kind::starting || m_machinery->startCalled) return;
  m_machinery->startCalled = true;
  setPhase(Phase::fatal(std::move(message)));
}

// --- Pipeline start, watching and stopping -------------------------------

namespace {

struct PipelineStart {
  std::shared_ptr<void> engine;  // AppState::Engine, private to the state
  std::shared_ptr<void> task;    // AppState::WatchTask
  std::optional<QString> recoveryError;
  bool modelAvailable = false;
};

}  // namespace

void AppState::stopWatching() {
  if (m_machinery->watch) {
    // Cancelling the stream stops the watcher and ends the run loop; the
    // task's wait for a reload gives up at once.
    m_machinery->watch->cancel();
    m_machinery->watch.reset();
  }
  setWatching(false);
  for (const auto& location : m_machinery->scoped) Bookmarks::stopAccessingScope(location);
  m_machinery->scoped.clear();
}

void AppState::startPipeline(const std::filesystem::path& watched, const std::filesystem::path& destination,
                             std::function<void()> done) {
  stopWatching();
  if (!m_machinery->store) {
    if (done) done();
    return;
  }
  for (const auto& location : {watched, destination}) {
    if (Bookmarks::startAccessingScope(location)) m_machinery->scoped.push_back(location);
  }
  setFolders(watched, destination);

  const std::uint64_t generation = ++m_machinery->pipelineStarts;
  // The old pipeline goes once its watch task and any review or undo in hand
  // are over; the new one waits for that before it touches the journal, so
  // that its recovery never races the old pipeline's last filing.
  if (m_machinery->engine) m_machinery->retiring = std::exchange(m_machinery->engine, nullptr);
  const std::shared_future<void> previousGone = m_machinery->enginesGone;
  auto gone = std::make_shared<std::promise<void>>();
  m_machinery->enginesGone = gone->get_future().share();

  PipelineSettings settings = makePipelineSettings(destination);
  // The library's volume, remembered in its bookmark once something was
  // filed there: a library whose volume is not mounted is not filled on the
  // disk that holds its empty mount point.
  if (const auto mark = bookmarkData(m_settings->destinationBookmark()); mark && !m_isDemo)
    settings.libraryVolume = Bookmarks::libraryVolume(*mark);
  const std::shared_ptr<TaveloStore> store = m_machinery->store;
  const std::shared_ptr<ModelQuestion> model = m_machinery->model;
  const std::shared_ptr<Link> link = m_machinery->link;
  const std::shared_ptr<WorkInHand> work = m_machinery->work;

  inBackground(
      [previousGone, gone, settings, store, model, link, work, watched] {
        PipelineStart started;
        while (previousGone.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
          if (link->isDetached()) {
            gone->set_value();
            return started;
          }
        }
        auto engine = std::make_shared<Engine>(store, model->get(), gone, work);
        auto report = engine->filer.reconcile();
        if (!report)
          started.recoveryError = tr("Réconciliation du journal impossible : ") + fromUtf8(report.error().description());

        engine->pipeline = std::make_unique<Pipeline>(*store, engine->filer, settings, engine->reader,
                                                      makeVendorMatcher(LibraryOptions{}),
                                                      engine->markedModel.get());
        engine->pipeline->setLibraryVolumeListener([link](const std::filesystem::path& library,
                                                          const std::filesystem::path& mountPoint) {
          link->post([library, mountPoint](AppState& state) { state.rememberLibraryVolume(library, mountPoint); });
        });
        engine->pipeline->settleInterruptedFilings();

        auto watcher = std::make_shared<FolderWatcher>(watched, watcherConfiguration(LibraryOptions{}));
        auto task = std::make_shared<WatchTask>();
        task->folder = watched;
        task->stream = watcher->stream();
        task->failure = watcher->failure();
        task->setWatcher(std::move(watcher));

        started.modelAvailable = engine->model != nullptr;
        started.engine = std::move(engine);
        started.task = std::move(task);
        return started;
      },
      [this, generation, destination, settings, done](PipelineStart started) {
        auto engine = std::static_pointer_cast<Engine>(started.engine);
        auto task = std::static_pointer_cast<WatchTask>(started.task);
        if (!engine || generation != m_machinery->pipelineStarts) {
          // Another start came after this one: it replaces it.
          if (task) task->cancel();
          if (done) done();
          return;
        }
        if (started.recoveryError) setAlert(*started.recoveryError);
        setModelAvailability(started.modelAvailable);
        m_machinery->engine = engine;
        m_machinery->retiring.reset();
        // Settings changed while the start waited went to the old pipeline:
        // the new one takes them before its first file.
        PipelineSettings now = makePipelineSettings(destination);
        if (now.renameTemplate != settings.renameTemplate || now.threshold != settings.threshold ||
            now.useModel != settings.useModel)
          task->settingsFirst = std::move(now);
        m_machinery->watch = task;
        watchInbox(engine, task);
        setWatching(!task->failure);
        setWatchFailure(task->failure ? std::optional(WatchFailure{watchFailureText(task->folder, *task->failure)})
                                      : std::nullopt);
        setPhase(Phase::running());
        refresh(done);
      });
}

void AppState::watchInbox(std::shared_ptr<Engine> engine, std::shared_ptr<WatchTask> task) {
  std::shared_ptr<Link> link = m_machinery->link;
  std::shared_ptr<WorkInHand> inHand = m_machinery->work;
  inHand->begin();
  m_machinery->pool.start([engine = std::move(engine), task = std::move(task), link, inHand,
                           retry = m_machinery->storeRetry, observe = m_machinery->onOutcome] {
    if (task->settingsFirst) engine->pipeline->updateSettings(*task->settingsFirst);
    engine->pipeline->run(
        *task->stream,
        [&](const PipelineOutcome& outcome) {
          if (observe) observe(outcome);
          // One file at a time: the next is taken once the lists show this one.
          task->expectReload();
          if (task->isCancelled()) return;
          if (!link->post([task, outcome](AppState& state) { state.reloadForWatch(task, outcome); })) return;
          task->waitForReload();
        },
        retry);
    const bool inboxExists = existsAt(task->folder);
    task->dropWatcher();
    link->post([task, inboxExists](AppState& state) { state.checkInboxStillExists(task, inboxExists); });
    inHand->end();
  });
}

void AppState::reloadForWatch(const std::shared_ptr<WatchTask>& task, const PipelineOutcome& outcome) {
  if (task->isCancelled()) {
    task->markReloaded();
    return;
  }
  noteStoreHealth(outcome);
  refreshAfter(outcome, [task] { task->markReloaded(); });
}

void AppState::noteStoreHealth(const PipelineOutcome& outcome) {
  if (outcome.problem == PipelineOutcome::Problem::store) {
    // The file stays in the inbox and the pipeline offers it again; the
    // user hears of it once ("Base de données : La base de données ou le
    // disque est plein (SQLite 13)"), not once per file or per attempt.
    if (!std::exchange(m_machinery->storeFailing, true) && outcome.snapshot.error)
      setAlert(fromUtf8(*outcome.snapshot.error));
    return;
  }
  // Stored (or read from the store as it was): the episode is over, and a
  // later failure is news again.
  const bool unstored = outcome.kind == PipelineOutcome::Kind::duplicate ||
                        (outcome.kind == PipelineOutcome::Kind::failed && outcome.snapshot.sha256.empty());
  if (!unstored) m_machinery->storeFailing = false;
}

void AppState::refreshAfter(const PipelineOutcome& outcome, std::function<void()> done) {
  // A file the store did not take (a duplicate, an unreadable file) changed
  // nothing that is listed.
  if (outcome.kind == PipelineOutcome::Kind::duplicate ||
      (outcome.kind == PipelineOutcome::Kind::failed && outcome.snapshot.sha256.empty())) {
    if (done) done();
    return;
  }
  // A document the store failed to save may not be as the outcome says: read
  // everything again.
  if (outcome.problem == PipelineOutcome::Problem::store) {
    refresh(std::move(done));
    return;
  }
  reloadDocument(outcome.snapshot.id, std::move(done));
}

void AppState::checkInboxStillExists(const std::shared_ptr<WatchTask>& task, bool inboxExists) {
  // A task that was replaced or cancelled ends without a word.
  if (task != m_machinery->watch || task->isCancelled()) return;
  setWatching(false);
  // Nobody asked the watch to end: it failed (why is known only when it could
  // not start).
  setWatchFailure(WatchFailure{task->failure ? std::optional(watchFailureText(task->folder, *task->failure))
                                             : std::nullopt});
  if (m_phase.kind != Phase::Kind::running) return;
  if (!m_inboxFolder) return;
  if (!inboxExists) {
    setPhase(Phase::onboarding(inboxVanishedText()));
    return;
  }
  if (task->failure) setAlert(watchFailureText(*m_inboxFolder, *task->failure));
}

// --- Choosing folders ----------------------------------------------------

namespace {

struct NewBookmarks {
  std::optional<BookmarkData> inbox;
  std::optional<BookmarkData> destination;
  std::optional<std::string> error;
};

}  // namespace

void AppState::chooseFolders(const std::filesystem::path& watched, const std::filesystem::path& destination,
                             std::function<void()> done) {
  if (absoluteNormalPath(watched) == absoluteNormalPath(destination)) {
    setAlert(tr("Le dossier surveillé et la destination doivent être différents."));
    if (done) done();
    return;
  }
  inBackground(
      [watched, destination] {
        NewBookmarks made;
        auto inbox = Bookmarks::create(watched);
        if (!inbox) {
          made.error = inbox.error().description();
          return made;
        }
        made.inbox = std::move(*inbox);
        auto library = Bookmarks::create(destination);
        if (!library) {
          made.error = library.error().description();
          return made;
        }
        made.destination = std::move(*library);
        // The folder just chosen lies on its volume: remembered at once, so
        // that a start while that volume is away never fills the disk below.
        if (auto volume = volumeHolding(destination, systemMountTable())) {
          if (auto withVolume = Bookmarks::withLibraryVolume(*made.destination, *volume))
            made.destination = std::move(*withVolume);
        }
        return made;
      },
      [this, watched, destination, done](NewBookmarks made) {
        if (made.inbox) m_settings->setInboxBookmark(bytesOf(*made.inbox));
        if (made.error) {
          setAlert(tr("Impossible de mémoriser l'accès aux dossiers : ") + fromUtf8(*made.error));
          if (done) done();
          return;
        }
        m_settings->setDestinationBookmark(bytesOf(*made.destination));
        startPipeline(watched, destination, done);
      });
}

// --- Actions -------------------------------------------------------------

namespace {

struct Lists {
  std::optional<std::vector<DocumentSnapshot>> inbox;
  std::optional<DocumentList> library;
  std::optional<QString> error;
};

QString readFailure(const StoreError& error) {
  return AppState::tr("Lecture de la base impossible : ") + fromUtf8(error.description());
}

}  // namespace

void AppState::refresh(std::function<void()> done) {
  if (!m_machinery->store) {
    if (done) done();
    return;
  }
  const std::uint64_t ticket = ++m_machinery->refreshesAsked;
  ++m_machinery->refreshesInFlight;
  inBackground(
      [store = m_machinery->store] {
        Lists lists;
        // The screens never show a document's text; leaving it out keeps a
        // reload of a large library cheap.
        auto held = store->fetchDocumentsWithoutText(DocumentStatus::inbox);
        if (!held) {
          lists.error = readFailure(held.error());
          return lists;
        }
        auto failed = store->fetchDocumentsWithoutText(DocumentStatus::failed);
        if (!failed) {
          lists.error = readFailure(failed.error());
          return lists;
        }
        held->insert(held->end(), std::make_move_iterator(failed->begin()), std::make_move_iterator(failed->end()));
        lists.inbox = std::move(*held);
        auto filed = store->fetchDocumentsWithoutText(DocumentStatus::filed);
        if (!filed) {
          lists.error = readFailure(filed.error());
          return lists;
        }
        lists.library = DocumentList(std::move(*filed));
        // Room for the documents the watch places one by one before the next
        // full reload, made here: growing a list of 100,000 documents on the
        // GUI thread moves every one of them into fresh memory.
        lists.inbox->reserve(lists.inbox->size() + lists.inbox->size() / 16 + 64);
        lists.library->reserve(lists.library->size() + lists.library->size() / 16 + 64);
        return lists;
      },
      [this, ticket, done](Lists lists) {
        --m_machinery->refreshesInFlight;
        // Reloads that overlap replace each other; an older one that comes
        // back late does not undo a newer one.
        if (ticket > m_machinery->refreshShown) {
          m_machinery->refreshShown = ticket;
          if (lists.inbox) setInboxList(std::move(*lists.inbox));
          if (lists.library) setLibraryList(std::move(*lists.library));
          if (lists.error) setAlert(*lists.error);
          // The lists replaced (here or in a list dropped by the
          // comparison) leave free memory behind: give it back.
          QThreadPool::globalInstance()->start([] { releaseFreedMemory(); });
        }
        if (done) done();
      });
}

void AppState::reloadDocument(const Uuid& id, std::function<void()> done) {
  // A full reload already on its way may have read the lists before this
  // document changed and would put them back as they were: reload in full
  // after it instead.
  if (!m_machinery->store || m_machinery->refreshesInFlight > 0) {
    refresh(std::move(done));
    return;
  }
  ++m_machinery->refreshesInFlight;
  inBackground([store = m_machinery->store, id] { return store->fetchDocument(id); },
               [this, id, done](Result<std::optional<DocumentSnapshot>, StoreError> fetched) {
                 --m_machinery->refreshesInFlight;
                 if (!fetched) {
                   refresh(done);
                   return;
                 }
                 std::optional<DocumentSnapshot> document = std::move(*fetched);
                 if (document) document->text.clear();
                 placeDocument(id, std::move(document));
                 if (done) done();
               });
}

namespace {

// Where `document` goes among `list[first, last)`, newest `addedAt` first;
// after those added at the same time (they were stored before it).
template <class List>
std::size_t insertionPoint(const List& list, std::size_t first, std::size_t last, const DocumentSnapshot& document) {
  auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
  auto end = list.begin() + static_cast<std::ptrdiff_t>(last);
  auto at = std::partition_point(begin, end, [&](const DocumentSnapshot& d) { return d.addedAt >= document.addedAt; });
  return static_cast<std::size_t>(at - list.begin());
}

std::optional<std::size_t> indexOf(const std::vector<DocumentSnapshot>& list, const Uuid& id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return i;
  return std::nullopt;
}

}  // namespace

void AppState::placeDocument(const Uuid& id, std::optional<DocumentSnapshot> document) {
  const std::optional<std::size_t> inInbox = indexOf(m_inbox, id);
  const std::optional<std::size_t> inLibrary = m_library.indexOf(id);
  const bool toLibrary = document && document->status == DocumentStatus::filed;
  const bool toInbox =
      document && (document->status == DocumentStatus::inbox || document->status == DocumentStatus::failed);

  // Unchanged, or changed in place without moving: one assignment.
  if (toInbox && inInbox) {
    DocumentSnapshot& there = m_inbox[*inInbox];
    if (there == *document) return;
    if (there.status == document->status && there.addedAt == document->addedAt) {
      there = std::move(*document);
      Q_EMIT inboxChanged();
      return;
    }
  }
  if (toLibrary && inLibrary) {
    const DocumentSnapshot& there = m_library[*inLibrary];
    if (there == *document) return;
    if (there.status == document->status && there.addedAt == document->addedAt) {
      m_library.replace(*inLibrary, std::make_shared<const DocumentSnapshot>(std::move(*document)));
      ++m_libraryRevision;
      m_libraryTouched = id;
      Q_EMIT libraryChanged();
      return;
    }
  }
  bool inboxMoved = false;
  bool libraryMoved = false;
  if (inInbox) {
    m_inbox.erase(m_inbox.begin() + static_cast<std::ptrdiff_t>(*inInbox));
    inboxMoved = true;
  }
  if (inLibrary) {
    m_library.erase(*inLibrary);
    libraryMoved = true;
  }
  if (toLibrary) {
    const std::size_t at = insertionPoint(m_library, 0, m_library.size(), *document);
    m_library.insert(at, std::make_shared<const DocumentSnapshot>(std::move(*document)));
    libraryMoved = true;
  } else if (toInbox) {
    // The inbox lists held documents first, then failed ones.
    const auto firstFailed = static_cast<std::size_t>(
        std::partition_point(m_inbox.begin(), m_inbox.end(),
                             [](const DocumentSnapshot& d) { return d.status == DocumentStatus::inbox; }) -
        m_inbox.begin());
    const bool held = document->status == DocumentStatus::inbox;
    const std::size_t at = held ? insertionPoint(m_inbox, 0, firstFailed, *document)
                                : insertionPoint(m_inbox, firstFailed, m_inbox.size(), *document);
    m_inbox.insert(m_inbox.begin() + static_cast<std::ptrdiff_t>(at), std::move(*document));
    inboxMoved = true;
  }
  if (libraryMoved) {
    ++m_libraryRevision;
    m_libraryTouched = id;
  }
  if (inboxMoved) Q_EMIT inboxChanged();
  if (libraryMoved) Q_EMIT libraryChanged();
}

void AppState::rememberLibraryVolume(const std::filesystem::path& library, const std::filesystem::path& mountPoint) {
  // Only into the bookmark of the library in use (new folders may have been
  // chosen meanwhile); demo mode keeps no bookmark.
  if (m_isDemo || m_destinationFolder != library) return;
  const auto mark = bookmarkData(m_settings->destinationBookmark());
  if (!mark || Bookmarks::libraryVolume(*mark) == mountPoint) return;
  if (auto updated = Bookmarks::withLibraryVolume(*mark, mountPoint))
    m_settings->setDestinationBookmark(bytesOf(*updated));
}

PipelineSettings AppState::makePipelineSettings(const std::filesystem::path& destination) const {
  PipelineSettings settings;
  settings.destination = destination;
  auto parsed = RenameTemplate::parsePattern(m_settings->templatePattern().toStdString());
  settings.renameTemplate = parsed ? *parsed : defaultRenameTemplate();
  settings.threshold = m_settings->threshold();
  settings.defaultCurrency = LibraryOptions{}.defaultCurrency;
  settings.useModel = m_settings->useModel();
  return settings;
}

void AppState::applySettings(std::function<void()> done) {
  std::shared_ptr<Engine> engine = m_machinery->engineInPlace();
  if (!engine || !m_destinationFolder) {
    if (done) done();
    return;
  }
  inBackground(
      [engine = std::move(engine), settings = makePipelineSettings(*m_destinationFolder)] {
        engine->pipeline->updateSettings(settings);
        return true;
      },
      [done](bool) {
        if (done) done();
      });
}

void AppState::approve(const DocumentSnapshot& document, const ExtractionResult& reviewed,
                       std::function<void(bool)> done) {
  const auto finish = [done](bool left) {
    if (done) done(left);
  };
  std::shared_ptr<Engine> engine = m_machinery->engineInPlace();
  if (!engine) {
    finish(false);
    return;
  }
  inBackground([engine = std::move(engine), id = document.id,
                reviewed] { return engine->pipeline->fileReviewed(id, reviewed); },
               [this, finish](Result<PipelineOutcome, PipelineFailure> outcome) {
                 if (!outcome) {
                   setAlert(tr("Validation impossible : ") + fromUtf8(outcome.error().description()));
                   finish(false);
                   return;
                 }
                 refresh([this, finish, outcome = *outcome] {
                   if (outcome.kind == PipelineOutcome::Kind::inbox) {
                     setAlert(outcome.snapshot.error ? fromUtf8(*outcome.snapshot.error)
                                                     : tr("Le document n'a pas pu être classé."));
                     finish(false);
                     return;
                   }
                   finish(true);
                 });
               });
}

void AppState::undo(const DocumentSnapshot& document, std::function<void()> done) {
  std::shared_ptr<Engine> engine = m_machinery->engineInPlace();
  if (!engine) {
    if (done) done();
    return;
  }
  inBackground([engine = std::move(engine), id = document.id] { return engine->pipeline->undo(id); },
               [this, done](Result<DocumentSnapshot, PipelineFailure> undone) {
                 if (!undone) {
                   const auto* filer = std::get_if<FilerError>(&undone.error().error);
                   if (filer && filer->kind == FilerError::Kind::originOccupied) {
                     setAlert(tr("Annulation impossible : un fichier occupe déjà « %1 ».")
                                  .arg(textOf(filer->location.filename())));
                   } else {
                     setAlert(tr("Annulation impossible : ") + fromUtf8(undone.error().description()));
                   }
                 }
                 refresh(done);
               });
}

void AppState::undoLast(std::function<void()> done) {
  std::shared_ptr<Engine> engine = m_machinery->engineInPlace();
  if (!engine) {
    if (done) done();
    return;
  }
  inBackground([engine = std::move(engine)] { return engine->pipeline->undoLatest(); },
               [this, done](Result<std::optional<DocumentSnapshot>, PipelineFailure> undone) {
                 if (!undone) {
                   setAlert(tr("Annulation impossible : ") + fromUtf8(undone.error().description()));
                 } else if (!*undone) {
                   setAlert(tr("Aucun classement à annuler."));
                 }
                 refresh(done);
               });
}

QString AppState::proposedPath(const RenameFields& fields, const QString& extension) const {
  auto parsed = RenameTemplate::parsePattern(m_settings->templatePattern().toStdString());
  const RenameTemplate renameTemplate = parsed ? *parsed : defaultRenameTemplate();
  const QString name = fromUtf8(RenameTemplate::renderFileName(fields, extension.toStdString(), renameTemplate));
  // The folders the filer makes, relative to the library's root.
  const std::filesystem::path root("/");
  return textOf(libraryFolders(root, fields.date).month.lexically_relative(root)) + QLatin1Char('/') + name;
}

}  // namespace tavelo
