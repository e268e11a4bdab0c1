#include "core/store/TaveloStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/coll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "core/platform/FanOut.h"
#include "core/platform/Text.h"
#include "core/reading/VendorName.h"
#include "core/store/SqliteDatabase.h"

namespace tavelo {
namespace {

// Stamped into the file header: 'TAVL', and the schema version 1.0.0 as
// major * 10000 + minor * 100 + patch.
constexpr int kApplicationId = 0x5441564C;
constexpr int kSchemaVersionNumber = 10000;

// Every table keeps SQLite's rowid: it is the order in which records were
// first stored, which breaks ties between equal times. Paths are BLOBs so
// that their bytes come back exactly; identifiers are 16-byte BLOBs; points
// in time are 8-byte floats.
constexpr const char* kSchemaDefinition = R"sql(
CREATE TABLE VendorRecord (
  id BLOB NOT NULL UNIQUE,
  name TEXT NOT NULL,
  normalizedName TEXT NOT NULL UNIQUE,
  aliases TEXT NOT NULL DEFAULT '[]',
  fingerprintsData BLOB NOT NULL DEFAULT x'',
  createdAt REAL NOT NULL,
  updatedAt REAL NOT NULL
);
CREATE TABLE DocumentRecord (
  id BLOB NOT NULL UNIQUE,
  sha256 TEXT NOT NULL UNIQUE,
  originalPath BLOB NOT NULL,
  currentPath BLOB NOT NULL,
  statusRaw TEXT NOT NULL,
  dateISO TEXT,
  dateConfidence REAL NOT NULL,
  dateOrigin TEXT NOT NULL,
  vendorName TEXT,
  vendorConfidence REAL NOT NULL,
  vendorOrigin TEXT NOT NULL,
  amountString TEXT,
  amountConfidence REAL NOT NULL,
  amountOrigin TEXT NOT NULL,
  currency TEXT,
  currencyConfidence REAL NOT NULL,
  currencyOrigin TEXT NOT NULL,
  text TEXT NOT NULL,
  textMethod TEXT,
  periodKey TEXT,
  vendor BLOB REFERENCES VendorRecord(id) ON DELETE SET NULL,
  batchID BLOB,
  addedAt REAL NOT NULL,
  filedAt REAL,
  error TEXT
);
CREATE INDEX DocumentRecordByStatus ON DocumentRecord(statusRaw, addedAt DESC);
CREATE INDEX DocumentRecordByPeriod ON DocumentRecord(periodKey, statusRaw, addedAt DESC);
CREATE INDEX DocumentRecordByAddedAt ON DocumentRecord(addedAt DESC);
CREATE TABLE OperationRecord (
  id BLOB NOT NULL UNIQUE,
  batchID BLOB NOT NULL,
  kindRaw TEXT NOT NULL,
  sourcePath BLOB NOT NULL,
  destinationPath BLOB NOT NULL,
  stateRaw TEXT NOT NULL,
  date REAL NOT NULL,
  documentID BLOB,
  reverts BLOB,
  error TEXT
);
CREATE INDEX OperationRecordByDate ON OperationRecord(date);
)sql";

// Indexes added after the schema was first stamped. They change no record
// and no column, so they are made at every open, on new and existing files
// alike, and the file keeps its stamp.
//
// By filing: the filed documents in the order an undo of the latest filing
// takes them (latest filing first, none last, then the lists' order, the
// rowid ending every index). By batch and by document: one filing's or one
// document's journal entries without reading the whole journal.
constexpr const char* kAddedIndexes =
    "CREATE INDEX IF NOT EXISTS DocumentRecordByCurrentPath ON DocumentRecord(currentPath);"
    "CREATE INDEX IF NOT EXISTS DocumentRecordByFiling ON DocumentRecord(statusRaw, filedAt DESC, addedAt DESC);"
    "CREATE INDEX IF NOT EXISTS OperationRecordByBatch ON OperationRecord(batchID);"
    "CREATE INDEX IF NOT EXISTS OperationRecordByDocument ON OperationRecord(documentID)";

// The page size of a new file: 8 KiB pages hold three documents with texts
// of 2,000 characters where 4 KiB pages hold one.
constexpr const char* kPageSize = "PRAGMA page_size = 8192";
// Settings of every connection. Full sync in WAL mode makes a commit durable
// when it returns. Reads go through SQLite's own small page cache, not a
// memory map: every page a list reads would stay mapped in the process (a
// library of 100,000 documents is a store of some 300 MB, all of it read by
// a full reload), while the system's file cache serves the reads as well.
constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
    "PRAGMA busy_timeout = 5000; PRAGMA mmap_size = 0";

// The columns of a document row, in one list: the SQL's column list and the
// enum that reads them by position both come from it. TEXT names the column
// that a list without texts reads as ''; SEP separates.
#define TAVELO_DOCUMENT_COLUMN_LIST(NAME, TEXT, SEP)                                                         \
  NAME(id) SEP NAME(sha256) SEP NAME(originalPath) SEP NAME(currentPath) SEP NAME(statusRaw) SEP             \
  NAME(dateISO) SEP NAME(dateConfidence) SEP NAME(dateOrigin) SEP NAME(vendorName) SEP                      \
  NAME(vendorConfidence) SEP NAME(vendorOrigin) SEP NAME(amountString) SEP NAME(amountConfidence) SEP       \
  NAME(amountOrigin) SEP NAME(currency) SEP NAME(currencyConfidence) SEP NAME(currencyOrigin) SEP           \
  TEXT(text) SEP NAME(textMethod) SEP NAME(periodKey) SEP NAME(vendor) SEP NAME(batchID) SEP NAME(addedAt) \
  SEP NAME(filedAt) SEP NAME(error)

#define TAVELO_SQL_NAME(column) #column
#define TAVELO_SQL_EMPTY_TEXT(column) "''"
#define TAVELO_SQL_SEPARATOR ", "
#define TAVELO_ENUM_NAME(column) column
#define TAVELO_ENUM_SEPARATOR ,

// "id, sha256, …, error".
#define TAVELO_DOCUMENT_COLUMNS TAVELO_DOCUMENT_COLUMN_LIST(TAVELO_SQL_NAME, TAVELO_SQL_NAME, TAVELO_SQL_SEPARATOR)
// The same columns with an empty text in place of the stored one.
#define TAVELO_DOCUMENT_COLUMNS_WITHOUT_TEXT \
  TAVELO_DOCUMENT_COLUMN_LIST(TAVELO_SQL_NAME, TAVELO_SQL_EMPTY_TEXT, TAVELO_SQL_SEPARATOR)

// A document row's columns by position, as the lists above select them.
namespace column {
enum Document : int {
  TAVELO_DOCUMENT_COLUMN_LIST(TAVELO_ENUM_NAME, TAVELO_ENUM_NAME, TAVELO_ENUM_SEPARATOR),
  // A list read in parts selects the row id after the document's columns.
  rowidAfterDocument
};
}  // namespace column

#define TAVELO_VENDOR_COLUMNS "id, name, normalizedName, aliases, fingerprintsData, createdAt, updatedAt"

#define TAVELO_OPERATION_COLUMNS \
  "id, batchID, kindRaw, sourcePath, destinationPath, stateRaw, date, documentID, reverts, error"

// The lists' order: newest first, equal times in the order first stored.
#define TAVELO_DOCUMENT_ORDER " ORDER BY addedAt DESC, rowid ASC"

// The documents of one status (?1): the whole list, and the part of it whose
// row ids lie from ?2 to ?3 ("+statusRaw": the range of row ids, not the
// status index, leads that search).
#define TAVELO_OF_STATUS " WHERE statusRaw = ?1"
#define TAVELO_OF_STATUS_IN_ROWS " WHERE +statusRaw = ?1 AND rowid BETWEEN ?2 AND ?3"

// Where a row stands in TAVELO_DOCUMENT_ORDER, for rows read in parts and
// put in order here.
struct ListPosition {
  Timestamp addedAt = 0;
  std::int64_t rowid = 0;

  static ListPosition of(const sqlite::Statement& s) {
    return {s.real(column::addedAt), s.integer(column::rowidAfterDocument)};
  }
  bool operator<(const ListPosition& other) const {
    return addedAt != other.addedAt ? addedAt > other.addedAt : rowid < other.rowid;
  }
};

DocumentRecord readDocument(const sqlite::Statement& s) {
  DocumentRecord r(s.uuid(column::id).value_or(Uuid()), s.text(column::sha256), s.text(column::originalPath),
                   s.text(column::currentPath), s.text(column::statusRaw), s.real(column::addedAt));
  r.dateISO = s.optionalText(column::dateISO);
  r.dateConfidence = s.real(column::dateConfidence);
  r.dateOrigin = s.text(column::dateOrigin);
  r.vendorName = s.optionalText(column::vendorName);
  r.vendorConfidence = s.real(column::vendorConfidence);
  r.vendorOrigin = s.text(column::vendorOrigin);
  r.amountString = s.optionalText(column::amountString);
  r.amountConfidence = s.real(column::amountConfidence);
  r.amountOrigin = s.text(column::amountOrigin);
  r.currency = s.optionalText(column::currency);
  r.currencyConfidence = s.real(column::currencyConfidence);
  r.currencyOrigin = s.text(column::currencyOrigin);
  r.text = s.text(column::text);
  r.textMethod = s.optionalText(column::textMethod);
  r.periodKey = s.optionalText(column::periodKey);
  r.vendor = s.uuid(column::vendor);
  r.batchID = s.uuid(column::batchID);
  if (!s.isNull(column::filedAt)) r.filedAt = s.real(column::filedAt);
  r.error = s.optionalText(column::error);
  return r;
}

VendorRecord readVendor(const sqlite::Statement& s) {
  VendorRecord r;
  r.id = s.uuid(0).value_or(Uuid());
  r.name = s.text(1);
  r.normalizedName = s.text(2);
  r.aliases = stored::decodeAliases(s.text(3));
  r.fingerprintsData = s.text(4);
  r.createdAt = s.real(5);
  r.updatedAt = s.real(6);
  return r;
}

OperationRecord readOperation(const sqlite::Statement& s) {
  FileOperation op;
  OperationRecord r(op);
  r.id = s.uuid(0).value_or(Uuid());
  r.batchID = s.uuid(1).value_or(Uuid());
  r.kindRaw = s.text(2);
  r.sourcePath = s.text(3);
  r.destinationPath = s.text(4);
  r.stateRaw = s.text(5);
  r.date = s.real(6);
  r.documentID = s.uuid(7);
  r.reverts = s.uuid(8);
  r.error = s.optionalText(9);
  return r;
}

// Binds a record's attributes as parameters ?1 to ?25 (?1 the id), in the
// order of TAVELO_DOCUMENT_COLUMNS; inserting and updating share it.
void bindDocument(sqlite::Statement& stmt, const DocumentRecord& r) {
  stmt.bindUuid(1, r.id);
  stmt.bindText(2, r.sha256);
  stmt.bindBlob(3, r.originalPath);
  stmt.bindBlob(4, r.currentPath);
  stmt.bindText(5, r.statusRaw);
  stmt.bindText(6, r.dateISO);
  stmt.bindDouble(7, r.dateConfidence);
  stmt.bindText(8, r.dateOrigin);
  stmt.bindText(9, r.vendorName);
  stmt.bindDouble(10, r.vendorConfidence);
  stmt.bindText(11, r.vendorOrigin);
  stmt.bindText(12, r.amountString);
  stmt.bindDouble(13, r.amountConfidence);
  stmt.bindText(14, r.amountOrigin);
  stmt.bindText(15, r.currency);
  stmt.bindDouble(16, r.currencyConfidence);
  stmt.bindText(17, r.currencyOrigin);
  stmt.bindText(18, r.text);
  stmt.bindText(19, r.textMethod);
  stmt.bindText(20, r.periodKey);
  stmt.bindUuid(21, r.vendor);
  stmt.bindUuid(22, r.batchID);
  stmt.bindDouble(23, r.addedAt);
  stmt.bindDouble(24, r.filedAt);
  stmt.bindText(25, r.error);
}

// Binds a vendor's attributes as ?1 to ?7, in the order of TAVELO_VENDOR_COLUMNS.
void bindVendor(sqlite::Statement& stmt, const VendorRecord& r) {
  stmt.bindUuid(1, r.id);
  stmt.bindText(2, r.name);
  stmt.bindText(3, r.normalizedName);
  stmt.bindText(4, stored::encodeAliases(r.aliases));
  stmt.bindBlob(5, r.fingerprintsData);
  stmt.bindDouble(6, r.createdAt);
  stmt.bindDouble(7, r.updatedAt);
}

// Runs a lookup of at most one row by one parameter (an identifier or a
// text) and reads the row, if any, with `read`.
template <class Key, class Read>
auto fetchOne(sqlite::Database& db, std::string_view sql, const Key& key, Read read)
    -> Result<std::optional<decltype(read(std::declval<const sqlite::Statement&>()))>, StoreError> {
  using Value = decltype(read(std::declval<const sqlite::Statement&>()));
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if constexpr (std::is_same_v<Key, Uuid>) {
    stmt->bindUuid(1, key);
  } else {
    stmt->bindText(1, std::string_view(key));
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Value>();
  return std::optional<Value>(read(*stmt));
}

StoreError collatorError(UErrorCode status) {
  return StoreError::engine(SQLITE_ERROR, std::string("ICU collator fr_FR: ") + u_errorName(status));
}

JournalError journalError(const StoreError& e) { return JournalError{e.description()}; }

StoreError systemError(const std::string& what, const std::filesystem::path& path, int err) {
  return StoreError::system(SQLITE_CANTOPEN, err, path.string(), what + " " + path.string() + ": " + std::strerror(err));
}

// Creates every missing folder of `folder`, each private to the user: the
// store holds the text of the user's invoices.
Result<void, StoreError> makePrivateFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    auto r = makePrivateFolders(folder.parent_path());
    if (!r) return r;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(systemError("mkdir", folder, errno));
  return {};
}

// Creates the store file when missing, readable and writable by the user
// only. SQLite gives its -wal and -shm files the same permissions.
Result<void, StoreError> makePrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return fail(systemError("open", file, errno));
}

Result<std::int64_t, StoreError> pragmaInteger(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row ? stmt->integer(0) : 0;
}

// Whether the file is new (empty) or already carries this schema; any other
// database is refused before anything is written to it.
Result<bool, StoreError> isNewFile(sqlite::Database& db) {
  auto appId = pragmaInteger(db, "PRAGMA application_id");
  if (!appId) return fail(appId.error());
  auto version = pragmaInteger(db, "PRAGMA user_version");
  if (!version) return fail(version.error());
  auto objects = pragmaInteger(db, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return fail(objects.error());

  if (*appId == kApplicationId && *version == kSchemaVersionNumber) return false;
  if (*appId != 0 || *version != 0 || *objects != 0)
    return fail(StoreError::incompatibleFile("le fichier n'est pas une base Tavelo de version " +
                                             TaveloStore::schema().version));
  return true;
}

// Stamps a new, empty file with the schema.
Result<void, StoreError> createSchema(sqlite::Database& db) {
  auto txn = sqlite::Transaction::begin(db);
  if (!txn) return fail(txn.error());
  auto r = db.execute(TaveloStore::schema().definition);
  if (!r) return r;
  r = db.execute("PRAGMA application_id = " + std::to_string(kApplicationId) +
                 "; PRAGMA user_version = " + std::to_string(kSchemaVersionNumber));
  if (!r) return r;
  return txn->commit();
}

}  // namespace

const StoreSchema& TaveloStore::schema() {
  static const StoreSchema schema = [] {
    StoreSchema s;
    s.version = std::to_string(s.major) + "." + std::to_string(s.minor) + "." + std::to_string(s.patch);
    s.entities = {"DocumentRecord", "VendorRecord", "OperationRecord"};
    s.definition = kSchemaDefinition;
    return s;
  }();
  return schema;
}

Result<std::unique_ptr<TaveloStore>, StoreError> TaveloStore::open(
    const std::optional<std::filesystem::path>& location, const Clock& clock, ListReading listReading) {
  std::optional<std::string> path;
  if (location) {
    auto folders = makePrivateFolders(location->parent_path());
    if (!folders) return fail(folders.error());
    auto file = makePrivateFile(*location);
    if (!file) return fail(file.error());
    path = location->native();
  }
  auto db = sqlite::Database::open(path);
  if (!db) return fail(db.error());

  // The page size only counts for a new file and must come first. Reading
  // the schema stamp reads the file header: a file that is not a database,
  // or another database, fails here, unchanged.
  auto r = (*db)->execute(kPageSize);
  if (!r) return fail(r.error());
  auto isNew = isNewFile(**db);
  if (!isNew) return fail(isNew.error());
  r = (*db)->execute(kConnectionSettings);
  if (!r) return fail(r.error());
  if (*isNew) {
    r = createSchema(**db);
    if (!r) return fail(r.error());
  }
  r = (*db)->execute(kAddedIndexes);
  if (!r) return fail(r.error());

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("fr", "FR"), status));
  if (U_FAILURE(status) || !collator) return fail(collatorError(status));
  collator->setStrength(icu::Collator::SECONDARY);  // letter case ignored, accents count
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) return fail(collatorError(status));

  return std::unique_ptr<TaveloStore>(
      new TaveloStore(std::move(*db), std::move(path), std::move(collator), clock, listReading));
}

TaveloStore::TaveloStore(std::unique_ptr<sqlite::Database> db, std::optional<std::string> path,
                         std::unique_ptr<icu::Collator> collator, const Clock& clock, ListReading listReading)
    : m_db(std::move(db)),
      m_path(std::move(path)),
      m_collator(std::move(collator)),
      m_clock(clock),
      m_listReading(listReading) {}

TaveloStore::~TaveloStore() = default;

// --- Journal -----------------------------------------------------------------

Result<void, JournalError> TaveloStore::record(const FileOperation& operation) {
  std::lock_guard lock(m_mutex);
  auto r = recordLocked(operation);
  if (!r) return fail(journalError(r.error()));
  return {};
}

Result<void, StoreError> TaveloStore::recordLocked(const FileOperation& operation) {
  auto txn = sqlite::Transaction::begin(*m_db);
  if (!txn) return fail(txn.error());
  // One statement: a new record, or every attribute but the id of the
  // existing one (which keeps its rowid, hence its place among equal dates).
  auto stmt = m_db->prepare(
      "INSERT INTO OperationRecord (" TAVELO_OPERATION_COLUMNS
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
      "ON CONFLICT(id) DO UPDATE SET batchID = excluded.batchID, kindRaw = excluded.kindRaw, "
      "sourcePath = excluded.sourcePath, destinationPath = excluded.destinationPath, "
      "stateRaw = excluded.stateRaw, date = excluded.date, documentID = excluded.documentID, "
      "reverts = excluded.reverts, error = excluded.error");
  if (!stmt) return fail(stmt.error());
  OperationRecord rec(operation);
  stmt->bindUuid(1, rec.id);
  stmt->bindUuid(2, rec.batchID);
  stmt->bindText(3, rec.kindRaw);
  stmt->bindBlob(4, rec.sourcePath);
  stmt->bindBlob(5, rec.destinationPath);
  stmt->bindText(6, rec.stateRaw);
  stmt->bindDouble(7, rec.date);
  stmt->bindUuid(8, rec.documentID);
  stmt->bindUuid(9, rec.reverts);
  stmt->bindText(10, rec.error);
  auto r = stmt->run();
  if (!r) return r;
  return txn->commit();
}

Result<std::vector<FileOperation>, JournalError> TaveloStore::allOperations() {
  std::lock_guard lock(m_mutex);
  auto r = allOperationsLocked();
  if (!r) return fail(journalError(r.error()));
  return std::move(*r);
}

Result<std::vector<FileOperation>, JournalError> TaveloStore::operationsInBatch(const Uuid& batchID) {
  std::lock_guard lock(m_mutex);
  auto r = operationsWhereLocked(" WHERE batchID = ?1", [&](sqlite::Statement& stmt) { stmt.bindUuid(1, batchID); });
  if (!r) return fail(journalError(r.error()));
  return std::move(*r);
}

Result<std::vector<FileOperation>, JournalError> TaveloStore::operationsInState(FileOperation::State state) {
  std::lock_guard lock(m_mutex);
  // A state text the journal does not know reads as pending.
  auto r = state == FileOperation::State::pending
               ? operationsWhereLocked(" WHERE stateRaw NOT IN ('done', 'failed', 'undone')", [](sqlite::Statement&) {})
               : operationsWhereLocked(" WHERE stateRaw = ?1",
                                       [&](sqlite::Statement& stmt) { stmt.bindText(1, rawValue(state)); });
  if (!r) return fail(journalError(r.error()));
  return std::move(*r);
}

Result<std::vector<std::filesystem::path>, JournalError> TaveloStore::destinationFolders() {
  std::lock_guard lock(m_mutex);
  auto stmt = m_db->prepare("SELECT destinationPath FROM OperationRecord");
  if (!stmt) return fail(journalError(stmt.error()));
  std::unordered_set<std::string> folders;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(journalError(row.error()));
    if (!*row) break;
    folders.insert(std::filesystem::path(stmt->text(0)).parent_path().native());
  }
  return std::vector<std::filesystem::path>(folders.begin(), folders.end());
}

Result<std::vector<FileOperation>, JournalError> TaveloStore::movesFrom(
    const std::function<bool(const std::string&)>& from) {
  std::lock_guard lock(m_mutex);
  std::vector<std::int64_t> rows;
  std::vector<Uuid> reverted;
  {
    // A kind text the journal does not know reads as a move.
    auto stmt = m_db->prepare("SELECT rowid, sourcePath, reverts FROM OperationRecord WHERE kindRaw <> ?1");
    if (!stmt) return fail(journalError(stmt.error()));
    stmt->bindText(1, rawValue(FileOperation::Kind::createDirectory));
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(journalError(row.error()));
      if (!*row) break;
      if (!from(stmt->text(1))) continue;
      rows.push_back(stmt->integer(0));
      if (auto reverts = stmt->uuid(2)) reverted.push_back(*reverts);
    }
  }
  // Each wanted operation with its place in the journal (date, then first
  // recorded), read whole.
  std::map<std::pair<double, std::int64_t>, FileOperation> found;
  const auto take = [&](std::string_view where, const std::function<void(sqlite::Statement&)>& bind) -> Result<void, StoreError> {
    auto stmt = m_db->prepare("SELECT " TAVELO_OPERATION_COLUMNS ", rowid FROM OperationRecord" + std::string(where));
    if (!stmt) return fail(stmt.error());
    bind(*stmt);
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) return {};
      found.emplace(std::pair(stmt->real(6), stmt->integer(10)), readOperation(*stmt).operation());
    }
  };
  for (std::int64_t row : rows) {
    if (auto r = take(" WHERE rowid = ?1", [&](sqlite::Statement& stmt) { stmt.bindInt(1, row); }); !r)
      return fail(journalError(r.error()));
  }
  for (const Uuid& id : reverted) {
    if (auto r = take(" WHERE id = ?1", [&](sqlite::Statement& stmt) { stmt.bindUuid(1, id); }); !r)
      return fail(journalError(r.error()));
  }
  std::vector<FileOperation> out;
  out.reserve(found.size());
  for (auto& [place, op] : found) out.push_back(std::move(op));
  return out;
}

Result<std::vector<FileOperation>, StoreError> TaveloStore::operationsOfDocument(const Uuid& documentID) {
  std::lock_guard lock(m_mutex);
  return operationsWhereLocked(" WHERE documentID = ?1",
                               [&](sqlite::Statement& stmt) { stmt.bindUuid(1, documentID); });
}

Result<std::vector<FileOperation>, StoreError> TaveloStore::allOperationsLocked() {
  return operationsWhereLocked("", [](sqlite::Statement&) {});
}

Result<std::vector<FileOperation>, StoreError> TaveloStore::operationsWhereLocked(
    std::string_view where, const std::function<void(sqlite::Statement&)>& bind) {
  auto stmt = m_db->prepare("SELECT " TAVELO_OPERATION_COLUMNS " FROM OperationRecord" + std::string(where) +
                            " ORDER BY date ASC, rowid ASC");
  if (!stmt) return fail(stmt.error());
  bind(*stmt);
  std::vector<FileOperation> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(readOperation(*stmt).operation());
  }
  return out;
}

// --- Documents ---------------------------------------------------------------

Result<std::optional<DocumentRecord>, StoreError> TaveloStore::findDocumentRecord(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  return findDocumentRecordLocked(id);
}

Result<std::optional<DocumentRecord>, StoreError> TaveloStore::findDocumentRecordLocked(const Uuid& id) {
  return fetchOne(*m_db, "SELECT " TAVELO_DOCUMENT_COLUMNS " FROM DocumentRecord WHERE id = ?1 LIMIT 1", id,
                  readDocument);
}

Result<std::optional<DocumentSnapshot>, StoreError> TaveloStore::fetchDocument(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  auto rec = findDocumentRecordLocked(id);
  if (!rec) return fail(rec.error());
  if (!*rec) return std::optional<DocumentSnapshot>();
  return std::optional(std::move(**rec).snapshot());
}

Result<std::optional<DocumentSnapshot>, StoreError> TaveloStore::fetchDocumentByHash(std::string_view sha256) {
  std::lock_guard lock(m_mutex);
  return fetchOne(*m_db, "SELECT " TAVELO_DOCUMENT_COLUMNS " FROM DocumentRecord WHERE sha256 = ?1 LIMIT 1", sha256,
                  [](const sqlite::Statement& row) { return readDocument(row).snapshot(); });
}

Result<DocumentSnapshot, StoreError> TaveloStore::upsertDocument(const DocumentSnapshot& snapshot) {
  std::lock_guard lock(m_mutex);
  auto txn = sqlite::Transaction::begin(*m_db);
  if (!txn) return fail(txn.error());
  auto found = findDocumentRecordLocked(snapshot.id);
  if (!found) return fail(found.error());
  std::optional<DocumentRecord> record = std::move(*found);
  if (!record) {
    auto inserted = insertDocumentRecordLocked(snapshot);
    if (!inserted) return fail(inserted.error());
    record = std::move(*inserted);
  }
  auto applied = applySnapshotLocked(snapshot, *record);
  if (!applied) return fail(applied.error());  // the transaction rolls back: no half-written record
  if (auto committed = txn->commit(); !committed) return fail(committed.error());
  return std::move(*record).snapshot();
}

Result<DocumentRecord, StoreError> TaveloStore::insertDocumentRecordLocked(const DocumentSnapshot& snapshot) {
  DocumentRecord record(snapshot.id, snapshot.sha256, snapshot.originalURL.native(), snapshot.currentURL.native(),
                        std::string(rawValue(snapshot.status)), snapshot.addedAt);
  auto stmt = m_db->prepare(
      "INSERT INTO DocumentRecord (" TAVELO_DOCUMENT_COLUMNS
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
      "?22, ?23, ?24, ?25)");
  if (!stmt) return fail(stmt.error());
  bindDocument(*stmt, record);
  auto run = stmt->run();
  if (!run) return fail(run.error());
  return record;
}

Result<void, StoreError> TaveloStore::applySnapshotLocked(const DocumentSnapshot& snapshot, DocumentRecord& record) {
  record.assignFrom(snapshot);
  record.vendor.reset();
  if (snapshot.vendorID) {
    auto vendor = findVendorRecordLocked(*snapshot.vendorID);
    if (!vendor) return fail(vendor.error());
    if (*vendor) record.vendor = (*vendor)->id;
  }
  auto stmt = m_db->prepare(
      "UPDATE DocumentRecord SET sha256 = ?2, originalPath = ?3, currentPath = ?4, statusRaw = ?5, dateISO = ?6, "
      "dateConfidence = ?7, dateOrigin = ?8, vendorName = ?9, vendorConfidence = ?10, vendorOrigin = ?11, "
      "amountString = ?12, amountConfidence = ?13, amountOrigin = ?14, currency = ?15, currencyConfidence = ?16, "
      "currencyOrigin = ?17, text = ?18, textMethod = ?19, periodKey = ?20, vendor = ?21, batchID = ?22, "
      "addedAt = ?23, filedAt = ?24, error = ?25 WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  bindDocument(*stmt, record);
  return stmt->run();
}

namespace {

// Steps through every row of a document query into `out`, each document
// made by `make` from its snapshot.
template <class Document, class Make>
Result<void, StoreError> appendDocuments(sqlite::Statement& stmt, std::vector<Document>& out, Make make) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    out.push_back(make(readDocument(stmt).snapshot()));
  }
}

Result<void, StoreError> appendDocuments(sqlite::Statement& stmt, std::vector<DocumentSnapshot>& out) {
  return appendDocuments(stmt, out, [](DocumentSnapshot&& document) { return std::move(document); });
}

}  // namespace

template <class Document, class Make>
Result<std::vector<Document>, StoreError> TaveloStore::fetchDocumentListLocked(std::string_view where,
                                                                             std::optional<std::string_view> first,
                                                                             std::optional<std::string_view> second,
                                                                             bool withText, Make make) {
  const auto bind = [&](sqlite::Statement& stmt) {
    if (first) stmt.bindText(1, *first);
    if (second) stmt.bindText(2, *second);
  };
  // Counting first (from the index alone) spares growing a vector of large
  // snapshots step by step.
  std::vector<Document> out;
  {
    auto count = m_db->prepare("SELECT count(*) FROM DocumentRecord" + std::string(where));
    if (!count) return fail(count.error());
    bind(*count);
    auto row = count->step();
    if (!row) return fail(row.error());
    if (*row) out.reserve(static_cast<std::size_t>(count->integer(0)));
  }
  auto stmt = m_db->prepare(std::string("SELECT ") +
                            (withText ? TAVELO_DOCUMENT_COLUMNS : TAVELO_DOCUMENT_COLUMNS_WITHOUT_TEXT) +
                            " FROM DocumentRecord" + std::string(where) + TAVELO_DOCUMENT_ORDER);
  if (!stmt) return fail(stmt.error());
  bind(*stmt);
  if (auto read = appendDocuments(*stmt, out, make); !read) return fail(read.error());
  return out;
}

Result<std::vector<DocumentSnapshot>, StoreError> TaveloStore::fetchDocumentListLocked(
    std::string_view where, std::optional<std::string_view> first, std::optional<std::string_view> second,
    bool withText) {
  return fetchDocumentListLocked<DocumentSnapshot>(where, first, second, withText,
                                                   [](DocumentSnapshot&& document) { return std::move(document); });
}

Result<std::vector<DocumentSnapshot>, StoreError> TaveloStore::fetchDocuments(DocumentStatus status) {
  std::lock_guard lock(m_mutex);
  return fetchDocumentListLocked(TAVELO_OF_STATUS, rawValue(status), std::nullopt);
}

Result<std::vector<DocumentSnapshot>, StoreError> TaveloStore::fetchDocumentsAt(const std::filesystem::path& location) {
  std::lock_guard lock(m_mutex);
  auto stmt = m_db->prepare("SELECT " TAVELO_DOCUMENT_COLUMNS
                            " FROM DocumentRecord WHERE currentPath = ?1" TAVELO_DOCUMENT_ORDER);
  if (!stmt) return fail(stmt.error());
  stmt->bindBlob(1, location.native());  // paths are stored as their bytes
  std::vector<DocumentSnapshot> out;
  if (auto read = appendDocuments(*stmt, out); !read) return fail(read.error());
  return out;
}

Result<std::vector<DocumentSnapshot>, StoreError> TaveloStore::fetchDocumentsWithoutText(DocumentStatus status) {
  std::lock_guard lock(m_mutex);
  return fetchDocumentListLocked(TAVELO_OF_STATUS, rawValue(status), std::nullopt, false);
}

namespace {

// A document read in parts, with where it stands in the lists' order.
template <class Document>
struct RankedDocument {
  ListPosition position;
  Document document;
};

}  // namespace

Result<std::vector<std::shared_ptr<const DocumentSnapshot>>, StoreError> TaveloStore::fetchSharedDocumentsWithoutText(
    DocumentStatus status) {
  using Shared = std::shared_ptr<const DocumentSnapshot>;
  const auto share = [](DocumentSnapshot&& document) { return std::make_shared<const DocumentSnapshot>(std::move(document)); };
  std::unique_lock lock(m_mutex);
  if (m_path) {
    std::int64_t rows = 0;
    {
      // Done with (reset) before the parts begin: the connection is not
      // this call's once the lock is let go.
      auto count = m_db->prepare("SELECT count(*) FROM DocumentRecord" TAVELO_OF_STATUS);
      if (!count) return fail(count.error());
      count->bindText(1, rawValue(status));
      auto row = count->step();
      if (!row) return fail(row.error());
      if (*row) rows = count->integer(0);
    }
    if (rows >= m_listReading.rowsReadInParts) {
      const auto parts = std::clamp<std::size_t>(std::thread::hardware_concurrency(), m_listReading.fewestParts,
                                                 std::max(m_listReading.fewestParts, m_listReading.mostParts));
      return fetchDocumentListInParts<Shared>(status, parts, lock, share);
    }
  }
  return fetchDocumentListLocked<Shared>(TAVELO_OF_STATUS, rawValue(status), std::nullopt, false, share);
}

template <class Document, class Make>
Result<std::vector<Document>, StoreError> TaveloStore::fetchDocumentListInParts(DocumentStatus status, std::size_t parts,
                                                                               std::unique_lock<std::mutex>& lock,
                                                                               Make make) {
  // Row ids in ranges of about equal length, one part each.
  std::int64_t low = 0;
  std::int64_t high = -1;
  {
    auto bounds = m_db->prepare("SELECT min(rowid), max(rowid) FROM DocumentRecord");
    if (!bounds) return fail(bounds.error());
    auto row = bounds->step();
    if (!row) return fail(row.error());
    if (*row && !bounds->isNull(0)) {
      low = bounds->integer(0);
      high = bounds->integer(1);
    }
  }
  struct Part {
    std::unique_ptr<sqlite::Database> db;  // outlives its statement
    std::optional<sqlite::Statement> stmt;
    bool onRow = false;
    std::vector<RankedDocument<Document>> rows;
    std::optional<StoreError> error;
  };
  const std::vector<PartRange> ranges =
      high < low ? std::vector<PartRange>() : splitRange(static_cast<std::uint64_t>(high - low) + 1, parts);
  std::vector<Part> all(ranges.size());
  const auto begin = [&](Part& part, PartRange range) -> Result<void, StoreError> {
    auto db = sqlite::Database::openForReading(*m_path);
    if (!db) return fail(db.error());
    part.db = std::move(*db);
    if (auto set = part.db->execute("PRAGMA busy_timeout = 5000; PRAGMA mmap_size = 0"); !set) return fail(set.error());
    auto stmt = part.db->prepare("SELECT " TAVELO_DOCUMENT_COLUMNS_WITHOUT_TEXT
                                 ", rowid FROM DocumentRecord" TAVELO_OF_STATUS_IN_ROWS);
    if (!stmt) return fail(stmt.error());
    stmt->bindText(1, rawValue(status));
    stmt->bindInt(2, low + static_cast<std::int64_t>(range.begin));
    stmt->bindInt(3, low + static_cast<std::int64_t>(range.end - 1));
    // The first step begins the part's read, of the store as it stands now.
    auto row = stmt->step();
    if (!row) return fail(row.error());
    part.onRow = *row;
    part.stmt.emplace(std::move(*stmt));
    return {};
  };
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!begin(all[k], ranges[k])) {
      // The file cannot be opened again (gone from its folder, say): the
      // store's own connection reads the list whole.
      all.clear();
      return fetchDocumentListLocked<Document>(TAVELO_OF_STATUS, rawValue(status), std::nullopt, false, make);
    }
  }
  lock.unlock();

  runParts(all.size(), [&all, &make](std::size_t k) {
    Part& part = all[k];
    if (!part.onRow) return;
    for (;;) {
      sqlite::Statement& s = *part.stmt;
      part.rows.push_back({ListPosition::of(s), make(readDocument(s).snapshot())});
      auto row = s.step();
      if (!row) {
        part.error = row.error();
        return;
      }
      if (!*row) return;
    }
  });

  std::vector<RankedDocument<Document>> ranked;
  std::size_t total = 0;
  for (const Part& part : all) {
    if (part.error) return fail(*part.error);
    total += part.rows.size();
  }
  ranked.reserve(total);
  for (Part& part : all) std::move(part.rows.begin(), part.rows.end(), std::back_inserter(ranked));
  all.clear();
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  std::vector<Document> out;
  out.reserve(total);
  for (auto& r : ranked) out.push_back(std::move(r.document));
  return out;
}

namespace {

// A row of "SELECT id, statusRaw, currentPath, error" as a document's place.
DocumentPlace placeOf(const sqlite::Statement& row) {
  DocumentPlace place;
  place.id = row.uuid(0).value_or(Uuid());
  place.status = documentStatusFromRawValue(row.text(1)).value_or(DocumentStatus::inbox);
  place.currentURL = row.text(2);
  place.error = row.optionalText(3);
  return place;
}

}  // namespace

Result<std::vector<DocumentPlace>, StoreError> TaveloStore::fetchDocumentPlaces(DocumentStatus status) {
  std::lock_guard lock(m_mutex);
  auto stmt = m_db->prepare("SELECT id, statusRaw, currentPath, error FROM DocumentRecord WHERE statusRaw = ?1"
                            TAVELO_DOCUMENT_ORDER);
  if (!stmt) return fail(stmt.error());
  stmt->bindText(1, rawValue(status));
  std::vector<DocumentPlace> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(placeOf(*stmt));
  }
  return out;
}

Result<std::vector<DocumentPlace>, StoreError> TaveloStore::fetchDocumentPlacesAt(
    const std::vector<std::string>& locations) {
  std::lock_guard lock(m_mutex);
  std::vector<DocumentPlace> out;
  for (const std::string& location : locations) {
    // The same statement for every path, each lookup on the paths' index.
    auto stmt = m_db->prepare("SELECT id, statusRaw, currentPath, error FROM DocumentRecord WHERE currentPath = ?1"
                              TAVELO_DOCUMENT_ORDER);
    if (!stmt) return fail(stmt.error());
    stmt->bindBlob(1, location);
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      out.push_back(placeOf(*stmt));
    }
  }
  return out;
}

Result<std::optional<Uuid>, StoreError> TaveloStore::latestFiledDocument(
    const std::function<bool(const Uuid&)>& passOver) {
  std::lock_guard lock(m_mutex);
  // Walks the filing index from its start: latest filing first, a filing
  // with no time after every dated one (SQLite puts nulls last when
  // descending), equal times by the lists' order (newest added first, then
  // first stored). Only the documents passed over are stepped across.
  auto stmt = m_db->prepare("SELECT id FROM DocumentRecord INDEXED BY DocumentRecordByFiling WHERE statusRaw = ?1 "
                            "ORDER BY filedAt DESC, addedAt DESC, rowid ASC");
  if (!stmt) return fail(stmt.error());
  stmt->bindText(1, rawValue(DocumentStatus::filed));
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Uuid>();
    const std::optional<Uuid> id = stmt->uuid(0);
    if (id && !(passOver && passOver(*id))) return id;
  }
}

Result<std::vector<std::string>, StoreError> TaveloStore::fetchCurrentPaths() {
  std::lock_guard lock(m_mutex);
  auto stmt = m_db->prepare("SELECT DISTINCT currentPath FROM DocumentRecord");
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.emplace_back(stmt->text(0));
  }
  return out;
}

Result<std::vector<DocumentSnapshot>, StoreError> TaveloStore::fetchFiledDocuments(std::string_view periodKey) {
  std::lock_guard lock(m_mutex);
  return fetchDocumentListLocked(" WHERE periodKey = ?1 AND statusRaw = ?2", periodKey,
                                 rawValue(DocumentStatus::filed));
}

Result<std::vector<DocumentSnapshot>, StoreError> TaveloStore::fetchAllDocuments() {
  std::lock_guard lock(m_mutex);
  return fetchDocumentListLocked("", std::nullopt, std::nullopt);
}

// --- Vendors -----------------------------------------------------------------

Result<std::optional<VendorRecord>, StoreError> TaveloStore::findVendorRecord(const Uuid& id) {
  std::lock_guard lock(m_mutex);
  return findVendorRecordLocked(id);
}

Result<std::optional<VendorRecord>, StoreError> TaveloStore::findVendorRecordByName(std::string_view normalizedName) {
  std::lock_guard lock(m_mutex);
  return findVendorRecordByNameLocked(normalizedName);
}

Result<std::optional<VendorRecord>, StoreError> TaveloStore::findVendorRecordLocked(const Uuid& id) {
  return fetchOne(*m_db, "SELECT " TAVELO_VENDOR_COLUMNS " FROM VendorRecord WHERE id = ?1 LIMIT 1", id, readVendor);
}

Result<std::optional<VendorRecord>, StoreError> TaveloStore::findVendorRecordByNameLocked(
    std::string_view normalizedName) {
  return fetchOne(*m_db, "SELECT " TAVELO_VENDOR_COLUMNS " FROM VendorRecord WHERE normalizedName = ?1 LIMIT 1",
                  normalizedName, readVendor);
}

Result<void, StoreError> TaveloStore::insertVendorRecordLocked(const VendorRecord& r) {
  auto stmt = m_db->prepare("INSERT INTO VendorRecord (" TAVELO_VENDOR_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!stmt) return fail(stmt.error());
  bindVendor(*stmt, r);
  return stmt->run();
}

Result<void, StoreError> TaveloStore::writeVendorRecordLocked(const VendorRecord& r) {
  auto stmt = m_db->prepare(
      "UPDATE VendorRecord SET name = ?2, normalizedName = ?3, aliases = ?4, fingerprintsData = ?5, "
      "createdAt = ?6, updatedAt = ?7 WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  bindVendor(*stmt, r);
  return stmt->run();
}

Result<std::vector<KnownVendor>, StoreError> TaveloStore::fetchVendors() {
  auto shared = fetchVendorsShared();
  if (!shared) return fail(shared.error());
  return std::vector<KnownVendor>(**shared);
}

Result<std::shared_ptr<const std::vector<KnownVendor>>, StoreError> TaveloStore::fetchVendorsShared() {
  std::lock_guard lock(m_mutex);
  if (m_vendorCache) return m_vendorCache;
  auto stmt = m_db->prepare("SELECT " TAVELO_VENDOR_COLUMNS " FROM VendorRecord ORDER BY rowid");
  if (!stmt) return fail(stmt.error());
  std::vector<VendorRecord> records;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    records.push_back(readVendor(*stmt));
  }
  // Sort keys once; equal keys keep the order the vendors were first stored.
  std::vector<std::string> keys;
  keys.reserve(records.size());
  for (const auto& r : records) {
    auto name = text::fromUtf8(r.normalizedName);
    std::string key;
    int32_t needed = m_collator->getSortKey(name, nullptr, 0);
    key.resize(static_cast<std::size_t>(needed));
    m_collator->getSortKey(name, reinterpret_cast<uint8_t*>(key.data()), needed);
    keys.push_back(std::move(key));
  }
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strcmp(keys[a].c_str(), keys[b].c_str()) < 0;
  });
  auto out = std::make_shared<std::vector<KnownVendor>>();
  out->reserve(records.size());
  for (auto i : order) out->push_back(records[i].knownVendor());
  m_vendorCache = std::move(out);
  return m_vendorCache;
}

Result<KnownVendor, StoreError> TaveloStore::learnVendor(std::string_view name, const std::optional<std::string>& alias,
                                                         const std::optional<VendorFingerprint>& fingerprint,
                                                         const std::optional<Uuid>& vendorID) {
  std::lock_guard lock(m_mutex);
  m_vendorCache.reset();
  auto txn = sqlite::Transaction::begin(*m_db);
  if (!txn) return fail(txn.error());

  std::string key = VendorName::key(name);
  std::optional<VendorRecord> record;
  if (vendorID) {
    auto byId = findVendorRecordLocked(*vendorID);
    if (!byId) return fail(byId.error());
    record = std::move(*byId);
  }
  if (!record) {
    auto byName = findVendorRecordByNameLocked(key);
    if (!byName) return fail(byName.error());
    record = std::move(*byName);
  }
  bool isNew = !record;
  if (isNew) record.emplace(vendorID.value_or(Uuid::random()), std::string(name), key, m_clock);

  if (alias && !alias->empty()) {
    std::string aliasKey = VendorName::key(*alias);
    bool held = std::any_of(record->aliases.begin(), record->aliases.end(),
                            [&](const std::string& a) { return VendorName::key(a) == aliasKey; });
    // Canonically equivalent texts are the same name; letter case counts.
    if (!held && text::nfc(*alias) != text::nfc(record->name)) record->aliases.push_back(*alias);
  }
  if (fingerprint) {
    auto list = record->fingerprints();
    list.push_back(*fingerprint);
    if (list.size() > kMaxVendorFingerprints)
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxVendorFingerprints));
    record->setFingerprints(list);
  }
  record->updatedAt = m_clock.now();

  auto written = isNew ? insertVendorRecordLocked(*record) : writeVendorRecordLocked(*record);
  if (!written) return fail(written.error());
  auto committed = txn->commit();
  if (!committed) return fail(committed.error());
  return record->knownVendor();
}

Result<void, StoreError> TaveloStore::renameVendor(const Uuid& vendorID, std::string_view newName) {
  std::lock_guard lock(m_mutex);
  m_vendorCache.reset();
  auto txn = sqlite::Transaction::begin(*m_db);
  if (!txn) return fail(txn.error());
  auto found = findVendorRecordLocked(vendorID);
  if (!found) return fail(found.error());
  if (!*found) return fail(StoreError::vendorNotFound(vendorID));
  VendorRecord record = std::move(**found);

  std::string key = VendorName::key(newName);
  auto holder = findVendorRecordByNameLocked(key);
  if (!holder) return fail(holder.error());
  if (*holder && (*holder)->id != vendorID) return fail(StoreError::duplicateVendorName(key));

  record.name = std::string(newName);
  record.normalizedName = key;
  record.updatedAt = m_clock.now();
  auto written = writeVendorRecordLocked(record);
  if (!written) return written;
  return txn->commit();
}

Result<void, StoreError> TaveloStore::TEST_execute(std::string_view sql) {
  std::lock_guard lock(m_mutex);
  m_vendorCache.reset();
  return m_db->execute(sql);
}

}  // namespace tavelo
