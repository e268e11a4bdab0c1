// DocumentLists: the state's two lists of documents as the screens see them,
// the inbox (held documents first, then failed ones) and the library, each
// newest `addedAt` first, in the store's own order. They are replaced whole
// after a full read, or one document is put in its place after a change to
// it, which leaves them as a full read would (documents added at the same
// time keep the order they were stored in).
//
// The library counts its changes (`libraryRevision`): the last one either
// concerned one document (`libraryTouched`: its id) or replaced the list
// whole (`libraryTouched`: nothing).
//
// Thread contract: none of its own; the state uses it on the GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/shell/state/DocumentList.h"
#include "core/model/DocumentSnapshot.h"

namespace tavelo {

class DocumentLists {
 public:
  // Which lists a change moved.
  struct Changed {
    bool inbox = false;
    bool library = false;
  };

  const std::vector<DocumentSnapshot>& inbox() const { return m_inbox; }
  const DocumentList& library() const { return m_library; }
  std::uint64_t libraryRevision() const { return m_libraryRevision; }
  const std::optional<Uuid>& libraryTouched() const { return m_libraryTouched; }

  // Replace a list whole, as a full read gives it; false when it is the same.
  bool setInbox(std::vector<DocumentSnapshot> documents);
  bool setLibrary(DocumentList documents);

  // Puts the document with `id` where a full read would show it now:
  // `document` as it is now (without its text), nothing when it is gone.
  // An inbox or failed document goes to the inbox, a filed one to the
  // library, any other leaves both.
  Changed place(const Uuid& id, std::optional<DocumentSnapshot> document);

 private:
  std::vector<DocumentSnapshot> m_inbox;
  DocumentList m_library;
  std::uint64_t m_libraryRevision = 0;
  std::optional<Uuid> m_libraryTouched;
};

}  // namespace tavelo
