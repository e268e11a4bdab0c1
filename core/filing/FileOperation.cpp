#include "core/filing/FileOperation.h"

#include <algorithm>

#include "core/model/Hashing.h"

namespace tavelo {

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
  return "pending";
}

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

Result<std::vector<FileOperation>, JournalError> OperationJournal::operationsInBatch(const Uuid& batchID) {
  auto all = allOperations();
  if (!all) return fail(all.error());
  std::vector<FileOperation> out;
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

Result<void, JournalError> InMemoryJournal::record(const FileOperation& operation) {
  std::lock_guard lock(m_mutex);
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
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return out;
}

}  // namespace tavelo

namespace {

template <class T>
void hashOptional(std::size_t& h, const std::optional<T>& value) {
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
  tavelo::hashCombine(h, op.date == 0 ? 0.0 : op.date);
  hashOptional(h, op.documentID);
  hashOptional(h, op.reverts);
  hashOptional(h, op.error);
  return h;
}
