// TaveloStore: everything Tavelo remembers between runs (documents, the
// vendors it has learned and the file-operation journal) in one SQLite file,
// or in memory only.
//
// Guarantees: every operation that changes something runs in one
// transaction and is durable when it returns (write-ahead log, full sync);
// an operation that fails is rolled back whole and changes nothing. Nothing
// is ever deleted. Reads are lenient: a stored text that names no case reads
// as a fixed fallback and never fails a read.
//
// Thread contract: safe for concurrent use. One connection serves the store;
// a mutex makes its operations run one at a time, and each sees the effect of
// every operation that returned before it. The store never calls out while
// holding it. A long document list is read in parts on read-only connections
// of its own, in parallel: they start reading under the mutex, so they see
// the store as it stands at that moment, and go on after it is let go.
#pragma once

#include <unicode/coll.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filing/FileOperation.h"
#include "core/intake/Options.h"
#include "core/model/DocumentSnapshot.h"
#include "core/model/KnownVendor.h"
#include "core/platform/Clock.h"
#include "core/platform/Result.h"
#include "core/store/Records.h"
#include "core/store/StoreError.h"

namespace tavelo {

namespace sqlite {
class Database;
class Statement;
}

// The layout of the store file: three tables, one per kind of record, and
// the schema version the file is stamped with.
struct StoreSchema {
  int major = 1;
  int minor = 0;
  int patch = 0;
  std::string version;                // "1.0.0"
  std::vector<std::string> entities;  // DocumentRecord, VendorRecord, OperationRecord
  std::string definition;             // the SQL that creates the tables and indexes
};

// Where a document's file is, as the store has it: what the start-up looks
// at for every document, without reading the rest of it.
struct DocumentPlace {
  Uuid id;
  DocumentStatus status = DocumentStatus::inbox;
  std::filesystem::path currentURL;
  std::optional<std::string> error;
};

class TaveloStore final : public OperationJournal {
 public:
  // Opens the store file at `location`, creating it (and any missing folder
  // above it, private to the user) when missing; without a location the store
  // lives in memory and leaves no file behind. A file that is not a readable
  // Tavelo store fails here, not later. `listReading` says when and in how
  // many parts a long list is read.
  // REQUIRES: `clock` outlives the store.
  static Result<std::unique_ptr<TaveloStore>, StoreError> open(const std::optional<std::filesystem::path>& location,
                                                               const Clock& clock = systemClock(),
                                                               ListReading listReading = {});
  // The schema, built on first use and shared.
  static const StoreSchema& schema();

  ~TaveloStore() override;
  TaveloStore(const TaveloStore&) = delete;
  TaveloStore& operator=(const TaveloStore&) = delete;

  // OperationJournal: the journal, oldest `date` first; equal dates keep the
  // order in which each operation was first recorded.
  Result<void, JournalError> record(const FileOperation& operation) override;
  Result<std::vector<FileOperation>, JournalError> allOperations() override;
  Result<std::vector<FileOperation>, JournalError> operationsInBatch(const Uuid& batchID) override;
  Result<std::vector<FileOperation>, JournalError> operationsInState(FileOperation::State state) override;
  Result<std::vector<std::filesystem::path>, JournalError> destinationFolders() override;
  // The moves whose source path (its bytes) `from` accepts, and the
  // operations those revert, in the journal's order. Only the sources of the
  // whole journal are read: cheap when few moves are wanted.
  Result<std::vector<FileOperation>, JournalError> movesFrom(const std::function<bool(const std::string&)>& from);

  // One document's journal entries (those that name it), in the journal's
  // order. An index makes it cheap in a large journal.
  Result<std::vector<FileOperation>, StoreError> operationsOfDocument(const Uuid& documentID);

  Result<std::optional<DocumentSnapshot>, StoreError> fetchDocument(const Uuid& id);
  // `sha256` is compared byte for byte.
  Result<std::optional<DocumentSnapshot>, StoreError> fetchDocumentByHash(std::string_view sha256);
  // Stores the snapshot under its id: a new record, or the existing one
  // updated in place. A vendor id that names no vendor is stored as no link.
  // Gives the document as stored: what fetchDocument(snapshot.id) reads next.
  Result<DocumentSnapshot, StoreError> upsertDocument(const DocumentSnapshot& snapshot);

  // Document lists, newest `addedAt` first (equal times: first stored first).
  Result<std::vector<DocumentSnapshot>, StoreError> fetchDocuments(DocumentStatus status);
  // The documents whose current path is exactly `location` (its bytes), by
  // the order of the lists. An index makes it cheap in a large store.
  Result<std::vector<DocumentSnapshot>, StoreError> fetchDocumentsAt(const std::filesystem::path& location);
  // The same list with every snapshot's `text` left empty: the lists the
  // screens show never read it, and it is most of a document's bytes.
  Result<std::vector<DocumentSnapshot>, StoreError> fetchDocumentsWithoutText(DocumentStatus status);
  // The same, each snapshot made shared as it is read: a list that is to be
  // shared is not held twice on its way. A long list of a store in a file is
  // read in parallel (see the thread contract).
  Result<std::vector<std::shared_ptr<const DocumentSnapshot>>, StoreError> fetchSharedDocumentsWithoutText(
      DocumentStatus status);
  // The same list as places only (id, status, current path, error).
  Result<std::vector<DocumentPlace>, StoreError> fetchDocumentPlaces(DocumentStatus status);
  // The places of the documents whose current path is one of `locations`
  // (bytes), in one call: each path looked up on the paths' index.
  Result<std::vector<DocumentPlace>, StoreError> fetchDocumentPlacesAt(const std::vector<std::string>& locations);
  // The filed document whose filing an undo of the latest one takes: the
  // latest `filedAt` (a missing one counts as the distant past), and among
  // equal times the one first in the lists' order (added most recently).
  // Those `passOver` accepts are skipped. Nothing when none is left. Read from
  // an index: the cost does not grow with the library.
  Result<std::optional<Uuid>, StoreError> latestFiledDocument(
      const std::function<bool(const Uuid&)>& passOver = {});
  // Every document's current path (its bytes), each once, in no particular
  // order: read from the paths' index alone, so cheap in a large store.
  Result<std::vector<std::string>, StoreError> fetchCurrentPaths();
  // Filed documents of one month ("%04d-%02d").
  Result<std::vector<DocumentSnapshot>, StoreError> fetchFiledDocuments(std::string_view periodKey);
  Result<std::vector<DocumentSnapshot>, StoreError> fetchAllDocuments();

  // Every vendor, in the order a person expects of their normalized names:
  // French rules, case ignored, digit runs by value ("vendor 2" before
  // "vendor 10").
  Result<std::vector<KnownVendor>, StoreError> fetchVendors();
  // The same list, shared rather than copied. Decoding every vendor's
  // fingerprints is the costly part of reading them, and the pipeline reads
  // them for every file: the list is kept until a vendor changes.
  Result<std::shared_ptr<const std::vector<KnownVendor>>, StoreError> fetchVendorsShared();
  // Finds the vendor (by id, else by the key of `name`) or makes it; then
  // adds the alias when it is new, appends the fingerprint (keeping the last
  // 20) and marks the vendor updated. A vendor found keeps its name.
  Result<KnownVendor, StoreError> learnVendor(std::string_view name, const std::optional<std::string>& alias,
                                              const std::optional<VendorFingerprint>& fingerprint,
                                              const std::optional<Uuid>& vendorID);
  // Fails with vendorNotFound or duplicateVendorName, changing nothing.
  Result<void, StoreError> renameVendor(const Uuid& vendorID, std::string_view newName);

  // The records themselves, as copies.
  Result<std::optional<DocumentRecord>, StoreError> findDocumentRecord(const Uuid& id);
  Result<std::optional<VendorRecord>, StoreError> findVendorRecord(const Uuid& id);
  Result<std::optional<VendorRecord>, StoreError> findVendorRecordByName(std::string_view normalizedName);

  // Test hook: runs SQL on the store's connection (to inject faults, such as
  // a full database, or to group many operations in one transaction).
  Result<void, StoreError> TEST_execute(std::string_view sql);

 private:
  TaveloStore(std::unique_ptr<sqlite::Database> db, std::optional<std::string> path,
              std::unique_ptr<icu::Collator> collator, const Clock& clock, ListReading listReading);

  // Each REQUIRES: m_mutex held.
  Result<std::optional<DocumentRecord>, StoreError> findDocumentRecordLocked(const Uuid& id);
  Result<std::optional<VendorRecord>, StoreError> findVendorRecordLocked(const Uuid& id);
  Result<std::optional<VendorRecord>, StoreError> findVendorRecordByNameLocked(std::string_view normalizedName);
  Result<DocumentRecord, StoreError> insertDocumentRecordLocked(const DocumentSnapshot& snapshot);
  Result<void, StoreError> applySnapshotLocked(const DocumentSnapshot& snapshot, DocumentRecord& record);
  Result<void, StoreError> insertVendorRecordLocked(const VendorRecord& record);
  Result<void, StoreError> writeVendorRecordLocked(const VendorRecord& record);
  // `where` is empty or a WHERE clause with up to two text parameters.
  Result<std::vector<DocumentSnapshot>, StoreError> fetchDocumentListLocked(std::string_view where,
                                                                          std::optional<std::string_view> first,
                                                                          std::optional<std::string_view> second,
                                                                          bool withText = true);
  template <class Document, class Make>
  Result<std::vector<Document>, StoreError> fetchDocumentListLocked(std::string_view where,
                                                                  std::optional<std::string_view> first,
                                                                  std::optional<std::string_view> second,
                                                                  bool withText, Make make);
  // The rows of `status` (without text) read in `parts` parallel parts.
  // REQUIRES: `lock` holds m_mutex; it is let go once every part has begun.
  template <class Document, class Make>
  Result<std::vector<Document>, StoreError> fetchDocumentListInParts(DocumentStatus status, std::size_t parts,
                                                                    std::unique_lock<std::mutex>& lock, Make make);
  Result<void, StoreError> recordLocked(const FileOperation& operation);
  Result<std::vector<FileOperation>, StoreError> allOperationsLocked();
  // `where` is empty or a WHERE clause whose parameters `bind` binds.
  Result<std::vector<FileOperation>, StoreError> operationsWhereLocked(
      std::string_view where, const std::function<void(sqlite::Statement&)>& bind);

  std::mutex m_mutex;
  // The decoded vendor list; reset by every operation that may change a vendor.
  std::shared_ptr<const std::vector<KnownVendor>> m_vendorCache;  // guarded by m_mutex
  std::unique_ptr<sqlite::Database> m_db;      // guarded by m_mutex
  const std::optional<std::string> m_path;     // the store's file; none in memory
  std::unique_ptr<icu::Collator> m_collator;  // guarded by m_mutex
  const Clock& m_clock;
  const ListReading m_listReading;
};

}  // namespace tavelo
