// Filer: the only component that changes the library on disk. It files a
// document (year and month folders, a free name from the rename template, a
// journaled move), undoes a filing, and settles at start-up what an
// interruption left unfinished.
//
// Journal discipline: every folder creation and every move is recorded
// `pending` in the journal before the disk is touched, and `done` or `failed`
// after. A move on one volume is one rename that never replaces. Across
// volumes (or when a rename answers EXDEV) the file is copied to
// ".tavelo-partial-<UUID>" in the destination folder, synced, verified by
// SHA-256 against the source, renamed (never replacing), the folder synced,
// and only then is the source removed.
//
// What survives: a crash of the application at any point leaves the file at
// its source or at its destination (and maybe a verified copy at both, or a
// temporary copy); `reconcile` at the next start settles every pending
// operation from what the disk shows and removes temporary copies, so that
// the file ends up in exactly one place. A power cut too: nothing is
// recorded `done` before it is durable. A created folder is synced into its
// parent; a copy's bytes are synced before they are verified, its folder
// after its rename and before the source goes, and the source's folder after
// the source is removed; a rename on one volume first syncs the file's own
// bytes (a move whose file cannot be synced fails, the file left at its
// source), then both folders after it. So a
// move the journal calls done never comes back at its source, and one still
// pending is settled from what the disk kept.
//
// Thread contract: safe for concurrent use. Every operation of every filer in
// the process, recovery included, holds one process-wide lock, so recovery
// never runs while another filing is under way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/filing/FileOperation.h"
#include "core/filing/FilerDisk.h"
#include "core/filing/RenameTemplate.h"
#include "core/platform/Clock.h"
#include "core/platform/MountTable.h"
#include "core/platform/Result.h"
#include "core/platform/Uuid.h"

namespace tavelo {

struct FilingOutcome {
  Uuid batchID;
  std::filesystem::path finalURL;

  friend bool operator==(const FilingOutcome&, const FilingOutcome&) = default;
};

struct RecoveryReport {
  std::int64_t markedDone = 0;
  std::int64_t markedFailed = 0;
  std::int64_t removedPartials = 0;  // temporary copies deleted
  std::int64_t removedCopies = 0;    // duplicate destinations whose deletion was attempted

  friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};

struct MoveOutcome {
  Uuid operationID;
  std::filesystem::path finalURL;
};

// The filer's errors: its own six cases, and the file system's and the
// journal's errors passed on.
struct FilerError {
  enum class Kind {
    sourceMissing,       // location: the source
    originOccupied,      // location: the occupied place
    batchNotFound,       // batch
    verificationFailed,  // location: the destination asked for
    alreadyUndone,       // batch
    nothingToUndo,
    fileSystem,  // location and code: the system's error on that path
    journal,     // detail: the journal's own description
  };

  Kind kind = Kind::nothingToUndo;
  std::filesystem::path location;
  Uuid batch;
  std::error_code code;
  std::string detail;

  static FilerError sourceMissing(std::filesystem::path source);
  static FilerError originOccupied(std::filesystem::path place);
  static FilerError batchNotFound(const Uuid& batch);
  static FilerError verificationFailed(std::filesystem::path destination);
  static FilerError alreadyUndone(const Uuid& batch);
  static FilerError nothingToUndo();
  static FilerError fileSystem(std::error_code code, std::filesystem::path path);
  static FilerError journal(const JournalError& error);

  // The case name and, for a case with a payload, the payload in parentheses:
  // "verificationFailed(file:///…/2026/2026-09/EDF.pdf)", "nothingToUndo",
  // "batchNotFound(E621E1F8-C36C-495A-93FC-0C247A3E6E5F)". A file-system
  // error is the system's message in French and the path's URL in
  // parentheses ("Aucun espace disponible sur le périphérique (file:///…)"); a
  // journal error is the journal's own text.
  std::string description() const;

  friend bool operator==(const FilerError&, const FilerError&) = default;
};

// What a filing checks beyond the source's existence. Both are optional: a
// filing without them behaves as before.
struct FilingChecks {
  // The file that was read (hashed): the source is moved only while its path
  // names that same regular file, unchanged and not open for writing. Checked
  // before the move and again before a copy's source is removed.
  std::optional<FileIdentity> source;
  // The library's volume, V: the mount point that held the library when
  // something was last filed there (remembered across runs), or else the one
  // that held it when its user started. The mount point holding the root now
  // (or, while it is missing, the nearest existing folder above it), M, is
  // compared with it by whole path components. M equal to V, or below it (a
  // volume mounted since between V and the root, or at the root), files.
  // Anything else (M above V: V's volume is not mounted, and its empty mount
  // point is a folder of the disk below) is refused before anything is made.
  // A re-plugged volume mounted at the same place is the same library,
  // whatever its device number now.
  std::optional<std::filesystem::path> libraryVolume;
};

class Filer {
 public:
  // REQUIRES: `journal`, `disk`, `clock` and `mounts` outlive the filer.
  explicit Filer(OperationJournal& journal, FilerDisk& disk = posixFilerDisk(), const Clock& clock = systemClock(),
                 const MountTable& mounts = systemMountTable());
  Filer(const Filer&) = delete;
  Filer& operator=(const Filer&) = delete;

  // Files `source` under `root` (root/YYYY/YYYY-MM/ or root/sans-date/) with a
  // name rendered from `fields` and `renameTemplate`, made unique. One batch:
  // the folders it created, then the move. The root is created only when its
  // parent exists (a library on an unmounted volume is never recreated on the
  // local disk). A rendered name that is not one plain file name is journaled
  // `failed` and nothing is touched. The root may be a symbolic link to a
  // folder; inside it links are never followed. A place that cannot be
  // examined (other than "does not exist") fails the filing with the
  // fileSystem error, as does a free-name search that finds nothing within
  // kUniqueNameAttempts names.
  Result<FilingOutcome, FilerError> fileDocument(const std::filesystem::path& source, const std::filesystem::path& root,
                                                 const RenameFields& fields, const RenameTemplate& renameTemplate,
                                                 std::optional<Uuid> documentID, const FilingChecks& checks = {});

  // Puts the files of a filing back where they came from and removes the
  // folders it created when they are empty. Changes nothing when a file
  // already stands at a former place (originOccupied).
  Result<void, FilerError> undoBatch(const Uuid& batchID);
  // Undoes the filing whose move is the latest done one (undos' own moves
  // never count); returns its batch id.
  Result<Uuid, FilerError> undoLastBatch();
  // Settles every pending operation from the disk and deletes temporary
  // copies in every folder the journal names. Run once at start-up.
  Result<RecoveryReport, FilerError> reconcile();

  // The mount point that holds the library root now (or, while it is
  // missing, the nearest existing folder above it): what a filing's
  // `libraryVolume` check compares with.
  Result<std::filesystem::path, FilerError> libraryVolume(const std::filesystem::path& root);
  // Whether a filing under `root` would pass the volume checks of `checks`;
  // the fileSystem error with FileCheckError::volumeChanged when it would not.
  Result<void, FilerError> checkLibraryVolume(const std::filesystem::path& root, const FilingChecks& checks);

  // The date of a new operation: now, or 1 ms after the previous one when the
  // clock has not moved past it, so that dates strictly increase.
  Timestamp nextOperationDate();

  // Every move takes the copy-and-verify path, even on one volume.
  void setForceCrossVolume(bool force);

 private:
  // `followLinks` only for the library root.
  Result<bool, FilerError> ensureDirectoryLocked(const std::filesystem::path& folder, const Uuid& batchID,
                                                 bool followLinks = false);
  Result<MoveOutcome, FilerError> moveFileLocked(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const Uuid& batchID, std::optional<Uuid> documentID,
                                                 std::optional<Uuid> reverts,
                                                 const std::optional<FileIdentity>& expected = std::nullopt);
  Result<void, FilerError> copyAndVerify(FileOperation& op, const std::filesystem::path& from,
                                         std::filesystem::path& finalURL, const std::optional<FileIdentity>& expected);
  std::error_code checkLibraryMount(const std::filesystem::path& root, const std::filesystem::path& mountPoint);
  Result<void, FilerError> checkLibraryLocked(const std::filesystem::path& root, const FilingChecks& checks);
  // Whether something stands at the path; an examination that fails for
  // another reason than "nothing there" is an error.
  Result<bool, std::error_code> isTaken(const std::filesystem::path& path);
  // The wanted place, or the first free numbered name next to it.
  Result<std::filesystem::path, FilerError> freePlace(const std::filesystem::path& wanted);
  Result<void, FilerError> undoBatchLocked(const Uuid& batchID);
  FileOperation newOperation(const Uuid& batchID, FileOperation::Kind kind, std::filesystem::path source,
                             std::filesystem::path destination);
  // For undo and recovery: a place that cannot be examined counts as taken.
  bool exists(const std::filesystem::path& path);
  void removeDirectoryIfEmpty(const std::filesystem::path& folder);

  OperationJournal& m_journal;
  FilerDisk& m_disk;
  const Clock& m_clock;
  const MountTable& m_mounts;
  bool m_forceCrossVolume = false;  // guarded by the process-wide filer lock

  std::mutex m_clockMutex;
  Timestamp m_lastOpDate;  // guarded by m_clockMutex
};

// Whether `file` and the folder that will hold `destination` are on one
// volume (same device); false when either cannot be read.
bool isSameVolume(FilerDisk& disk, const std::filesystem::path& file, const std::filesystem::path& destination);

// Deletes `folder` when it holds nothing but a ".DS_Store" file (that file
// too). Only rmdir and unlink of that one regular file; never fails.
void removeDirectoryIfEmpty(FilerDisk& disk, const std::filesystem::path& folder);

}  // namespace tavelo
