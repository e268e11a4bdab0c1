#include "core/filing/FilerDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/platform/Sha256.h"

namespace tavelo {
namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

EntryType typeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regularFile;
  if (S_ISDIR(mode)) return EntryType::directory;
  return EntryType::other;
}

// Closes a descriptor when it goes out of scope; a failed close is ignored
// (every written file is synced, and the sync's result is the one we trust).
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

 private:
  int m_fd;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::error_code syncPath(const std::filesystem::path& path, int flags) {
  FileDescriptor fd(openRetrying(path.c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) return lastError();
  if (::fsync(fd.get()) != 0) return lastError();
  return {};
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<EntryStatus, std::error_code> PosixFilerDisk::status(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryStatus{};
    return fail(lastError());
  }
  return EntryStatus{typeOfMode(st.st_mode), st.st_dev};
}

Result<EntryStatus, std::error_code> PosixFilerDisk::statusFollowingLinks(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryStatus{};
    return fail(lastError());
  }
  return EntryStatus{typeOfMode(st.st_mode), st.st_dev};
}

std::error_code PosixFilerDisk::checkUnchanged(const std::filesystem::path& path, const FileIdentity& read) {
  // O_NONBLOCK: a FIFO swapped in under the name must not block the open.
  FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) return FileCheckError::notTheFileRead;
    return lastError();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return lastError();
  if (auto ec = compareWithRead(st, read)) return ec;

  // Should a writer open the file in the instant the lease is held, the
  // kernel signals the lease's holder, by default with SIGIO, which would end
  // the process; SIGURG is ignored unless a handler is installed.
  (void)::fcntl(fd.get(), F_SETSIG, SIGURG);
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return {};
  }
  if (errno == EAGAIN) return FileCheckError::stillOpenForWriting;
  if (errno == EACCES || errno == EINVAL) return {};  // no lease here: size and times answered
  return lastError();
}

std::error_code PosixFilerDisk::makeDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return lastError();
  return {};
}

std::error_code renameByLinkNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return lastError();
  if (::unlink(from.c_str()) != 0) {
    std::error_code error = lastError();
    ::unlink(to.c_str());  // back to one name, the old one
    return error;
  }
  return {};
}

std::error_code PosixFilerDisk::renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Called through syscall(2) so that it does not depend on the C library's wrapper.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  // The file system does not know the flag: a hard link refuses to replace too.
  return renameByLinkNoReplace(from, to);
}

std::error_code PosixFilerDisk::copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Never through a link, and never from a FIFO or a device swapped in under the name.
  FileDescriptor in(openRetrying(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return lastError();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return lastError();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  FileDescriptor out(openRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out.valid()) return lastError();

  auto buffer = std::make_unique<char[]>(kHashChunkSize);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.get(), kHashChunkSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) break;
    if (!writeAll(out.get(), buffer.get(), static_cast<std::size_t>(n))) return lastError();
  }
  // Keep the modification time, as a move within one volume does.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  return {};
}

std::error_code PosixFilerDisk::syncFile(const std::filesystem::path& path) {
  // Never through a link, and never blocked by a FIFO swapped in under the name.
  FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return lastError();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return lastError();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (::fsync(fd.get()) != 0) return lastError();
  return {};
}

std::error_code PosixFilerDisk::syncDirectory(const std::filesystem::path& path) {
  return syncPath(path, O_RDONLY | O_DIRECTORY);
}

std::error_code PosixFilerDisk::removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return lastError();
  return {};
}

std::error_code PosixFilerDisk::removeDirectory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return lastError();
  return {};
}

Result<std::vector<DirectoryEntry>, std::error_code> PosixFilerDisk::list(const std::filesystem::path& folder) {
  FileDescriptor fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(lastError());
  int dirFd = ::dup(fd.get());
  if (dirFd < 0) return fail(lastError());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), ::closedir);
  if (!dir) {
    std::error_code error = lastError();
    ::close(dirFd);
    return fail(error);
  }
  std::vector<DirectoryEntry> out;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail(lastError());
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The listing's own type where the file system gives one (a link is
    // a link either way): one stat per entry of a large month otherwise.
    EntryType type = EntryType::other;
    if (entry->d_type == DT_REG) {
      type = EntryType::regularFile;
    } else if (entry->d_type == DT_DIR) {
      type = EntryType::directory;
    } else if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = typeOfMode(st.st_mode);
    }
    out.push_back(DirectoryEntry{entry->d_name, type});
  }
  return out;
}

Result<std::string, std::error_code> fileDigest(const std::filesystem::path& path) {
  std::error_code error;
  auto hex = sha256OfFile(path, error);
  if (!hex) return fail(error);
  return *hex;
}

Result<std::string, std::error_code> PosixFilerDisk::digest(const std::filesystem::path& path) {
  return fileDigest(path);
}

FilerDisk& posixFilerDisk() {
  static PosixFilerDisk disk;
  return disk;
}

}  // namespace tavelo
