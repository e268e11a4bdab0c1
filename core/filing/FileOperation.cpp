/*
 * Converts FileOperation's kind and state to and from their raw texts, builds and parses the JSON
 * keyed form, and supplies the journal's default filtered reads, the in-memory journal and the
 * operation hash. Each default read fetches every operation through allOperations and filters it,
 * so its results keep the journal's order. InMemoryJournal keeps a map by id holding each
 * operation's latest version and a vector of ids in first-record order. Both are read and written
 * only under its mutex.
 */
#include "core/filing/FileOperation.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/model/Hashing.h"

namespace tavelo {

// Any kind other than createDirectory gives "move", which covers both enumerators.
std::string_view rawValue(FileOperation::Kind kind) {
  return kind == FileOperation::Kind::createDirectory ? "createDirectory" : "move";
}

std::string_view rawValue(FileOperation::State state) {
  switch (state) {
    case FileOperation::State::pending: return "pending";
    case FileOperation::State::done: return "done";
    case FileOperation::State::failed: return "failed";
    case FileOperation::State::undone: return "undone";
  }
  // Reached only for a value outside the four enumerators, which falls back to "pending".
  return "pending";
}

// Compares against each rawValue, so the texts live in one place; an unknown or differently cased
// text gives nothing.
std::optional<FileOperation::Kind> fileOperationKindFromRawValue(std::string_view raw) {
  for (auto k : {FileOperation::Kind::createDirectory, FileOperation::Kind::move})
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

std::optional<FileOperation::State> fileOperationStateFromRawValue(std::string_view raw) {
  for (auto s : {FileOperation::State::pending, FileOperation::State::done, FileOperation::State::failed,
                 FileOperation::State::undone})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

nlohmann::json toKeyedForm(const FileOperation& op) {
  nlohmann::json keyed = {
      {"id", op.id.toString()},
      {"batchID", op.batchID.toString()},
      {"kind", rawValue(op.kind)},
      {"source", op.source.native()},
      {"destination", op.destination.native()},
      {"state", rawValue(op.state)},
      {"date", op.date},
  };
  // Optional fields are written only when present, and fromKeyedForm reads a missing key as an
  // absent value.
  if (op.documentID) keyed["documentID"] = op.documentID->toString();
  if (op.reverts) keyed["reverts"] = op.reverts->toString();
  if (op.error) keyed["error"] = *op.error;
  return keyed;
}

std::optional<FileOperation> fromKeyedForm(const nlohmann::json& keyed) {
  if (!keyed.is_object()) return std::nullopt;
  // A key that is absent or not a string gives nothing, which callers treat as missing.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = keyed.find(key);
    if (it == keyed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto uuid = [&](const char* key) -> std::optional<Uuid> {
    auto t = text(key);
    return t ? Uuid::parse(*t) : std::nullopt;
  };
  FileOperation op;
  auto id = uuid("id"), batch = uuid("batchID");
  auto kind = text("kind"), source = text("source"), destination = text("destination"), state = text("state");
  auto date = keyed.find("date");
  // The date only has to be a number: an integer or a floating value both pass and are read as a
  // double.
  if (!id || !batch || !kind || !source || !destination || !state || date == keyed.end() || !date->is_number())
    return std::nullopt;
  auto k = fileOperationKindFromRawValue(*kind);
  auto s = fileOperationStateFromRawValue(*state);
  if (!k || !s) return std::nullopt;
  op.id = *id;
  op.batchID = *batch;
  op.kind = *k;
  op.source = *source;
  op.destination = *destination;
  op.state = *s;
  op.date = date->get<double>();
  // An optional key that is present but holds a non-string or unparsable UUID rejects the whole
  // record rather than being dropped; the assignment inside the test both stores and checks the
  // value.
  if (keyed.contains("documentID") && !(op.documentID = uuid("documentID"))) return std::nullopt;
  if (keyed.contains("reverts") && !(op.reverts = uuid("reverts"))) return std::nullopt;
  if (keyed.contains("error") && !(op.error = text("error"))) return std::nullopt;
  return op;
}

Result<std::vector<FileOperation>, JournalError> OperationJournal::operationsInBatch(const Uuid& batchID) {
  auto all = allOperations();
  if (!all) return fail(all.error());
  std::vector<FileOperation> out;
  // Elements are moved out of the local copy from allOperations, which is not used again.
  for (auto& op : *all)
    if (op.batchID == batchID) out.push_back(std::move(op));
  return out;
}

Result<std::vector<FileOperation>, JournalError> OperationJournal::operationsInState(FileOperation::State state) {
  auto all = allOperations();
  if (!all) return fail(all.error());
  std::vector<FileOperation> out;
  for (auto& op : *all)
    if (op.state == state) out.push_back(std::move(op));
  return out;
}

Result<std::vector<std::filesystem::path>, JournalError> OperationJournal::destinationFolders() {
  auto all = allOperations();
  if (!all) return fail(all.error());
  std::set<std::filesystem::path> folders;
  // The set keeps each folder once; the result comes out in the set's path order.
  for (const auto& op : *all) folders.insert(op.destination.parent_path());
  return std::vector<std::filesystem::path>(folders.begin(), folders.end());
}

Result<void, JournalError> InMemoryJournal::record(const FileOperation& operation) {
  std::lock_guard lock(m_mutex);
  // insert_or_assign replaces an existing entry, but only an id's first record appends to m_order,
  // so a re-recorded operation keeps its original place.
  auto [it, inserted] = m_ops.insert_or_assign(operation.id, operation);
  if (inserted) m_order.push_back(operation.id);
  return {};
}

Result<std::vector<FileOperation>, JournalError> InMemoryJournal::allOperations() {
  std::lock_guard lock(m_mutex);
  std::vector<FileOperation> out;
  out.reserve(m_order.size());
  for (const auto& id : m_order) {
    auto it = m_ops.find(id);
    if (it != m_ops.end()) out.push_back(it->second);
  }
  // A stable sort keeps first-record order among equal dates: A and B recorded at date 5, then A
  // recorded again at 5, still list as A, B.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return out;
}

}  // namespace tavelo

namespace {

template <class T>
void hashOptional(std::size_t& h, const std::optional<T>& value) {
  // The presence flag goes in first, so an absent value hashes differently from a present default
  // one.
  tavelo::hashCombine(h, value.has_value());
  if (value) tavelo::hashCombine(h, *value);
}

}  // namespace

std::size_t std::hash<tavelo::FileOperation>::operator()(const tavelo::FileOperation& op) const noexcept {
  std::size_t h = 0;
  tavelo::hashCombine(h, op.id);
  tavelo::hashCombine(h, op.batchID);
  tavelo::hashCombine(h, static_cast<int>(op.kind));
  tavelo::hashCombine(h, std::filesystem::hash_value(op.source));
  tavelo::hashCombine(h, std::filesystem::hash_value(op.destination));
  tavelo::hashCombine(h, static_cast<int>(op.state));
  // Maps -0.0 to 0.0: the two compare equal under operator==, so they must hash alike.
  tavelo::hashCombine(h, op.date == 0 ? 0.0 : op.date);
  hashOptional(h, op.documentID);
  hashOptional(h, op.reverts);
  hashOptional(h, op.error);
  return h;
}
