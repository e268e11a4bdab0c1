// AppState: the application's controller. One object on the GUI thread that
// holds what the screens show: the phase, the two document lists, the folders
// in use, whether the inbox is watched, and the pending alert. It is the Qt
// side of the library's session (core/intake/LibrarySession.h), which owns
// the store, the pipeline with its filer, the folder watcher and the watch:
// the state runs the start-up over it (store, saved folders, pipeline),
// hands it the user's folders, settings, reviews and undos, and turns what
// it reports into properties, signals and French alerts.
//
// Every core call blocks (store, recovery, OCR, the language model), so the
// operations below start their work off the GUI thread and return at once;
// results come back to the GUI thread through queued calls, and an optional
// `done` callback runs there once the operation has finished. Properties
// notify only when their value differs.
//
// Threads: the state's background pool runs the blocking calls (the
// session's, and the list reloads from the store), and each result comes
// back through the state's reply path (app/shell/background/InBackground.h).
// The session's watch threads report each
// pipeline start, each processed file and the end of each watch; each report
// is queued to the GUI thread, and after each file the session's watch waits
// until the GUI thread has reloaded the lists (it gives up at once when its
// watch is ended, so neither side ever waits on the other for good). Reports
// of a pipeline start that a later one replaced are dropped.
//
// Stopping (stopWork, then the destructor) drops every result still to come,
// then stops the session: its watch ends and the work in hand is waited for,
// except a file that is being read (its text, or the language model's
// answer): nothing is written while a file is read, and the file, still in
// the inbox, is read again at the next start. The destructor then waits for
// that read too; a program that is quitting need not.
//
// Thread contract: GUI thread only (construction, every method, every signal).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/state/AppSettings.h"
#include "app/shell/state/DocumentLists.h"
#include "core/filing/RenameTemplate.h"
#include "core/intake/Options.h"
#include "core/model/DocumentSnapshot.h"

namespace tavelo {

// Only pointed to or named here: a screen that includes this header does not
// compile the store, the pipeline or the reading code.
class ModelFieldExtracting;
class TaveloStore;
struct PipelineOutcome;
struct PipelineSettings;
struct PipelineStartReport;
struct WatchEnd;

class AppState final : public QObject {
  Q_OBJECT

 public:
  struct Phase {
    enum class Kind { onboarding, fatal, starting, running };

    Kind kind = Kind::starting;
    std::optional<QString> message;  // onboarding: why (may be missing); fatal: always set

    static Phase onboarding(std::optional<QString> message = std::nullopt) { return {Kind::onboarding, std::move(message)}; }
    static Phase fatal(QString message) { return {Kind::fatal, std::move(message)}; }
    static Phase starting() { return {Kind::starting, std::nullopt}; }
    static Phase running() { return {Kind::running, std::nullopt}; }

    friend bool operator==(const Phase&, const Phase&) = default;
  };

  // The settings window's tabs, in order. (The template tab is `renameTemplate`:
  // `template` is a C++ keyword.)
  enum class SettingsTab { folders, renameTemplate, extraction, updates };
  enum class SidebarItem { inbox, library };

  // What the constructor needs from outside; tests stand in for the defaults
  // and the language model.
  struct Environment {
    std::shared_ptr<UserDefaults> defaults;  // the user's JSON defaults when null
    // Asked once, off the GUI thread, as soon as the state is made; its
    // answer (null: no model) is kept for the rest of the run. Defaults to the
    // local model server's availability probe.
    std::function<std::shared_ptr<ModelFieldExtracting>()> modelExtractor;
    // The session's tunables; the state's own pool has `workerThreads`.
    LibraryOptions options;
    // How often a file is offered again while the store cannot take it.
    StoreRetry storeRetry;
    // The document reader the watch reads through; the installed one when
    // empty (tests name another).
    std::filesystem::path readerProgram;
    // Tests: sees each watched file's outcome, on the watch thread, before
    // the lists are reloaded for it.
    std::function<void(const PipelineOutcome&)> TEST_onOutcome;
  };

  explicit AppState(Environment environment = {}, QObject* parent = nullptr);
  ~AppState() override;

  // Ends the watch and drops every result still to come (no list, alert or
  // `done` changes after it); waits for the work in hand unless all of it is
  // reading a file. True when no work is left running; false when a read
  // goes on, which the process may leave behind by ending at once: all that
  // was done is saved and journaled. The destructor calls it.
  bool stopWork();

  AppSettings& settings() const { return *m_settings; }
  bool isDemo() const { return m_isDemo; }

  Phase phase() const { return m_phase; }
  SettingsTab settingsTab() const { return m_settingsTab; }
  void setSettingsTab(SettingsTab tab);

  const std::vector<DocumentSnapshot>& inbox() const { return m_lists.inbox(); }
  // The filed documents, newest added first, without their text; shared
  // with the screens that show them.
  const DocumentList& library() const { return m_lists.library(); }
  // Counts the changes of library(). The last change either concerned one
  // document (libraryTouched: its id; every other document is as it was) or
  // replaced the list whole (libraryTouched: nothing). A screen that took
  // the list at the revision before may compare only that document.
  std::uint64_t libraryRevision() const { return m_lists.libraryRevision(); }
  const std::optional<Uuid>& libraryTouched() const { return m_lists.libraryTouched(); }
  std::optional<std::filesystem::path> inboxFolder() const { return m_inboxFolder; }
  std::optional<std::filesystem::path> destinationFolder() const { return m_destinationFolder; }

  // True while the watcher is really watching the inbox (false when the
  // folder could not be watched, or before the pipeline started).
  bool isWatching() const { return m_watching; }

  // Why the inbox is not watched although it should be: watching could not
  // start, or ended by itself (the folder was moved away or replaced), with
  // the reason when one is known. Missing while watching, before the first
  // pipeline start, and while folders are switched (which stops watching on
  // purpose: the failure, if any, stays until the new watch has started).
  struct WatchFailure {
    std::optional<QString> reason;
    friend bool operator==(const WatchFailure&, const WatchFailure&) = default;
  };
  std::optional<WatchFailure> watchFailure() const { return m_watchFailure; }

  std::optional<QString> alert() const { return m_alert; }
  void setAlert(std::optional<QString> text);
  void clearAlert() { setAlert(std::nullopt); }

  // Whether the local language model answered when it was asked, once, as
  // the state was made: missing until it has answered, then fixed for the
  // rest of the run.
  std::optional<bool> modelAvailability() const { return m_modelAvailability; }
  // The availability, false until it is known.
  bool modelAvailable() const { return m_modelAvailability.value_or(false); }

  // Start-up: open the store, find the folders, start the pipeline. Only the
  // first call does anything; a call while one is in hand changes nothing.
  void start(std::function<void()> done = {});
  // Ends the start-up before it begins: the phase becomes fatal with
  // `message`, and start() does nothing from then on, so the store is never
  // opened (a launch that could not take its store's lock). Nothing once
  // start() was called.
  void refuseStart(QString message);
  // "Base de données illisible : " and the reason: the fatal text of a
  // store that cannot be opened or locked.
  static QString unreadableStoreText(const QString& reason);
  void chooseFolders(const std::filesystem::path& watched, const std::filesystem::path& destination,
                     std::function<void()> done = {});
  // Ends the current watch, then has the session (once the previous pipeline
  // is out of use) run the filer's recovery, settle interrupted filings,
  // build the new pipeline and watcher and start watching. Nothing when no
  // store is open.
  void startPipeline(const std::filesystem::path& watched, const std::filesystem::path& destination,
                     std::function<void()> done = {});
  void refresh(std::function<void()> done = {});
  // The reload after one processed file, as the watch task runs it: the
  // lists end as a full reload would leave them, but only the file's
  // document is placed (a large library is not read in full per file): the
  // outcome's own when it is the document as stored, else one read by id.
  void refreshAfter(const PipelineOutcome& outcome, std::function<void()> done = {});
  void applySettings(std::function<void()> done = {});
  // The review and the undos read again only the document they changed and
  // put it in its place, which leaves the lists as a full reload would; the
  // screens are told before `done` runs. A refused review reloads nothing;
  // an undoLast that fails or finds nothing reloads everything.
  // `done` receives true when the document left the inbox.
  void approve(const DocumentSnapshot& document, const ExtractionResult& reviewed,
               std::function<void(bool)> done = {});
  void undo(const DocumentSnapshot& document, std::function<void()> done = {});
  void undoLast(std::function<void()> done = {});

  PipelineSettings makePipelineSettings(const std::filesystem::path& destination) const;
  // The destination path relative to the library root, "/" separated.
  QString proposedPath(const RenameFields& fields, const QString& extension) const;

  // The store file's location: "Demo.store" for the demonstration, otherwise
  // "Tavelo.store", in supportFolder(). Touches no disk: the session makes
  // the folder when start() opens the store, off the GUI thread.
  static std::filesystem::path storeURL(bool demo);
  // $XDG_DATA_HOME/Tavelo, where the store, its lock and the demo folders live.
  static std::filesystem::path supportFolder();
  // The demo's watched folder and library: …/Tavelo/Demo/Entrée and …/Factures.
  static std::filesystem::path demoInboxFolder();
  static std::filesystem::path demoDestinationFolder();

  // The shared store, once start() has opened it (for screens that read it
  // directly, off the GUI thread).
  std::shared_ptr<TaveloStore> store() const;

 Q_SIGNALS:
  void phaseChanged();
  void settingsTabChanged();
  void inboxChanged();
  void libraryChanged();
  void foldersChanged();
  void watchingChanged();
  void watchFailureChanged();
  void alertChanged();
  void modelAvailableChanged();

 private:
  struct Machinery;

  void setPhase(Phase phase);
  void setInboxList(std::vector<DocumentSnapshot> documents);
  void setLibraryList(DocumentList documents);
  void setFolders(std::optional<std::filesystem::path> inbox, std::optional<std::filesystem::path> destination);
  void setWatching(bool watching);
  void setWatchFailure(std::optional<WatchFailure> failure);
  void setModelAvailability(bool available);

  // The session's reports, on the GUI thread.
  void pipelineStarted(const PipelineStartReport& report, const std::function<void()>& done);
  // Calls `done` once no reload is on its way (at once when none is).
  void afterReloads(std::function<void()> done);
  void runAfterReloads();
  // After one watched file: `next` lets the watch take the next file.
  void reloadForWatch(std::uint64_t start, const PipelineOutcome& outcome, const std::function<void()>& next);
  void checkInboxStillExists(const WatchEnd& end);
  // Keeps the mount point that holds the library in its bookmark, after a
  // filing found it new or changed. GUI thread.
  void rememberLibraryVolume(const std::filesystem::path& library, const std::filesystem::path& mountPoint);
  // Raises the alert when the store starts failing to take watched files,
  // once until one is stored again.
  void noteStoreHealth(const PipelineOutcome& outcome);
  // Brings the lists up to date after one file: only its document is read
  // again and put in its place (a full reload when a full one is in flight).
  void reloadDocument(const Uuid& id, std::function<void()> done);
  // The same after a review or an undo of that one document: the screens are
  // told before `done` runs. A failed read reloads in full, with its alert.
  void reloadForAction(const Uuid& id, std::function<void()> done);
  // Tells the screens of the lists a change moved.
  void announce(DocumentLists::Changed changed);

  // Runs `work` on the state's pool and hands its result to `then` on the GUI thread,
  // unless the state is gone by then.
  template <class Work, class Then>
  void inBackground(Work work, Then then);

  std::unique_ptr<AppSettings> m_settings;
  bool m_isDemo = false;
  Phase m_phase;
  SettingsTab m_settingsTab = SettingsTab::folders;
  DocumentLists m_lists;
  std::optional<std::filesystem::path> m_inboxFolder;
  std::optional<std::filesystem::path> m_destinationFolder;
  bool m_watching = false;
  std::optional<WatchFailure> m_watchFailure;
  std::optional<QString> m_alert;
  std::optional<bool> m_modelAvailability;
  std::unique_ptr<Machinery> m_machinery;
};

}  // namespace tavelo
