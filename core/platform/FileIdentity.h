// FileIdentity: which file was read, and in what state: its volume and inode,
// size, and modification and change times, as fstat(2) gave them on the
// descriptor the file was read through. Comparing it with the path later
// tells whether the path still names that same regular file, unchanged.
//
// FileCheckError: why such a comparison (or a filing's check of its library
// volume) refused to go on. Its messages are French; they end up in the
// document's error text after "Classement impossible : " or in a read
// failure's description.
//
// Thread contract: plain values and pure functions; safe from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <system_error>

namespace tavelo {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& st);
  // Same volume and inode (the same file, whatever its content).
  bool isSameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// Values are never renumbered.
enum class FileCheckError {
  stillOpenForWriting = 1,  // another process holds the file open for writing
  changedSinceRead = 2,     // same file, other size or times
  notTheFileRead = 3,       // the path names another file, a link, or no regular file
  volumeChanged = 4,        // the library's folder is no longer on the volume it was on
};

const std::error_category& fileCheckCategory();
std::error_code make_error_code(FileCheckError error);

// Whether the path (not following a link at its last component) still names
// the regular file `read` describes, with the same size and times. An lstat
// failure is passed on as the system's error (ENOENT when it is gone).
std::error_code checkSameFile(const std::filesystem::path& path, const FileIdentity& read);
// The same comparison on a stat already made.
std::error_code compareWithRead(const struct stat& now, const FileIdentity& read);

}  // namespace tavelo

template <>
struct std::is_error_code_enum<tavelo::FileCheckError> : std::true_type {};
