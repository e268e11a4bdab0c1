#include "core/export/CSVExporter.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>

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

// Quotes a cell that holds the separator, a double quote or a line break,
// doubling every double quote inside.
std::string quoted(const std::string& cell, const std::string& separator) {
  bool needs = cell.find_first_of("\"\n\r") != std::string::npos ||
               (!separator.empty() && cell.find(separator) != std::string::npos);
  if (!needs) return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Lexical only: a missing or relative root is not made absolute.
std::string standardized(const std::filesystem::path& path) { return lexicallyNormalPath(path).native(); }

// Sort keys in code point order: UTF-8 bytes of the composed form compare as
// the code points do.
std::string orderKey(std::string_view value) { return text::nfc(value); }

struct Row {
  const DocumentSnapshot* document;
  std::string vendorKey;
  std::string pathKey;
  std::string relative;
};

bool rowBefore(const Row& a, const Row& b) {
  const auto& da = a.document->extraction.date.value;
  const auto& db = b.document->extraction.date.value;
  if (da.has_value() != db.has_value()) return da.has_value();
  if (da && *da != *db) return *da < *db;
  if (a.vendorKey != b.vendorKey) return a.vendorKey < b.vendorKey;
  if (a.pathKey != b.pathKey) return a.pathKey < b.pathKey;
  return orderKey(a.document->sha256) < orderKey(b.document->sha256);
}

Row rowFor(const DocumentSnapshot& d, const std::optional<std::filesystem::path>& libraryRoot) {
  Row r{&d, orderKey(d.extraction.vendor.value.value_or("")), {}, relativePath(d, libraryRoot)};
  r.pathKey = orderKey(r.relative);
  return r;
}

}  // namespace

std::string sanitizeCell(std::string_view cell) {
  if (cell.empty()) return {};
  // The first code point, not the first user-perceived character: "=" with a
  // combining mark after it is still a formula to a spreadsheet.
  std::int32_t i = 0;
  UChar32 first = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(cell.data()), i, static_cast<std::int32_t>(cell.size()), first);
  switch (first) {
    case U'=':
    case U'+':
    case U'-':
    case U'@':
    case U'\t':
    case U'\r': return "'" + std::string(cell);
    default: return std::string(cell);
  }
}

std::string decimalText(const Decimal& amount, const CSVFormat& format) {
  std::string text = amount.toFixed(2, '.');
  if (format.decimalSeparator == U'.') return text;
  auto dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, utf8Of(format.decimalSeparator));
  return text;
}

std::string relativePath(const DocumentSnapshot& document, const std::optional<std::filesystem::path>& libraryRoot) {
  std::string path = standardized(document.currentURL);
  if (!libraryRoot) return path;
  std::string rootPath = standardized(*libraryRoot);
  if (rootPath.empty()) return path;
  if (rootPath.back() != '/') rootPath += '/';
  if (path.starts_with(rootPath)) return path.substr(rootPath.size());
  return path;
}

bool rowOrder(const DocumentSnapshot& a, const DocumentSnapshot& b,
              const std::optional<std::filesystem::path>& libraryRoot) {
  return rowBefore(rowFor(a, libraryRoot), rowFor(b, libraryRoot));
}

namespace {

// The text for the documents `at(0)` to `at(count - 1)`.
template <class At>
std::string csvTextOf(std::size_t count, At at, const CSVFormat& format,
                      const std::optional<std::filesystem::path>& libraryRoot) {
  const std::string separator = utf8Of(format.separator);
  const auto line = [&](std::string& text, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) text += separator;
      text += quoted(cells[i], separator);
    }
    text += "\r\n";
  };

  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(rowFor(at(i), libraryRoot));
  std::stable_sort(rows.begin(), rows.end(), rowBefore);

  std::string text;
  line(text, std::vector<std::string>(std::begin(kHeader), std::end(kHeader)));
  for (const auto& row : rows) {
    const auto& x = row.document->extraction;
    line(text, {
                   x.date.value ? x.date.value->isoString() : std::string(),
                   sanitizeCell(x.vendor.value.value_or("")),
                   x.amount.value ? decimalText(*x.amount.value, format) : std::string(),
                   sanitizeCell(x.currency.value.value_or("")),
                   sanitizeCell(row.relative),
               });
  }
  return text;
}

template <class At>
std::string csvDataOf(std::size_t count, At at, const CSVFormat& format,
                      const std::optional<std::filesystem::path>& libraryRoot) {
  if (!format.includesBOM) return csvTextOf(count, at, format, libraryRoot);
  std::string data(kByteOrderMark);
  data += csvTextOf(count, at, format, libraryRoot);
  return data;
}

}  // namespace

std::string csvText(const std::vector<DocumentSnapshot>& documents, const CSVFormat& format,
                    const std::optional<std::filesystem::path>& libraryRoot) {
  return csvTextOf(documents.size(), [&](std::size_t i) -> const DocumentSnapshot& { return documents[i]; }, format,
                   libraryRoot);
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
