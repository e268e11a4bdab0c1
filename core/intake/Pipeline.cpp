#include "core/intake/Pipeline.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/NormalPath.h"
#include "core/platform/Sha256.h"
#include "core/platform/SystemErrorText.h"
#include "core/reading/DocumentParser.h"
#include "core/reading/ExtractionMerger.h"

namespace tavelo {
namespace {

constexpr int kStoreAttempts = 3;

const char* kReadPrefix = "Lecture impossible : ";
const char* kExtractionPrefix = "Extraction impossible : ";
const char* kFilingPrefix = "Classement impossible : ";
const char* kStorePrefix = "Base de données : ";
// The mark of a confident document stored just before its filing; the
// filing's own save replaces it. One still carrying it at start-up was cut
// short there and is filed then.
const char* kInterruptedFiling = "Classement impossible : interrompu";

// Absolute, with "." and ".." resolved, a trailing separator kept; links are
// not followed.
std::filesystem::path standardise(const std::filesystem::path& location) {
  return absoluteNormalPath(location, TrailingSeparator::keep);
}

bool entryExists(const std::filesystem::path& location) {
  struct stat st;
  return ::lstat(location.c_str(), &st) == 0;
}

// Whether something is at each of `locations`, as entryExists says. A folder
// that holds many of them is listed once rather than asked once per name: a
// library of a decade is a hundred thousand names in a hundred folders.
std::vector<bool> entriesExist(const std::vector<std::string>& locations) {
  constexpr std::size_t kListedFrom = 16;
  // Split by hand: taking paths apart with std::filesystem costs more than
  // the listing itself.
  struct Place {
    std::string_view folder;
    std::string_view name;
  };
  const auto placeOf = [](const std::string& text) {
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size()) return Place{};
    return Place{std::string_view(text).substr(0, slash), std::string_view(text).substr(slash + 1)};
  };
  std::unordered_map<std::string_view, std::vector<std::size_t>> byFolder;
  for (std::size_t i = 0; i < locations.size(); ++i) byFolder[placeOf(locations[i]).folder].push_back(i);
  std::vector<bool> present(locations.size(), false);
  for (const auto& [folder, indices] : byFolder) {
    std::unordered_set<std::string> names;
    bool listed = false;
    if (indices.size() >= kListedFrom && !folder.empty()) {
      if (DIR* dir = ::opendir(std::string(folder).c_str())) {
        listed = true;
        names.reserve(indices.size() * 2);
        for (;;) {
          errno = 0;
          const dirent* entry = ::readdir(dir);
          if (!entry) {
            listed = errno == 0;  // a listing cut short proves nothing
            break;
          }
          names.insert(entry->d_name);
        }
        ::closedir(dir);
      }
    }
    for (std::size_t i : indices) {
      const Place place = placeOf(locations[i]);
      present[i] = listed && !place.name.empty() ? names.contains(std::string(place.name)) : entryExists(locations[i]);
    }
  }
  return present;
}

PipelineOutcome::Kind kindOf(DocumentStatus status) {
  switch (status) {
    case DocumentStatus::inbox: return PipelineOutcome::Kind::inbox;
    case DocumentStatus::filed: return PipelineOutcome::Kind::filed;
    case DocumentStatus::duplicate: return PipelineOutcome::Kind::duplicate;
    case DocumentStatus::failed: return PipelineOutcome::Kind::failed;
  }
  return PipelineOutcome::Kind::inbox;
}

// A move that the journal calls done, or one still pending whose file
// reached its destination (the filer's recovery will call it done).
bool fileMoved(const FileOperation& op) {
  if (op.kind != FileOperation::Kind::move) return false;
  if (op.state == FileOperation::State::done) return true;
  return op.state == FileOperation::State::pending && entryExists(op.destination);
}

bool isHeld(DocumentStatus status) { return status == DocumentStatus::inbox || status == DocumentStatus::failed; }

// The file was busy, or is not the one read: it is worth handing over again.
bool callsForAnotherOffer(const std::error_code& error) {
  return error.category() == fileCheckCategory() && error != FileCheckError::volumeChanged;
}

RenameFields renameFieldsOf(const ExtractionResult& extraction) {
  RenameFields fields;
  fields.date = extraction.date.value;
  fields.vendor = extraction.vendor.value;
  fields.amount = extraction.amount.value;
  fields.currency = extraction.currency.value;
  return fields;  // no invoice number: "{number}" always sees no value
}

}  // namespace

RenameTemplate defaultRenameTemplate() {
  auto parsed = RenameTemplate::parsePattern(RenameTemplate::defaultPattern);
  if (!parsed) std::abort();  // the default pattern always parses
  return std::move(parsed).value();
}

std::string PipelineError::description() const {
  const char* name = kind == Kind::documentNotFound ? "documentNotFound"
                     : kind == Kind::notInInbox     ? "notInInbox"
                                                    : "notFiled";
  return std::string(name) + "(" + documentID.toString() + ")";
}

std::string PipelineFailure::description() const {
  return std::visit([](const auto& e) { return e.description(); }, error);
}

Result<std::string, std::error_code> sha256Hex(const std::filesystem::path& location) {
  std::error_code ec;
  auto hex = sha256OfFile(location, ec, /*noFollow=*/true);
  if (!hex) return fail(ec);
  return *hex;
}

Result<std::string, std::error_code> sha256Hex(const std::filesystem::path& location, FileIdentity& identity) {
  std::error_code ec;
  auto hex = sha256OfFile(location, ec, identity);
  if (!hex) return fail(ec);
  return *hex;
}

std::string readFailureDescription(const std::error_code& error, const std::filesystem::path& location) {
  std::string name = "« " + location.filename().string() + " »";
  if (error.category() == fileCheckCategory())
    return "Le fichier " + name + " n'a pas été lu : " + error.message() + ".";
  switch (error.value()) {
    case ENOENT: return "Le fichier " + name + " est introuvable.";
    case EACCES:
    case EPERM: return "Vous n'avez pas l'autorisation d'ouvrir le fichier " + name + ".";
    case ELOOP: return "Le fichier " + name + " est un lien symbolique ; seuls les fichiers ordinaires sont lus.";
    case EISDIR: return "« " + location.filename().string() + " » est un dossier.";
    default: return "Le fichier " + name + " n'a pas pu être lu (" + systemErrorDescription(error) + ").";
  }
}

class Pipeline::DocumentClaim {
 public:
  DocumentClaim(Pipeline& pipeline, const Uuid& id) : m_pipeline(pipeline), m_id(id), m_held(pipeline.claim(id)) {}
  ~DocumentClaim() {
    if (m_held) m_pipeline.release(m_id);
  }
  DocumentClaim(const DocumentClaim&) = delete;
  DocumentClaim& operator=(const DocumentClaim&) = delete;
  bool held() const { return m_held; }

 private:
  Pipeline& m_pipeline;
  Uuid m_id;
  bool m_held;
};

Pipeline::Pipeline(TaveloStore& store, Filer& filer, PipelineSettings settings, const TextExtracting& extractor,
                   VendorMatcher matcher, ModelFieldExtracting* model, const Clock& clock)
    : m_store(store),
      m_filer(filer),
      m_extractor(extractor),
      m_matcher(std::move(matcher)),
      m_model(model),
      m_clock(clock),
      m_settings(std::move(settings)) {
  if (!m_settings.destination.empty())
    if (auto volume = m_filer.libraryVolume(m_settings.destination)) m_startVolume = *volume;
}

PipelineSettings Pipeline::settings() const {
  std::lock_guard lock(m_mutex);
  return m_settings;
}

void Pipeline::updateSettings(PipelineSettings settings) {
  std::optional<std::filesystem::path> volume;
  if (!settings.destination.empty())
    if (auto held = m_filer.libraryVolume(settings.destination)) volume = *held;
  std::lock_guard lock(m_mutex);
  if (settings.destination != m_settings.destination) m_startVolume = volume;
  // What a filing taught about this library is newer than what its owner kept.
  else if (m_settings.libraryVolume) settings.libraryVolume = m_settings.libraryVolume;
  m_settings = std::move(settings);
}

void Pipeline::setLibraryVolumeListener(
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> listener) {
  std::lock_guard lock(m_mutex);
  m_volumeListener = std::move(listener);
}

void Pipeline::noteLibraryVolume(const std::filesystem::path& destination) {
  auto volume = m_filer.libraryVolume(destination);
  if (!volume) return;  // noted at the next filing
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> listener;
  {
    std::lock_guard lock(m_mutex);
    if (m_settings.destination != destination || m_settings.libraryVolume == *volume) return;
    m_settings.libraryVolume = *volume;
    listener = m_volumeListener;
  }
  if (listener) listener(destination, *volume);
}

bool Pipeline::claim(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  return m_busy.insert(id).second;
}

void Pipeline::release(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  m_busy.erase(id);
}

PipelineOutcome Pipeline::process(const std::filesystem::path& location) {
  bool offerAgain = false;
  return processFile(location, offerAgain);
}

PipelineOutcome Pipeline::processFile(const std::filesystem::path& given, bool& offerAgain) {
  const std::filesystem::path location = standardise(given);

  auto unstoredFailure = [&](std::string error, std::string sha256, PipelineOutcome::Problem problem) {
    return PipelineOutcome{PipelineOutcome::Kind::failed,
                           DocumentSnapshot::make(Uuid::random(), std::move(sha256), location, std::nullopt,
                                                  DocumentStatus::failed, ExtractionResult{}, "", std::nullopt,
                                                  std::nullopt, std::nullopt, m_clock.now(), std::nullopt,
                                                  std::move(error)),
                           problem};
  };

  FileIdentity read;
  auto hash = sha256Hex(location, read);
  if (!hash)
    return unstoredFailure(kReadPrefix + readFailureDescription(hash.error(), location), "",
                           PipelineOutcome::Problem::read);

  auto known = m_store.fetchDocumentByHash(*hash);
  // Not knowing whether the file is known would risk filing it twice: give up on it for now.
  if (!known)
    return unstoredFailure(kStorePrefix + known.error().description(), *hash, PipelineOutcome::Problem::store);

  if (*known) {
    DocumentSnapshot stored = **known;
    if (standardise(stored.currentURL) == location) {
      // Its filing found the file still being written (or swapped for the
      // same bytes), or was cut short: offered again, the file is filed as it
      // was decided then. A review or an undo working on it decides; the file
      // is offered once more after it, should that leave it here.
      if (awaitsFiling(stored)) {
        DocumentClaim claimed(*this, stored.id);
        if (claimed.held()) return fileChecked(std::move(stored), read, offerAgain);
        offerAgain = true;
      }
      return {kindOf(stored.status), stored, PipelineOutcome::Problem::none, true};
    }
    // The same bytes left their known place and turned up here: the user
    // renamed a held file, or an undo moved a filed one back without being
    // stored. It is the same document, now held in the inbox at this
    // location. A filed document whose file is only out of sight (a library
    // on an unmounted volume, a file deleted there) is not taken for moved:
    // this is a copy of it.
    const bool moved = !entryExists(stored.currentURL) &&
                       (isHeld(stored.status) || (stored.status == DocumentStatus::filed && lastMoveWasUndo(stored)));
    if (moved) {
      DocumentClaim claimed(*this, stored.id);
      if (claimed.held()) {
        // Renamed while it waited for its filing: filed under its new name.
        const bool toFile = awaitsFiling(stored);
        stored.originalURL = location;
        stored.currentURL = location;
        if (stored.status == DocumentStatus::filed) {
          stored.status = DocumentStatus::inbox;
          stored.batchID.reset();
          stored.filedAt.reset();
        }
        if (toFile) return fileChecked(std::move(stored), read, offerAgain);
        const PipelineOutcome::Kind kind = kindOf(stored.status);
        return saveOutcome(std::move(stored), kind);
      }
      // A review or an undo is moving it: once that is over, this file may
      // still be the document's.
      offerAgain = true;
    }
    DocumentSnapshot duplicate = stored;
    duplicate.status = DocumentStatus::duplicate;
    duplicate.currentURL = location;
    return {PipelineOutcome::Kind::duplicate, std::move(duplicate)};
  }

  // A held document at this very path whose bytes changed (a scanner that
  // finished writing late) is read again under its own identity.
  auto held = heldDocumentAt(location);
  if (!held)
    return unstoredFailure(kStorePrefix + held.error().description(), *hash, PipelineOutcome::Problem::store);
  if (*held) {
    DocumentSnapshot again = DocumentSnapshot::make((*held)->id, *hash, (*held)->originalURL, location,
                                                    DocumentStatus::inbox, ExtractionResult{}, "", std::nullopt,
                                                    std::nullopt, std::nullopt, (*held)->addedAt, std::nullopt,
                                                    std::nullopt);
    return readAndDecide(std::move(again), read, offerAgain);
  }

  return readAndDecide(DocumentSnapshot::make(Uuid::random(), *hash, location, std::nullopt, DocumentStatus::inbox,
                                              ExtractionResult{}, "", std::nullopt, std::nullopt, std::nullopt,
                                              m_clock.now(), std::nullopt, std::nullopt),
                       read, offerAgain);
}

bool Pipeline::awaitsFiling(const DocumentSnapshot& stored) const {
  if (stored.status != DocumentStatus::inbox || !stored.error) return false;
  if (*stored.error == kInterruptedFiling) return true;
  // Refused while the library's volume was away (the library's own path follows).
  if (stored.error->starts_with(kFilingPrefix +
                                systemErrorDescription(make_error_code(FileCheckError::volumeChanged)) + " ("))
    return true;
  for (auto check :
       {FileCheckError::stillOpenForWriting, FileCheckError::changedSinceRead, FileCheckError::notTheFileRead})
    if (*stored.error == kFilingPrefix + FilerError::fileSystem(check, stored.currentURL).description()) return true;
  return false;
}

bool Pipeline::lastMoveWasUndo(const DocumentSnapshot& document) {
  auto operations = m_store.operationsOfDocument(document.id);
  if (!operations) return false;  // not shown: a copy stays a copy
  const FileOperation* latest = nullptr;
  for (const auto& op : *operations)
    if (op.documentID == document.id && fileMoved(op)) latest = &op;
  return latest && latest->reverts.has_value();
}

Result<std::optional<DocumentSnapshot>, StoreError> Pipeline::heldDocumentAt(const std::filesystem::path& location) {
  auto documents = m_store.fetchDocumentsAt(location);
  if (!documents) return fail(documents.error());
  for (auto& document : *documents)
    if (isHeld(document.status)) return std::optional<DocumentSnapshot>(std::move(document));
  return std::optional<DocumentSnapshot>();
}

PipelineOutcome Pipeline::readAndDecide(DocumentSnapshot snapshot, const FileIdentity& read, bool& offerAgain) {
  // Claimed until it is filed or held: once stored it is visible, and a
  // review or an undo must not race its filing.
  DocumentClaim claimed(*this, snapshot.id);
  if (!claimed.held()) {
    // A held document read again while a review or an undo works on it: that
    // operation decides; this one leaves the record alone, and the file is
    // offered again to be read once it is over.
    offerAgain = true;
    auto stored = m_store.fetchDocument(snapshot.id);
    if (stored && *stored) return {kindOf((*stored)->status), **stored, PipelineOutcome::Problem::none, true};
    return {PipelineOutcome::Kind::inbox, std::move(snapshot)};
  }
  // The text must come from the file that was hashed: a link or another file
  // renamed over it since is never read (nor a FIFO, which would block), and
  // a swap during the reading throws the text away. Nothing is stored.
  auto notTheFileHashed = [&](const std::error_code& ec) {
    offerAgain = true;
    return PipelineOutcome{PipelineOutcome::Kind::failed,
                           DocumentSnapshot::make(Uuid::random(), snapshot.sha256, snapshot.currentURL, std::nullopt,
                                                  DocumentStatus::failed, ExtractionResult{}, "", std::nullopt,
                                                  std::nullopt, std::nullopt, m_clock.now(), std::nullopt,
                                                  kReadPrefix + readFailureDescription(ec, snapshot.currentURL)),
                           PipelineOutcome::Problem::read};
  };
  if (auto ec = checkSameFile(snapshot.currentURL, read)) return notTheFileHashed(ec);
  auto extracted = m_extractor.extractText(snapshot.currentURL);
  if (auto ec = checkSameFile(snapshot.currentURL, read)) return notTheFileHashed(ec);
  if (!extracted && extracted.error().kind() == TextExtractionError::Kind::readerUnavailable) {
    // No fault of the file: it is judged once a reader can read it.
    return PipelineOutcome{PipelineOutcome::Kind::failed,
                           DocumentSnapshot::make(Uuid::random(), snapshot.sha256, snapshot.currentURL, std::nullopt,
                                                  DocumentStatus::failed, ExtractionResult{}, "", std::nullopt,
                                                  std::nullopt, std::nullopt, m_clock.now(), std::nullopt,
                                                  extracted.error().localizedDescription()),
                           PipelineOutcome::Problem::reader};
  }
  if (!extracted) {
    snapshot.status = DocumentStatus::failed;
    snapshot.error = kExtractionPrefix + extracted.error().plainDescription();
    // Not stored, the failure would be listed nowhere: like any other
    // document the store could not take, it is offered again.
    return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::failed, PipelineOutcome::Problem::extraction);
  }
  const std::string& fullText = extracted->text;
  snapshot.text = stored::truncatedText(fullText);
  snapshot.textMethod = extracted->method;

  const PipelineSettings current = settings();
  ExtractionResult result = DocumentParser{current.defaultCurrency}.parse(std::string_view(fullText));

  // A failed fetch counts as no remembered vendor.
  static const std::vector<KnownVendor> kNoVendors;
  auto vendors = m_store.fetchVendorsShared();
  auto memory = m_matcher.applyMemory(fullText, result.vendor, vendors ? **vendors : kNoVendors);
  result.vendor = memory.vendor;
  snapshot.vendorID = memory.vendorID;

  // The model is asked only below the threshold and when allowed; its failure keeps the heuristic result.
  result = ExtractionMerger::confirm(result, fullText, current.useModel ? m_model : nullptr, current.threshold);
  snapshot.extraction = result;

  // The threshold may have changed while the text was read.
  if (result.meetsThreshold(settings().threshold)) {
    // Stored before it moves: a crash while filing never leaves a file in
    // the library that nothing knows. The mark says it is to be filed, should
    // the filing never happen.
    snapshot.status = DocumentStatus::inbox;
    snapshot.error = kInterruptedFiling;
    if (auto saved = upsertWithRetry(snapshot); !saved) {
      snapshot.error = kStorePrefix + saved.error().description();
      return {PipelineOutcome::Kind::inbox, std::move(snapshot), PipelineOutcome::Problem::store};
    }
    return fileChecked(std::move(snapshot), read, offerAgain);
  }
  snapshot.status = DocumentStatus::inbox;
  return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::inbox);
}

PipelineOutcome Pipeline::fileSnapshot(DocumentSnapshot snapshot) {
  bool offerAgain = false;
  return fileChecked(std::move(snapshot), std::nullopt, offerAgain);
}

PipelineOutcome Pipeline::fileChecked(DocumentSnapshot snapshot, std::optional<FileIdentity> read, bool& offerAgain) {
  FilingChecks checks;
  checks.source = read;
  std::optional<FilerError> refused;
  if (!read) {
    // Read long ago (a review): the file filed must still be the one whose
    // text was read, so it is hashed again now. A missing file is left to
    // the filer, which says so.
    FileIdentity now;
    auto hash = sha256Hex(snapshot.currentURL, now);
    if (hash && *hash == snapshot.sha256) checks.source = now;
    else if (hash) refused = FilerError::fileSystem(FileCheckError::changedSinceRead, snapshot.currentURL);
    else if (hash.error() != std::errc::no_such_file_or_directory)
      refused = FilerError::fileSystem(hash.error(), snapshot.currentURL);
  }
  const PipelineSettings current = settings();
  checks.libraryVolume = expectedVolume(current);
  Result<FilingOutcome, FilerError> filed =
      refused ? Result<FilingOutcome, FilerError>(fail(*refused))
              : m_filer.fileDocument(snapshot.currentURL, current.destination, renameFieldsOf(snapshot.extraction),
                                     current.renameTemplate, snapshot.id, checks);
  if (!filed) {
    if (filed.error().kind == FilerError::Kind::journal && !entryExists(snapshot.currentURL)) {
      // The file moved but its journal record failed (a store that could not
      // sync, a full disk): settle it now as the next start would, rather
      // than report it held where no file is.
      (void)m_filer.reconcile();
      // The moves away from the file's place, and what they revert.
      const std::string place = MoveIndex::keyOf(snapshot.currentURL);
      auto operations =
          m_store.movesFrom([&](const std::string& source) { return MoveIndex::keyOf(source) == place; });
      if (operations) {
        DocumentSnapshot moved = snapshot;
        if (followJournal(moved, MoveIndex(std::move(*operations)))) {
          const PipelineOutcome::Kind kind = kindOf(moved.status);
          auto saved = upsertWithRetry(moved);
          if (!saved) {
            moved.error = kStorePrefix + saved.error().description();
            return {kind, std::move(moved), PipelineOutcome::Problem::store};
          }
          return {kind, std::move(*saved), PipelineOutcome::Problem::none, true};
        }
      }
    }
    if (filed.error().kind == FilerError::Kind::fileSystem && callsForAnotherOffer(filed.error().code))
      offerAgain = true;
    if (filed.error().kind == FilerError::Kind::fileSystem && filed.error().code == FileCheckError::volumeChanged) {
      // Filed by run() once the volume is back.
      std::lock_guard lock(m_mutex);
      m_awaitingVolume.insert(standardise(snapshot.currentURL));
    }
    snapshot.status = DocumentStatus::inbox;
    snapshot.error = kFilingPrefix + filed.error().description();
    return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::inbox, PipelineOutcome::Problem::filing);
  }
  noteLibraryVolume(current.destination);
  snapshot.currentURL = filed->finalURL;
  snapshot.batchID = filed->batchID;
  snapshot.status = DocumentStatus::filed;
  snapshot.filedAt = m_clock.now();
  snapshot.error.reset();
  return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::filed);
}

PipelineOutcome Pipeline::saveOutcome(DocumentSnapshot snapshot, PipelineOutcome::Kind kind,
                                      PipelineOutcome::Problem problem) {
  auto saved = kind == PipelineOutcome::Kind::filed ? upsertWithRetry(snapshot) : m_store.upsertDocument(snapshot);
  if (!saved) {
    snapshot.error = kStorePrefix + saved.error().description();
    return {kind, std::move(snapshot), PipelineOutcome::Problem::store};
  }
  return {kind, std::move(*saved), problem, true};
}

Result<DocumentSnapshot, StoreError> Pipeline::upsertWithRetry(const DocumentSnapshot& snapshot) {
  // Used where the disk already changed (or is about to): a passing failure
  // (a busy or briefly full disk) must not leave the store behind the files.
  Result<DocumentSnapshot, StoreError> saved = m_store.upsertDocument(snapshot);
  for (int attempt = 1; !saved && attempt < kStoreAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    saved = m_store.upsertDocument(snapshot);
  }
  return saved;
}

Result<PipelineOutcome, PipelineFailure> Pipeline::fileReviewed(const Uuid& documentID,
                                                               const ExtractionResult& reviewed) {
  DocumentClaim claimed(*this, documentID);
  if (!claimed.held()) return fail(PipelineFailure{PipelineError{PipelineError::Kind::notInInbox, documentID}});

  auto fetched = m_store.fetchDocument(documentID);
  if (!fetched) return fail(PipelineFailure{fetched.error()});
  if (!*fetched) return fail(PipelineFailure{PipelineError{PipelineError::Kind::documentNotFound, documentID}});
  DocumentSnapshot snapshot = **fetched;
  if (!isHeld(snapshot.status)) return fail(PipelineFailure{PipelineError{PipelineError::Kind::notInInbox, documentID}});

  std::optional<std::string> previousVendor = snapshot.extraction.vendor.value;
  snapshot.extraction = reviewed;
  if (reviewed.vendor.value) {
    std::optional<VendorFingerprint> fingerprint;
    if (!snapshot.text.empty()) fingerprint = VendorMatcher::fingerprint(snapshot.text);
    auto vendor = m_store.learnVendor(*reviewed.vendor.value, previousVendor, fingerprint, std::nullopt);
    if (!vendor) return fail(PipelineFailure{vendor.error()});
    snapshot.vendorID = vendor->id;
    snapshot.extraction.vendor.value = vendor->name;
  }
  return fileSnapshot(std::move(snapshot));
}

std::optional<std::filesystem::path> Pipeline::whereUndoPutFile(const DocumentSnapshot& document) {
  // The document's own entries hold its filing's moves and the undo's moves
  // that revert them (an undo's move names the document of the move it
  // reverts).
  auto operations = m_store.operationsOfDocument(document.id);
  if (!operations) return std::nullopt;
  for (const auto& move : *operations) {
    if (move.kind != FileOperation::Kind::move || move.batchID != *document.batchID) continue;
    // The latest done move that reverts this one says where the file went.
    for (auto it = operations->rbegin(); it != operations->rend(); ++it)
      if (it->reverts == move.id && it->state == FileOperation::State::done) return it->destination;
  }
  return std::nullopt;
}

Result<DocumentSnapshot, PipelineFailure> Pipeline::undo(const Uuid& documentID) {
  DocumentClaim claimed(*this, documentID);
  if (!claimed.held()) return fail(PipelineFailure{PipelineError{PipelineError::Kind::notFiled, documentID}});
  return undoClaimed(documentID);
}

Result<DocumentSnapshot, PipelineFailure> Pipeline::undoClaimed(const Uuid& documentID) {
  auto fetched = m_store.fetchDocument(documentID);
  if (!fetched) return fail(PipelineFailure{fetched.error()});
  if (!*fetched) return fail(PipelineFailure{PipelineError{PipelineError::Kind::documentNotFound, documentID}});
  DocumentSnapshot snapshot = **fetched;
  if (snapshot.status != DocumentStatus::filed || !snapshot.batchID)
    return fail(PipelineFailure{PipelineError{PipelineError::Kind::notFiled, documentID}});

  if (auto undone = m_filer.undoBatch(*snapshot.batchID); !undone) return fail(PipelineFailure{undone.error()});

  snapshot.currentURL = whereUndoPutFile(snapshot).value_or(snapshot.originalURL);
  snapshot.status = DocumentStatus::inbox;
  snapshot.batchID.reset();
  snapshot.filedAt.reset();
  // The files have moved back: the store must follow. Should it still fail,
  // the next time the watcher hands this file over it is recognised as the
  // same document and put back in the inbox.
  if (auto saved = upsertWithRetry(snapshot); !saved) return fail(PipelineFailure{saved.error()});
  return snapshot;
}

Result<std::optional<DocumentSnapshot>, PipelineFailure> Pipeline::undoLatest() {
  // The latest filing is read off the store's filing index. One that another
  // review or undo holds at this moment (a second undo of the latest filing
  // right after a first) is passed over for the next one; so is one that is
  // no longer filed once it is held here (undone meanwhile).
  std::set<Uuid> passedOver;
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      passedOver.insert(m_busy.begin(), m_busy.end());
    }
    auto latest = m_store.latestFiledDocument([&](const Uuid& id) { return passedOver.contains(id); });
    if (!latest) return fail(PipelineFailure{latest.error()});
    if (!*latest) return std::optional<DocumentSnapshot>{};
    DocumentClaim claimed(*this, **latest);
    if (!claimed.held()) {
      passedOver.insert(**latest);
      continue;
    }
    auto undone = undoClaimed(**latest);
    if (!undone) {
      // Undone (or gone) between the look at the index and the claim: the
      // pipeline's own refusal. The store's and the filer's errors stand.
      if (!std::holds_alternative<PipelineError>(undone.error().error)) return fail(undone.error());
      passedOver.insert(**latest);
      continue;
    }
    return std::optional<DocumentSnapshot>(std::move(undone).value());
  }
}

bool Pipeline::followJournal(DocumentSnapshot& document, const MoveIndex& moves) {
  if (entryExists(document.currentURL)) return false;
  // The latest move of this document's file away from where the store has it.
  const FileOperation* latest = moves.latestMoveFrom(document.currentURL, document.id);
  if (!latest || !entryExists(latest->destination)) return false;
  document.currentURL = latest->destination;
  if (latest->reverts) {
    document.status = DocumentStatus::inbox;
    document.batchID.reset();
    document.filedAt.reset();
  } else {
    document.status = DocumentStatus::filed;
    document.batchID = latest->batchID;
    document.filedAt = latest->date;
    document.error.reset();
  }
  return true;
}

int Pipeline::settleInterruptedFilings() {
  int settled = 0;
  // Only a document whose file is gone from where the store has it can have
  // moved behind the store's back, and only if the journal shows a move away
  // from that place. The paths are read from their index; the journal's
  // moves away from the paths that lead nowhere (and what they revert) are
  // read when there are such paths, and indexed once; the places of the
  // documents are read, in one call, only at the paths the journal shows a
  // file leaving, and a whole document only where its own file left. Files
  // removed by hand, or a library moved elsewhere, leave no trace in the
  // journal: no document is read for them. (A failed document can be
  // reviewed and filed too.)
  std::unordered_map<std::string, std::string> missing;  // the journal's key of each path that leads nowhere
  if (auto paths = m_store.fetchCurrentPaths(); paths) {
    const std::vector<bool> present = entriesExist(*paths);
    for (std::size_t i = 0; i < paths->size(); ++i)
      if (!present[i]) missing.emplace(MoveIndex::keyOf((*paths)[i]), std::move((*paths)[i]));
  }
  if (!missing.empty()) {
    auto operations =
        m_store.movesFrom([&](const std::string& source) { return missing.contains(MoveIndex::keyOf(source)); });
    if (operations) {
      std::vector<std::string> left;  // the paths a move left
      std::unordered_set<std::string> seen;
      for (const auto& op : *operations) {
        if (op.kind == FileOperation::Kind::createDirectory) continue;
        auto found = missing.find(MoveIndex::keyOf(op.source));
        if (found != missing.end() && seen.insert(found->first).second) left.push_back(found->second);
      }
      const MoveIndex moves(std::move(*operations));
      std::vector<DocumentPlace> places;
      if (!left.empty()) {
        if (auto read = m_store.fetchDocumentPlacesAt(left); read) places = std::move(*read);
      }
      for (const DocumentPlace& place : places) {
        if (place.status != DocumentStatus::inbox && place.status != DocumentStatus::failed &&
            place.status != DocumentStatus::filed)
          continue;
        if (!moves.latestMoveFrom(place.currentURL, place.id)) continue;
        DocumentClaim claimed(*this, place.id);
        if (!claimed.held()) continue;
        auto fetched = m_store.fetchDocument(place.id);
        if (!fetched || !*fetched) continue;
        DocumentSnapshot document = std::move(**fetched);
        if (!followJournal(document, moves)) continue;
        if (m_store.upsertDocument(document)) ++settled;
      }
    }
  }
  // Confident documents stored for filing whose filing never happened. They
  // are filed with the fields they were stored with, never decided again.
  if (auto held = m_store.fetchDocumentPlaces(DocumentStatus::inbox); held) {
    for (const auto& place : *held) {
      if (place.error != kInterruptedFiling || !entryExists(place.currentURL)) continue;
      DocumentClaim claimed(*this, place.id);
      if (!claimed.held()) continue;
      auto fetched = m_store.fetchDocument(place.id);
      if (!fetched || !*fetched) continue;
      DocumentSnapshot document = std::move(**fetched);
      if (document.status != DocumentStatus::inbox || document.error != kInterruptedFiling) continue;
      PipelineOutcome outcome = fileSnapshot(std::move(document));
      if (outcome.problem != PipelineOutcome::Problem::store) ++settled;
    }
  }
  return settled;
}

std::optional<std::filesystem::path> Pipeline::expectedVolume(const PipelineSettings& settings) const {
  if (settings.libraryVolume) return settings.libraryVolume;
  std::lock_guard lock(m_mutex);
  return m_startVolume;
}

void Pipeline::retryAwaitingVolume(
    FileStream& stream,
    const std::function<void(const std::filesystem::path&, const PipelineOutcome&, bool offerAgain)>& handled) {
  FilingChecks checks;
  PipelineSettings current = settings();
  checks.libraryVolume = expectedVolume(current);
  if (!m_filer.checkLibraryVolume(current.destination, checks)) return;  // still away
  std::set<std::filesystem::path> waiting;
  {
    std::lock_guard lock(m_mutex);
    waiting.swap(m_awaitingVolume);
  }
  for (const auto& location : waiting) {
    if (stream.isClosed()) return;  // this pipeline is being replaced: the next one takes them
    if (!entryExists(location)) continue;  // moved or removed meanwhile: the watcher says so
    // Known at this place and waiting for its filing: filed as it was decided.
    bool offerAgain = false;
    PipelineOutcome outcome = processFile(location, offerAgain);
    handled(location, outcome, offerAgain);
  }
}

void Pipeline::run(FileStream& stream, const std::function<void(const PipelineOutcome&)>& onOutcome) {
  run(stream, onOutcome, StoreRetry{});
}

void Pipeline::run(FileStream& stream, const std::function<void(const PipelineOutcome&)>& onOutcome,
                   StoreRetry retry) {
  // The wait before the next offer of each file the store could not take;
  // a file leaves it once the store takes it.
  std::map<std::filesystem::path, std::chrono::nanoseconds> storeWaits;
  // Documents may start waiting for the volume at any time (a review filed
  // from another thread), and files may keep coming: the wait for the next
  // file never outlasts the next look at the volume, and the look is taken
  // on time whether files come or not.
  auto nextVolumeCheck = std::chrono::steady_clock::now() + kLibraryVolumeRecheck;
  // A file taken from the stream and a document filed again once the volume
  // is back are handled alike: one the store could not take is offered again
  // with the store's wait.
  const auto handled = [&](const std::filesystem::path& location, const PipelineOutcome& outcome, bool offerAgain) {
    if (outcome.problem == PipelineOutcome::Problem::store || outcome.problem == PipelineOutcome::Problem::reader) {
      // Still in the inbox (nothing is filed that the store cannot record,
      // nor judged while no reader can be started): tried again, less often
      // the longer the store or the reader keeps failing.
      auto [wait, first] = storeWaits.try_emplace(location, retry.first);
      if (!first) wait->second = std::min(wait->second * 2, retry.longest);
      stream.offerAgain(location, std::min(wait->second, retry.longest));
    } else {
      storeWaits.erase(location);
      // Left in the inbox: handed over again once it has settled anew, even
      // if no event about it ever comes.
      if (offerAgain) stream.offerAgain(location);
    }
    if (onOutcome) onOutcome(outcome);
  };
  for (;;) {
    FileStream::Pull pull = stream.nextFor(kLibraryVolumeRecheck);
    if (pull.state == FileStream::Pull::State::finished) break;
    if (std::chrono::steady_clock::now() >= nextVolumeCheck) {
      bool waiting;
      {
        std::lock_guard lock(m_mutex);
        waiting = !m_awaitingVolume.empty();
      }
      if (waiting) retryAwaitingVolume(stream, handled);
      nextVolumeCheck = std::chrono::steady_clock::now() + kLibraryVolumeRecheck;
    }
    if (pull.state == FileStream::Pull::State::timedOut) continue;
    std::optional<std::filesystem::path> location = std::move(pull.location);
    bool offerAgain = false;
    PipelineOutcome outcome = processFile(*location, offerAgain);
    handled(*location, outcome, offerAgain);
  }
}

}  // namespace tavelo
