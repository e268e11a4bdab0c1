// FilerDisk: every call the filer makes to the file system, behind one small
// interface. PosixFilerDisk is the real one; tests wrap it to inject errors
// (ENOSPC, EACCES, EXDEV...) or to stop at a given call as a crash would.
//
// Edges of each call:
// - renameNoReplace never replaces: it fails with EEXIST when something stands
//   at the target. It is renameat2(RENAME_NOREPLACE); where the file system
//   refuses that flag, a hard link then an unlink of the old name. It does not
//   cross volumes (EXDEV).
// - copyFile reads its source through a descriptor opened with O_NOFOLLOW
//   (a link is refused with ELOOP, anything but a regular file with EINVAL),
//   creates its target exclusively (never replaces) and does not sync it;
//   call syncFile for that. On failure a partly written target may remain:
//   the caller removes it.
// - syncFile opens the file as copyFile does its source (O_NOFOLLOW and
//   O_NONBLOCK: ELOOP for a link, EINVAL for anything but a regular file)
//   and fsyncs it.
// - removeFile only unlinks (never a folder); removeDirectory only rmdirs
//   (never anything that is not an empty folder).
// - status does not follow a symbolic link at the last component;
//   statusFollowingLinks does (for the library root only, which may be a link
//   to a folder).
// - checkUnchanged says whether a file may be moved or removed now: the path
//   still names the regular file that was read, with its size and times, and
//   no process holds it open for writing. The last is asked with a read lease
//   (F_SETLEASE), taken and given back at once; where the lease is refused
//   (EACCES for a file of another user, EINVAL on some file systems) the size
//   and times alone answer.
//
// Thread contract: PosixFilerDisk holds no state and is safe from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform/FileIdentity.h"
#include "core/platform/Result.h"

namespace tavelo {

enum class EntryType { none, regularFile, directory, other };

struct EntryStatus {
  EntryType type = EntryType::none;  // none: nothing at that path
  dev_t device = 0;                  // the volume, when something is there
};

struct DirectoryEntry {
  std::string name;
  EntryType type = EntryType::other;
};

class FilerDisk {
 public:
  virtual ~FilerDisk() = default;

  // lstat(2); nothing at the path (ENOENT, ENOTDIR) is a type of none, not an error.
  virtual Result<EntryStatus, std::error_code> status(const std::filesystem::path& path) = 0;
  // stat(2), with the same answers as status().
  virtual Result<EntryStatus, std::error_code> statusFollowingLinks(const std::filesystem::path& path) = 0;
  // Nothing when the file at `path` is the one `read` describes, unchanged and
  // not open for writing; otherwise a FileCheckError or the system's error.
  virtual std::error_code checkUnchanged(const std::filesystem::path& path, const FileIdentity& read) = 0;
  // mkdir(2) of one folder; its parent must exist.
  virtual std::error_code makeDirectory(const std::filesystem::path& path) = 0;
  virtual std::error_code renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::error_code copyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // fsync(2) of a file's data, or of a folder's entries.
  virtual std::error_code syncFile(const std::filesystem::path& path) = 0;
  virtual std::error_code syncDirectory(const std::filesystem::path& path) = 0;
  virtual std::error_code removeFile(const std::filesystem::path& path) = 0;
  virtual std::error_code removeDirectory(const std::filesystem::path& path) = 0;
  // A folder's own entries ("." and ".." left out), types not following links.
  virtual Result<std::vector<DirectoryEntry>, std::error_code> list(const std::filesystem::path& folder) = 0;
  // SHA-256 of a file's content, 64 lower-case hex digits.
  virtual Result<std::string, std::error_code> digest(const std::filesystem::path& path) = 0;
};

class PosixFilerDisk final : public FilerDisk {
 public:
  Result<EntryStatus, std::error_code> status(const std::filesystem::path& path) override;
  Result<EntryStatus, std::error_code> statusFollowingLinks(const std::filesystem::path& path) override;
  std::error_code checkUnchanged(const std::filesystem::path& path, const FileIdentity& read) override;
  std::error_code makeDirectory(const std::filesystem::path& path) override;
  std::error_code renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code syncFile(const std::filesystem::path& path) override;
  std::error_code syncDirectory(const std::filesystem::path& path) override;
  std::error_code removeFile(const std::filesystem::path& path) override;
  std::error_code removeDirectory(const std::filesystem::path& path) override;
  Result<std::vector<DirectoryEntry>, std::error_code> list(const std::filesystem::path& folder) override;
  Result<std::string, std::error_code> digest(const std::filesystem::path& path) override;
};

// The process's real disk. Lives for the whole process.
FilerDisk& posixFilerDisk();

// Passes every call to another disk; a test derives from it and overrides the
// one call it wants to fail, watch or stop at.
// REQUIRES: `target` outlives the wrapper.
class ForwardingFilerDisk : public FilerDisk {
 public:
  explicit ForwardingFilerDisk(FilerDisk& target = posixFilerDisk()) : m_target(target) {}

  Result<EntryStatus, std::error_code> status(const std::filesystem::path& path) override {
    return m_target.status(path);
  }
  Result<EntryStatus, std::error_code> statusFollowingLinks(const std::filesystem::path& path) override {
    return m_target.statusFollowingLinks(path);
  }
  std::error_code checkUnchanged(const std::filesystem::path& path, const FileIdentity& read) override {
    return m_target.checkUnchanged(path, read);
  }
  std::error_code makeDirectory(const std::filesystem::path& path) override { return m_target.makeDirectory(path); }
  std::error_code renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return m_target.renameNoReplace(from, to);
  }
  std::error_code copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return m_target.copyFile(from, to);
  }
  std::error_code syncFile(const std::filesystem::path& path) override { return m_target.syncFile(path); }
  std::error_code syncDirectory(const std::filesystem::path& path) override { return m_target.syncDirectory(path); }
  std::error_code removeFile(const std::filesystem::path& path) override { return m_target.removeFile(path); }
  std::error_code removeDirectory(const std::filesystem::path& path) override {
    return m_target.removeDirectory(path);
  }
  Result<std::vector<DirectoryEntry>, std::error_code> list(const std::filesystem::path& folder) override {
    return m_target.list(folder);
  }
  Result<std::string, std::error_code> digest(const std::filesystem::path& path) override {
    return m_target.digest(path);
  }

 private:
  FilerDisk& m_target;
};

// The fallback of renameNoReplace for file systems without RENAME_NOREPLACE:
// link(2) the new name (fails with EEXIST when taken), then unlink(2) the old
// one; if that unlink fails, the new name is unlinked again. Files only.
std::error_code renameByLinkNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// SHA-256 of a file read in 1 MiB chunks, on the real disk.
Result<std::string, std::error_code> fileDigest(const std::filesystem::path& path);

}  // namespace tavelo
