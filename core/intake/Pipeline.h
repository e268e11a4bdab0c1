// Pipeline: ties reading to filing. For each file the folder watcher hands
// over it hashes the file, decides whether it is already known, extracts and
// reads its text, applies vendor memory, optionally asks the language model,
// and then files the document at once or keeps it in the inbox for review. It
// also files reviewed documents, undoes filings, and runs the loop over the
// watcher's stream.
//
// No error escapes for a single file: failures become the document's status
// and `error` text, prefixed "Lecture impossible : ", "Extraction impossible : ",
// "Classement impossible : " or "Base de données : ", and the outcome's
// `problem`, which callers act on (never the French text).
//
// Thread contract: safe for concurrent use. The store and the filer serialise
// their own work; extraction and the model run outside every lock, so a review
// or an undo from the screens may run while a watched file is being read. The
// settings are read again before each filing decision.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>

#include "core/filing/Filer.h"
#include "core/filing/RenameTemplate.h"
#include "core/intake/FileStream.h"
#include "core/intake/MoveIndex.h"
#include "core/intake/Options.h"
#include "core/model/DocumentSnapshot.h"
#include "core/platform/FileIdentity.h"
#include "core/platform/Clock.h"
#include "core/platform/Result.h"
#include "core/reading/ModelFieldExtraction.h"
#include "core/reading/TextExtractor.h"
#include "core/reading/VendorMatcher.h"
#include "core/store/TaveloStore.h"

namespace tavelo {

struct PipelineSettings {
  std::filesystem::path destination;  // root of the library
  RenameTemplate renameTemplate = RenameTemplate::parsePattern(RenameTemplate::defaultPattern).value();
  double threshold = Confidence::defaultThreshold;
  std::string defaultCurrency{kDefaultCurrency};
  bool useModel = true;
  // The mount point that held the library when something was last filed
  // there, as its owner kept it between runs (missing until then: the mount
  // point that holds the library when the pipeline starts stands for it).
  // Filing into a library now held by a mount point above it (its volume
  // unmounted, its empty mount point left on the disk below) is refused
  // until the volume is back; one held by that mount point or one below it
  // (a volume mounted since on the way to the library, or at it) files. The
  // pipeline keeps it current after each filing (the mount point that holds
  // the library then), for the same destination, and says so to its
  // library-volume listener.
  std::optional<std::filesystem::path> libraryVolume;
};

// The template of the default pattern "{date:yyyy-MM}_{vendor}_{amount}.{ext}".
RenameTemplate defaultRenameTemplate();

struct PipelineOutcome {
  enum class Kind { filed, inbox, duplicate, failed };
  // What went wrong while this file was handled, for callers to act on; the
  // snapshot's `error` says it in French for the user. A document returned
  // as it was stored (a file already known) has `none`, whatever error text
  // it was stored with.
  enum class Problem {
    none,
    read,        // the file could not be read ("Lecture impossible : …")
    extraction,  // its text could not be extracted ("Extraction impossible : …")
    filing,      // the filer refused or failed ("Classement impossible : …")
    store,       // the store could not be read or written ("Base de données : …",
                 // also over an extraction failure that could not be stored):
                 // the file stays in the inbox, and the run loop offers it again
    reader,      // no document reader could be started: nothing is stored, the
                 // file stays in the inbox and is offered again like `store`
  };

  Kind kind = Kind::inbox;
  DocumentSnapshot snapshot;
  Problem problem = Problem::none;
  // Whether `snapshot` is the document as the store holds it once this file
  // was handled: what a read by its id gives. False for a file the store did
  // not take (a duplicate, an unreadable file, a store failure) and for a
  // document whose stored state could not be read.
  bool stored = false;

  // The same case with equal snapshots: what happened to the document, not
  // what went wrong on the way (a failed document handed back as it was
  // stored equals the outcome that stored it).
  friend bool operator==(const PipelineOutcome& a, const PipelineOutcome& b) {
    return a.kind == b.kind && a.snapshot == b.snapshot;
  }
};

struct PipelineError {
  enum class Kind { documentNotFound, notInInbox, notFiled };

  Kind kind = Kind::documentNotFound;
  Uuid documentID;

  // "documentNotFound(<UUID>)", "notInInbox(<UUID>)", "notFiled(<UUID>)".
  std::string description() const;

  friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

// What a review or an undo can fail with: the pipeline's own refusal, or the
// store's or the filer's error passed on unchanged.
struct PipelineFailure {
  std::variant<PipelineError, StoreError, FilerError> error;

  std::string description() const;
};

// SHA-256 of a file's bytes as 64 lower-case hex digits, read in 1 MiB chunks.
// A symbolic link is refused (the inbox takes regular files only).
Result<std::string, std::error_code> sha256Hex(const std::filesystem::path& location);
// The same, recording which file was read (its volume, inode, size and times
// when it was opened).
Result<std::string, std::error_code> sha256Hex(const std::filesystem::path& location, FileIdentity& identity);

// The French, user-facing description of a failure to read `location`.
std::string readFailureDescription(const std::error_code& error, const std::filesystem::path& location);

class Pipeline {
 public:
  // REQUIRES: every reference outlives the pipeline; `model` may be null.
  Pipeline(TaveloStore& store, Filer& filer, PipelineSettings settings, const TextExtracting& extractor,
           VendorMatcher matcher, ModelFieldExtracting* model, const Clock& clock = systemClock());
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  PipelineSettings settings() const;
  // Takes effect at once, also for a file being read at this moment. For the
  // same destination, a library volume the pipeline already knows is kept.
  void updateSettings(PipelineSettings settings);

  // Called, on the filing thread and with no lock held, when a successful
  // filing finds the library held by another mount point than the one
  // known (or the first time): the owner keeps it for the next run.
  // REQUIRES: set before run() and before any filing.
  void setLibraryVolumeListener(
      std::function<void(const std::filesystem::path& destination, const std::filesystem::path& mountPoint)>
          listener);

  // How often run() looks whether the library's volume is back while
  // documents wait for it.
  static constexpr std::chrono::milliseconds kLibraryVolumeRecheck{2000};

  // Handles one file from the inbox; never fails.
  PipelineOutcome process(const std::filesystem::path& location);
  // Files a document now, whatever its confidences; never fails.
  PipelineOutcome fileSnapshot(DocumentSnapshot snapshot);

  // Files a document that the user reviewed, teaching vendor memory first.
  Result<PipelineOutcome, PipelineFailure> fileReviewed(const Uuid& documentID, const ExtractionResult& reviewed);
  // Puts a filed document back where it was found.
  Result<DocumentSnapshot, PipelineFailure> undo(const Uuid& documentID);
  // Undoes the document filed most recently; nothing when none is filed.
  Result<std::optional<DocumentSnapshot>, PipelineFailure> undoLatest();

  // Brings the store in line with filings, reviews and undos that an
  // interruption cut short between the move and the document's update (the
  // journal says the file moved, the store still has it at its former place),
  // then files the confident documents whose filing an interruption stopped
  // before it began (those still marked "Classement impossible : interrompu").
  // Run at start-up, after the filer's recovery. Returns how many documents
  // were updated.
  int settleInterruptedFilings();

  // How long a file whose document the store could not take (a full disk)
  // waits before it is offered again: `first` after its first failure, twice
  // as long after each further one, never more than `longest`.
  using StoreRetry = tavelo::StoreRetry;

  // Takes the stream's files one at a time: processes one, hands its outcome
  // to `onOutcome`, and only then takes the next. While documents wait for
  // the library's volume (refused because it was not mounted), it looks every
  // kLibraryVolumeRecheck whether the volume is back, and then files them,
  // each handed to `onOutcome` as well. A file found still being
  // written, or changed or swapped since it was read, or whose document a
  // review or an undo held at that moment, is left in the inbox and offered
  // again to the stream's producer (FileStream::offerAgain); so is a file
  // whose outcome has a store problem, after a wait that grows as `retry`
  // says, until the store takes it. Returns when the stream
  // ends (finished, or cancelled from another thread). `onOutcome` runs on
  // this thread; to stop the loop while it waits, cancel the stream and make
  // the callback return (the application's callback gives up when it sees
  // the stream cancelled).
  void run(FileStream& stream, const std::function<void(const PipelineOutcome&)>& onOutcome,
           StoreRetry retry);
  // As above, with the default StoreRetry.
  void run(FileStream& stream, const std::function<void(const PipelineOutcome&)>& onOutcome);

 private:
  // A document that a review, an undo or the filing of a new file is working
  // on; a review or an undo of it is refused until that is over.
  class DocumentClaim;

  // `offerAgain` is set when the file should be handed over again once it
  // has settled (it was being written, or changed or swapped under its name).
  PipelineOutcome processFile(const std::filesystem::path& location, bool& offerAgain);
  PipelineOutcome readAndDecide(DocumentSnapshot snapshot, const FileIdentity& read, bool& offerAgain);
  PipelineOutcome fileChecked(DocumentSnapshot snapshot, std::optional<FileIdentity> read, bool& offerAgain);
  // Whether a held document was decided for filing and its filing is still to
  // be done: refused because its file was being written, or changed or
  // swapped under its name, or marked as cut short.
  bool awaitsFiling(const DocumentSnapshot& stored) const;
  // Stores the snapshot and wraps it in `kind` with `problem`; a failed save
  // makes it a store problem.
  PipelineOutcome saveOutcome(DocumentSnapshot snapshot, PipelineOutcome::Kind kind,
                              PipelineOutcome::Problem problem = PipelineOutcome::Problem::none);
  // The held (inbox or failed) document whose file is at `location`, if any.
  Result<std::optional<DocumentSnapshot>, StoreError> heldDocumentAt(const std::filesystem::path& location);
  // Whether the journal's latest move of the document's file is an undo's
  // (which brought it back to the inbox); false when unreadable.
  bool lastMoveWasUndo(const DocumentSnapshot& document);
  // When the document's file is gone from where the store has it and the
  // journal shows where it moved, follows it there (filed, or back in the
  // inbox after an undo) and says so; the store is not written.
  static bool followJournal(DocumentSnapshot& document, const MoveIndex& moves);
  std::optional<std::filesystem::path> whereUndoPutFile(const DocumentSnapshot& document);
  // undo() of a document this call already holds.
  Result<DocumentSnapshot, PipelineFailure> undoClaimed(const Uuid& documentID);
  Result<DocumentSnapshot, StoreError> upsertWithRetry(const DocumentSnapshot& snapshot);
  bool claim(const Uuid& id);
  void release(const Uuid& id);
  // After a successful filing under `destination`: remembers which mount
  // point holds it, and tells the listener when that changed.
  void noteLibraryVolume(const std::filesystem::path& destination);
  // Files again the documents that waited for the library's volume, once a
  // filing would no longer be refused for it.
  // `handled` takes each one's outcome as the run loop takes a file's.
  void retryAwaitingVolume(
      FileStream& stream,
      const std::function<void(const std::filesystem::path&, const PipelineOutcome&, bool offerAgain)>& handled);
  // The volume a filing into `settings`' library must find it on.
  std::optional<std::filesystem::path> expectedVolume(const PipelineSettings& settings) const;

  TaveloStore& m_store;
  Filer& m_filer;
  const TextExtracting& m_extractor;
  const VendorMatcher m_matcher;
  ModelFieldExtracting* const m_model;
  const Clock& m_clock;

  mutable std::mutex m_mutex;
  PipelineSettings m_settings;  // guarded by m_mutex
  // The mount point that held the library root (or, while it is missing,
  // the nearest existing folder above it) when the pipeline started or its
  // destination last changed: the library's volume while none is remembered.
  std::optional<std::filesystem::path> m_startVolume;  // guarded by m_mutex
  std::set<Uuid> m_busy;        // guarded by m_mutex
  // Inbox files whose filing was refused because the library's volume was
  // away; filed again by run() once it is back.
  std::set<std::filesystem::path> m_awaitingVolume;  // guarded by m_mutex
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> m_volumeListener;
};

}  // namespace tavelo
