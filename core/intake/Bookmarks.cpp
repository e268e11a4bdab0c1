#include "core/intake/Bookmarks.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "core/platform/MountTable.h"

namespace tavelo {

namespace {

// Layout of a bookmark, integers little-endian:
//   magic "TVBM" | version (1 byte) | flags (1 byte) | device (8) | inode (8)
//   | path length (4) | canonical path (UTF-8 or raw bytes, no terminator)
// Version 2 follows this with the library's volume:
//   | volume length (4) | mount point (no terminator)
// A bookmark without a volume is still written as version 1. Versions are
// never renumbered; a reader refuses a version it does not know.
constexpr std::array<std::uint8_t, 4> kMagic{'T', 'V', 'B', 'M'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kVersionWithVolume = 2;
constexpr std::uint8_t kFlagSecurityScope = 0x01;
constexpr std::size_t kHeaderSize = 4 + 1 + 1 + 8 + 8 + 4;

enum class Scope { securityScope, none };

struct Record {
  std::uint8_t flags = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;
  std::string volume;  // empty: none remembered
};

void putUnsigned(BookmarkData& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t getUnsigned(const BookmarkData& in, std::size_t offset, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[offset + i]) << (8 * i);
  return value;
}

BookmarkData encode(const Record& record) {
  BookmarkData out(kMagic.begin(), kMagic.end());
  out.push_back(record.volume.empty() ? kVersion : kVersionWithVolume);
  out.push_back(record.flags);
  putUnsigned(out, record.device, 8);
  putUnsigned(out, record.inode, 8);
  putUnsigned(out, record.path.size(), 4);
  out.insert(out.end(), record.path.begin(), record.path.end());
  if (!record.volume.empty()) {
    putUnsigned(out, record.volume.size(), 4);
    out.insert(out.end(), record.volume.begin(), record.volume.end());
  }
  return out;
}

bool isAbsoluteText(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

std::optional<Record> decode(const BookmarkData& data) {
  if (data.size() < kHeaderSize) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), data.begin())) return std::nullopt;
  const std::uint8_t version = data[4];
  if (version != kVersion && version != kVersionWithVolume) return std::nullopt;
  Record record;
  record.flags = data[5];
  record.device = getUnsigned(data, 6, 8);
  record.inode = getUnsigned(data, 14, 8);
  const std::uint64_t length = getUnsigned(data, 22, 4);
  const std::size_t rest = data.size() - kHeaderSize;
  if (length == 0 || length > rest) return std::nullopt;
  if (version == kVersion && length != rest) return std::nullopt;
  record.path.assign(data.begin() + kHeaderSize, data.begin() + kHeaderSize + length);
  if (!isAbsoluteText(record.path)) return std::nullopt;
  if (version == kVersionWithVolume) {
    const std::size_t at = kHeaderSize + length;
    if (data.size() - at < 4) return std::nullopt;
    const std::uint64_t volumeLength = getUnsigned(data, at, 4);
    if (volumeLength == 0 || volumeLength != data.size() - at - 4) return std::nullopt;
    record.volume.assign(data.begin() + at + 4, data.end());
    if (!isAbsoluteText(record.volume)) return std::nullopt;
  }
  return record;
}

std::optional<BookmarkData> makeData(const std::filesystem::path& folder, Scope scope) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  struct stat folderStat {};
  if (::stat(canonical.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) return std::nullopt;
  return encode(Record{scope == Scope::securityScope ? kFlagSecurityScope : std::uint8_t{0},
                       static_cast<std::uint64_t>(folderStat.st_dev), static_cast<std::uint64_t>(folderStat.st_ino),
                       canonical.string()});
}

// With the security scope first, then without.
std::optional<BookmarkData> makeDataEitherWay(const std::filesystem::path& folder) {
  if (auto data = makeData(folder, Scope::securityScope)) return data;
  return makeData(folder, Scope::none);
}

// The same data with the library's volume of `volumeOf` carried over.
std::optional<BookmarkData> withVolumeOf(std::optional<BookmarkData> data, const Record& volumeOf) {
  if (!data || volumeOf.volume.empty()) return data;
  std::optional<Record> record = decode(*data);
  if (!record) return data;
  record->volume = volumeOf.volume;
  return encode(*record);
}

struct Resolution {
  std::filesystem::path url;
  bool isStale = false;
};

// One resolution attempt; on failure, the French description of why.
Result<Resolution, std::string> resolveData(const BookmarkData& data, Scope scope) {
  const std::optional<Record> record = decode(data);
  if (!record) return fail(std::string("Les données du signet sont illisibles."));
  if (scope == Scope::securityScope && !(record->flags & kFlagSecurityScope)) {
    return fail(std::string("Ce signet ne donne pas accès au dossier hors de sa portée."));
  }
  const std::string missing = "Le dossier « " + record->path + " » est introuvable.";
  struct stat folderStat {};
  // The recorded path is canonical: a link there now is not the folder the
  // user chose, whatever it points to (another folder's files would be read
  // and filed as if they were the chosen ones).
  if (::lstat(record->path.c_str(), &folderStat) == 0 && S_ISLNK(folderStat.st_mode)) {
    return fail("Le dossier « " + record->path + " » a été remplacé par un lien.");
  }
  if (::stat(record->path.c_str(), &folderStat) != 0) return fail(missing);
  if (!S_ISDIR(folderStat.st_mode)) return fail("« " + record->path + " » n’est pas un dossier.");
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(record->path, error);
  if (error) return fail(missing);
  const bool moved = canonical.string() != record->path;
  const bool replaced = static_cast<std::uint64_t>(folderStat.st_dev) != record->device ||
                        static_cast<std::uint64_t>(folderStat.st_ino) != record->inode;
  return Resolution{canonical, moved || replaced};
}

}  // namespace

BookmarkError BookmarkError::cannotCreate(std::string path) { return {Kind::cannotCreate, std::move(path)}; }

BookmarkError BookmarkError::cannotResolve(std::string description) {
  return {Kind::cannotResolve, std::move(description)};
}

std::string BookmarkError::description() const {
  const char* name = kind == Kind::cannotCreate ? "cannotCreate" : "cannotResolve";
  return std::string(name) + "(\"" + detail + "\")";
}

namespace Bookmarks {

Result<BookmarkData, BookmarkError> create(const std::filesystem::path& folder) {
  if (auto data = makeDataEitherWay(folder)) return std::move(*data);
  return fail(BookmarkError::cannotCreate(folder.string()));
}

Result<ResolvedBookmark, BookmarkError> resolve(const BookmarkData& data) { return resolve(data, systemMountTable()); }

Result<ResolvedBookmark, BookmarkError> resolve(const BookmarkData& data, const MountTable& mounts) {
  Result<Resolution, std::string> resolution = resolveData(data, Scope::securityScope);
  if (!resolution) {
    // Only the first attempt's reason is reported.
    std::string firstFailure = std::move(resolution.error());
    resolution = resolveData(data, Scope::none);
    if (!resolution) return fail(BookmarkError::cannotResolve(std::move(firstFailure)));
  }
  ResolvedBookmark resolved;
  resolved.url = resolution->url;
  resolved.isStale = resolution->isStale;
  const std::optional<Record> record = decode(data);
  if (record && !record->volume.empty()) resolved.libraryVolume = std::filesystem::path(record->volume);
  // Failing to refresh never fails the resolution. A folder now held by
  // another mount point than the library's remembered volume is the empty
  // mount point of an absent volume, not the library moved: no fresh data
  // is made for it, so the saved bookmark stays as it was.
  if (resolved.isStale && resolved.libraryVolume) {
    auto now = volumeHolding(resolved.url, mounts);
    if (!now || *now != *resolved.libraryVolume) return resolved;
  }
  if (resolved.isStale) resolved.refreshedData = record ? withVolumeOf(makeDataEitherWay(resolved.url), *record)
                                                        : makeDataEitherWay(resolved.url);
  return resolved;
}

std::optional<std::filesystem::path> libraryVolume(const BookmarkData& data) {
  const std::optional<Record> record = decode(data);
  if (!record || record->volume.empty()) return std::nullopt;
  return std::filesystem::path(record->volume);
}

std::optional<BookmarkData> withLibraryVolume(const BookmarkData& data, const std::filesystem::path& mountPoint) {
  std::optional<Record> record = decode(data);
  if (!record || !isAbsoluteText(mountPoint.string())) return std::nullopt;
  record->volume = mountPoint.string();
  return encode(*record);
}

bool startAccessingScope(const std::filesystem::path&) { return true; }

void stopAccessingScope(const std::filesystem::path&) {}

}  // namespace Bookmarks

}  // namespace tavelo
