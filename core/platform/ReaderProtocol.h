// The frames the program and its document reader exchange over their socket:
// a 32-bit little-endian length, then that many bytes. Inside a frame, fields
// follow one another: bytes, 32- and 64-bit little-endian integers, and
// strings (a 32-bit length, then the bytes). A file travels beside its frame
// as a descriptor, never as a path.
//
// Thread contract: FrameWriter and FrameReader are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::reader_protocol {

// The descriptor number at which the reader finds its socket.
inline constexpr int kSocketDescriptor = 3;
// No frame is longer: a reply carries at most a text file's first 8 MB.
inline constexpr std::uint32_t kMaxFrameBytes = 64u * 1024 * 1024;

// First byte of a frame.
// Every request carries, after its first byte, the address-space limit (in
// bytes) and the CPU time (in seconds) it may use, then its own fields.
enum class Message : std::uint8_t {
  ready = 'R',        // reader -> program, once, when it can take requests
  extractText = 'X',  // program -> reader, with the file's descriptor
  pdfPages = 'L',     // program -> reader: a PDF's page count and page sizes
  drawPage = 'D',     // program -> reader: one PDF page drawn at a size
  decodeImage = 'I',  // program -> reader: an image decoded to display size
  reply = 'A',        // reader -> program, the answer to the last request
};

// How a file is read, from its extension.
enum class FileKind : std::uint8_t { plainText = 0, pdf = 1, image = 2 };

// The answer's status.
// The answer's status. Pixels come beside an `ok` answer as a memory file of
// width x height x 4 bytes (RGBA, rows top down).
enum class Status : std::uint8_t { ok = 0, unreadable = 1, recognition = 2, notThisKind = 3, tooLarge = 4 };

std::string framed(std::string_view payload);

class FrameWriter {
 public:
  void byte(std::uint8_t value) { m_bytes.push_back(char(value)); }
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) byte(std::uint8_t(value >> (8 * i)));
  }
  void u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(std::uint8_t(value >> (8 * i)));
  }
  void string(std::string_view value) {
    u32(std::uint32_t(value.size()));
    m_bytes.append(value);
  }
  const std::string& payload() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// `payload` with its length in front.
inline std::string framed(std::string_view payload) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(char(std::uint8_t(payload.size() >> (8 * i))));
  bytes.append(payload);
  return bytes;
}

// Reads the fields of one frame's payload; every read past its end fails.
class FrameReader {
 public:
  explicit FrameReader(std::string_view payload) : m_rest(payload) {}
  std::optional<std::uint8_t> byte() {
    if (m_rest.empty()) return std::nullopt;
    const auto value = std::uint8_t(m_rest.front());
    m_rest.remove_prefix(1);
    return value;
  }
  std::optional<std::uint32_t> u32() {
    if (m_rest.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(std::uint8_t(m_rest[i])) << (8 * i);
    m_rest.remove_prefix(4);
    return value;
  }
  std::optional<std::uint64_t> u64() {
    if (m_rest.size() < 8) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t(std::uint8_t(m_rest[i])) << (8 * i);
    m_rest.remove_prefix(8);
    return value;
  }
  std::optional<std::string> string() {
    const auto size = u32();
    if (!size || m_rest.size() < *size) return std::nullopt;
    std::string value(m_rest.substr(0, *size));
    m_rest.remove_prefix(*size);
    return value;
  }
  bool atEnd() const { return m_rest.empty(); }

 private:
  std::string_view m_rest;
};

// Sends all of `bytes` on `socket`, `descriptor` beside the first of them
// unless it is negative. False once the socket fails (never SIGPIPE).
bool sendAll(int socket, std::string_view bytes, int descriptor = -1);

// Reads exactly `size` bytes from `socket`. The first descriptor that comes
// beside them goes into `descriptor` while it is negative; any other is
// closed. False when the socket ends or fails first.
bool receiveExactly(int socket, char* into, std::size_t size, int& descriptor);

}  // namespace tavelo::reader_protocol
