#include "core/intake/MoveIndex.h"

#include <sys/stat.h>

#include "core/platform/NormalPath.h"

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

namespace {

// Absolute, with no "." or ".." part and no doubled separator: already as
// standardised() makes it. Most of a journal's paths are, and checking the
// text spares taking each apart.
bool alreadyStandard(const std::string& text) {
  if (text.empty() || text.front() != '/') return false;
  if (text.find("//") != std::string::npos || text.find("/./") != std::string::npos ||
      text.find("/../") != std::string::npos)
    return false;
  return !text.ends_with("/.") && !text.ends_with("/..");
}

}  // namespace

std::filesystem::path MoveIndex::standardised(const std::filesystem::path& location) {
  if (alreadyStandard(location.native())) return location;
  return absoluteNormalPath(location, TrailingSeparator::keep);
}

std::string MoveIndex::keyOf(const std::filesystem::path& location) {
  return alreadyStandard(location.native()) ? location.native() : standardised(location).native();
}

std::string MoveIndex::keyOf(const std::string& location) {
  return alreadyStandard(location) ? location : standardised(std::filesystem::path(location)).native();
}

MoveIndex::MoveIndex(std::vector<FileOperation> operations) : m_operations(std::move(operations)) {
  m_documentOf.reserve(m_operations.size());
  for (std::size_t i = 0; i < m_operations.size(); ++i) {
    const FileOperation& op = m_operations[i];
    m_documentOf.emplace(op.id, op.documentID);
    // Failed and undone moves never count: they are left out here.
    if (op.kind != FileOperation::Kind::move) continue;
    if (op.state != FileOperation::State::done && op.state != FileOperation::State::pending) continue;
    m_bySource[keyOf(op.source)].push_back(i);
  }
}

const FileOperation* MoveIndex::latestMoveFrom(const std::filesystem::path& place, const Uuid& documentID) const {
  const auto found = m_bySource.find(keyOf(place));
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
