#include "core/platform/FileURL.h"

#include <cstring>
#include <system_error>

namespace tavelo {

namespace {

bool keptAsIs(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The zero test is needed because strchr finds the terminating null.
  return c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

}  // namespace

std::string fileURLText(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // When absolute() fails, the path is used as given.
  if (ec) absolute = path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute.string()) {
    if (keptAsIs(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Byte 0xC3 gives "%C3": the high nibble, then the low one.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace tavelo
