#include "core/intake/MoveIndex.h"

#include <sys/stat.h>

namespace tavelo {

namespace {

bool entryExists(const std::filesystem::path& location) {
  struct stat st;
  return ::lstat(location.c_str(), &st) == 0;
}

// A move the journal calls done, or one still pending whose file reached its
// destination. Asks the disk only for a pending one.
bool happened(const FileOperation& op) {
  if (op.state == FileOperation::State::done) return true;
  return op.state == FileOperation::State::pending && entryExists(op.destination);
}

}  // namespace

std::filesystem::path MoveIndex::standardised(const std::filesystem::path& location) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(location, ec);
  if (ec) absolute = location;
  return absolute.lexically_normal();
}

MoveIndex::MoveIndex(std::vector<FileOperation> operations) : m_operations(std::move(operations)) {
  m_documentOf.reserve(m_operations.size());
  for (std::size_t i = 0; i < m_operations.size(); ++i) {
    const FileOperation& op = m_operations[i];
    m_documentOf.emplace(op.id, op.documentID);
    // Failed and undone moves never count: they are left out here.
    if (op.kind != FileOperation::Kind::move) continue;
    if (op.state != FileOperation::State::done && op.state != FileOperation::State::pending) continue;
    m_bySource[standardised(op.source).native()].push_back(i);
  }
}

const FileOperation* MoveIndex::latestMoveFrom(const std::filesystem::path& place, const Uuid& documentID) const {
  const auto found = m_bySource.find(standardised(place).native());
  if (found == m_bySource.end()) return nullptr;
  const std::vector<std::size_t>& moves = found->second;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    const FileOperation& op = m_operations[*it];
    bool ours = op.documentID == documentID;
    if (!ours && op.reverts) {
      const auto original = m_documentOf.find(*op.reverts);
      ours = original != m_documentOf.end() && original->second == documentID;
    }
    if (ours && happened(op)) return &op;
  }
  return nullptr;
}

}  // namespace tavelo
