/*
 * Computes SHA-256 through OpenSSL's EVP digest interface. The EVP context sits behind a
 * heap-allocated State, so the header names only that type. A Sha256 takes any number of update()
 * calls and is closed by a single finishHex(). hexOf does the same for one buffer. Both
 * sha256OfFile overloads share hashFile, which opens the file, optionally checks that it is a
 * regular file and records its identity, then streams its descriptor through a Sha256 in
 * kHashChunkSize reads.
 */
#include "core/platform/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tavelo {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : m_state(new State) {
  m_state->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(m_state->ctx);
  delete m_state;
}

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(m_state->ctx, data, size); }

// Each digest byte becomes two digits, high nibble first; for example, 0xA7 becomes "a7".
// SHA-256's 32 bytes give 64 characters.
std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(m_state->ctx, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::string Sha256::hexOf(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.finishHex();
}

namespace {

std::optional<std::string> hashFile(const std::filesystem::path& path, std::error_code& error, bool noFollow,
                                    FileIdentity* identity) {
  int flags = O_RDONLY | O_CLOEXEC;
  // Opening a FIFO with O_NONBLOCK returns at once even when it has no writer, so the regular-file
  // check below gets to refuse it instead of the open blocking.
  if (noFollow) flags |= O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  if (noFollow) {
    // Only regular files: a FIFO or a device swapped in under the name is refused, never read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      error = std::error_code(code, std::generic_category());
      return std::nullopt;
    }
    // Taken before the first byte is read: a file written to while it is
    // read no longer matches it afterwards.
    if (identity) *identity = FileIdentity::of(st);
  }
  Sha256 hash;
  std::vector<char> buffer(kHashChunkSize);
  for (;;) {
    // Reads until read() returns 0 at end of file. An interrupted read is retried, and any other
    // failure closes the descriptor and reports errno.
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::generic_category());
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Clears `error` on success, so a value the caller left in it is not mistaken for a failure.
  error.clear();
  return hash.finishHex();
}

}  // namespace

std::optional<std::string> sha256OfFile(const std::filesystem::path& path, std::error_code& error,
                                        bool noFollow) {
  // This overload records no identity. Without `noFollow`, symbolic links are followed and no
  // file-type check is made.
  return hashFile(path, error, noFollow, nullptr);
}

std::optional<std::string> sha256OfFile(const std::filesystem::path& path, std::error_code& error,
                                        FileIdentity& identity) {
  return hashFile(path, error, /*noFollow=*/true, &identity);
}

}  // namespace tavelo
