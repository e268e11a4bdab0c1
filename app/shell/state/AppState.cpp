#include "app/shell/state/AppState.h"

#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <utility>

#include "app/shell/background/InBackground.h"
#include "core/filing/LibraryPaths.h"
#include "core/intake/Bookmarks.h"
#include "core/intake/FolderWatcher.h"
#include "core/intake/LibrarySession.h"
#include "core/intake/OnDiskNames.h"
#include "core/intake/Options.h"
#include "core/intake/Pipeline.h"
#include "core/platform/FreedMemory.h"
#include "core/platform/MountTable.h"
#include "core/platform/NormalPath.h"
#include "core/reading/LocalModelExtractor.h"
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

struct AppState::Machinery {
  LibraryOptions options;  // the environment's
  // The way back to the GUI thread, closed once the state stops.
  std::shared_ptr<ReplyPath> replies;
  // The library's session: the store once opened, the pipeline, the watch.
  std::unique_ptr<LibrarySession> session;
  // The store, once start() has opened it.
  std::shared_ptr<TaveloStore> store;
  // The session's pipeline start whose watch the state shows; 0 before the
  // first. Events of earlier starts are dropped.
  std::uint64_t currentStart = 0;

  std::function<void(const PipelineOutcome&)> onOutcome;  // tests only
  // Since a watched file's document could not be stored, and until one is:
  // the alert says so once for the whole episode, not once per file.
  bool storeFailing = false;
  // Likewise since no document reader could be started, and until a file
  // is read.
  bool readerFailing = false;

  bool startCalled = false;
  std::uint64_t refreshesAsked = 0;
  std::uint64_t refreshShown = 0;
  int refreshesInFlight = 0;  // full reloads and single-document reloads on their way
  // The store reads that reached the lists (full and single-document
  // reloads), counted; and their count when the watch was last let take a
  // file. A watched file's outcome is placed as it is only if no read reached
  // the lists since: a later read may show its document as a review or an
  // undo left it after the watch stored it.
  std::uint64_t readsPlaced = 0;
  std::uint64_t readsPlacedWhenFileTaken = 0;
  // Waiting for the reloads on their way to land.
  std::vector<std::function<void()>> afterReloads;
  // The lists are read while the launch's pipeline starts, rather than after
  // it: set by start() for the startPipeline() it calls, then the start they
  // were read for.
  bool readListsAhead = false;
  std::uint64_t listsReadAheadFor = 0;
};

template <class Work, class Then>
void AppState::inBackground(Work work, Then then) {
  tavelo::inBackground(WorkPool::state, this, std::move(work), std::move(then));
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
  m_machinery->replies = ReplyPath::to(this);
  m_machinery->options = environment.options;
  workPool(WorkPool::state).setMaxThreadCount(m_machinery->options.workerThreads);
  m_machinery->onOutcome = std::move(environment.TEST_onOutcome);

  // The session's events come on its watch threads: each is queued to the
  // GUI thread, unless the state is gone or stopped by then.
  const std::shared_ptr<ReplyPath> replies = m_machinery->replies;
  LibrarySession::Callbacks callbacks;
  callbacks.handled = [replies, state = this, observe = m_machinery->onOutcome](
                          std::uint64_t start, const PipelineOutcome& outcome, std::function<void()> next) {
    if (observe) observe(outcome);
    // One file at a time: the session takes the next once the lists show this one.
    if (!replies->post([state, start, outcome, next] { state->reloadForWatch(start, outcome, next); })) next();
  };
  callbacks.ended = [replies, state = this](const WatchEnd& end) {
    replies->post([state, end] { state->checkInboxStillExists(end); });
  };
  callbacks.libraryVolume = [replies, state = this](const std::filesystem::path& library,
                                                    const std::filesystem::path& mountPoint) {
    replies->post([state, library, mountPoint] { state->rememberLibraryVolume(library, mountPoint); });
  };
  LibrarySession::Environment session;
  session.options = environment.options;
  session.modelExtractor = environment.modelExtractor ? std::move(environment.modelExtractor)
                                                      : [] { return LocalModelExtractor::makeIfAvailable(); };
  session.storeRetry = environment.storeRetry;
  session.readerProgram = environment.readerProgram;
  m_machinery->session = std::make_unique<LibrarySession>(std::move(session), std::move(callbacks));

  if (defaultsProblem) m_alert = defaultsProblem;
  // The screens (the settings' model switch) need the answer before any
  // pipeline starts: asked at once, off the GUI thread; the first pipeline
  // start gets the same answer.
  inBackground([session = m_machinery->session.get()] { return session->model() != nullptr; },
               [this](bool available) { setModelAvailability(available); });
}

AppState::~AppState() {
  stopWork();
  // The jobs use the session; none outlives it.
  waitForPool(WorkPool::state, std::chrono::milliseconds::max());
}

bool AppState::stopWork() {
  m_machinery->replies->close();
  return m_machinery->session->stop();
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
  if (m_lists.setInbox(std::move(documents))) Q_EMIT inboxChanged();
}

void AppState::setLibraryList(DocumentList documents) {
  if (m_lists.setLibrary(std::move(documents))) Q_EMIT libraryChanged();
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
  return ondisk::programDataFolder(pathOf(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
}

std::filesystem::path AppState::demoInboxFolder() { return ondisk::demoInboxFolder(supportFolder()); }

std::filesystem::path AppState::demoDestinationFolder() { return ondisk::demoLibraryFolder(supportFolder()); }

std::filesystem::path AppState::storeURL(bool demo) { return ondisk::storeFile(supportFolder(), demo); }

// --- Start-up ------------------------------------------------------------

namespace {

// What the start-up found off the GUI thread.
struct StartFindings {
  std::optional<QString> fatalText;
  bool demo = false;
  SavedFolders folders;
};

}  // namespace

void AppState::start(std::function<void()> done) {
  if (m_phase.kind != Phase::Kind::starting || m_machinery->startCalled) {
    if (done) done();
    return;
  }
  m_machinery->startCalled = true;

  const std::filesystem::path storeFile = storeURL(m_isDemo);
  const bool demo = m_isDemo;
  const std::filesystem::path demoInbox = demoInboxFolder(), demoLibrary = demoDestinationFolder();
  const std::optional<BookmarkData> inboxMark = bookmarkData(m_settings->inboxBookmark());
  const std::optional<BookmarkData> destinationMark = bookmarkData(m_settings->destinationBookmark());

  inBackground(
      [session = m_machinery->session.get(), storeFile, demo, demoInbox, demoLibrary, inboxMark, destinationMark] {
        StartFindings found;
        // The store first, once for the whole run: onboarding needs it too.
        if (auto opened = session->openStore(storeFile); !opened) {
          found.fatalText = unreadableStoreText(fromUtf8(opened.error().description()));
          return found;
        }
        if (demo) {
          found.demo = true;
          std::error_code ignored;
          std::filesystem::create_directories(demoInbox, ignored);
          std::filesystem::create_directories(demoLibrary, ignored);
          return found;
        }
        found.folders = LibrarySession::findSavedFolders(inboxMark, destinationMark);
        return found;
      },
      [this, done](StartFindings found) {
        if (found.fatalText) {
          setPhase(Phase::fatal(*found.fatalText));
          if (done) done();
          return;
        }
        m_machinery->store = m_machinery->session->store();
        if (found.demo) {
          m_machinery->readListsAhead = true;
          refresh();
          startPipeline(demoInboxFolder(), demoDestinationFolder(), done);
          return;
        }
        const SavedFolders& folders = found.folders;
        if (folders.refreshedInbox) m_settings->setInboxBookmark(bytesOf(*folders.refreshedInbox));
        switch (folders.kind) {
          case SavedFolders::Kind::found:
            if (folders.refreshedDestination) m_settings->setDestinationBookmark(bytesOf(*folders.refreshedDestination));
            // The lists are read while the pipeline starts: its recovery and
            // settling change no document in the usual case, and the store's
            // read is most of the wait before the window shows them.
            m_machinery->readListsAhead = true;
            refresh();
            startPipeline(folders.watched, folders.destination, done);
            return;
          case SavedFolders::Kind::notChosen: setPhase(Phase::onboarding()); break;
          case SavedFolders::Kind::missing: setPhase(Phase::onboarding(folderMissingText())); break;
        }
        if (done) done();
      });
}

QString AppState::unreadableStoreText(const QString& reason) { return tr("Base de données illisible : ") + reason; }

void AppState::refuseStart(QString message) {
  if (m_phase.kind != Phase::Kind::starting || m_machinery->startCalled) return;
  m_machinery->startCalled = true;
  setPhase(Phase::fatal(std::move(message)));
}

// --- Pipeline start, watching and stopping -------------------------------

void AppState::startPipeline(const std::filesystem::path& watched, const std::filesystem::path& destination,
                             std::function<void()> done) {
  // The current watch ends at once (the session cancels it): nothing is
  // watched until the new pipeline is in place.
  setWatching(false);
  if (!m_machinery->store) {
    if (done) done();
    return;
  }
  PipelineSettings settings = makePipelineSettings(destination);
  // The library's volume, remembered in its bookmark once something was
  // filed there: a library whose volume is not mounted is not filled on the
  // disk that holds its empty mount point.
  if (const auto mark = bookmarkData(m_settings->destinationBookmark()); mark && !m_isDemo)
    settings.libraryVolume = Bookmarks::libraryVolume(*mark);
  const std::optional<std::uint64_t> start = m_machinery->session->startPipeline(
      watched, destination, std::move(settings), [replies = m_machinery->replies, state = this, done](const PipelineStartReport& report) {
        replies->post([state, report, done] { state->pipelineStarted(report, done); });
      });
  const bool readAhead = std::exchange(m_machinery->readListsAhead, false);
  if (!start) {
    if (done) done();
    return;
  }
  m_machinery->currentStart = *start;
  m_machinery->readsPlacedWhenFileTaken = m_machinery->readsPlaced;
  m_machinery->listsReadAheadFor = readAhead ? *start : 0;
  setFolders(watched, destination);
}

void AppState::pipelineStarted(const PipelineStartReport& report, const std::function<void()>& done) {
  if (!report.running || report.start != m_machinery->currentStart) {
    // Another start came after this one: it replaces it.
    if (done) done();
    return;
  }
  if (report.recoveryFailure)
    setAlert(tr("Réconciliation du journal impossible : ") + fromUtf8(report.recoveryFailure->description()));
  setModelAvailability(report.modelAvailable);
  setWatching(!report.watchFailure);
  setWatchFailure(report.watchFailure
                      ? std::optional(WatchFailure{watchFailureText(report.watched, *report.watchFailure)})
                      : std::nullopt);
  setPhase(Phase::running());
  // Lists read while this start ran hold unless its settling changed a
  // document; they may still be on their way.
  if (std::exchange(m_machinery->listsReadAheadFor, 0) == report.start && report.settled == 0) {
    afterReloads(done);
    return;
  }
  refresh(done);
}

void AppState::reloadForWatch(std::uint64_t start, const PipelineOutcome& outcome, const std::function<void()>& next) {
  // A watch that was replaced has stopped waiting.
  if (start != m_machinery->currentStart) {
    next();
    return;
  }
  noteStoreHealth(outcome);
  refreshAfter(outcome, next);
}

void AppState::noteStoreHealth(const PipelineOutcome& outcome) {
  if (outcome.problem == PipelineOutcome::Problem::reader) {
    // The file stays in the inbox, unjudged, and is offered again until a
    // reader starts: said once ("Le lecteur de documents est introuvable ou
    // n’a pas pu démarrer : …"), not once per file or per attempt.
    if (!std::exchange(m_machinery->readerFailing, true) && outcome.snapshot.error)
      setAlert(fromUtf8(*outcome.snapshot.error));
    return;
  }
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
  if (outcome.stored) {
    m_machinery->storeFailing = false;
    m_machinery->readerFailing = false;
  }
}

void AppState::refreshAfter(const PipelineOutcome& outcome, std::function<void()> done) {
  // Once this outcome is placed the watch takes its next file: the reads
  // that reach the lists from then on may be newer than that file's outcome.
  done = [this, done = std::move(done)] {
    m_machinery->readsPlacedWhenFileTaken = m_machinery->readsPlaced;
    if (done) done();
  };
  // A document the store failed to save may not be as the outcome says: read
  // everything again.
  if (outcome.problem == PipelineOutcome::Problem::store) {
    refresh(std::move(done));
    return;
  }
  if (!outcome.stored) {
    // A file the store did not take (a duplicate, an unreadable file)
    // changed nothing that is listed.
    if (outcome.kind == PipelineOutcome::Kind::duplicate || outcome.kind == PipelineOutcome::Kind::failed) {
      if (done) done();
      return;
    }
    reloadDocument(outcome.snapshot.id, std::move(done));
    return;
  }
  // The outcome's document is what a read by id would give, unless a read
  // that reached the lists since its file was taken shows a later state, or
  // a full reload on its way would put the lists back as they were.
  if (m_machinery->refreshesInFlight > 0 || m_machinery->readsPlaced != m_machinery->readsPlacedWhenFileTaken) {
    reloadDocument(outcome.snapshot.id, std::move(done));
    return;
  }
  DocumentSnapshot document = outcome.snapshot;
  document.text.clear();  // the lists hold no texts
  const Uuid id = document.id;
  const DocumentLists::Changed changed = m_lists.place(id, std::move(document));
  if (done) done();
  announce(changed);
  runAfterReloads();
}

void AppState::checkInboxStillExists(const WatchEnd& end) {
  // A watch that was replaced or stopped ends without a word.
  if (end.start != m_machinery->currentStart || end.cancelled) return;
  setWatching(false);
  // Nobody asked the watch to end: it failed (why is known only when it could
  // not start).
  setWatchFailure(
      WatchFailure{end.failure ? std::optional(watchFailureText(end.watched, *end.failure)) : std::nullopt});
  if (m_phase.kind != Phase::Kind::running) return;
  if (!m_inboxFolder) return;
  if (!end.inboxExists) {
    setPhase(Phase::onboarding(inboxVanishedText()));
    return;
  }
  if (end.failure) setAlert(watchFailureText(*m_inboxFolder, *end.failure));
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
        auto filed = store->fetchSharedDocumentsWithoutText(DocumentStatus::filed);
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
        ++m_machinery->readsPlaced;
        // Reloads that overlap replace each other; an older one that comes
        // back late does not undo a newer one.
        if (ticket > m_machinery->refreshShown) {
          m_machinery->refreshShown = ticket;
          if (lists.inbox) setInboxList(std::move(*lists.inbox));
          if (lists.library) setLibraryList(std::move(*lists.library));
          if (lists.error) setAlert(*lists.error);
          // The lists replaced (here or in a list dropped by the
          // comparison) leave free memory behind: give it back.
          runOn(WorkPool::state, [] { releaseFreedMemory(); });
        }
        if (done) done();
        runAfterReloads();
      });
}

void AppState::afterReloads(std::function<void()> done) {
  if (!done) return;
  if (m_machinery->refreshesInFlight == 0) {
    done();
    return;
  }
  m_machinery->afterReloads.push_back(std::move(done));
}

void AppState::runAfterReloads() {
  if (m_machinery->refreshesInFlight > 0) return;
  for (auto& waiting : std::exchange(m_machinery->afterReloads, {})) waiting();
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
                 ++m_machinery->readsPlaced;
                 if (!fetched) {
                   refresh(done);
                   return;
                 }
                 std::optional<DocumentSnapshot> document = std::move(*fetched);
                 if (document) document->text.clear();
                 const DocumentLists::Changed changed = m_lists.place(id, std::move(document));
                 // The state's lists are current: the watch takes the next
                 // file while the screens take this one, in this same turn
                 // of the GUI thread (before any other outcome comes in).
                 if (done) done();
                 announce(changed);
                 runAfterReloads();
               });
}

void AppState::reloadForAction(const Uuid& id, std::function<void()> done) {
  if (!m_machinery->store || m_machinery->refreshesInFlight > 0) {
    refresh(std::move(done));
    return;
  }
  ++m_machinery->refreshesInFlight;
  inBackground([store = m_machinery->store, id] { return store->fetchDocument(id); },
               [this, id, done](Result<std::optional<DocumentSnapshot>, StoreError> fetched) {
                 --m_machinery->refreshesInFlight;
                 if (!fetched) {
                   refresh(done);  // which says why it could not read either
                   return;
                 }
                 std::optional<DocumentSnapshot> document = std::move(*fetched);
                 if (document) document->text.clear();
                 // The screens have the lists as they now are before the
                 // action's caller hears of its result (the inbox moves its
                 // selection on from there).
                 announce(m_lists.place(id, std::move(document)));
                 if (done) done();
                 runAfterReloads();
               });
}

void AppState::announce(DocumentLists::Changed changed) {
  if (changed.inbox) Q_EMIT inboxChanged();
  if (changed.library) Q_EMIT libraryChanged();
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
  settings.defaultCurrency = m_machinery->options.defaultCurrency;
  settings.useModel = m_settings->useModel();
  return settings;
}

void AppState::applySettings(std::function<void()> done) {
  if (!m_machinery->session->hasPipeline() || !m_destinationFolder) {
    if (done) done();
    return;
  }
  inBackground(
      [session = m_machinery->session.get(), settings = makePipelineSettings(*m_destinationFolder)] {
        session->updateSettings(settings);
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
  if (!m_machinery->session->hasPipeline()) {
    finish(false);
    return;
  }
  inBackground([session = m_machinery->session.get(), id = document.id,
                reviewed] { return session->fileReviewed(id, reviewed); },
               [this, finish](std::optional<Result<PipelineOutcome, PipelineFailure>> filed) {
                 if (!filed) {  // the pipeline went meanwhile
                   finish(false);
                   return;
                 }
                 const Result<PipelineOutcome, PipelineFailure>& outcome = *filed;
                 if (!outcome) {
                   setAlert(tr("Validation impossible : ") + fromUtf8(outcome.error().description()));
                   finish(false);
                   return;
                 }
                 // Only this document changed: it alone is read again, and the
                 // lists end as a full reload would leave them.
                 reloadForAction(outcome->snapshot.id, [this, finish, outcome = *outcome] {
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
  if (!m_machinery->session->hasPipeline()) {
    if (done) done();
    return;
  }
  inBackground([session = m_machinery->session.get(), id = document.id] { return session->undo(id); },
               [this, done, id = document.id](std::optional<Result<DocumentSnapshot, PipelineFailure>> result) {
                 if (!result) {
                   if (done) done();
                   return;
                 }
                 const Result<DocumentSnapshot, PipelineFailure>& undone = *result;
                 if (!undone) {
                   const auto* filer = std::get_if<FilerError>(&undone.error().error);
                   if (filer && filer->kind == FilerError::Kind::originOccupied) {
                     setAlert(tr("Annulation impossible : un fichier occupe déjà « %1 ».")
                                  .arg(textOf(filer->location.filename())));
                   } else {
                     setAlert(tr("Annulation impossible : ") + fromUtf8(undone.error().description()));
                   }
                 }
                 // Done or refused, only this document may have changed.
                 reloadForAction(id, done);
               });
}

void AppState::undoLast(std::function<void()> done) {
  if (!m_machinery->session->hasPipeline()) {
    if (done) done();
    return;
  }
  inBackground([session = m_machinery->session.get()] { return session->undoLatest(); },
               [this, done](std::optional<Result<std::optional<DocumentSnapshot>, PipelineFailure>> result) {
                 if (!result) {
                   if (done) done();
                   return;
                 }
                 const Result<std::optional<DocumentSnapshot>, PipelineFailure>& undone = *result;
                 if (undone && *undone) {
                   reloadForAction((*undone)->id, done);
                   return;
                 }
                 if (!undone) {
                   setAlert(tr("Annulation impossible : ") + fromUtf8(undone.error().description()));
                 } else {
                   setAlert(tr("Aucun classement à annuler."));
                 }
                 // Which document it looked at is not known: everything is read again.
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
