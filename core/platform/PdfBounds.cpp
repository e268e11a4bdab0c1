#include "core/platform/PdfBounds.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace tavelo {

namespace {

struct Inflated {
  std::uint64_t size = 0;      // counted up to the limit (limit + 1 when it goes beyond)
  std::size_t bytesRead = 0;   // the compressed bytes zlib took
};

// The inflated size of the zlib data at the start of `data`; nothing when it
// is not zlib data. zlib itself says where the data ends, so bytes that look
// like "endstream" inside it end nothing.
std::optional<Inflated> inflatedSize(const std::uint8_t* data, std::size_t size, std::uint64_t limit,
                                     std::vector<unsigned char>& sink) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::uint64_t total = 0;
  std::size_t offset = 0;
  bool any = false;
  for (;;) {
    if (z.avail_in == 0 && offset < size) {
      const std::size_t chunk = std::min<std::size_t>(size - offset, 1 << 30);
      z.next_in = const_cast<Bytef*>(data + offset);
      z.avail_in = uInt(chunk);
      offset += chunk;
    }
    z.next_out = sink.data();
    z.avail_out = uInt(sink.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    total += sink.size() - z.avail_out;
    if (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) any = any || total > 0;
    if (total > limit) break;
    if (result == Z_STREAM_END) break;
    // Damaged or cut short: what came out counts.
    if (result != Z_OK) break;
  }
  const std::size_t bytesRead = offset - z.avail_in;
  inflateEnd(&z);
  if (!any) return std::nullopt;
  return Inflated{total, bytesRead};
}

// The number written after `key` in `dictionary` ("/Width 2000"), when it
// is a plain number and not a reference ("/Width 12 0 R").
std::optional<std::uint64_t> numberAfter(std::string_view dictionary, std::string_view key) {
  std::size_t at = 0;
  while ((at = dictionary.find(key, at)) != std::string_view::npos) {
    at += key.size();
    // "/Width" and not "/WidthSomething".
    if (at < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[at]))) continue;
    std::size_t p = at;
    while (p < dictionary.size() && std::isspace(static_cast<unsigned char>(dictionary[p]))) ++p;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (p < dictionary.size() && std::isdigit(static_cast<unsigned char>(dictionary[p])) && digits < 12) {
      value = value * 10 + std::uint64_t(dictionary[p] - '0');
      ++p, ++digits;
    }
    if (digits == 0) continue;
    std::size_t q = p;
    while (q < dictionary.size() && std::isspace(static_cast<unsigned char>(dictionary[q]))) ++q;
    // "12 0 R": a reference, whose value lies elsewhere.
    if (q < dictionary.size() && std::isdigit(static_cast<unsigned char>(dictionary[q]))) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

bool pdfWithinBounds(const std::uint8_t* data, std::size_t size, const PdfBounds& bounds) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t total = 0;
  std::size_t at = 0;
  std::size_t previousEnd = 0;  // where the last stream's data ended
  std::vector<unsigned char> sink(1 << 16);
  while ((at = text.find("stream", at)) != std::string_view::npos) {
    // "endstream" is no start.
    if (at >= 3 && text.substr(at - 3, 3) == "end") {
      at += 6;
      continue;
    }
    // The dictionary: from the object's start (or the last stream, or 64 kB
    // back at most) to here.
    const std::size_t searchStart = std::max(previousEnd, at > (1 << 16) ? at - (1 << 16) : std::size_t(0));
    const std::size_t objectStart = text.substr(searchStart, at - searchStart).rfind(" obj");
    const std::size_t dictionaryStart = objectStart == std::string_view::npos ? searchStart : searchStart + objectStart;
    const std::string_view dictionary = text.substr(dictionaryStart, at - dictionaryStart);
    std::size_t dataStart = at + 6;
    if (dataStart < size && text[dataStart] == '\r') ++dataStart;
    if (dataStart < size && text[dataStart] == '\n') ++dataStart;
    const auto width = numberAfter(dictionary, "/Width"), height = numberAfter(dictionary, "/Height");
    if (width && height && *width > bounds.maxImagePixels / std::max<std::uint64_t>(*height, 1)) return false;

    // The data is handed over to the end of the file: the stream ends where
    // zlib says, and "endstream" is looked for only after that.
    const std::uint64_t limit = std::min(bounds.maxStreamBytes, bounds.maxTotalStreamBytes - total);
    std::size_t searchFrom = dataStart;
    if (const auto inflated = inflatedSize(data + dataStart, size - dataStart, limit, sink)) {
      if (inflated->size > limit) return false;
      total += inflated->size;
      searchFrom += inflated->bytesRead;
    }
    std::size_t dataEnd = text.find("endstream", searchFrom);
    if (dataEnd == std::string_view::npos) dataEnd = size;
    previousEnd = dataEnd;
    at = dataEnd;
  }
  return true;
}

}  // namespace tavelo
