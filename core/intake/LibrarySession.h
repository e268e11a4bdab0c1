// LibrarySession: one library's life in a process. It opens the store, once,
// and keeps it until the session ends; each pipeline start (the folders
// chosen at start-up, or chosen again later) makes a filer, a text extractor,
// a pipeline and a folder watcher of its own, runs the filer's recovery,
// settles the filings an interruption cut short, and then watches the inbox,
// handing each settled file to the pipeline. Reviews, undos and new settings
// go to the pipeline in place. Stopping ends the watch and waits for the work
// in hand.
//
// The program's controller, the road program that the crash tests kill, and
// the benchmarks go through this class, so that they all run one start
// sequence:
//
//   LibrarySession session(environment, callbacks);
//   session.openStore(storeFile);                     // once, before the folders are known
//   session.startPipeline(inbox, library, settings);  // recovery, settling, watch
//   ...                                               // files come to callbacks.handled
//   session.stop();
//
// Pipeline starts. startPipeline() returns at once: it ends the current watch
// (its stream is cancelled, so the watch loop returns after the file in
// hand) and hands the rest to a thread of the start's own, the watch thread.
// That thread waits until no earlier pipeline is in use any more (its watch
// over, and every review or undo that went to it), so that the new filer's
// recovery never runs beside the old pipeline's last filing; meanwhile
// reviews, undos and settings still go to the old pipeline, and settings
// handed over meanwhile reach the new one before its first file. A start
// that a later start (or stop()) overtakes gives up: it reports itself not
// running and watches nothing. The program makes one session for the whole
// run, so its store is opened once, before the folders are chosen, and
// outlives every pipeline.
//
// Stopping. stop() refuses everything from then on, ends the watch, and
// waits for the work in hand (a pipeline start, a review, an undo, the watch
// loop's file) except a file that is being read (its text extracted or the
// language model asked): nothing is written while a file is read, and that
// file, still in the inbox, is read again at the next start. The destructor
// stops, then waits for the reading too.
//
// Locking rule: nothing whose end calls back into the session (an engine,
// whose last hold going runs engineGone(), or anything holding one) is let go
// of while the session's lock is held; a hold taken under the lock is
// dropped after it.
//
// Thread contract: safe for concurrent use; no method needs a particular
// thread, and none but stop() and the destructor waits for the session's own
// threads. openStore(), model(), fileReviewed(), undo(), undoLatest(), process() and
// updateSettings() block on the disk, the store, OCR or the language model:
// a GUI calls them off its own thread. startPipeline() and the accessors
// return at once. The callbacks run on the watch thread of the start they
// belong to (`libraryVolume` on whichever thread filed the document), never
// under a lock of the session; they may call any method but stop().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/filing/FileOperation.h"
#include "core/filing/Filer.h"
#include "core/filing/FilerDisk.h"
#include "core/intake/Bookmarks.h"
#include "core/intake/Options.h"
#include "core/intake/Pipeline.h"
#include "core/platform/Result.h"
#include "core/reading/ModelFieldExtraction.h"
#include "core/store/StoreError.h"
#include "core/store/TaveloStore.h"

namespace tavelo {

// Why the store could not be opened: its folder could not be made, or the
// file is not a store that can be read.
struct StoreOpenError {
  enum class Kind { folder, store };

  Kind kind = Kind::store;
  std::filesystem::path folder;  // folder: the folder that could not be made
  std::error_code folderError;   // folder: why
  StoreError storeError;         // store: the store's own error

  // For the user, after "Base de données illisible : ": the system's French
  // phrase and the folder in parentheses, or the store's description.
  std::string description() const;
};

// The folders that the saved bookmarks lead to at start-up.
struct SavedFolders {
  enum class Kind {
    notChosen,  // a bookmark is missing: the folders are still to be chosen
    missing,    // a bookmark cannot be resolved, or nothing is at its place
    found,      // both resolved to something that exists
  };

  Kind kind = Kind::notChosen;
  std::filesystem::path watched;      // found
  std::filesystem::path destination;  // found
  // Fresh bookmark data to save, for a bookmark that resolved stale. The
  // inbox's may come with `missing` (the destination failed after it).
  std::optional<BookmarkData> refreshedInbox;
  std::optional<BookmarkData> refreshedDestination;
};

// How a pipeline start of a LibrarySession ended, for its `started` callback.
struct PipelineStartReport {
  std::uint64_t start = 0;  // what startPipeline() returned
  // False when a later start or stop() came first: this start built
  // nothing, or dropped what it built, and watches nothing.
  bool running = false;
  std::filesystem::path watched;
  std::filesystem::path destination;
  // Why the filer's recovery failed; the start went on all the same.
  std::optional<FilerError> recoveryFailure;
  // Why the inbox could not be watched (its watch ends at once).
  std::optional<std::error_code> watchFailure;
  bool modelAvailable = false;
  // Documents whose record the start's settling changed (interrupted
  // filings followed or finished): lists read before it are out of date.
  int settled = 0;
};

// How the watch of a LibrarySession's pipeline start ended: its stream
// finished (the folder went away or was replaced, or could not be watched),
// or the watch was ended on purpose.
struct WatchEnd {
  std::uint64_t start = 0;
  std::filesystem::path watched;
  // Ended by a later start or by stop(): nobody needs to hear of it.
  bool cancelled = false;
  // Whether anything was at the watched path when the loop returned.
  bool inboxExists = false;
  // Why the folder could not be watched, when that is why it ended.
  std::optional<std::error_code> failure;
};

class LibrarySession {
 public:
  // What the session is made with; a test changes only what it is about.
  struct Environment {
    LibraryOptions options;
    // The language model, asked once on first need (model(), or the first
    // pipeline start) and kept for the rest of the session; its answer may
    // be null (no model). No model when empty.
    std::function<std::shared_ptr<ModelFieldExtracting>()> modelExtractor;
    // How often a file is offered again while the store cannot take it.
    Pipeline::StoreRetry storeRetry;
    // The filer's journal is the store; when set, each pipeline start's
    // filer writes through what this makes of it instead (the crash tests
    // stop after chosen records).
    std::function<std::unique_ptr<OperationJournal>(OperationJournal& store)> journal;
    // The filer's disk; the real one when null. Shared by every start.
    std::shared_ptr<FilerDisk> disk;
    // Tests only: called under the session's lock each time a query or an
    // operation takes hold of a retiring pipeline (one a start in hand is
    // replacing), with a count of the holds on it, that one included. A test
    // waits there until the hold is the last one, which the session must
    // then let go of after its lock.
    std::function<void(const std::function<long()>& holds)> retiredEngineHeld;
    // How files are read; when null, through the document reader at
    // `readerProgram` (the installed one when empty) under the options'
    // reading limits. Shared by every start.
    std::shared_ptr<const TextExtracting> extractor;
    std::filesystem::path readerProgram;
  };

  struct Callbacks {
    // After each file the watch handled. The next file is taken once `next`
    // has been called (from any thread, at most once) or the watch was
    // ended, so that whoever shows the lists can catch up file by file.
    // Null: the watch goes on at once.
    std::function<void(std::uint64_t start, const PipelineOutcome& outcome, std::function<void()> next)> handled;
    // Once per start whose pipeline ran, after its loop returned.
    std::function<void(const WatchEnd& end)> ended;
    // A filing found the library held by another mount point than the one
    // known (or the first time): keep it for the next start's settings.
    std::function<void(const std::filesystem::path& destination, const std::filesystem::path& mountPoint)>
        libraryVolume;
  };

  LibrarySession(Environment environment, Callbacks callbacks);
  // Stops, then waits for everything, a file being read included.
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Opens the store file `file`, making its folder when missing. Once open,
  // the store stays for the whole session (folder changes do not touch it),
  // and later calls change nothing.
  Result<void, StoreOpenError> openStore(const std::filesystem::path& file);
  // The store, once open; null before.
  std::shared_ptr<TaveloStore> store() const;

  // The folders the saved bookmarks lead to now (the disk is asked).
  static SavedFolders findSavedFolders(const std::optional<BookmarkData>& inbox,
                                       const std::optional<BookmarkData>& destination);

  // The language model, asked on the first call (which waits for the
  // answer) and kept; null when there is none.
  std::shared_ptr<ModelFieldExtracting> model();

  // Ends the current watch at once, then starts, on a thread of its own:
  // recovery, settling, the new pipeline (with `settings`, whose destination
  // must be `destination`) and the watch of `watched`. `started` runs on
  // that thread once the new pipeline watches, or once the start gave up;
  // the start's callbacks come after it. Access to both folders' scopes
  // lasts until the next start. Nothing (and no callback) when no store is
  // open or the session is stopped.
  std::optional<std::uint64_t> startPipeline(const std::filesystem::path& watched,
                                             const std::filesystem::path& destination, PipelineSettings settings,
                                             std::function<void(const PipelineStartReport&)> started = {});

  // Whether a pipeline is in place for reviews, undos and settings: the
  // current one, or the one a start in hand is replacing.
  bool hasPipeline() const;

  // The pipeline in place's operations; nothing when there is none or the
  // session is stopped.
  std::optional<Result<PipelineOutcome, PipelineFailure>> fileReviewed(const Uuid& documentID,
                                                                       const ExtractionResult& reviewed);
  std::optional<Result<DocumentSnapshot, PipelineFailure>> undo(const Uuid& documentID);
  std::optional<Result<std::optional<DocumentSnapshot>, PipelineFailure>> undoLatest();
  // Handles one file now, outside the watch, as the watch would (the
  // benchmarks time the road of one file this way).
  std::optional<PipelineOutcome> process(const std::filesystem::path& location);
  // Hands `settings` to the pipeline in place (its destination must be that
  // pipeline's), and to the pipeline a start in hand is building: that one
  // takes the template, threshold and model switch before its first file.
  void updateSettings(const PipelineSettings& settings);

  // Refuses everything from now on, ends the watch and waits for the work
  // in hand unless all of it is reading a file. True when nothing is left
  // running; false when a read goes on (a process that is quitting may end
  // at once: all that was done is saved and journaled). Idempotent.
  // REQUIRES: not called from a callback.
  bool stop();

 private:
  class WorkInHand;
  struct Engine;
  struct Watch;
  class Operation;

  void runStart(const std::shared_ptr<Watch>& watch, PipelineSettings settings,
                const std::function<void(const PipelineStartReport&)>& started);
  void watchInbox(Engine& engine, const std::shared_ptr<Watch>& watch);
  // The pipeline that reviews, undos and settings go to; null when none.
  std::shared_ptr<Engine> engineInPlace() const;
  void engineGone();

  const Environment m_environment;
  const Callbacks m_callbacks;
  const std::unique_ptr<WorkInHand> m_work;
  const std::shared_ptr<const TextExtracting> m_extractor;

  std::once_flag m_modelAsked;
  std::shared_ptr<ModelFieldExtracting> m_model;  // set once, under m_modelAsked

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;  // an engine went, a start was cancelled, stop()
  std::shared_ptr<TaveloStore> m_store;           // guarded by m_mutex; set once
  bool m_stopped = false;                         // guarded by m_mutex
  std::uint64_t m_starts = 0;                     // guarded by m_mutex
  std::shared_ptr<Engine> m_engine;               // guarded by m_mutex
  std::weak_ptr<Engine> m_retiring;               // guarded by m_mutex
  int m_liveEngines = 0;                          // guarded by m_mutex
  std::shared_ptr<Watch> m_watch;                 // guarded by m_mutex; the latest start's
  PipelineSettings m_latestSettings;              // guarded by m_mutex
  std::vector<std::filesystem::path> m_scoped;    // guarded by m_mutex
  struct StartThread {
    std::thread thread;
    std::shared_ptr<bool> finished;  // guarded by m_mutex
  };
  std::vector<StartThread> m_threads;  // guarded by m_mutex
};

}  // namespace tavelo
