#include "core/filing/Filer.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/filing/LibraryPaths.h"
#include "core/platform/NormalPath.h"
#include "core/platform/SystemErrorText.h"

namespace tavelo {
namespace {

// Held by every operation of every filer: two filers over one journal (the
// application makes a new one each time it rebuilds the pipeline) must never
// interleave, or one's recovery could delete the copy the other is making.
std::mutex& processFilerLock() {
  static std::mutex lock;
  return lock;
}

constexpr std::string_view kBothPresent = "réconciliation : source et destination présentes";
constexpr std::string_view kDestinationMissing = "réconciliation : destination absente";
constexpr std::string_view kFolderMissing = "réconciliation : dossier absent";

}  // namespace

// ---- FilerError ------------------------------------------------------------

FilerError FilerError::sourceMissing(std::filesystem::path source) {
  return FilerError{Kind::sourceMissing, std::move(source), {}, {}, {}};
}
FilerError FilerError::originOccupied(std::filesystem::path place) {
  return FilerError{Kind::originOccupied, std::move(place), {}, {}, {}};
}
FilerError FilerError::batchNotFound(const Uuid& batch) { return FilerError{Kind::batchNotFound, {}, batch, {}, {}}; }
FilerError FilerError::verificationFailed(std::filesystem::path destination) {
  return FilerError{Kind::verificationFailed, std::move(destination), {}, {}, {}};
}
FilerError FilerError::alreadyUndone(const Uuid& batch) { return FilerError{Kind::alreadyUndone, {}, batch, {}, {}}; }
FilerError FilerError::nothingToUndo() { return FilerError{Kind::nothingToUndo, {}, {}, {}, {}}; }
FilerError FilerError::fileSystem(std::error_code code, std::filesystem::path path) {
  return FilerError{Kind::fileSystem, std::move(path), {}, code, {}};
}
FilerError FilerError::journal(const JournalError& error) {
  return FilerError{Kind::journal, {}, {}, {}, error.description};
}

std::string FilerError::description() const {
  switch (kind) {
    case Kind::sourceMissing: return "sourceMissing(" + fileURLText(location) + ")";
    case Kind::originOccupied: return "originOccupied(" + fileURLText(location) + ")";
    case Kind::batchNotFound: return "batchNotFound(" + batch.toString() + ")";
    case Kind::verificationFailed: return "verificationFailed(" + fileURLText(location) + ")";
    case Kind::alreadyUndone: return "alreadyUndone(" + batch.toString() + ")";
    case Kind::nothingToUndo: return "nothingToUndo";
    case Kind::fileSystem: return systemErrorDescription(code) + " (" + fileURLText(location) + ")";
    case Kind::journal: return detail;
  }
  return detail;
}

// ---- Filer -----------------------------------------------------------------

Filer::Filer(OperationJournal& journal, FilerDisk& disk, const Clock& clock, const MountTable& mounts)
    : m_journal(journal),
      m_disk(disk),
      m_clock(clock),
      m_mounts(mounts),
      m_lastOpDate(std::numeric_limits<Timestamp>::lowest()) {}

void Filer::setForceCrossVolume(bool force) {
  std::lock_guard lock(processFilerLock());
  m_forceCrossVolume = force;
}

Timestamp Filer::nextOperationDate() {
  std::lock_guard lock(m_clockMutex);
  Timestamp now = m_clock.now();
  m_lastOpDate = now > m_lastOpDate ? now : m_lastOpDate + 0.001;
  return m_lastOpDate;
}

FileOperation Filer::newOperation(const Uuid& batchID, FileOperation::Kind kind, std::filesystem::path source,
                                  std::filesystem::path destination) {
  FileOperation op;
  op.id = Uuid::random();
  op.batchID = batchID;
  op.kind = kind;
  op.source = std::move(source);
  op.destination = std::move(destination);
  op.state = FileOperation::State::pending;
  op.date = nextOperationDate();
  return op;
}

bool Filer::exists(const std::filesystem::path& path) {
  auto st = m_disk.status(path);
  // A place we cannot look at counts as taken: it is never written over.
  return !st || st->type != EntryType::none;
}

Result<bool, std::error_code> Filer::isTaken(const std::filesystem::path& path) {
  auto st = m_disk.status(path);
  if (!st) return fail(st.error());
  return st->type != EntryType::none;
}

Result<std::filesystem::path, FilerError> Filer::freePlace(const std::filesystem::path& wanted) {
  auto taken = isTaken(wanted);
  if (!taken) return fail(FilerError::fileSystem(taken.error(), wanted));
  if (!*taken) return wanted;
  auto free = uniqueURL(wanted, [this](const auto& p) { return isTaken(p); });
  if (!free) return fail(FilerError::fileSystem(free.error(), wanted));
  return *free;
}

std::error_code Filer::checkLibraryMount(const std::filesystem::path& root, const std::filesystem::path& mountPoint) {
  // Also when the root is itself an empty mount point: the folder is there,
  // but held by the volume below.
  auto now = volumeHolding(root, m_mounts);
  if (!now) return now.error();
  if (!liesAtOrBelow(*now, mountPoint)) return FileCheckError::volumeChanged;
  return {};
}

Result<void, FilerError> Filer::checkLibraryLocked(const std::filesystem::path& root, const FilingChecks& checks) {
  std::error_code ec;
  if (checks.libraryVolume) ec = checkLibraryMount(root, *checks.libraryVolume);
  if (ec) return fail(FilerError::fileSystem(ec, root));
  return {};
}

Result<void, FilerError> Filer::checkLibraryVolume(const std::filesystem::path& root, const FilingChecks& checks) {
  std::lock_guard lock(processFilerLock());
  return checkLibraryLocked(absoluteNormalPath(root), checks);
}

Result<std::filesystem::path, FilerError> Filer::libraryVolume(const std::filesystem::path& rootGiven) {
  const auto root = absoluteNormalPath(rootGiven);
  auto volume = volumeHolding(root, m_mounts);
  if (!volume) return fail(FilerError::fileSystem(volume.error(), root));
  return *volume;
}

bool isSameVolume(FilerDisk& disk, const std::filesystem::path& file, const std::filesystem::path& destination) {
  auto a = disk.status(file);
  auto b = disk.status(destination.parent_path());
  return a && b && a->type != EntryType::none && b->type != EntryType::none && a->device == b->device;
}

Result<FilingOutcome, FilerError> Filer::fileDocument(const std::filesystem::path& sourceGiven,
                                                      const std::filesystem::path& rootGiven,
                                                      const RenameFields& fields,
                                                      const RenameTemplate& renameTemplate,
                                                      std::optional<Uuid> documentID,
                                                      const FilingChecks& checks) {
  std::lock_guard lock(processFilerLock());
  const auto source = absoluteNormalPath(sourceGiven);
  const auto root = absoluteNormalPath(rootGiven);
  auto sourcePresent = isTaken(source);
  if (!sourcePresent) return fail(FilerError::fileSystem(sourcePresent.error(), source));
  if (!*sourcePresent) return fail(FilerError::sourceMissing(source));
  if (auto checked = checkLibraryLocked(root, checks); !checked) return fail(checked.error());

  const Uuid batch = Uuid::random();
  const auto folders = libraryFolders(root, fields.date);
  // The root may be a link to a folder; the folders inside are examined as themselves.
  if (auto made = ensureDirectoryLocked(root, batch, /*followLinks=*/true); !made) return fail(made.error());
  for (const auto& folder : {folders.year, folders.month}) {
    if (folder == root) continue;
    auto made = ensureDirectoryLocked(folder, batch);
    if (!made) return fail(made.error());
  }

  const std::string name =
      RenameTemplate::renderFileName(fields, pathExtension(source.filename().native()), renameTemplate);
  auto wanted = childPath(folders.month, name);
  if (!wanted) {
    // A "/" or NUL from the pattern would take the file out of the month
    // folder: journal the refused move and touch nothing.
    FileOperation op = newOperation(batch, FileOperation::Kind::move, source, folders.month.native() + "/" + name);
    op.documentID = documentID;
    if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));
    FilerError error = FilerError::fileSystem(std::make_error_code(std::errc::invalid_argument), op.destination);
    op.state = FileOperation::State::failed;
    op.error = error.description();
    (void)m_journal.record(op);
    return fail(error);
  }
  auto destination = freePlace(*wanted);
  if (!destination) return fail(destination.error());

  auto moved = moveFileLocked(source, *destination, batch, documentID, std::nullopt, checks.source);
  if (!moved) return fail(moved.error());
  return FilingOutcome{batch, moved->finalURL};
}

Result<bool, FilerError> Filer::ensureDirectoryLocked(const std::filesystem::path& folder, const Uuid& batchID,
                                                      bool followLinks) {
  auto st = followLinks ? m_disk.statusFollowingLinks(folder) : m_disk.status(folder);
  if (!st) return fail(FilerError::fileSystem(st.error(), folder));
  if (st->type == EntryType::directory) return false;

  FileOperation op = newOperation(batchID, FileOperation::Kind::createDirectory, folder.parent_path(), folder);
  if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));

  // One level only: a missing parent (an unmounted volume's mount point, a
  // deleted inbox's parent) is an error, never recreated on the local disk.
  if (auto ec = m_disk.makeDirectory(folder)) {
    FilerError error = FilerError::fileSystem(ec, folder);
    op.state = FileOperation::State::failed;
    op.error = error.description();
    (void)m_journal.record(op);
    return fail(error);
  }
  // The new folder's entry is made durable in its parent before anything is
  // filed into it: a copy synced inside a folder that a power cut takes back
  // would be lost with it. The folder exists whatever the sync says.
  (void)m_disk.syncDirectory(folder.parent_path());
  op.state = FileOperation::State::done;
  // On failure the operation stays pending; recovery finds the folder there.
  if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));
  return true;
}

Result<MoveOutcome, FilerError> Filer::moveFileLocked(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, const Uuid& batchID,
                                                      std::optional<Uuid> documentID, std::optional<Uuid> reverts,
                                                      const std::optional<FileIdentity>& expected) {
  FileOperation op = newOperation(batchID, FileOperation::Kind::move, from, to);
  op.documentID = documentID;
  op.reverts = reverts;
  if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));

  std::filesystem::path finalURL = to;
  Result<void, FilerError> moved;
  // A file still being written, changed since it was read, or swapped for
  // another under its name, stays where it is.
  const std::error_code unchanged = expected ? m_disk.checkUnchanged(from, *expected) : std::error_code{};
  if (unchanged) {
    moved = fail(FilerError::fileSystem(unchanged, from));
  } else if (!m_forceCrossVolume && isSameVolume(m_disk, from, to)) {
    // Scanners, browsers and mail clients write without syncing: the file's
    // own bytes are made durable before its new name is, or a power cut
    // could leave an empty file in the library that the journal calls filed.
    // A file that cannot be synced is not moved.
    std::error_code ec = m_disk.syncFile(from);
    if (ec) {
      moved = fail(FilerError::fileSystem(ec, from));
    } else if ((ec = m_disk.renameNoReplace(from, to)) == std::errc::cross_device_link) {
      // Same device number, yet another mount (a bind mount): copy instead.
      moved = copyAndVerify(op, from, finalURL, expected);
    } else if (ec) {
      moved = fail(FilerError::fileSystem(ec, ec == std::errc::file_exists ? to : from));
    } else {
      // The rename is done whatever the syncs say; they only make it durable
      // in both folders before the journal calls it done (a power cut must
      // not bring the file back to where the journal says it left).
      (void)m_disk.syncDirectory(to.parent_path());
      if (from.parent_path() != to.parent_path()) (void)m_disk.syncDirectory(from.parent_path());
    }
  } else {
    moved = copyAndVerify(op, from, finalURL, expected);
  }

  if (!moved) {
    op.state = FileOperation::State::failed;
    op.error = moved.error().description();
    (void)m_journal.record(op);
    return fail(moved.error());
  }

  op.destination = finalURL;
  op.state = FileOperation::State::done;
  // The file has moved: should this record fail, the operation must not say
  // `failed`. It stays pending and recovery settles it from the disk.
  if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));
  return MoveOutcome{op.id, finalURL};
}

Result<void, FilerError> Filer::copyAndVerify(FileOperation& op, const std::filesystem::path& from,
                                              std::filesystem::path& finalURL,
                                              const std::optional<FileIdentity>& expected) {
  const std::filesystem::path to = op.destination;
  const auto partial = *childPath(to.parent_path(), newPartialFileName());

  if (auto ec = m_disk.copyFile(from, partial)) {
    (void)m_disk.removeFile(partial);  // a partly written copy goes at once
    return fail(FilerError::fileSystem(ec, to));
  }
  // The copy must be on disk before it is trusted and before the source goes.
  if (auto ec = m_disk.syncFile(partial)) {
    (void)m_disk.removeFile(partial);
    return fail(FilerError::fileSystem(ec, to));
  }

  auto sourceDigest = m_disk.digest(from);
  auto copyDigest = m_disk.digest(partial);
  if (!sourceDigest || !copyDigest || *sourceDigest != *copyDigest) {
    (void)m_disk.removeFile(partial);
    return fail(FilerError::verificationFailed(to));
  }

  auto free = freePlace(to);
  if (!free) {
    (void)m_disk.removeFile(partial);
    return fail(free.error());
  }
  finalURL = *free;
  if (finalURL != to) {
    op.destination = finalURL;
    if (auto r = m_journal.record(op); !r) {
      (void)m_disk.removeFile(partial);  // the source is intact
      return fail(FilerError::journal(r.error()));
    }
  }

  if (auto ec = m_disk.renameNoReplace(partial, finalURL)) {
    (void)m_disk.removeFile(partial);
    return fail(FilerError::fileSystem(ec, finalURL));
  }
  // The new name must be durable before the only other copy is removed.
  if (auto ec = m_disk.syncDirectory(finalURL.parent_path())) {
    (void)m_disk.removeFile(finalURL);
    return fail(FilerError::fileSystem(ec, finalURL));
  }
  // Written to while it was copied (the copy would miss the later bytes), or
  // swapped under its name: the source stays whole and the copy goes.
  // Dropping the copy is made durable too before the move is called failed:
  // a power cut must not bring it back beside a source that stayed.
  auto dropCopy = [&] {
    (void)m_disk.removeFile(finalURL);
    (void)m_disk.syncDirectory(finalURL.parent_path());
  };
  if (expected) {
    if (auto ec = m_disk.checkUnchanged(from, *expected)) {
      dropCopy();
      return fail(FilerError::fileSystem(ec, from));
    }
  }
  if (auto ec = m_disk.removeFile(from)) {
    // The source is still whole: drop the verified copy rather than leave the
    // file in two places with nothing tracking the second.
    dropCopy();
    return fail(FilerError::fileSystem(ec, from));
  }
  // The removal must be durable before the journal calls the move done: were
  // the source's folder left unsynced, a power cut could bring the source
  // back beside its copy, and recovery never looks at a move called done.
  // The file is at its one place whatever the sync says.
  (void)m_disk.syncDirectory(from.parent_path());
  return {};
}

// ---- Undo ------------------------------------------------------------------

Result<void, FilerError> Filer::undoBatch(const Uuid& batchID) {
  std::lock_guard lock(processFilerLock());
  return undoBatchLocked(batchID);
}

Result<void, FilerError> Filer::undoBatchLocked(const Uuid& batchID) {
  auto operations = m_journal.operationsInBatch(batchID);
  if (!operations) return fail(FilerError::journal(operations.error()));
  if (operations->empty()) return fail(FilerError::batchNotFound(batchID));

  std::vector<FileOperation> done;
  bool anyUndone = false;
  for (const auto& op : *operations) {
    if (op.state == FileOperation::State::done) done.push_back(op);
    if (op.state == FileOperation::State::undone) anyUndone = true;
  }
  if (done.empty()) return fail(anyUndone ? FilerError::alreadyUndone(batchID) : FilerError::nothingToUndo());

  for (const auto& op : done)
    if (op.kind == FileOperation::Kind::move && exists(op.source)) return fail(FilerError::originOccupied(op.source));

  const Uuid undoBatch = Uuid::random();
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    FileOperation op = *it;
    if (op.kind == FileOperation::Kind::move) {
      auto folder = ensureDirectoryLocked(op.source.parent_path(), undoBatch);
      if (!folder) return fail(folder.error());
      auto moved = moveFileLocked(op.destination, op.source, undoBatch, op.documentID, op.id);
      if (!moved) return fail(moved.error());
    } else {
      removeDirectoryIfEmpty(op.destination);
    }
    op.state = FileOperation::State::undone;
    if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));
  }
  return {};
}

Result<Uuid, FilerError> Filer::undoLastBatch() {
  std::lock_guard lock(processFilerLock());
  auto all = m_journal.allOperations();
  if (!all) return fail(FilerError::journal(all.error()));
  const FileOperation* latest = nullptr;
  for (const auto& op : *all) {
    if (op.state != FileOperation::State::done || op.kind != FileOperation::Kind::move || op.reverts) continue;
    if (!latest || op.date > latest->date) latest = &op;
  }
  if (!latest) return fail(FilerError::nothingToUndo());
  const Uuid batch = latest->batchID;
  if (auto r = undoBatchLocked(batch); !r) return fail(r.error());
  return batch;
}

void Filer::removeDirectoryIfEmpty(const std::filesystem::path& folder) { tavelo::removeDirectoryIfEmpty(m_disk, folder); }

void removeDirectoryIfEmpty(FilerDisk& disk, const std::filesystem::path& folder) {
  auto st = disk.status(folder);
  if (!st || st->type != EntryType::directory) return;
  auto entries = disk.list(folder);
  if (!entries) return;
  bool hasDSStore = false;
  for (const auto& entry : *entries) {
    if (entry.name != ".DS_Store" || entry.type != EntryType::regularFile) return;
    hasDSStore = true;
  }
  if (hasDSStore) (void)disk.removeFile(*childPath(folder, ".DS_Store"));
  (void)disk.removeDirectory(folder);
}

// ---- Recovery --------------------------------------------------------------

Result<RecoveryReport, FilerError> Filer::reconcile() {
  std::lock_guard lock(processFilerLock());
  // Both reads come before anything is recorded or removed: a journal that
  // cannot be read settles nothing and sweeps nothing. Only pending
  // operations change; the journal picks them out in its order. Settling
  // changes no destination, so the folders read now are the ones to sweep.
  auto pending = m_journal.operationsInState(FileOperation::State::pending);
  if (!pending) return fail(FilerError::journal(pending.error()));
  auto folders = m_journal.destinationFolders();
  if (!folders) return fail(FilerError::journal(folders.error()));

  RecoveryReport report;
  auto settle = [&](FileOperation& op, bool done, std::string_view reason) {
    op.state = done ? FileOperation::State::done : FileOperation::State::failed;
    if (done) ++report.markedDone;
    else {
      op.error = std::string(reason);
      ++report.markedFailed;
    }
  };

  for (auto op : *pending) {
    if (op.kind == FileOperation::Kind::move) {
      bool sourcePresent = exists(op.source), destinationPresent = exists(op.destination);
      if (destinationPresent && !sourcePresent) {
        settle(op, true, {});
      } else if (destinationPresent) {
        // Interrupted between the copy's rename and the source's removal: keep
        // the source, drop the destination when it is the same content.
        auto a = m_disk.digest(op.source);
        auto b = m_disk.digest(op.destination);
        if (a && b && *a == *b) {
          (void)m_disk.removeFile(op.destination);
          // Durable before the move is called failed, or a power cut could
          // bring the copy back beside the source for good.
          (void)m_disk.syncDirectory(op.destination.parent_path());
          ++report.removedCopies;
        }
        settle(op, false, kBothPresent);
      } else {
        settle(op, false, kDestinationMissing);
      }
    } else {
      settle(op, exists(op.destination), kFolderMissing);
    }
    if (auto r = m_journal.record(op); !r) return fail(FilerError::journal(r.error()));
  }

  // Temporary copies, in the folder of every operation, settled or not.
  for (const auto& folder : *folders) {
    if (folder.empty() || folder.native().find('\0') != std::string::npos) continue;
    auto entries = m_disk.list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // Only our own temporary files: never a folder, never a link.
      if (!isPartialFileName(entry.name) || entry.type != EntryType::regularFile) continue;
      auto path = childPath(folder, entry.name);
      if (path && !m_disk.removeFile(*path)) ++report.removedPartials;
    }
  }
  return report;
}

}  // namespace tavelo
