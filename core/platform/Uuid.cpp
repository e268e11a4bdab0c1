/*
 * Makes random version 4 identifiers from OpenSSL's generator and converts between the 16 bytes
 * and the 36-character 8-4-4-4-12 text; toString writes upper case and parse accepts either case,
 * so parsing what toString wrote gives back the same bytes.
 */
#include "core/platform/Uuid.h"

#include <openssl/rand.h>

#include <random>
#include <stdexcept>

namespace tavelo {

Uuid Uuid::random() {
  Bytes b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // OpenSSL's generator failing is exceptional; fall back on the kernel's.
    std::random_device rd;
    // Only the low eight bits of each random_device value are kept by the cast.
    for (auto& byte : b) byte = static_cast<std::uint8_t>(rd());
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

bool Uuid::isNil() const {
  for (auto b : m_bytes)
    if (b != 0) return false;
  return true;
}

std::string Uuid::toString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < m_bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 split the 32 digits into groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[m_bytes[i] >> 4]);
    s.push_back(kHex[m_bytes[i] & 0x0F]);
  }
  return s;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes b{};
  std::size_t byte = 0;
  int half = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // These are the text positions of the dashes that toString writes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::nullopt;
    // Two digits make a byte, high half first: "E6" gives 0xE0, then 0xE0 | 6 = 0xE6.
    if (half == 0) {
      b[byte] = static_cast<std::uint8_t>(v << 4);
      half = 1;
    } else {
      b[byte] = static_cast<std::uint8_t>(b[byte] | v);
      half = 0;
      ++byte;
    }
  }
  // 36 characters less 4 dashes leave exactly 32 digits, so every byte is filled; version and
  // variant bits are not checked.
  return Uuid(b);
}

}  // namespace tavelo
