#include "core/intake/Pipeline.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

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

// Absolute, with "." and ".." resolved; links are not followed.
std::filesystem::path standardise(const std::filesystem::path& location) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(location, ec);
  if (ec) absolute = location;
  return absolute.lexically_normal();
}

bool entryExists(const std::filesystem::path& location) {
  struct stat st;
  return ::lstat(location.c_str(), &st) == 0;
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

bool isHeld(DocumentStatus status) { return status == DocumentStatus::inbox || status == DocumentStatus::failed; }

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

std::string readFailureDescription(const std::error_code& error, const std::filesystem::path& location) {
  std::string name = "« " + location.filename().string() + " »";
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
      m_settings(std::move(settings)) {}

PipelineSettings Pipeline::settings() const {
  std::lock_guard lock(m_mutex);
  return m_settings;
}

void Pipeline::updateSettings(PipelineSettings settings) {
  std::lock_guard lock(m_mutex);
  m_settings = std::move(settings);
}

bool Pipeline::claim(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  return m_busy.insert(id).second;
}

void Pipeline::release(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  m_busy.erase(id);
}

PipelineOutcome Pipeline::process(const std::filesystem::path& given) {
  const std::filesystem::path location = standardise(given);

  auto unstoredFailure = [&](std::string error, std::string sha256) {
    return PipelineOutcome{PipelineOutcome::Kind::failed,
                           DocumentSnapshot::make(Uuid::random(), std::move(sha256), location, std::nullopt,
                                                  DocumentStatus::failed, ExtractionResult{}, "", std::nullopt,
                                                  std::nullopt, std::nullopt, m_clock.now(), std::nullopt,
                                                  std::move(error))};
  };

  auto hash = sha256Hex(location);
  if (!hash) return unstoredFailure(kReadPrefix + readFailureDescription(hash.error(), location), "");

  auto known = m_store.fetchDocumentByHash(*hash);
  // Not knowing whether the file is known would risk filing it twice: give up on it for now.
  if (!known) return unstoredFailure(kStorePrefix + known.error().description(), *hash);

  if (*known) {
    DocumentSnapshot stored = **known;
    if (standardise(stored.currentURL) == location) return {kindOf(stored.status), stored};
    if (!entryExists(stored.currentURL)) {
      // The same bytes left their known place and turned up here: the user
      // renamed a held file, or an undo moved it back without being stored,
      // or a filed copy was deleted and the file dropped again. It is the same
      // document, now held in the inbox at this location.
      DocumentClaim claimed(*this, stored.id);
      if (claimed.held()) {
        stored.originalURL = location;
        stored.currentURL = location;
        if (stored.status == DocumentStatus::filed) {
          stored.status = DocumentStatus::inbox;
          stored.batchID.reset();
          stored.filedAt.reset();
        }
        const PipelineOutcome::Kind kind = kindOf(stored.status);
        return saveOutcome(std::move(stored), kind);
      }
    }
    DocumentSnapshot duplicate = stored;
    duplicate.status = DocumentStatus::duplicate;
    duplicate.currentURL = location;
    return {PipelineOutcome::Kind::duplicate, std::move(duplicate)};
  }

  // A held document at this very path whose bytes changed (a scanner that
  // finished writing late) is read again under its own identity.
  if (auto held = heldDocumentAt(location)) {
    DocumentSnapshot again = DocumentSnapshot::make(held->id, *hash, held->originalURL, location,
                                                    DocumentStatus::inbox, ExtractionResult{}, "", std::nullopt,
                                                    std::nullopt, std::nullopt, held->addedAt, std::nullopt,
                                                    std::nullopt);
    return readAndDecide(std::move(again));
  }

  return readAndDecide(DocumentSnapshot::make(Uuid::random(), *hash, location, std::nullopt, DocumentStatus::inbox,
                                              ExtractionResult{}, "", std::nullopt, std::nullopt, std::nullopt,
                                              m_clock.now(), std::nullopt, std::nullopt));
}

std::optional<DocumentSnapshot> Pipeline::heldDocumentAt(const std::filesystem::path& location) {
  for (auto status : {DocumentStatus::inbox, DocumentStatus::failed}) {
    auto documents = m_store.fetchDocuments(status);
    if (!documents) continue;
    for (auto& document : *documents)
      if (standardise(document.currentURL) == location) return std::move(document);
  }
  return std::nullopt;
}

PipelineOutcome Pipeline::readAndDecide(DocumentSnapshot snapshot) {
  auto extracted = m_extractor.extractText(snapshot.currentURL);
  if (!extracted) {
    snapshot.status = DocumentStatus::failed;
    snapshot.error = kExtractionPrefix + extracted.error().plainDescription();
    (void)m_store.upsertDocument(snapshot);  // a failure to store a failure is not reported
    return {PipelineOutcome::Kind::failed, std::move(snapshot)};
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
    // the library that nothing knows.
    snapshot.status = DocumentStatus::inbox;
    if (auto saved = upsertWithRetry(snapshot); !saved) {
      snapshot.error = kStorePrefix + saved.error().description();
      return {PipelineOutcome::Kind::inbox, std::move(snapshot)};
    }
    return fileSnapshot(std::move(snapshot));
  }
  snapshot.status = DocumentStatus::inbox;
  return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::inbox);
}

PipelineOutcome Pipeline::fileSnapshot(DocumentSnapshot snapshot) {
  const PipelineSettings current = settings();
  auto filed = m_filer.fileDocument(snapshot.currentURL, current.destination, renameFieldsOf(snapshot.extraction),
                                    current.renameTemplate, snapshot.id);
  if (!filed) {
    snapshot.status = DocumentStatus::inbox;
    snapshot.error = kFilingPrefix + filed.error().description();
    return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::inbox);
  }
  snapshot.currentURL = filed->finalURL;
  snapshot.batchID = filed->batchID;
  snapshot.status = DocumentStatus::filed;
  snapshot.filedAt = m_clock.now();
  snapshot.error.reset();
  return saveOutcome(std::move(snapshot), PipelineOutcome::Kind::filed);
}

PipelineOutcome Pipeline::saveOutcome(DocumentSnapshot snapshot, PipelineOutcome::Kind kind) {
  auto saved = kind == PipelineOutcome::Kind::filed ? upsertWithRetry(snapshot) : m_store.upsertDocument(snapshot);
  if (!saved) snapshot.error = kStorePrefix + saved.error().description();
  return {kind, std::move(snapshot)};
}

Result<void, StoreError> Pipeline::upsertWithRetry(const DocumentSnapshot& snapshot) {
  // Used where the disk already changed (or is about to): a passing failure
  // (a busy or briefly full disk) must not leave the store behind the files.
  Result<void, StoreError> saved = m_store.upsertDocument(snapshot);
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
  auto batch = m_store.operationsInBatch(*document.batchID);
  auto all = m_store.allOperations();
  if (!batch || !all) return std::nullopt;
  for (const auto& move : *batch) {
    if (move.kind != FileOperation::Kind::move || move.documentID != document.id) continue;
    // The latest done move that reverts this one says where the file went.
    for (auto it = all->rbegin(); it != all->rend(); ++it)
      if (it->reverts == move.id && it->state == FileOperation::State::done) return it->destination;
  }
  return std::nullopt;
}

Result<DocumentSnapshot, PipelineFailure> Pipeline::undo(const Uuid& documentID) {
  DocumentClaim claimed(*this, documentID);
  if (!claimed.held()) return fail(PipelineFailure{PipelineError{PipelineError::Kind::notFiled, documentID}});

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
  auto filed = m_store.fetchDocuments(DocumentStatus::filed);
  if (!filed) return fail(PipelineFailure{filed.error()});
  if (filed->empty()) return std::optional<DocumentSnapshot>{};
  const DocumentSnapshot* best = &filed->front();
  for (const auto& document : *filed) {
    double bestTime = best->filedAt.value_or(-std::numeric_limits<double>::infinity());
    double time = document.filedAt.value_or(-std::numeric_limits<double>::infinity());
    if (bestTime < time) best = &document;
  }
  auto undone = undo(best->id);
  if (!undone) return fail(undone.error());
  return std::optional<DocumentSnapshot>(std::move(undone).value());
}

int Pipeline::settleInterruptedFilings() {
  auto operations = m_store.allOperations();
  if (!operations) return 0;
  auto doneMove = [](const FileOperation& op) {
    return op.kind == FileOperation::Kind::move && op.state == FileOperation::State::done;
  };
  int settled = 0;
  for (auto status : {DocumentStatus::inbox, DocumentStatus::filed}) {
    auto documents = m_store.fetchDocuments(status);
    if (!documents) continue;
    for (auto& document : *documents) {
      if (entryExists(document.currentURL)) continue;
      const std::filesystem::path place = standardise(document.currentURL);
      // The latest done move of this document's file away from where the store has it.
      const FileOperation* latest = nullptr;
      for (const auto& op : *operations) {
        if (!doneMove(op) || standardise(op.source) != place) continue;
        bool ours = op.documentID == document.id;
        if (!ours && op.reverts) {
          for (const auto& original : *operations)
            if (original.id == *op.reverts && original.documentID == document.id) ours = true;
        }
        if (ours) latest = &op;
      }
      if (!latest || !entryExists(latest->destination)) continue;
      DocumentClaim claimed(*this, document.id);
      if (!claimed.held()) continue;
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
      if (m_store.upsertDocument(document)) ++settled;
    }
  }
  return settled;
}

void Pipeline::run(FileStream& stream, const std::function<void(const PipelineOutcome&)>& onOutcome) {
  while (auto location = stream.next()) {
    PipelineOutcome outcome = process(*location);
    if (onOutcome) onOutcome(outcome);
  }
}

}  // namespace tavelo
