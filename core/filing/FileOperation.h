// FileOperation: one journaled change on disk (a folder created, a file
// moved), and OperationJournal, the interface through which the filer keeps
// its journal. The store implements the journal for the application;
// InMemoryJournal is a second implementation for tests and tools.
//
// Journal discipline: an operation is recorded `pending` before the disk is
// touched and recorded again `done` or `failed` after. Stored raw texts are
// never renamed.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Result.h"
#include "core/platform/Uuid.h"

namespace tavelo {

struct FileOperation {
  enum class Kind { createDirectory, move };
  enum class State { pending, done, failed, undone };

  Uuid id;
  Uuid batchID;
  Kind kind = Kind::move;
  std::filesystem::path source;       // move: where the file was; createDirectory: the parent folder
  std::filesystem::path destination;  // move: where it goes; createDirectory: the folder created
  State state = State::pending;
  Timestamp date = 0;  // when the operation was created; never changed afterwards
  std::optional<Uuid> documentID;
  std::optional<Uuid> reverts;
  std::optional<std::string> error;

  friend bool operator==(const FileOperation&, const FileOperation&) = default;
};

std::string_view rawValue(FileOperation::Kind kind);
std::string_view rawValue(FileOperation::State state);
std::optional<FileOperation::Kind> fileOperationKindFromRawValue(std::string_view raw);
std::optional<FileOperation::State> fileOperationStateFromRawValue(std::string_view raw);

// The keyed form: one entry per field under the field's name, kind and state
// as raw texts, ids as upper-case UUID text, paths as text, the date as
// seconds; the three optional fields only when present. Nothing in the
// application stores it (the store keeps its own columns); it serves tools.
nlohmann::json toKeyedForm(const FileOperation& operation);
// Nothing when a required key is missing or a value has the wrong type or text.
std::optional<FileOperation> fromKeyedForm(const nlohmann::json& keyed);

// An error of a journal implementation, passed on by the filer.
struct JournalError {
  std::string description;
};

// Thread contract: implementations serialise their own calls; a call sees the
// effect of every call that returned before it.
class OperationJournal {
 public:
  virtual ~OperationJournal() = default;

  // Stores the operation, replacing any with the same id. Durable on return.
  virtual Result<void, JournalError> record(const FileOperation& operation) = 0;
  // Every operation (latest version per id), oldest `date` first; equal dates
  // keep the order in which each id was first recorded.
  virtual Result<std::vector<FileOperation>, JournalError> allOperations() = 0;

  // Parts of the journal, in its order. These read every operation; a
  // journal that can pick them out more cheaply does so.
  virtual Result<std::vector<FileOperation>, JournalError> operationsInBatch(const Uuid& batchID);
  virtual Result<std::vector<FileOperation>, JournalError> operationsInState(FileOperation::State state);
  // The folder of every operation's destination (a path's parent, as a
  // path), each once, in no particular order.
  virtual Result<std::vector<std::filesystem::path>, JournalError> destinationFolders();
};

// A journal in memory; never fails. Safe for concurrent use.
class InMemoryJournal final : public OperationJournal {
 public:
  Result<void, JournalError> record(const FileOperation& operation) override;
  Result<std::vector<FileOperation>, JournalError> allOperations() override;

 private:
  std::mutex m_mutex;
  std::unordered_map<Uuid, FileOperation> m_ops;  // guarded by m_mutex
  std::vector<Uuid> m_order;                      // guarded by m_mutex
};

}  // namespace tavelo

// Hashes all ten fields in declaration order; an optional field contributes a
// presence flag before its value.
template <>
struct std::hash<tavelo::FileOperation> {
  std::size_t operator()(const tavelo::FileOperation& op) const noexcept;
};
