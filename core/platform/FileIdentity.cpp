/*
 * Records a file's device, inode, size and modification and change times from a stat, then
 * compares a later stat or lstat of a path with that record. A mismatch is reported as a
 * FileCheckError code, whose category gives French messages.
 */
#include "core/platform/FileIdentity.h"

#include <cerrno>
#include <string>

namespace tavelo {
namespace {

// Times must match to the nanosecond, not only the second.
bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

class FileCheckCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tavelo.filecheck"; }
  std::string message(int value) const override {
    switch (static_cast<FileCheckError>(value)) {
      case FileCheckError::stillOpenForWriting: return "le fichier est encore ouvert en écriture";
      case FileCheckError::changedSinceRead: return "le fichier a changé depuis sa lecture";
      case FileCheckError::notTheFileRead: return "le chemin ne désigne plus le fichier lu";
      case FileCheckError::volumeChanged: return "la bibliothèque n'est plus sur son volume (volume démonté ?)";
    }
    // Reached only for a value outside the enumeration, since the switch returns for each named
    // one.
    return "vérification du fichier impossible";
  }
};

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.isSameFile(b) && a.size == b.size && sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

const std::error_category& fileCheckCategory() {
  // A single instance, since error categories compare by address.
  static const FileCheckCategory category;
  return category;
}

std::error_code make_error_code(FileCheckError error) { return {static_cast<int>(error), fileCheckCategory()}; }

std::error_code compareWithRead(const struct stat& now, const FileIdentity& read) {
  const FileIdentity current = FileIdentity::of(now);
  // The kind of file is checked first. An lstat of a symbolic link gives the link's own mode and
  // inode, so a path replaced by a link is notTheFileRead rather than changedSinceRead.
  if (!S_ISREG(now.st_mode) || !current.isSameFile(read)) return FileCheckError::notTheFileRead;
  if (!(current == read)) return FileCheckError::changedSinceRead;
  return {};
}

std::error_code checkSameFile(const std::filesystem::path& path, const FileIdentity& read) {
  struct stat st;
  // lstat, not stat, so a link at the path is examined itself rather than its target.
  if (::lstat(path.c_str(), &st) != 0) return {errno, std::generic_category()};
  return compareWithRead(st, read);
}

}  // namespace tavelo
