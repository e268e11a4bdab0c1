/*
 * Replaces the inbox and the library whole, or moves one document within or between them so they
 * read as a full read would. place looks the id up in both lists, assigns in place when the
 * document keeps its status and addedAt (its position cannot change then), and otherwise erases it
 * wherever it was and inserts it by binary search. The library's revision rises on every change to
 * it, and libraryTouched names the one document changed, or is cleared by a whole replacement.
 */
#include "app/shell/state/DocumentLists.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace tavelo {

namespace {

// Where `document` goes among `list[first, last)`, newest `addedAt` first;
// after those added at the same time (they were stored before it).
template <class List>
std::size_t insertionPoint(const List& list, std::size_t first, std::size_t last, const DocumentSnapshot& document) {
  auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
  auto end = list.begin() + static_cast<std::ptrdiff_t>(last);
  // The range is sorted newest first, so the predicate holds for a prefix; equal times stay in the
  // prefix and the document lands after them. Example: addedAt 9, 7, 7, 3 and a new 7 gives index
  // 3.
  auto at = std::partition_point(begin, end, [&](const DocumentSnapshot& d) { return d.addedAt >= document.addedAt; });
  return static_cast<std::size_t>(at - list.begin());
}

// The inbox is a plain vector with no id index, so this walks it.
std::optional<std::size_t> indexOf(const std::vector<DocumentSnapshot>& list, const Uuid& id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return i;
  return std::nullopt;
}

}  // namespace

bool DocumentLists::setInbox(std::vector<DocumentSnapshot> documents) {
  // An identical reload reports false, so the caller tells no screen.
  if (documents == m_inbox) return false;
  m_inbox = std::move(documents);
  return true;
}

bool DocumentLists::setLibrary(DocumentList documents) {
  if (documents == m_library) return false;
  m_library = std::move(documents);
  // A whole replacement clears libraryTouched: a screen must compare every document, not one.
  ++m_libraryRevision;
  m_libraryTouched.reset();
  return true;
}

DocumentLists::Changed DocumentLists::place(const Uuid& id, std::optional<DocumentSnapshot> document) {
  const std::optional<std::size_t> inInbox = indexOf(m_inbox, id);
  const std::optional<std::size_t> inLibrary = m_library.indexOf(id);
  // A missing document, or one of another status, leaves both flags false: it is only erased from
  // whichever list held it.
  const bool toLibrary = document && document->status == DocumentStatus::filed;
  const bool toInbox =
      document && (document->status == DocumentStatus::inbox || document->status == DocumentStatus::failed);

  // Unchanged, or changed in place without moving: one assignment.
  if (toInbox && inInbox) {
    DocumentSnapshot& there = m_inbox[*inInbox];
    // Nothing changed: the empty Changed tells no screen.
    if (there == *document) return {};
    // The order depends only on status and addedAt, so when both are unchanged the document keeps
    // its index.
    if (there.status == document->status && there.addedAt == document->addedAt) {
      there = std::move(*document);
      return {.inbox = true};
    }
  }
  if (toLibrary && inLibrary) {
    const DocumentSnapshot& there = m_library[*inLibrary];
    if (there == *document) return {};
    if (there.status == document->status && there.addedAt == document->addedAt) {
      // A new snapshot replaces the old one, which stays valid for screens still holding it.
      m_library.replace(*inLibrary, std::make_shared<const DocumentSnapshot>(std::move(*document)));
      ++m_libraryRevision;
      m_libraryTouched = id;
      return {.library = true};
    }
  }
  // Reached when the document moves, leaves, or is new to both lists.
  bool inboxMoved = false;
  bool libraryMoved = false;
  if (inInbox) {
    m_inbox.erase(m_inbox.begin() + static_cast<std::ptrdiff_t>(*inInbox));
    inboxMoved = true;
  }
  if (inLibrary) {
    m_library.erase(*inLibrary);
    libraryMoved = true;
  }
  // A document that stays in the library was just erased above, so its new place is searched
  // without it.
  if (toLibrary) {
    const std::size_t at = insertionPoint(m_library, 0, m_library.size(), *document);
    m_library.insert(at, std::make_shared<const DocumentSnapshot>(std::move(*document)));
    libraryMoved = true;
  } else if (toInbox) {
    // The inbox lists held documents first, then failed ones.
    const auto firstFailed = static_cast<std::size_t>(
        std::partition_point(m_inbox.begin(), m_inbox.end(),
                             [](const DocumentSnapshot& d) { return d.status == DocumentStatus::inbox; }) -
        m_inbox.begin());
    // Held documents are searched among [0, firstFailed), failed ones among [firstFailed, size);
    // for statuses inbox, inbox, failed, firstFailed is 2.
    const bool held = document->status == DocumentStatus::inbox;
    const std::size_t at = held ? insertionPoint(m_inbox, 0, firstFailed, *document)
                                : insertionPoint(m_inbox, firstFailed, m_inbox.size(), *document);
    m_inbox.insert(m_inbox.begin() + static_cast<std::ptrdiff_t>(at), std::move(*document));
    inboxMoved = true;
  }
  // A move within the library (erase, then insert) still counts as one change.
  if (libraryMoved) {
    ++m_libraryRevision;
    m_libraryTouched = id;
  }
  return {.inbox = inboxMoved, .library = libraryMoved};
}

}  // namespace tavelo
