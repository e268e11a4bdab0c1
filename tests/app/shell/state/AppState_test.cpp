// The application state over the real core: a real store in a temporary
// $XDG_DATA_HOME, real folders, real inotify, real text files. Only the
// language model is a stand-in.
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/shell/state/AppState.h"
#include "core/intake/Bookmarks.h"
#include "core/intake/Pipeline.h"
#include "core/platform/Sha256.h"
#include "core/reading/ModelFieldExtraction.h"
#include "core/store/TaveloStore.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/InvoiceTexts.h"
#include "tests/support/SmallVolume.h"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

tavelo::testing::PrivateHome privateHome;

constexpr int kWaitMs = 20000;

using testing::kConfidentInvoice;
using testing::kVagueNote;

// A model that holds every call (from the `holdFrom`th on) until it is let
// go, and knows nothing.
class HeldModel final : public ModelFieldExtracting {
 public:
  explicit HeldModel(int holdFrom = 1) : m_holdFrom(holdFrom) {}
  Result<ModelFields, ModelServiceError> extractFields(std::string_view) override {
    std::unique_lock lock(m_mutex);
    ++m_calls;
    m_changed.notify_all();
    if (m_calls >= m_holdFrom) m_changed.wait(lock, [this] { return m_released; });
    return fail(ModelServiceError::unreachable("hors service"));
  }
  bool waitForCall(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_calls >= count; });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  bool isReleased() {
    std::lock_guard lock(m_mutex);
    return m_released;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  const int m_holdFrom;
  int m_calls = 0;
  bool m_released = false;
};

QByteArray bookmarkOf(const fs::path& folder) {
  auto data = Bookmarks::create(folder);
  if (!data) return {};
  return QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
}

// A library's bookmark as choosing it makes it: with the volume that holds it.
QByteArray chosenLibraryBookmarkOf(const fs::path& folder) {
  auto data = Bookmarks::create(folder);
  auto volume = volumeHolding(folder, systemMountTable());
  if (!data || !volume) return {};
  auto withVolume = Bookmarks::withLibraryVolume(*data, *volume);
  if (!withVolume) return {};
  return QByteArray(reinterpret_cast<const char*>(withVolume->data()), static_cast<qsizetype>(withVolume->size()));
}

// Empty when the state's lists are what a full reload from its store gives
// now; otherwise what differs.
QString differenceFromAFullReload(AppState& state) {
  auto held = state.store()->fetchDocumentsWithoutText(DocumentStatus::inbox);
  auto failed = state.store()->fetchDocumentsWithoutText(DocumentStatus::failed);
  auto filed = state.store()->fetchDocumentsWithoutText(DocumentStatus::filed);
  if (!held || !failed || !filed) return QStringLiteral("the store could not be read");
  held->insert(held->end(), failed->begin(), failed->end());
  if (state.inbox() != *held)
    return QStringLiteral("inbox: %1 documents, a reload gives %2").arg(state.inbox().size()).arg(held->size());
  if (state.library().size() != filed->size())
    return QStringLiteral("library: %1 documents, a reload gives %2").arg(state.library().size()).arg(filed->size());
  for (std::size_t i = 0; i < filed->size(); ++i)
    if (!(state.library()[i] == (*filed)[i])) return QStringLiteral("library: row %1 differs").arg(i);
  return {};
}

template <class List>
bool hasDocumentNamed(const List& list, const std::string& name) {
  for (const auto& document : list)
    if (document.currentURL.filename() == name) return true;
  return false;
}

}  // namespace

class AppStateTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::StateFolders> m_folders;
  fs::path m_root;
  fs::path m_inbox;
  fs::path m_library;
  std::shared_ptr<MemoryUserDefaults> m_defaults;
  std::shared_ptr<ModelFieldExtracting> m_model;

  std::unique_ptr<AppState> makeState() {
    AppState::Environment environment;
    environment.defaults = m_defaults;
    auto model = m_model;
    environment.modelExtractor = [model] { return model; };
    return std::make_unique<AppState>(environment);
  }

  // Runs an operation and waits for its `done`.
  template <class Operation>
  void await(Operation operation) {
    bool finished = false;
    operation([&] { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(finished, kWaitMs);
  }

  // Started on the test's folders, every outcome of the watch told to
  // `onOutcome` on the watch's thread.
  std::unique_ptr<AppState> startObserving(std::function<void(const PipelineOutcome&)> onOutcome,
                                           std::optional<StoreRetry> storeRetry = std::nullopt,
                                           const fs::path& readerProgram = {}) {
    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    m_defaults->setValue(defaultsKey::destinationBookmark, bookmarkOf(m_library));
    AppState::Environment environment;
    environment.defaults = m_defaults;
    environment.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    if (storeRetry) environment.storeRetry = *storeRetry;
    environment.readerProgram = readerProgram;
    environment.TEST_onOutcome = std::move(onOutcome);
    auto state = std::make_unique<AppState>(environment);
    await([&](auto done) { state->start(done); });
    return state;
  }

  std::unique_ptr<AppState> startWithFolders() {
    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    m_defaults->setValue(defaultsKey::destinationBookmark, bookmarkOf(m_library));
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    return state;
  }

 private Q_SLOTS:
  void init() {
    m_folders = std::make_unique<testing::StateFolders>();
    m_root = m_folders->root;
    m_inbox = m_folders->inbox;
    m_library = m_folders->library;
    m_defaults = std::make_shared<MemoryUserDefaults>();
    m_model.reset();
  }

  // --- Start-up ----------------------------------------------------------

  void withoutBookmarksTheUserChoosesFolders() {
    auto state = makeState();
    QCOMPARE(state->phase(), AppState::Phase::starting());
    await([&](auto done) { state->start(done); });
    QCOMPARE(state->phase(), AppState::Phase::onboarding());
    QVERIFY(state->store());
    QVERIFY(fs::exists(m_root / "data" / "Tavelo" / "Tavelo.store"));

    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    auto onlyInbox = makeState();
    await([&](auto done) { onlyInbox->start(done); });
    QCOMPARE(onlyInbox->phase(), AppState::Phase::onboarding());
  }

  void bothFoldersFoundStartsWatching() {
    auto state = startWithFolders();
    QCOMPARE(state->phase(), AppState::Phase::running());
    QCOMPARE(state->inboxFolder(), std::optional<fs::path>(m_inbox));
    QCOMPARE(state->destinationFolder(), std::optional<fs::path>(m_library));
    QVERIFY(state->isWatching());
    QCOMPARE(state->watchFailure(), std::nullopt);
    QVERIFY(!state->alert());
    QVERIFY(!state->modelAvailable());
  }

  // Fault: the model was asked only when a pipeline started, so the settings
  // said "no model" during onboarding.
  void theModelIsAskedOnceAtLaunch() {
    std::atomic<int> asked = 0;
    AppState::Environment environment;
    environment.defaults = m_defaults;
    auto model = std::make_shared<HeldModel>();
    model->release();
    environment.modelExtractor = [&asked, model] {
      ++asked;
      return model;
    };
    auto state = std::make_unique<AppState>(environment);
    QCOMPARE(state->modelAvailability(), std::nullopt);  // not known yet, and not asked on the GUI thread
    QTRY_COMPARE_WITH_TIMEOUT(state->modelAvailability(), std::optional(true), kWaitMs);
    QCOMPARE(state->phase(), AppState::Phase::starting());
    // Starting, then switching folders, asks no more.
    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    m_defaults->setValue(defaultsKey::destinationBookmark, bookmarkOf(m_library));
    await([&](auto done) { state->start(done); });
    const fs::path otherInbox = m_root / "Autre entrée";
    fs::create_directories(otherInbox);
    await([&](auto done) { state->chooseFolders(otherInbox, m_library, done); });
    QCOMPARE(state->phase(), AppState::Phase::running());
    QCOMPARE(asked.load(), 1);
    QVERIFY(state->modelAvailable());
  }

  // A chosen folder that is gone, or whose path now holds a link (to a folder
  // of invoices elsewhere, which must not be read nor filed into).
  void aMissingFolderSendsTheUserBackToOnboarding_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("inbox removed") << "inbox removed";
    QTest::newRow("inbox replaced by a link") << "inbox link";
    QTest::newRow("library replaced by a link") << "library link";
  }
  void aMissingFolderSendsTheUserBackToOnboarding() {
    QFETCH(QString, change);
    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    m_defaults->setValue(defaultsKey::destinationBookmark, bookmarkOf(m_library));
    const fs::path elsewhere = m_root / "ailleurs";
    fs::create_directory(elsewhere);
    testing::writeFileWhole(elsewhere / "facture.txt", kConfidentInvoice);
    const fs::path replaced = change == QStringLiteral("library link") ? m_library : m_inbox;
    fs::remove_all(replaced);
    if (change != QStringLiteral("inbox removed")) fs::create_directory_symlink(elsewhere, replaced);
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    QCOMPARE(state->phase(), AppState::Phase::onboarding(QStringLiteral(
                                 "Un dossier configuré est introuvable (déplacé ou supprimé). Choisissez-le à nouveau.")));
    QVERIFY(!state->inboxFolder());
    QVERIFY(state->inbox().empty());
    QVERIFY(fs::exists(elsewhere / "facture.txt"));
  }

  void aStaleBookmarkIsSavedAgainBeforeThePipelineStarts() {
    const QByteArray original = bookmarkOf(m_inbox);
    m_defaults->setValue(defaultsKey::inboxBookmark, original);
    m_defaults->setValue(defaultsKey::destinationBookmark, bookmarkOf(m_library));
    // The same path, another folder (the old one kept aside, so that its
    // inode is not reused): the bookmark still resolves, stale.
    fs::rename(m_inbox, m_root / "ancienne entrée");
    fs::create_directory(m_inbox);
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    QCOMPARE(state->phase(), AppState::Phase::running());
    const QByteArray saved = m_defaults->value(defaultsKey::inboxBookmark).toByteArray();
    QVERIFY(saved != original);
    QCOMPARE(saved, bookmarkOf(m_inbox));
  }

  // The library is the mount point of a volume that was unplugged before the
  // start: an empty folder of the disk below stands at its path (another
  // folder, so its bookmark is stale). Fault: it was filled, and its bookmark
  // rewritten to point there.
  void aLibraryWhoseVolumeIsAbsentIsNeitherFilledNorBookmarkedAgain() {
    auto mark = Bookmarks::create(m_library);
    QVERIFY(mark.ok());
    auto remembered = Bookmarks::withLibraryVolume(*mark, m_library);
    QVERIFY(remembered.has_value());
    const QByteArray original(reinterpret_cast<const char*>(remembered->data()),
                              static_cast<qsizetype>(remembered->size()));
    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    m_defaults->setValue(defaultsKey::destinationBookmark, original);
    fs::rename(m_library, m_root / "volume débranché");
    fs::create_directory(m_library);

    auto state = makeState();
    await([&](auto done) { state->start(done); });
    QCOMPARE(state->phase(), AppState::Phase::running());
    QCOMPARE(m_defaults->value(defaultsKey::destinationBookmark).toByteArray(), original);
    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_VERIFY_WITH_TIMEOUT(hasDocumentNamed(state->inbox(), "facture.txt"), kWaitMs);
    const std::string expected =
        "Classement impossible : la bibliothèque n'est plus sur son volume (volume démonté ?)";
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().front().error.value_or("").starts_with(expected), kWaitMs);
    QVERIFY(fs::is_empty(m_library));
    QVERIFY(fs::exists(m_inbox / "facture.txt"));
    QCOMPARE(m_defaults->value(defaultsKey::destinationBookmark).toByteArray(), original);
  }

  // Once something is filed, the library's bookmark keeps the mount point
  // that holds it.
  void theLibrarysVolumeIsKeptInItsBookmarkOnceSomethingIsFiled() {
    auto state = startWithFolders();
    QCOMPARE(state->phase(), AppState::Phase::running());
    const auto bookmark = [&] {
      const QByteArray bytes = m_defaults->value(defaultsKey::destinationBookmark).toByteArray();
      return BookmarkData(bytes.begin(), bytes.end());
    };
    QVERIFY(!Bookmarks::libraryVolume(bookmark()));
    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_VERIFY_WITH_TIMEOUT(state->library().size() == 1, kWaitMs);
    auto volume = volumeHolding(m_library, systemMountTable());
    QVERIFY(volume.ok());
    QTRY_COMPARE_WITH_TIMEOUT(Bookmarks::libraryVolume(bookmark()), std::optional<fs::path>(*volume), kWaitMs);
    auto resolved = Bookmarks::resolve(bookmark());
    QVERIFY(resolved.ok());
    QCOMPARE(resolved->url, fs::canonical(m_library));
  }

  // A library chosen by the user is on its volume at that moment: its
  // bookmark keeps that volume at once, before anything is filed.
  void aChosenLibrarysVolumeIsKeptAtOnce() {
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    await([&](auto done) { state->chooseFolders(m_inbox, m_library, done); });
    QCOMPARE(m_defaults->value(defaultsKey::destinationBookmark).toByteArray(), chosenLibraryBookmarkOf(m_library));
  }

  void demoModeUsesItsOwnFoldersAndStore() {
    m_defaults->setValue(defaultsKey::demo, true);
    auto state = makeState();
    QVERIFY(state->isDemo());
    await([&](auto done) { state->start(done); });
    QCOMPARE(state->phase(), AppState::Phase::running());
    const fs::path demo = m_root / "data" / "Tavelo" / "Demo";
    QVERIFY(fs::is_directory(demo / "Entrée"));
    QVERIFY(fs::is_directory(demo / "Factures"));
    QCOMPARE(state->inboxFolder(), std::optional<fs::path>(demo / "Entrée"));
    QVERIFY(fs::exists(m_root / "data" / "Tavelo" / "Demo.store"));
    QVERIFY(!fs::exists(m_root / "data" / "Tavelo" / "Tavelo.store"));
    QVERIFY(!m_defaults->value(defaultsKey::inboxBookmark).isValid());
    QVERIFY(!m_defaults->value(defaultsKey::destinationBookmark).isValid());
  }

  void aStoreThatCannotBeMadeIsFatalInFrench() {
    // The data folder is a file: nothing can be made below it.
    testing::writeFileWhole(m_root / "blocked", "x");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((m_root / "blocked").string()));
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    QCOMPARE(state->phase().kind, AppState::Phase::Kind::fatal);
    const QString text = state->phase().message.value_or(QString());
    QVERIFY2(text.startsWith(QStringLiteral("Base de données illisible : N'est pas un dossier (")), qPrintable(text));
    QVERIFY(!state->store());

    // A file that is not a database.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((m_root / "data").string()));
    testing::writeFileWhole(m_root / "data" / "Tavelo" / "Tavelo.store", std::string(8192, 'x'));
    auto garbage = makeState();
    await([&](auto done) { garbage->start(done); });
    QCOMPARE(garbage->phase(), AppState::Phase::fatal(QStringLiteral(
                                   "Base de données illisible : Le fichier n'est pas une base de données (SQLite 26)")));
  }

  // Fault: a second start while the first was still in hand ran the whole
  // start-up again (two recoveries, two watchers).
  void aSecondStartChangesNothing() {
    m_defaults->setValue(defaultsKey::inboxBookmark, bookmarkOf(m_inbox));
    m_defaults->setValue(defaultsKey::destinationBookmark, bookmarkOf(m_library));
    auto state = makeState();
    QSignalSpy phases(state.get(), &AppState::phaseChanged);
    bool first = false;
    bool second = false;
    state->start([&] { first = true; });
    state->start([&] { second = true; });
    QVERIFY(second);  // at once: nothing to do
    QVERIFY(!first);
    QTRY_VERIFY_WITH_TIMEOUT(first, kWaitMs);
    QCOMPARE(phases.count(), 1);
    bool third = false;
    state->start([&] { third = true; });
    QVERIFY(third);
    QCOMPARE(state->phase(), AppState::Phase::running());
    QCOMPARE(phases.count(), 1);
  }

  void aFailedRecoveryOnlyRaisesTheAlert() {
    // A journal that refuses every write, with an operation left pending.
    const fs::path storeFile = m_root / "data" / "Tavelo" / "Tavelo.store";
    {
      auto store = TaveloStore::open(storeFile);
      QVERIFY(store.ok());
      FileOperation pending;
      pending.id = Uuid::random();
      pending.batchID = Uuid::random();
      pending.kind = FileOperation::Kind::move;
      pending.source = m_inbox / "a.pdf";
      pending.destination = m_library / "a.pdf";
      pending.state = FileOperation::State::pending;
      QVERIFY((*store)->record(pending).ok());
      QVERIFY((*store)
                  ->TEST_execute("CREATE TRIGGER refuse BEFORE UPDATE ON OperationRecord "
                                 "BEGIN SELECT RAISE(FAIL, 'refused'); END;"
                                 "CREATE TRIGGER refuseNew BEFORE INSERT ON OperationRecord "
                                 "BEGIN SELECT RAISE(FAIL, 'refused'); END;")
                  .ok());
    }
    auto state = startWithFolders();
    QCOMPARE(state->phase(), AppState::Phase::running());
    const QString alert = state->alert().value_or(QString());
    QVERIFY2(alert.startsWith(QStringLiteral("Réconciliation du journal impossible : ")), qPrintable(alert));
    QVERIFY2(!alert.contains(QStringLiteral("refused")), qPrintable(alert));
  }

  // The lists are read while the pipeline starts. A filing cut short before
  // the store heard of it is settled by that start: the lists shown once it
  // is done have the document where the journal put it. A start that settles
  // nothing shows the lists it read meanwhile.
  void theListsShownAfterStartHoldWhatItsSettlingChanged() {
    const fs::path storeFile = m_root / "data" / "Tavelo" / "Tavelo.store";
    const auto stored = [&](const std::string& name, DocumentStatus status, const fs::path& place) {
      const std::string text = "Reçu " + name;
      return DocumentSnapshot::make(Uuid::random(), Sha256::hexOf(text), m_inbox / name, place, status,
                                    ExtractionResult{}, text, TextMethod::plainText, std::nullopt, std::nullopt, 1.7e9,
                                    std::nullopt, std::nullopt);
    };
    const DocumentSnapshot interrupted = stored("coupé.txt", DocumentStatus::inbox, m_inbox / "coupé.txt");
    const DocumentSnapshot settled = stored("classé.txt", DocumentStatus::filed, m_library / "classé.txt");
    fs::path destination;
    {
      auto store = TaveloStore::open(storeFile);
      QVERIFY(store.ok());
      QVERIFY((*store)->upsertDocument(interrupted).ok());
      QVERIFY((*store)->upsertDocument(settled).ok());
      testing::writeFileWhole(settled.currentURL, settled.text);
      testing::writeFileWhole(interrupted.currentURL, interrupted.text);
      RenameFields fields;
      fields.date = DocumentDate::make(2026, 3, 12);
      fields.vendor = "EDF";
      Filer filer(**store);
      auto filed = filer.fileDocument(interrupted.currentURL, m_library, fields, defaultRenameTemplate(), interrupted.id);
      QVERIFY(filed.ok());
      destination = filed->finalURL;
    }
    const auto expectSettled = [&](AppState& state) {
      QCOMPARE(state.phase(), AppState::Phase::running());
      QVERIFY(state.inbox().empty());
      QCOMPARE(state.library().size(), std::size_t(2));
      const auto at = state.library().indexOf(interrupted.id);
      QVERIFY(at.has_value());
      QCOMPARE(state.library()[*at].status, DocumentStatus::filed);
      QCOMPARE(state.library()[*at].currentURL, destination);
      QVERIFY(state.library().indexOf(settled.id).has_value());
    };
    auto state = startWithFolders();
    expectSettled(*state);
    state.reset();
    auto again = startWithFolders();  // nothing left to settle
    expectSettled(*again);
  }

  // --- Choosing folders --------------------------------------------------

  void equalFoldersAreRefused() {
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    await([&](auto done) { state->chooseFolders(m_inbox, m_inbox / ".", done); });
    QCOMPARE(state->alert(),
             std::optional<QString>(QStringLiteral("Le dossier surveillé et la destination doivent être différents.")));
    QVERIFY(!m_defaults->value(defaultsKey::inboxBookmark).isValid());
    QCOMPARE(state->phase(), AppState::Phase::onboarding());
  }

  void aDestinationThatCannotBeBookmarkedLeavesThePipelineRunning() {
    auto state = startWithFolders();
    const fs::path otherInbox = m_root / "Autre";
    fs::create_directory(otherInbox);
    const fs::path absent = m_root / "absent";
    await([&](auto done) { state->chooseFolders(otherInbox, absent, done); });
    QCOMPARE(state->alert(), std::optional<QString>(QStringLiteral(
                                 "Impossible de mémoriser l'accès aux dossiers : cannotCreate(\"%1\")")
                                                        .arg(QString::fromStdString(absent.string()))));
    QCOMPARE(m_defaults->value(defaultsKey::inboxBookmark).toByteArray(), bookmarkOf(otherInbox));
    QCOMPARE(m_defaults->value(defaultsKey::destinationBookmark).toByteArray(), bookmarkOf(m_library));
    QCOMPARE(state->inboxFolder(), std::optional<fs::path>(m_inbox));
    QVERIFY(state->isWatching());
  }

  void newFoldersGetANewWatcherThatTakesThePresentFiles() {
    auto state = startWithFolders();
    QSignalSpy phases(state.get(), &AppState::phaseChanged);
    const fs::path newInbox = m_root / "Nouvelle entrée";
    const fs::path newLibrary = m_root / "Nouvelles factures";
    testing::writeFileWhole(newInbox / "note.txt", kVagueNote);
    fs::create_directories(newLibrary);
    await([&](auto done) { state->chooseFolders(newInbox, newLibrary, done); });
    QCOMPARE(state->inboxFolder(), std::optional<fs::path>(newInbox));
    QVERIFY(state->isWatching());
    QTRY_VERIFY_WITH_TIMEOUT(hasDocumentNamed(state->inbox(), "note.txt"), kWaitMs);
    QCOMPARE(state->phase(), AppState::Phase::running());
    QCOMPARE(phases.count(), 0);  // the old task ended without a word
    QCOMPARE(m_defaults->value(defaultsKey::inboxBookmark).toByteArray(), bookmarkOf(newInbox));
  }

  // Fault: choosing new folders started the new pipeline (and its recovery)
  // while the old one was still on its file.
  void newFoldersWaitForTheFileInHand() {
    auto model = std::make_shared<HeldModel>();
    m_model = model;
    m_defaults->setValue(defaultsKey::confidenceThreshold, 1.5);  // always ask the model
    auto state = startWithFolders();
    QVERIFY(state->modelAvailable());
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QVERIFY(model->waitForCall(1));

    const fs::path newInbox = m_root / "Nouvelle entrée";
    const fs::path newLibrary = m_root / "Nouvelles factures";
    fs::create_directories(newInbox);
    fs::create_directories(newLibrary);
    bool switched = false;
    bool switchedWhileHeld = false;
    state->chooseFolders(newInbox, newLibrary, [&] {
      switched = true;
      switchedWhileHeld = !model->isReleased();
    });
    // The GUI thread goes on (the wait happens off it): the new folders are
    // remembered and the old watcher stopped, but the new pipeline does not
    // start while the old one holds its file.
    QTRY_COMPARE_WITH_TIMEOUT(m_defaults->value(defaultsKey::destinationBookmark).toByteArray(),
                              chosenLibraryBookmarkOf(newLibrary), kWaitMs);
    QVERIFY(!switched);
    QVERIFY(!state->isWatching());
    QCOMPARE(state->watchFailure(), std::nullopt);  // stopped on purpose: nothing failed
    model->release();
    QTRY_VERIFY_WITH_TIMEOUT(switched, kWaitMs);
    QVERIFY(!switchedWhileHeld);
    QVERIFY(state->isWatching());
    QCOMPARE(state->phase(), AppState::Phase::running());
    // The old pipeline finished its file and stored it.
    await([&](auto done) { state->refresh(done); });
    QVERIFY(hasDocumentNamed(state->inbox(), "note.txt"));
  }

  // Fault: while new folders waited for the old pipeline's file, approving
  // did nothing and said nothing; the pipeline in place does it.
  void actionsDuringAFolderSwitchUseThePipelineInPlace() {
    auto model = std::make_shared<HeldModel>(2);
    m_model = model;
    const auto releaseAtEnd = qScopeGuard([&] { model->release(); });  // also when a check fails
    m_defaults->setValue(defaultsKey::confidenceThreshold, 1.5);  // always ask the model
    auto state = startWithFolders();
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 1, kWaitMs);
    testing::writeFileWhole(m_inbox / "autre.txt", "encore des mots\n");
    QVERIFY(model->waitForCall(2));

    const fs::path newInbox = m_root / "Nouvelle entrée";
    const fs::path newLibrary = m_root / "Nouvelles factures";
    fs::create_directories(newInbox);
    fs::create_directories(newLibrary);
    bool switched = false;
    state->chooseFolders(newInbox, newLibrary, [&] { switched = true; });
    QTRY_VERIFY_WITH_TIMEOUT(!state->isWatching(), kWaitMs);  // the switch has begun

    ExtractionResult reviewed;
    reviewed.date = ExtractedField<DocumentDate>::make(DocumentDate::unchecked(2026, 9, 2), 1.0, FieldOrigin::user);
    reviewed.vendor = ExtractedField<std::string>::make("Boulangerie", 1.0, FieldOrigin::user);
    std::optional<bool> left;
    state->approve(state->inbox().front(), reviewed, [&](bool value) { left = value; });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY2(*left, qPrintable(state->alert().value_or(QString())));
    QVERIFY(!switched);
    QCOMPARE(state->library().size(), std::size_t(1));
    QVERIFY(fs::exists(state->library().front().currentURL));
    // Settings changed meanwhile reach the new pipeline too.
    state->settings().setTemplatePattern(QStringLiteral("{vendor}.{ext}"));
    state->settings().setThreshold(0.65);
    await([&](auto done) { state->applySettings(done); });

    model->release();
    QTRY_VERIFY_WITH_TIMEOUT(switched, kWaitMs);
    QCOMPARE(state->phase(), AppState::Phase::running());
    testing::writeFileWhole(newInbox / "facture.txt", kConfidentInvoice);
    QTRY_VERIFY_WITH_TIMEOUT(hasDocumentNamed(state->library(), "EDF.txt"), kWaitMs);
  }

  // Fault: quitting waited for the file in hand for as long as the language
  // model took to answer (minutes on a slow machine).
  void quittingDoesNotWaitForAFileBeingRead() {
    auto model = std::make_shared<HeldModel>();
    m_model = model;
    const auto releaseAtEnd = qScopeGuard([&] { model->release(); });  // also when a check fails
    m_defaults->setValue(defaultsKey::confidenceThreshold, 1.5);  // always ask the model
    auto state = startWithFolders();
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QVERIFY(model->waitForCall(1));

    // Should the stop wait for the model, the model is let go after a long
    // while, and the test fails.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool hung = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::milliseconds(3 * kWaitMs), [&] { return stopped; })) {
        hung = true;
        model->release();
      }
    });
    const bool nothingLeft = state->stopWork();
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    changed.notify_all();
    watchdog.join();
    QVERIFY(!hung);
    QVERIFY(!nothingLeft);  // the read goes on without the state
    QVERIFY(fs::exists(m_inbox / "note.txt"));

    // Nothing was lost: the note, still in the inbox, is listed at the next
    // start.
    model->release();
    state.reset();
    state = startWithFolders();
    QTRY_VERIFY_WITH_TIMEOUT(hasDocumentNamed(state->inbox(), "note.txt"), kWaitMs);
    // With nothing in hand, stopping leaves nothing behind.
    QVERIFY(state->stopWork());
  }

  // --- While running -----------------------------------------------------

  void theInboxVanishingSendsTheUserBackToOnboarding() {
    auto state = startWithFolders();
    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_VERIFY_WITH_TIMEOUT(state->library().size() == 1, kWaitMs);
    fs::remove_all(m_inbox);
    QTRY_COMPARE_WITH_TIMEOUT(state->phase(),
                              AppState::Phase::onboarding(
                                  QStringLiteral("Le dossier surveillé a disparu. Choisissez-le à nouveau.")),
                              kWaitMs);
    QVERIFY(!state->isWatching());
    QCOMPARE(state->library().size(), std::size_t(1));
    QCOMPARE(state->inboxFolder(), std::optional<fs::path>(m_inbox));
  }

  // Fault: the footer said the inbox was watched when it could not be.
  void anInboxThatCannotBeWatchedSaysWhy() {
    // A file where the folder should be: it exists, but cannot be watched.
    const fs::path notAFolder = m_root / "pas-un-dossier";
    testing::writeFileWhole(notAFolder, "x");
    auto state = makeState();
    await([&](auto done) { state->start(done); });
    await([&](auto done) { state->startPipeline(notAFolder, m_library, done); });
    QTRY_COMPARE_WITH_TIMEOUT(
        state->alert(),
        std::optional<QString>(
            QStringLiteral("Impossible de surveiller le dossier « pas-un-dossier » : N'est pas un dossier")),
        kWaitMs);
    QCOMPARE(state->phase(), AppState::Phase::running());
    QVERIFY(!state->isWatching());
    QCOMPARE(state->watchFailure(),
             std::optional(AppState::WatchFailure{
                 QStringLiteral("Impossible de surveiller le dossier « pas-un-dossier » : N'est pas un dossier")}));

    // Watching again clears it.
    await([&](auto done) { state->chooseFolders(m_inbox, m_library, done); });
    QVERIFY(state->isWatching());
    QCOMPARE(state->watchFailure(), std::nullopt);
  }

  // A watched folder replaced while running (renamed away, a new one made in
  // its place) is no longer watched: the state says so, without a reason.
  void aReplacedInboxIsNoLongerWatched() {
    auto state = startWithFolders();
    // Swapped in one step, so that the inbox's name never stands empty: a
    // check between a rename and a mkdir would rightly find it gone.
    const fs::path replacement = m_root / "Entrée nouvelle";
    fs::create_directories(replacement);
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, m_inbox.c_str(), RENAME_EXCHANGE) != 0) {
      QSKIP("This file system cannot exchange two folders in one step");
    }
    QTRY_COMPARE_WITH_TIMEOUT(state->watchFailure(), std::optional(AppState::WatchFailure{}), kWaitMs);
    QVERIFY(!state->isWatching());
    QCOMPARE(state->phase(), AppState::Phase::running());
  }

  // --- The road of a file, review and undo -------------------------------

  void anInvoiceIsFiledWhileAnotherIsHeld() {
    auto state = startWithFolders();
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 1, kWaitMs);
    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_VERIFY_WITH_TIMEOUT(state->library().size() == 1, kWaitMs);

    const DocumentSnapshot filed = state->library().front();
    QCOMPARE(filed.currentURL, m_library / "2026" / "2026-03" / "2026-03_EDF_59,99.txt");
    QVERIFY(fs::exists(filed.currentURL));
    QVERIFY(!fs::exists(m_inbox / "facture.txt"));
    QVERIFY(filed.text.empty());  // the lists leave the text out
    QCOMPARE(state->inbox().size(), std::size_t(1));
    QCOMPARE(state->inbox().front().currentURL, m_inbox / "note.txt");

    // After each file only its document was read again: a full reload
    // finds the lists as they are.
    testing::writeFileWhole(m_inbox / "zz-autre.txt", "encore des mots\n");
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 2, kWaitMs);
    QCOMPARE(state->inbox().front().currentURL, m_inbox / "zz-autre.txt");  // newest first
    const auto inbox = state->inbox();
    const auto library = state->library();
    QSignalSpy inboxChanges(state.get(), &AppState::inboxChanged);
    QSignalSpy libraryChanges(state.get(), &AppState::libraryChanged);
    await([&](auto done) { state->refresh(done); });
    QCOMPARE(inboxChanges.count(), 0);
    QCOMPARE(libraryChanges.count(), 0);
    QVERIFY(state->inbox() == inbox);
    QVERIFY(state->library() == library);
  }

  // After every kind of watched outcome the lists are what a full reload
  // reads: a document the store took is placed as stored, a file it did not
  // take (a duplicate, an unreadable file) changes nothing listed.
  void everyKindOfWatchedOutcomeLeavesTheListsAsAFullReload() {
    struct Seen {
      PipelineOutcome::Kind kind;
      bool stored;
      std::string name;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    auto state = startObserving([&](const PipelineOutcome& outcome) {
      std::lock_guard lock(mutex);
      seen.push_back({outcome.kind, outcome.stored, outcome.snapshot.currentURL.filename().string()});
    });
    const auto sawOutcomeFor = [&](const std::string& name) {
      std::lock_guard lock(mutex);
      return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.name == name; });
    };
    // Once the watch handed out `name`, a witness file goes in after it: the
    // watch takes a file only once the lists show the last one, so once the
    // witness is listed the state has placed what `name` gave. Then the
    // lists must be what a full reload reads (read here from the store, not
    // through the state, so that the state places the next outcomes as it
    // would with no reload in between).
    int witnesses = 0;
    const auto listsAreAFullReloadAfter = [&](const std::string& name) {
      if (!QTest::qWaitFor([&] { return sawOutcomeFor(name); }, kWaitMs)) return false;
      const std::string witness = "témoin-" + std::to_string(++witnesses) + ".txt";
      testing::writeFileWhole(m_inbox / witness, "rien " + std::to_string(witnesses) + "\n");
      if (!QTest::qWaitFor([&] { return hasDocumentNamed(state->inbox(), witness); }, kWaitMs)) return false;
      auto held = state->store()->fetchDocumentsWithoutText(DocumentStatus::inbox);
      auto failed = state->store()->fetchDocumentsWithoutText(DocumentStatus::failed);
      auto filed = state->store()->fetchDocumentsWithoutText(DocumentStatus::filed);
      if (!held || !failed || !filed) return false;
      held->insert(held->end(), failed->begin(), failed->end());
      return state->inbox() == *held && state->library() == DocumentList(std::move(*filed));
    };

    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);  // held
    QVERIFY(listsAreAFullReloadAfter("note.txt"));
    QVERIFY(hasDocumentNamed(state->inbox(), "note.txt"));

    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);  // filed
    QVERIFY(listsAreAFullReloadAfter("2026-03_EDF_59,99.txt"));
    QCOMPARE(state->library().size(), std::size_t(1));

    testing::writeFileWhole(m_inbox / "copie.txt", kVagueNote);  // a duplicate of the note
    QVERIFY(listsAreAFullReloadAfter("copie.txt"));
    QVERIFY(hasDocumentNamed(state->inbox(), "note.txt"));
    QVERIFY(!hasDocumentNamed(state->inbox(), "copie.txt"));

    testing::writeFileWhole(m_inbox / "cassé.pdf", "pas un PDF du tout");  // its text cannot be read: failed
    QVERIFY(listsAreAFullReloadAfter("cassé.pdf"));
    QVERIFY(hasDocumentNamed(state->inbox(), "cassé.pdf"));

    fs::rename(m_inbox / "note.txt", m_inbox / "renommée.txt");  // the held document, moved
    QVERIFY(listsAreAFullReloadAfter("renommée.txt"));
    QVERIFY(hasDocumentNamed(state->inbox(), "renommée.txt"));
    QVERIFY(!hasDocumentNamed(state->inbox(), "note.txt"));

    const bool canLockOut = ::geteuid() != 0;  // root reads any file
    if (canLockOut) {
      testing::writeFileWhole(m_inbox / "secret.txt", "illisible\n");  // cannot be opened: not stored
      fs::permissions(m_inbox / "secret.txt", fs::perms::none);
      QVERIFY(listsAreAFullReloadAfter("secret.txt"));
      QVERIFY(!hasDocumentNamed(state->inbox(), "secret.txt"));
      fs::permissions(m_inbox / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    }

    std::lock_guard lock(mutex);
    const auto has = [&](PipelineOutcome::Kind kind, bool stored) {
      return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.kind == kind && s.stored == stored; });
    };
    QVERIFY(has(PipelineOutcome::Kind::inbox, true));
    QVERIFY(has(PipelineOutcome::Kind::filed, true));
    QVERIFY(has(PipelineOutcome::Kind::duplicate, false));
    QVERIFY(has(PipelineOutcome::Kind::failed, true));
    if (canLockOut) QVERIFY(has(PipelineOutcome::Kind::failed, false));
  }

  // A store read that reaches the lists after the watch took a file may show
  // its document as changed since the watch stored it (a review, an undo):
  // the outcome's own snapshot is then older than the lists, and the
  // document is read again instead.
  void aWatchedOutcomeOlderThanTheListsIsReadAgain() {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<DocumentSnapshot> held;
    bool go = false;
    auto state = startObserving([&](const PipelineOutcome& outcome) {
      if (outcome.snapshot.currentURL.filename() != "note.txt") return;
      std::unique_lock lock(mutex);
      held = outcome.snapshot;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return go; });
    });
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               std::lock_guard lock(mutex);
                               return held.has_value();
                             }()),
                             kWaitMs);
    // The outcome is on its way; meanwhile its document changes in the store
    // and the lists are read again.
    DocumentSnapshot later;
    {
      std::lock_guard lock(mutex);
      later = *held;
    }
    later.extraction.vendor.value = "Boulangerie Martin";
    later.text.clear();
    QVERIFY(state->store()->upsertDocument(later));
    await([&](auto done) { state->refresh(done); });
    QVERIFY(hasDocumentNamed(state->inbox(), "note.txt"));
    QCOMPARE(state->inbox().front(), later);
    {
      std::lock_guard lock(mutex);
      go = true;
      changed.notify_all();
    }
    // Once a file after it is listed, the outcome has been placed.
    testing::writeFileWhole(m_inbox / "témoin.txt", "rien\n");
    QTRY_VERIFY_WITH_TIMEOUT(hasDocumentNamed(state->inbox(), "témoin.txt"), kWaitMs);
    const auto it = std::find_if(state->inbox().begin(), state->inbox().end(),
                                 [](const DocumentSnapshot& d) { return d.currentURL.filename() == "note.txt"; });
    QVERIFY(it != state->inbox().end());
    QCOMPARE(*it, later);
  }

  // The watch takes the next file once the state's lists hold the last one:
  // whenever the screens hear of a change, it is at most one file ahead.
  void theWatchIsNeverMoreThanOneFileAheadOfTheLists() {
    std::atomic<int> outcomes{0};
    auto state = startObserving([&](const PipelineOutcome&) { ++outcomes; });
    int mostAhead = 0;
    connect(state.get(), &AppState::libraryChanged, this, [&] {
      mostAhead = std::max(mostAhead, outcomes.load() - static_cast<int>(state->library().size()));
    });
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) {
      testing::writeFileWhole(m_inbox / ("facture-" + std::to_string(i) + ".txt"),
                              "EDF SA\nDate de facture : 15/03/2026\nTotal TTC : " + std::to_string(50 + i) + ",99 €\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(state->library().size() == kFiles, kWaitMs);
    QCOMPARE(outcomes.load(), kFiles);
    QVERIFY2(mostAhead <= 1, qPrintable(QString::number(mostAhead)));
  }

  // The store's volume fills up while invoices come in: the user is told
  // once, the files stay in the inbox and are tried again and again, and
  // once there is room they are filed, with no restart.
  void aFullStoreDiskIsSaidOnceAndItsFilesAreFiledOnceThereIsRoom() {
    testing::SmallVolume volume(m_root / "data", 4 << 20);  // $XDG_DATA_HOME: the store's folder
    if (!volume.mounted()) QSKIP(volume.why().c_str());
    std::atomic<int> storeFailures{0};
    auto state = startObserving(
        [&](const PipelineOutcome& outcome) {
          if (outcome.problem == PipelineOutcome::Problem::store) ++storeFailures;
        },
        StoreRetry{std::chrono::milliseconds(100), std::chrono::milliseconds(400)});
    QCOMPARE(state->phase(), AppState::Phase::running());
    // The user dismisses each alert as soon as it shows.
    QStringList alerts;
    connect(state.get(), &AppState::alertChanged, this, [&] {
      if (!state->alert()) return;
      alerts << *state->alert();
      state->clearAlert();
    });

    QVERIFY(volume.fill());
    const std::vector<std::string> names{"edf.txt", "orange.txt", "free.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      testing::writeFileWhole(m_inbox / names[i], "EDF SA\nDate de facture : 15/03/2026\nTotal TTC : " +
                                                      std::to_string(50 + i) + ",99 €\n");
    }
    // Each file is tried, then tried again, while the disk stays full.
    QTRY_VERIFY_WITH_TIMEOUT(storeFailures.load() >= 3 * static_cast<int>(names.size()), kWaitMs);
    QCOMPARE(alerts, QStringList{QStringLiteral(
                         "Base de données : La base de données ou le disque est plein (SQLite 13)")});
    for (const auto& name : names) QVERIFY(fs::exists(m_inbox / name));
    QVERIFY(state->library().empty());

    volume.free();
    QTRY_COMPARE_WITH_TIMEOUT(state->library().size(), names.size(), kWaitMs);
    for (const auto& name : names) QVERIFY(!fs::exists(m_inbox / name));
    for (const auto& document : state->library()) QVERIFY(fs::exists(document.currentURL));
    QVERIFY(state->inbox().empty());
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(state->phase(), AppState::Phase::running());
    QVERIFY(state->isWatching());
    state.reset();  // before its store's volume goes
  }

  void aMissingReaderIsSaidOnceAndItsFilesAreFiledOnceItIsThere() {
    const fs::path reader = m_root / "lecteur" / "tavelo-reader";
    std::atomic<int> readerFailures{0};
    auto state = startObserving(
        [&](const PipelineOutcome& outcome) {
          if (outcome.problem == PipelineOutcome::Problem::reader) ++readerFailures;
        },
        StoreRetry{std::chrono::milliseconds(100), std::chrono::milliseconds(400)}, reader);
    QCOMPARE(state->phase(), AppState::Phase::running());
    // The user dismisses each alert as soon as it shows.
    QStringList alerts;
    connect(state.get(), &AppState::alertChanged, this, [&] {
      if (!state->alert()) return;
      alerts << *state->alert();
      state->clearAlert();
    });

    const std::vector<std::string> names{"edf.txt", "orange.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      testing::writeFileWhole(m_inbox / names[i], "EDF SA\nDate de facture : 15/03/2026\nTotal TTC : " +
                                                      std::to_string(50 + i) + ",99 €\n");
    }
    // Each file is tried, then tried again, while no reader can start.
    QTRY_VERIFY_WITH_TIMEOUT(readerFailures.load() >= 3 * static_cast<int>(names.size()), kWaitMs);
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts.front().startsWith(
                 QStringLiteral("Le lecteur de documents est introuvable ou n’a pas pu démarrer : ")),
             qPrintable(alerts.front()));
    QVERIFY2(alerts.front().contains(QString::fromStdString(reader.string())), qPrintable(alerts.front()));
    for (const auto& name : names) QVERIFY(fs::exists(m_inbox / name));
    QVERIFY(state->library().empty());
    QVERIFY(state->inbox().empty());

    fs::create_directories(reader.parent_path());
    fs::copy_file(TAVELO_READER_PROGRAM, reader);
    QTRY_COMPARE_WITH_TIMEOUT(state->library().size(), names.size(), kWaitMs);
    for (const auto& name : names) QVERIFY(!fs::exists(m_inbox / name));
    QCOMPARE(alerts.size(), 1);
    QVERIFY(state->isWatching());
  }

  void approveUndoAndUndoLastTexts() {
    auto state = startWithFolders();
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 1, kWaitMs);
    const DocumentSnapshot held = state->inbox().front();

    ExtractionResult reviewed;
    reviewed.date = ExtractedField<DocumentDate>::make(DocumentDate::unchecked(2026, 9, 2), 1.0, FieldOrigin::user);
    reviewed.vendor = ExtractedField<std::string>::make("Boulangerie", 1.0, FieldOrigin::user);
    reviewed.amount = ExtractedField<Decimal>::make(*Decimal::parse("12.5"), 1.0, FieldOrigin::user);
    reviewed.currency = ExtractedField<std::string>::make("EUR", 1.0, FieldOrigin::user);

    std::optional<bool> left;
    state->approve(held, reviewed, [&](bool value) { left = value; });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY(*left);
    QVERIFY(state->inbox().empty());
    QCOMPARE(state->library().size(), std::size_t(1));

    // Approving it again: it is no longer in the inbox.
    left.reset();
    state->approve(held, reviewed, [&](bool value) { left = value; });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY(!*left);
    QCOMPARE(state->alert(), std::optional<QString>(QStringLiteral("Validation impossible : notInInbox(%1)")
                                                        .arg(QString::fromStdString(held.id.toString()))));
    state->clearAlert();

    // A new file where the document came from blocks its undo.
    const DocumentSnapshot filed = state->library().front();
    testing::writeFileWhole(m_inbox / "note.txt", "autre chose\n");
    await([&](auto done) { state->undo(filed, done); });
    QCOMPARE(state->alert(),
             std::optional<QString>(QStringLiteral("Annulation impossible : un fichier occupe déjà « note.txt ».")));
    QCOMPARE(state->library().size(), std::size_t(1));
    state->clearAlert();

    fs::remove(m_inbox / "note.txt");
    await([&](auto done) { state->undoLast(done); });
    QVERIFY(!state->alert());
    QVERIFY(state->library().empty());
    QVERIFY(fs::exists(m_inbox / "note.txt"));

    await([&](auto done) { state->undoLast(done); });
    QCOMPARE(state->alert(), std::optional<QString>(QStringLiteral("Aucun classement à annuler.")));
  }

  // The review and the undos read again only their document; whatever they
  // give, the lists are then those a full reload gives, and they are so when
  // the action's result is handed back.
  void theListsAfterEachReviewActionAreAFullReload() {
    auto state = startWithFolders();
    for (int i = 0; i < 3; ++i)
      testing::writeFileWhole(m_inbox / ("facture " + std::to_string(i) + ".txt"),
                              std::string(kConfidentInvoice) + "Référence " + std::to_string(i) + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(state->library().size() == 3, kWaitMs);
    for (int i = 0; i < 2; ++i)
      testing::writeFileWhole(m_inbox / ("note " + std::to_string(i) + ".txt"),
                              std::string(kVagueNote) + "note " + std::to_string(i) + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 2, kWaitMs);

    QString differs;
    const auto check = [&] { differs = differenceFromAFullReload(*state); };
    ExtractionResult reviewed;
    reviewed.date = ExtractedField<DocumentDate>::make(DocumentDate::unchecked(2026, 9, 2), 1.0, FieldOrigin::user);
    reviewed.vendor = ExtractedField<std::string>::make("Boulangerie", 1.0, FieldOrigin::user);
    reviewed.amount = ExtractedField<Decimal>::make(*Decimal::parse("12.5"), 1.0, FieldOrigin::user);

    // Approved: the document leaves the inbox for the library.
    const DocumentSnapshot held = state->inbox().back();
    std::optional<bool> left;
    state->approve(held, reviewed, [&](bool value) {
      check();
      left = value;
    });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY(*left);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(state->library().size(), std::size_t(4));

    // Refused: nothing is read again, nothing is announced.
    QSignalSpy inboxChanges(state.get(), &AppState::inboxChanged);
    QSignalSpy libraryChanges(state.get(), &AppState::libraryChanged);
    const std::uint64_t revision = state->libraryRevision();
    left.reset();
    state->approve(held, reviewed, [&](bool value) {
      check();
      left = value;
    });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY(!*left);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(inboxChanges.count(), 0);
    QCOMPARE(libraryChanges.count(), 0);
    QCOMPARE(state->libraryRevision(), revision);
    state->clearAlert();

    // Undone from the library: a document in the middle of the list.
    const DocumentSnapshot middle = state->library()[1];
    await([&](auto done) {
      state->undo(middle, [&, done] {
        check();
        done();
      });
    });
    QVERIFY(!state->alert());
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(state->library().size(), std::size_t(3));

    // Refused: a new file stands where the next one came from.
    const DocumentSnapshot blocked = state->library().back();
    testing::writeFileWhole(blocked.originalURL, "autre chose\n");
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 3, kWaitMs);
    await([&](auto done) {
      state->undo(blocked, [&, done] {
        check();
        done();
      });
    });
    QVERIFY(state->alert().value_or(QString()).startsWith(QStringLiteral("Annulation impossible : ")));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    state->clearAlert();

    // The latest filing undone, then the undo of the latest refused (its
    // place is taken), then nothing left to undo.
    for (std::size_t filed = state->library().size(); filed > 0; --filed) {
      const DocumentSnapshot& latest = *std::max_element(
          state->library().begin(), state->library().end(),
          [](const DocumentSnapshot& a, const DocumentSnapshot& b) { return a.filedAt < b.filedAt; });
      const bool blockedNext = latest.id == blocked.id;
      await([&](auto done) {
        state->undoLast([&, done] {
          check();
          done();
        });
      });
      QVERIFY2(differs.isEmpty(), qPrintable(differs));
      if (blockedNext) {
        QVERIFY(state->alert().value_or(QString()).startsWith(QStringLiteral("Annulation impossible : ")));
        state->clearAlert();
        break;
      }
      QVERIFY(!state->alert());
    }
    fs::remove(blocked.originalURL);
    while (!state->library().empty()) await([&](auto done) { state->undoLast(done); });
    await([&](auto done) {
      state->undoLast([&, done] {
        check();
        done();
      });
    });
    QCOMPARE(state->alert(), std::optional<QString>(QStringLiteral("Aucun classement à annuler.")));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    state->clearAlert();

    // Approved, but the filing fails: the document stays held, with its error.
    const fs::path gone = m_root / "gone" / "Factures";
    fs::create_directories(gone);
    await([&](auto done) { state->startPipeline(m_inbox, gone, done); });
    fs::remove_all(m_root / "gone");
    left.reset();
    state->approve(state->inbox().front(), reviewed, [&](bool value) {
      check();
      left = value;
    });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY(!*left);
    QVERIFY(state->alert().value_or(QString()).startsWith(QStringLiteral("Classement impossible : ")));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
  }

  void approveWhenTheFilerCannotMoveKeepsTheDocumentHeld() {
    auto state = startWithFolders();
    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QTRY_VERIFY_WITH_TIMEOUT(state->inbox().size() == 1, kWaitMs);
    // The library and its parent are gone: the filer never recreates them.
    const fs::path gone = m_root / "gone" / "Factures";
    fs::create_directories(gone);
    await([&](auto done) { state->startPipeline(m_inbox, gone, done); });
    fs::remove_all(m_root / "gone");

    ExtractionResult reviewed;
    reviewed.vendor = ExtractedField<std::string>::make("Boulangerie", 1.0, FieldOrigin::user);
    std::optional<bool> left;
    state->approve(state->inbox().front(), reviewed, [&](bool value) { left = value; });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), kWaitMs);
    QVERIFY(!*left);
    const QString alert = state->alert().value_or(QString());
    QVERIFY2(alert.startsWith(QStringLiteral("Classement impossible : ")), qPrintable(alert));
    QVERIFY2(!alert.contains(QStringLiteral("No such file")), qPrintable(alert));
    QCOMPARE(state->inbox().size(), std::size_t(1));
  }

  void actionsWithoutAPipelineDoNothing() {
    auto state = makeState();
    await([&](auto done) { state->refresh(done); });
    await([&](auto done) { state->applySettings(done); });
    await([&](auto done) { state->undoLast(done); });
    std::optional<bool> left;
    state->approve(DocumentSnapshot{}, ExtractionResult{}, [&](bool value) { left = value; });
    QTRY_VERIFY(left.has_value());
    QVERIFY(!*left);
    QVERIFY(!state->alert());
    QCOMPARE(state->phase(), AppState::Phase::starting());
  }

  void aFailedReloadSaysSoInFrench() {
    auto state = startWithFolders();
    QVERIFY(state->store()->TEST_execute("ALTER TABLE DocumentRecord RENAME TO Hidden").ok());
    await([&](auto done) { state->refresh(done); });
    QCOMPARE(state->alert(), std::optional<QString>(QStringLiteral(
                                 "Lecture de la base impossible : Erreur de la base de données (SQLite 1)")));
    QVERIFY(state->store()->TEST_execute("ALTER TABLE Hidden RENAME TO DocumentRecord").ok());
  }

  void settingsReachTheRunningPipeline() {
    auto state = startWithFolders();
    state->settings().setTemplatePattern(QStringLiteral("{vendor}.{ext}"));
    state->settings().setThreshold(0.65);
    state->settings().setUseModel(false);
    await([&](auto done) { state->applySettings(done); });
    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_VERIFY_WITH_TIMEOUT(state->library().size() == 1, kWaitMs);
    QCOMPARE(state->library().front().currentURL, m_library / "2026" / "2026-03" / "EDF.txt");
  }

  void pipelineSettingsAndProposedPaths() {
    auto state = makeState();
    AppSettings& settings = state->settings();
    settings.setTemplatePattern(QStringLiteral("{vendor"));
    settings.setThreshold(0.7);
    settings.setUseModel(false);
    const PipelineSettings built = state->makePipelineSettings(m_library);
    QCOMPARE(built.destination, m_library);
    QCOMPARE(built.renameTemplate, defaultRenameTemplate());
    QCOMPARE(built.threshold, 0.7);
    QCOMPARE(built.defaultCurrency, std::string("EUR"));
    QVERIFY(!built.useModel);

    RenameFields fields;
    fields.vendor = "EDF";
    fields.amount = Decimal::parse("59.99");
    QCOMPARE(state->proposedPath(fields, QStringLiteral("pdf")), QStringLiteral("sans-date/sans-date_EDF_59,99.pdf"));
    settings.setTemplatePattern(QStringLiteral("{date}_{vendor}.{ext}"));
    fields.date = DocumentDate::unchecked(2026, 9, 2);
    QCOMPARE(state->proposedPath(fields, QStringLiteral("pdf")), QStringLiteral("2026/2026-09/2026-09-02_EDF.pdf"));
  }
};

QTEST_GUILESS_MAIN(AppStateTest)
#include "AppState_test.moc"
