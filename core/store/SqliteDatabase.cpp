/*
 * Wraps one SQLite connection with a cache of prepared statements, light statement handles and
 * scoped transactions. Database::prepare compiles each distinct SQL text once and keeps it until
 * the Database is destroyed. A Statement borrows that compiled statement, keeps the first bind
 * error, steps it, and on destruction resets it and clears its bindings. Transaction::begin opens
 * a top-level transaction, or a named savepoint when one is already open, and rolls back unless
 * commit succeeds. A process-wide counter adds up the virtual-machine steps of every finished
 * statement.
 */
#include "core/store/SqliteDatabase.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace tavelo::sqlite {

namespace {
// Relaxed ordering is enough, since the count orders no other memory.
std::atomic<std::uint64_t> g_virtualMachineSteps{0};
}  // namespace

std::uint64_t virtualMachineSteps() { return g_virtualMachineSteps.load(std::memory_order_relaxed); }

Statement::~Statement() {
  // A moved-from handle owns nothing and skips this.
  if (m_stmt == nullptr) return;
  // The step count is read with reset, so each borrowing adds only its own steps. The reset and
  // clear below leave the cached statement unbound and ready for the next prepare of the same SQL.
  g_virtualMachineSteps.fetch_add(
      static_cast<std::uint64_t>(sqlite3_stmt_status(m_stmt, SQLITE_STMTSTATUS_VM_STEP, /*reset=*/1)),
      std::memory_order_relaxed);
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

// The source gives up its pointer, so only one handle resets the statement.
Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)), m_bindError(other.m_bindError) {}

namespace {
// Bytes of a std::string_view for SQLite, which takes an int length.
int length(std::string_view bytes) { return static_cast<int>(bytes.size()); }
}  // namespace

void Statement::bindNull(int index) {
  int rc = sqlite3_bind_null(m_stmt, index);
  // Only the first failing bind is kept. Later binds still run, and step() then reports that first
  // error without executing.
  if (rc != SQLITE_OK && m_bindError == SQLITE_OK) m_bindError = rc;
}

void Statement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's string may go.
  int rc = sqlite3_bind_text(m_stmt, index, text.data(), length(text), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && m_bindError == SQLITE_OK) m_bindError = rc;
}

void Statement::bindBlob(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob(m_stmt, index, bytes.data(), length(bytes), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && m_bindError == SQLITE_OK) m_bindError = rc;
}

void Statement::bindDouble(int index, double value) {
  int rc = sqlite3_bind_double(m_stmt, index, value);
  if (rc != SQLITE_OK && m_bindError == SQLITE_OK) m_bindError = rc;
}

void Statement::bindInt(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK && m_bindError == SQLITE_OK) m_bindError = rc;
}

void Statement::bindUuid(int index, const Uuid& id) {
  const auto& b = id.bytes();
  // A UUID is bound as a blob of its raw bytes, which uuid() checks by size when reading back.
  bindBlob(index, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void Statement::bindText(int index, const std::optional<std::string>& text) {
  if (text) bindText(index, std::string_view(*text));
  else bindNull(index);
}

void Statement::bindDouble(int index, const std::optional<double>& value) {
  if (value) bindDouble(index, *value);
  else bindNull(index);
}

void Statement::bindUuid(int index, const std::optional<Uuid>& id) {
  if (id) bindUuid(index, *id);
  else bindNull(index);
}

Result<bool, StoreError> Statement::step() {
  if (m_bindError != SQLITE_OK) return fail(StoreError::engine(m_bindError, sqlite3_errstr(m_bindError)));
  int rc = sqlite3_step(m_stmt);
  // Returns true for each row and false once the statement is done.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(StoreError::engine(rc, sqlite3_errmsg(m_db)));
}

Result<void, StoreError> Statement::run() {
  // Steps past any rows until done, stopping at the first error.
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
  // column_blob hands out the stored bytes of a text as well, unconverted.
  const void* p = sqlite3_column_blob(m_stmt, column);
  int n = sqlite3_column_bytes(m_stmt, column);
  // NULL and an empty value both give ""; optionalText tells the two apart.
  if (p == nullptr || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::optional<Uuid> Statement::uuid(int column) const {
  if (isNull(column)) return std::nullopt;
  const void* p = sqlite3_column_blob(m_stmt, column);
  int n = sqlite3_column_bytes(m_stmt, column);
  Uuid::Bytes bytes{};
  // A non-null value of the wrong size reads as no id rather than failing.
  if (p == nullptr || n != static_cast<int>(bytes.size())) return std::nullopt;
  std::memcpy(bytes.data(), p, bytes.size());
  return Uuid(bytes);
}

namespace {

Result<std::unique_ptr<sqlite3, int (*)(sqlite3*)>, StoreError> openConnection(const char* path, int flags) {
  sqlite3* db = nullptr;
  // NOMUTEX: the store serialises every use of a connection itself.
  int rc = sqlite3_open_v2(path, &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a connection along with an error code. Owning it at once closes it on
  // that path too, after its message has been read.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
  if (rc != SQLITE_OK) return fail(StoreError::engine(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // Extended codes let StoreError carry, for example, SQLITE_CONSTRAINT_UNIQUE rather than plain
  // SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  return owned;
}

}  // namespace

Result<std::unique_ptr<Database>, StoreError> Database::open(const std::optional<std::string>& path) {
  // Without a path, the database is private, in memory, and gone when the connection closes.
  auto db = openConnection(path ? path->c_str() : ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return fail(db.error());
  return std::unique_ptr<Database>(new Database(db->release()));
}

Result<std::unique_ptr<Database>, StoreError> Database::openForReading(const std::string& path) {
  auto db = openConnection(path.c_str(), SQLITE_OPEN_READONLY);
  if (!db) return fail(db.error());
  return std::unique_ptr<Database>(new Database(db->release()));
}

Database::~Database() {
  // Statements are finalized first, because sqlite3_close refuses a connection that still has
  // unfinalized statements.
  for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
  sqlite3_close(m_db);
}

Result<void, StoreError> Database::execute(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  std::string owned(sql);
  int rc = sqlite3_exec(m_db, owned.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(lastError(rc));
  return {};
}

Result<Statement, StoreError> Database::prepare(std::string_view sql) {
  // The cache key is the exact SQL text, so the same query spaced differently is compiled again.
  auto it = m_statements.find(sql);
  if (it == m_statements.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(m_db, sql.data(), length(sql), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      // finalize accepts the null statement that a failed prepare leaves behind.
      sqlite3_finalize(stmt);
      return fail(lastError(rc));
    }
    it = m_statements.emplace(std::string(sql), stmt).first;
  }
  return Statement(m_db, it->second);
}

StoreError Database::lastError(int code) const { return StoreError::engine(code, sqlite3_errmsg(m_db)); }

Result<Transaction, StoreError> Transaction::begin(Database& db) {
  bool nested = db.inTransaction();
  // BEGIN IMMEDIATE takes the write lock at once. A nested begin uses the one fixed savepoint
  // name, and RELEASE or ROLLBACK TO acts on the most recent savepoint of that name, so nesting
  // can go deeper.
  auto r = db.execute(nested ? "SAVEPOINT tavelo_operation" : "BEGIN IMMEDIATE");
  if (!r) return fail(r.error());
  return Transaction(&db, nested);
}

Transaction::~Transaction() {
  // After commit or rollback m_db is null, so this does nothing. Otherwise an uncommitted
  // transaction is rolled back.
  if (m_db != nullptr) rollback();
}

Result<void, StoreError> Transaction::commit() {
  // m_db is cleared first, so the destructor does not act again on success.
  Database* db = std::exchange(m_db, nullptr);
  auto r = db->execute(m_nested ? "RELEASE tavelo_operation" : "COMMIT");
  if (!r) {
    // A failed COMMIT can leave the transaction open; never let its changes
    // ride along with a later, unrelated commit.
    m_db = db;
    rollback();
    return fail(r.error());
  }
  return {};
}

void Transaction::rollback() {
  Database* db = std::exchange(m_db, nullptr);
  // After some errors (a full disk, an I/O error) SQLite has already rolled
  // the whole transaction back by itself; then there is nothing left to undo.
  if (!db->inTransaction()) return;
  // ROLLBACK TO undoes the savepoint's changes but leaves it on the stack, so RELEASE follows to
  // remove it.
  if (m_nested) {
    (void)db->execute("ROLLBACK TO tavelo_operation");
    (void)db->execute("RELEASE tavelo_operation");
  } else {
    (void)db->execute("ROLLBACK");
  }
}

}  // namespace tavelo::sqlite
