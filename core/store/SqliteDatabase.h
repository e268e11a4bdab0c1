// A thin layer over one SQLite connection, private to the store: opening,
// cached prepared statements with bound parameters, and transactions that
// either commit whole or roll back whole.
//
// Thread contract: none of its own. The store serialises every use of its
// Database behind its mutex, and a connection it opens for one read of its own
// is used by one thread; a Database and its statements must only be used by
// one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Result.h"
#include "core/platform/Uuid.h"
#include "core/store/StoreError.h"

namespace tavelo::sqlite {

// A prepared statement borrowed from the Database's cache. Parameters are
// numbered from 1, columns from 0. The destructor resets the statement and
// clears its bindings so that the next user starts clean.
// REQUIRES: the Database outlives the Statement.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  void bindNull(int index);
  void bindText(int index, std::string_view text);
  void bindText(int index, const std::string& text) { bindText(index, std::string_view(text)); }
  void bindBlob(int index, std::string_view bytes);
  void bindDouble(int index, double value);
  void bindInt(int index, std::int64_t value);
  void bindUuid(int index, const Uuid& id);
  void bindText(int index, const std::optional<std::string>& text);
  void bindDouble(int index, const std::optional<double>& value);
  void bindUuid(int index, const std::optional<Uuid>& id);

  // True when a row is ready to be read, false when the statement is done.
  Result<bool, StoreError> step();
  // Runs a statement that returns no rows to its end.
  Result<void, StoreError> run();

  bool isNull(int column) const;
  std::string text(int column) const;  // the stored bytes, exactly
  std::optional<std::string> optionalText(int column) const;
  double real(int column) const;
  std::int64_t integer(int column) const;
  // A stored identifier; a value that is not 16 bytes reads as nothing.
  std::optional<Uuid> uuid(int column) const;

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt;
  int m_bindError = SQLITE_OK;  // the first failed binding, reported by step()
};

// The virtual-machine steps every statement of the process has run so far,
// counted as each one is let go: the work a query did, whatever it returned
// (a scan that finds one row counts every row it looked at).
std::uint64_t virtualMachineSteps();

class Database {
 public:
  // Opens (creating when missing) the database file at `path`, or a private
  // in-memory database when `path` is nothing.
  static Result<std::unique_ptr<Database>, StoreError> open(const std::optional<std::string>& path);
  // Opens the existing database file at `path` for reading only.
  static Result<std::unique_ptr<Database>, StoreError> openForReading(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements without parameters.
  Result<void, StoreError> execute(std::string_view sql);
  // The statement for `sql`, prepared once and kept for the life of the Database.
  Result<Statement, StoreError> prepare(std::string_view sql);

  bool inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }
  StoreError lastError(int code) const;

 private:
  explicit Database(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
  std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
};

// One transaction around a changing operation. Outside any transaction it
// begins one (taking the write lock at once); inside one it sets a savepoint,
// so that operations nest. Unless commit() succeeds, the destructor rolls
// back every change made since construction: a failed operation changes
// nothing.
class Transaction {
 public:
  static Result<Transaction, StoreError> begin(Database& db);
  Transaction(Transaction&& other) noexcept : m_db(other.m_db), m_nested(other.m_nested) { other.m_db = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Makes the changes durable (or, nested, part of the enclosing transaction).
  Result<void, StoreError> commit();

 private:
  Transaction(Database* db, bool nested) : m_db(db), m_nested(nested) {}
  void rollback();
  Database* m_db;
  bool m_nested;
};

}  // namespace tavelo::sqlite
