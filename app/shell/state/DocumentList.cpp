/*
 * Keeps the vector of shared snapshots and the set of their ids in step: each constructor, insert
 * and erase touches both, so indexOf can turn down an absent id from the set alone and walks the
 * vector only for an id that is there.
 */
#include "app/shell/state/DocumentList.h"

namespace tavelo {

DocumentList::DocumentList(std::vector<DocumentSnapshot> documents) {
  m_documents.reserve(documents.size());
  m_ids.reserve(documents.size());
  for (auto& document : documents) {
    m_ids.insert(document.id);
    m_documents.push_back(std::make_shared<const DocumentSnapshot>(std::move(document)));
  }
}

DocumentList::DocumentList(std::vector<Shared> documents) : m_documents(std::move(documents)) {
  m_ids.reserve(m_documents.size());
  for (const auto& document : m_documents) m_ids.insert(document->id);
}

std::optional<std::size_t> DocumentList::indexOf(const Uuid& id) const {
  // One hash lookup answers for a missing id; only a present one costs a walk.
  if (!m_ids.contains(id)) return std::nullopt;
  for (std::size_t i = 0; i < m_documents.size(); ++i)
    if (m_documents[i]->id == id) return i;
  return std::nullopt;
}

void DocumentList::insert(std::size_t at, Shared document) {
  m_ids.insert(document->id);
  m_documents.insert(m_documents.begin() + static_cast<std::ptrdiff_t>(at), std::move(document));
}

void DocumentList::erase(std::size_t at) {
  // The id is taken out first: once the pointer is erased, index `at` names another document.
  m_ids.erase(m_documents[at]->id);
  m_documents.erase(m_documents.begin() + static_cast<std::ptrdiff_t>(at));
}

void DocumentList::reserve(std::size_t count) {
  m_documents.reserve(count);
  m_ids.reserve(count);
}

bool operator==(const DocumentList& a, const DocumentList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The same pointer means the same snapshot, so only unshared pairs have their fields compared.
    if (a.m_documents[i] != b.m_documents[i] && *a.m_documents[i] != *b.m_documents[i]) return false;
  }
  return true;
}

}  // namespace tavelo
