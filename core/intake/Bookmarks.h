// Bookmarks: persistable handles to the two folders the user chose (the inbox
// and the library), kept in the settings between launches and resolved at the
// next start.
//
// A bookmark is opaque bytes of our own: a versioned record of the folder's
// canonical path and of its device and inode numbers. Resolving one finds the
// folder by its path; the bookmark is stale when the canonical path of that
// folder now differs from the recorded one (a link on the way changed) or the
// folder at the path is another one (device or inode changed: it was replaced).
// A stale bookmark still resolves, and comes back with fresh data to save.
// A folder that is no longer at its path cannot be resolved.
//
// The library's bookmark also remembers the library's volume (the mount
// point that held it when something was last filed there): a folder found at
// the bookmarked path but held by a mount point above that one is the empty
// mount point of a volume that is not mounted, so its bookmark is not
// refreshed.
//
// The record carries a security-scope flag, and creation and resolution keep
// two attempts (with the scope, then without), as the settings' format
// expects. This platform has no sandbox: scoped access always starts and
// stopping it does nothing; withScopedAccess() still pairs them.
//
// Thread contract: plain functions with no shared state; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform/MountTable.h"
#include "core/platform/Result.h"

namespace tavelo {

using BookmarkData = std::vector<std::uint8_t>;

struct BookmarkError {
  enum class Kind {
    cannotCreate,   // `detail`: the folder's path
    cannotResolve,  // `detail`: the French description of the first resolution attempt's failure
  };

  Kind kind = Kind::cannotResolve;
  std::string detail;

  static BookmarkError cannotCreate(std::string path);
  static BookmarkError cannotResolve(std::string description);

  // The plain description: "cannotCreate(\"<path>\")" or
  // "cannotResolve(\"<description>\")".
  std::string description() const;

  friend bool operator==(const BookmarkError&, const BookmarkError&) = default;
};

struct ResolvedBookmark {
  std::filesystem::path url;  // where the folder is now
  bool isStale = false;       // save the bookmark again
  // Fresh data for `url`, when stale and it could be made (never for a folder
  // on another volume than the remembered one). It keeps the volume.
  std::optional<BookmarkData> refreshedData;
  // The library's volume remembered in the bookmark, if any.
  std::optional<std::filesystem::path> libraryVolume;
};

namespace Bookmarks {

// A bookmark of `folder`, which must be an existing folder.
Result<BookmarkData, BookmarkError> create(const std::filesystem::path& folder);

// The folder `data` points to. Garbage bytes give `cannotResolve`. `mounts`
// tells which mount point holds the folder now (the system's by default).
Result<ResolvedBookmark, BookmarkError> resolve(const BookmarkData& data);
Result<ResolvedBookmark, BookmarkError> resolve(const BookmarkData& data, const MountTable& mounts);

// The library's volume remembered in `data`; nothing when none is, or when
// the data is unreadable.
std::optional<std::filesystem::path> libraryVolume(const BookmarkData& data);
// The same bookmark remembering `mountPoint` as the library's volume; nothing
// when `data` is unreadable or `mountPoint` is not absolute.
std::optional<BookmarkData> withLibraryVolume(const BookmarkData& data, const std::filesystem::path& mountPoint);

// Starting access to a folder's scope, which reports whether it started, and
// stopping it. Always started here; stopping does nothing.
bool startAccessingScope(const std::filesystem::path& folder);
void stopAccessingScope(const std::filesystem::path& folder);

// Runs `body` inside `folder`'s scope and gives back what it returns. The
// scope is stopped after the body, whether it returned or threw, if and only
// if it was started.
template <class Body>
decltype(auto) withScopedAccess(const std::filesystem::path& folder, Body&& body) {
  struct ScopeGuard {
    const std::filesystem::path& folder;
    bool started;
    ~ScopeGuard() {
      if (started) stopAccessingScope(folder);
    }
  } guard{folder, startAccessingScope(folder)};
  return std::forward<Body>(body)();
}

}  // namespace Bookmarks

}  // namespace tavelo
