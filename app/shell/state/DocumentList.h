// DocumentList: one of the application's lists of documents, each held as a
// shared, immutable snapshot. Copying the list copies pointers, and a screen
// that keeps a document of the list may keep its pointer rather than a copy:
// a library of 100,000 documents is then held once, not once by the state and
// once more by each screen. A change puts in a new snapshot; the old one lives
// on for whoever still holds it.
//
// Putting a document in or taking one out moves pointers, not documents, and
// finding a document by id does not walk the list when it is not there.
//
// Reading it reads documents (iterators, operator[], front() give
// const DocumentSnapshot&); comparing two lists compares their documents.
//
// Thread contract: none of its own; a list is used by one thread at a time.
// The snapshots it points to never change, so any thread may read them.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/model/DocumentSnapshot.h"

namespace tavelo {

class DocumentList {
 public:
  using Shared = std::shared_ptr<const DocumentSnapshot>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = DocumentSnapshot;
    using difference_type = std::ptrdiff_t;
    using pointer = const DocumentSnapshot*;
    using reference = const DocumentSnapshot&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Shared>::const_iterator at) : m_at(at) {}

    reference operator*() const { return **m_at; }
    pointer operator->() const { return m_at->get(); }
    reference operator[](difference_type n) const { return *m_at[n]; }
    const_iterator& operator++() { ++m_at; return *this; }
    const_iterator operator++(int) { auto was = *this; ++m_at; return was; }
    const_iterator& operator--() { --m_at; return *this; }
    const_iterator operator--(int) { auto was = *this; --m_at; return was; }
    const_iterator& operator+=(difference_type n) { m_at += n; return *this; }
    const_iterator& operator-=(difference_type n) { m_at -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_at - b.m_at; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    std::vector<Shared>::const_iterator m_at;
  };
  using iterator = const_iterator;
  using value_type = DocumentSnapshot;
  using size_type = std::size_t;

  DocumentList() = default;
  // Shares each document of `documents`.
  explicit DocumentList(std::vector<DocumentSnapshot> documents);
  // REQUIRES: no snapshot is null, no id comes twice.
  explicit DocumentList(std::vector<Shared> documents);

  std::size_t size() const { return m_documents.size(); }
  bool empty() const { return m_documents.empty(); }
  // REQUIRES: at < size() (and the list not empty for front and back).
  const DocumentSnapshot& operator[](std::size_t at) const { return *m_documents[at]; }
  const DocumentSnapshot& front() const { return *m_documents.front(); }
  const DocumentSnapshot& back() const { return *m_documents.back(); }
  const_iterator begin() const { return const_iterator(m_documents.begin()); }
  const_iterator end() const { return const_iterator(m_documents.end()); }

  // The snapshot itself, for a holder that keeps it rather than a copy.
  const Shared& shared(std::size_t at) const { return m_documents[at]; }
  // Every snapshot, in order: a copy of the list for another thread, made
  // without copying the id index (which that thread makes itself).
  const std::vector<Shared>& snapshots() const { return m_documents; }

  // Where the document with `id` is; nothing when it is not in the list
  // (found out without walking it).
  std::optional<std::size_t> indexOf(const Uuid& id) const;

  // REQUIRES: at <= size(); `document` is not null and its id not in the list yet.
  void insert(std::size_t at, Shared document);
  // REQUIRES: at < size().
  void erase(std::size_t at);
  // REQUIRES: at < size(); `document` is not null and has the same id.
  void replace(std::size_t at, Shared document) { m_documents[at] = std::move(document); }
  void reserve(std::size_t count);

  // The same documents in the same order (shared or not).
  friend bool operator==(const DocumentList& a, const DocumentList& b);

 private:
  std::vector<Shared> m_documents;
  std::unordered_set<Uuid> m_ids;
};

}  // namespace tavelo
