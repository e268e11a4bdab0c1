// SHA-256 of bytes and of files, as 64 lower-case hexadecimal digits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/FileIdentity.h"

namespace tavelo {

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // Finishes and returns the digest as 64 lower-case hex digits. Call once.
  std::string finishHex();

  static std::string hexOf(std::string_view bytes);

 private:
  struct State;
  State* m_state;
};

inline constexpr std::size_t kHashChunkSize = 1 << 20;  // files are read in 1 MiB chunks

// Hashes a file read in 1 MiB chunks. With `noFollow` the last component must
// not be a symbolic link (opened with O_NOFOLLOW) and must be a regular file
// (EISDIR for a folder, EINVAL for anything else). On failure returns nullopt
// and sets `error` to the system's error.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path, std::error_code& error,
                                        bool noFollow = false);
// As with `noFollow`, and records which file was read, as it was when opened.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path, std::error_code& error,
                                        FileIdentity& identity);

}  // namespace tavelo
