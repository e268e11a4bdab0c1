#include "core/export/CSVExporter.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <iterator>

#include "core/model/Hashing.h"
#include "core/platform/NormalPath.h"
#include "core/platform/Text.h"

namespace tavelo {

const CSVFormat CSVFormat::excel{U';', U',', true};
const CSVFormat CSVFormat::standard{U',', U'.', false};

namespace CSVExporter {
namespace {

std::string utf8Of(char32_t c) {
  return text::toUtf8(icu::UnicodeString(static_cast<UChar32>(c)));
}

// Lexical only: a missing or relative root is not made absolute.
std::string standardized(const std::filesystem::path& path) { return lexicallyNormalPath(path).native(); }

// Sort keys in code point order: UTF-8 bytes of the composed form compare as
// the code points do.
std::string orderKey(std::string_view value) { return text::nfc(value); }

bool isAscii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The root as the start of the paths beneath it ("/a/b/"), or empty when
// there is none to take off.
std::string rootPrefix(const std::optional<std::filesystem::path>& libraryRoot) {
  if (!libraryRoot) return {};
  std::string rootPath = standardized(*libraryRoot);
  if (!rootPath.empty() && rootPath.back() != '/') rootPath += '/';
  return rootPath;
}

// What a document's line needs to be placed among the others, in a few
// bytes: its place in the caller's list and views of its sort keys and of
// its relative path. A view points into the document itself wherever the
// key is the document's own text (an ASCII or already composed vendor, a
// path already standard), so most documents cost no text of their own;
// the rest is held in `Keys::owned`.
struct Key {
  std::size_t index;
  std::string_view vendor;
  std::string_view path;
  std::string_view relative;
};

struct Keys {
  std::vector<Key> keys;
  std::deque<std::string> owned;  // a deque: the views stay valid as it grows

  std::string_view keep(std::string value) { return owned.emplace_back(std::move(value)); }

  // `value` (which outlives the keys) in code point order: `value` itself
  // when composition leaves it as it is.
  std::string_view composed(std::string_view value) {
    if (isAscii(value)) return value;
    std::string key = orderKey(value);
    return key == value ? value : keep(std::move(key));
  }

  void add(std::size_t index, const DocumentSnapshot& d, std::string_view prefix) {
    const auto& vendor = d.extraction.vendor.value;
    Key key{index, vendor ? composed(*vendor) : std::string_view(), {}, {}};
    const std::string& native = d.currentURL.native();
    std::string normal = standardized(d.currentURL);
    std::string_view relative = normal == native ? std::string_view(native) : keep(std::move(normal));
    if (!prefix.empty() && relative.starts_with(prefix)) relative.remove_prefix(prefix.size());
    key.relative = relative;
    key.path = composed(relative);
    keys.push_back(key);
  }
};

template <class At>
bool keyBefore(const Key& a, const Key& b, const At& at) {
  const auto& da = at(a.index).extraction.date.value;
  const auto& db = at(b.index).extraction.date.value;
  if (da.has_value() != db.has_value()) return da.has_value();
  if (da && *da != *db) return *da < *db;
  if (a.vendor != b.vendor) return a.vendor < b.vendor;
  if (a.path != b.path) return a.path < b.path;
  return orderKey(at(a.index).sha256) < orderKey(at(b.index).sha256);
}

// The amount rounded to 2 places with `mark` between units and cents.
std::string decimalTextWith(const Decimal& amount, std::string_view mark) {
  std::string text = amount.toFixed(2, '.');
  if (mark == ".") return text;
  auto dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, mark);
  return text;
}

// Whether a spreadsheet would take `cell` for a formula: its first code
// point, not its first user-perceived character ("=" with a combining mark
// after it is still a formula).
bool startsAFormula(std::string_view cell) {
  if (cell.empty()) return false;
  std::int32_t i = 0;
  UChar32 first = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(cell.data()), i, static_cast<std::int32_t>(cell.size()), first);
  switch (first) {
    case U'=':
    case U'+':
    case U'-':
    case U'@':
    case U'\t':
    case U'\r': return true;
    default: return false;
  }
}

}  // namespace

std::string sanitizeCell(std::string_view cell) {
  if (startsAFormula(cell)) return "'" + std::string(cell);
  return std::string(cell);
}

std::string decimalText(const Decimal& amount, const CSVFormat& format) {
  return decimalTextWith(amount, utf8Of(format.decimalSeparator));
}

std::string relativePath(const DocumentSnapshot& document, const std::optional<std::filesystem::path>& libraryRoot) {
  std::string path = standardized(document.currentURL);
  const std::string prefix = rootPrefix(libraryRoot);
  if (!prefix.empty() && path.starts_with(prefix)) return path.substr(prefix.size());
  return path;
}

bool rowOrder(const DocumentSnapshot& a, const DocumentSnapshot& b,
              const std::optional<std::filesystem::path>& libraryRoot) {
  const DocumentSnapshot* both[] = {&a, &b};
  const auto at = [&](std::size_t i) -> const DocumentSnapshot& { return *both[i]; };
  const std::string prefix = rootPrefix(libraryRoot);
  Keys keys;
  keys.add(0, a, prefix);
  keys.add(1, b, prefix);
  return keyBefore(keys.keys[0], keys.keys[1], at);
}

namespace {

// Where the bytes go: first counted, then written into a buffer of exactly
// that size, so the text is never moved while it grows.
struct ByteCount {
  std::size_t size = 0;
  void put(std::string_view bytes) { size += bytes.size(); }
  void put(char) { ++size; }
};

struct ByteBuffer {
  std::string& bytes;
  void put(std::string_view more) { bytes.append(more); }
  void put(char c) { bytes.push_back(c); }
};

struct Dialect {
  std::string separator;
  std::string decimalMark;
};

// One cell: with a leading apostrophe when `guarded` and it starts a
// formula, then in double quotes (each one inside doubled) when it holds the
// separator, a double quote or a line break.
template <class Sink>
void putCell(Sink& sink, std::string_view cell, bool guarded, const std::string& separator) {
  const bool apostrophe = guarded && startsAFormula(cell);
  const bool quotes = cell.find_first_of("\"\n\r") != std::string_view::npos ||
                      (!separator.empty() && (cell.find(separator) != std::string_view::npos ||
                                              (apostrophe && separator == "'")));
  if (quotes) sink.put('"');
  if (apostrophe) sink.put('\'');
  if (!quotes) {
    sink.put(cell);
    return;
  }
  for (std::size_t from = 0;;) {
    const std::size_t quote = cell.find('"', from);
    if (quote == std::string_view::npos) {
      sink.put(cell.substr(from));
      break;
    }
    sink.put(cell.substr(from, quote + 1 - from));
    sink.put('"');
    from = quote + 1;
  }
  sink.put('"');
}

// The byte-order mark when asked, the header, then one line per key.
template <class Sink, class At>
void putLines(Sink& sink, const std::vector<Key>& keys, const At& at, const Dialect& dialect, bool withBOM) {
  if (withBOM) sink.put(kByteOrderMark);
  for (std::size_t i = 0; i < std::size(kHeader); ++i) {
    if (i > 0) sink.put(dialect.separator);
    putCell(sink, kHeader[i], false, dialect.separator);
  }
  sink.put("\r\n");
  for (const Key& key : keys) {
    const auto& x = at(key.index).extraction;
    const auto& vendor = x.vendor.value;
    const auto& currency = x.currency.value;
    putCell(sink, x.date.value ? x.date.value->isoString() : std::string(), false, dialect.separator);
    sink.put(dialect.separator);
    putCell(sink, vendor ? std::string_view(*vendor) : std::string_view(), true, dialect.separator);
    sink.put(dialect.separator);
    putCell(sink, x.amount.value ? decimalTextWith(*x.amount.value, dialect.decimalMark) : std::string(), false,
            dialect.separator);
    sink.put(dialect.separator);
    putCell(sink, currency ? std::string_view(*currency) : std::string_view(), true, dialect.separator);
    sink.put(dialect.separator);
    putCell(sink, key.relative, true, dialect.separator);
    sink.put("\r\n");
  }
}

// The bytes for the documents `at(0)` to `at(count - 1)`. What is held
// beside the documents while they are built: a few views per document for
// the order, and the bytes themselves, allocated once.
template <class At>
std::string csvBytes(std::size_t count, At at, const CSVFormat& format,
                     const std::optional<std::filesystem::path>& libraryRoot, bool withBOM) {
  Keys keys;
  keys.keys.reserve(count);
  const std::string prefix = rootPrefix(libraryRoot);
  for (std::size_t i = 0; i < count; ++i) keys.add(i, at(i), prefix);
  std::stable_sort(keys.keys.begin(), keys.keys.end(),
                   [&](const Key& a, const Key& b) { return keyBefore(a, b, at); });

  const Dialect dialect{utf8Of(format.separator), utf8Of(format.decimalSeparator)};
  ByteCount counted;
  putLines(counted, keys.keys, at, dialect, withBOM);
  std::string bytes;
  bytes.reserve(counted.size);
  ByteBuffer buffer{bytes};
  putLines(buffer, keys.keys, at, dialect, withBOM);
  return bytes;
}

template <class At>
std::string csvDataOf(std::size_t count, At at, const CSVFormat& format,
                      const std::optional<std::filesystem::path>& libraryRoot) {
  return csvBytes(count, at, format, libraryRoot, format.includesBOM);
}

}  // namespace

std::string csvText(const std::vector<DocumentSnapshot>& documents, const CSVFormat& format,
                    const std::optional<std::filesystem::path>& libraryRoot) {
  return csvBytes(documents.size(), [&](std::size_t i) -> const DocumentSnapshot& { return documents[i]; }, format,
                  libraryRoot, false);
}

std::string csvData(const std::vector<DocumentSnapshot>& documents, const CSVFormat& format,
                    const std::optional<std::filesystem::path>& libraryRoot) {
  return csvDataOf(documents.size(), [&](std::size_t i) -> const DocumentSnapshot& { return documents[i]; }, format,
                   libraryRoot);
}

std::string csvDataOfShared(const std::vector<std::shared_ptr<const DocumentSnapshot>>& documents,
                            const CSVFormat& format, const std::optional<std::filesystem::path>& libraryRoot) {
  return csvDataOf(documents.size(), [&](std::size_t i) -> const DocumentSnapshot& { return *documents[i]; }, format,
                   libraryRoot);
}

std::string suggestedFileName(const std::optional<std::string>& firstMonth,
                              const std::optional<std::string>& lastMonth) {
  if (!firstMonth || !lastMonth || firstMonth->empty() || lastMonth->empty()) return "tavelo.csv";
  if (*firstMonth == *lastMonth) return "tavelo-" + *firstMonth + ".csv";
  return "tavelo-" + *firstMonth + "_" + *lastMonth + ".csv";
}

}  // namespace CSVExporter
}  // namespace tavelo

std::size_t std::hash<tavelo::CSVFormat>::operator()(const tavelo::CSVFormat& f) const noexcept {
  std::size_t h = 0;
  tavelo::hashCombine(h, static_cast<std::uint32_t>(f.separator));
  tavelo::hashCombine(h, static_cast<std::uint32_t>(f.decimalSeparator));
  tavelo::hashCombine(h, f.includesBOM);
  return h;
}
