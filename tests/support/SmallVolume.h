// SmallVolume: a tmpfs of a few megabytes mounted on a folder for the length
// of one test, so that code meets a disk that really fills up, or a really
// read-only one. Mounting needs the right to do so (the tests run as root);
// where it is refused, mounted() is false and why() says so, and the test
// skips with that message. The volume is unmounted (lazily, should a file
// still be open on it) when the object goes away.
//
// Header only: the core's tests and the application's tests both use it.
//
// Thread contract: one thread at a time.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tavelo::testing {

class SmallVolume {
 public:
  // Mounts a tmpfs of `bytes` on `at` (made if missing).
  SmallVolume(const std::filesystem::path& at, std::size_t bytes) : m_at(at) {
    std::error_code ignored;
    std::filesystem::create_directories(m_at, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tavelo-test", m_at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      m_why = "cannot mount a tmpfs on " + m_at.string() + " (" + std::strerror(errno) +
              "): this test needs the right to mount (run the tests as root)";
      return;
    }
    m_mounted = true;
  }
  ~SmallVolume() {
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& why() const { return m_why; }
  const std::filesystem::path& path() const { return m_at; }

  // Takes every free byte with one file; true when the volume is full.
  bool fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> chunk(64 * 1024, 'x');
    for (std::size_t size : {chunk.size(), std::size_t{4096}, std::size_t{1}}) {
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  // Gives back what fill() took.
  void free() {
    std::error_code ignored;
    std::filesystem::remove(filler(), ignored);
  }

  // Mounts the volume again read-only; false when that is refused.
  bool makeReadOnly() {
    return ::mount("tavelo-test", m_at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path filler() const { return m_at / ".filler"; }

  std::filesystem::path m_at;
  bool m_mounted = false;
  std::string m_why;
};

}  // namespace tavelo::testing
