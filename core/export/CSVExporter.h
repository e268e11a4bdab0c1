// CSVExporter: writes filed documents as a comma-separated text file, one
// line per document (date, vendor, amount, currency, path in the library),
// in a fully determined order, in one of two dialects (CSVFormat). Cells a
// spreadsheet could take for a formula are neutralised; cells that need it
// are quoted. Every line ends with CR LF.
//
// Thread contract: pure functions over values; safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DocumentSnapshot.h"
#include "core/platform/Decimal.h"

namespace tavelo {

struct CSVFormat {
  char32_t separator = U',';
  char32_t decimalSeparator = U'.';
  bool includesBOM = false;

  // ";" and decimal comma with a byte-order mark, as Excel in French expects.
  static const CSVFormat excel;
  // "," and decimal point, no byte-order mark.
  static const CSVFormat standard;

  friend bool operator==(const CSVFormat&, const CSVFormat&) = default;
};

namespace CSVExporter {

inline constexpr const char* kHeader[] = {"date", "fournisseur", "montant", "devise", "chemin"};
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The header line and one line per document, sorted by rowOrder.
std::string csvText(const std::vector<DocumentSnapshot>& documents, const CSVFormat& format,
                    const std::optional<std::filesystem::path>& libraryRoot);
// The file's bytes: the byte-order mark when the format asks for it, then
// the UTF-8 text.
std::string csvData(const std::vector<DocumentSnapshot>& documents, const CSVFormat& format,
                    const std::optional<std::filesystem::path>& libraryRoot);
// The same for documents shared with their holder (no copy is made of them).
// REQUIRES: no pointer is null.
std::string csvDataOfShared(const std::vector<std::shared_ptr<const DocumentSnapshot>>& documents,
                            const CSVFormat& format, const std::optional<std::filesystem::path>& libraryRoot);
// "tavelo.csv", "tavelo-2026-09.csv" or "tavelo-2026-01_2026-03.csv".
std::string suggestedFileName(const std::optional<std::string>& firstMonth, const std::optional<std::string>& lastMonth);

// Whether `a` is written before `b`: dated before undated, earlier date,
// then vendor, relative path and SHA-256, each in code point order after
// canonical composition.
bool rowOrder(const DocumentSnapshot& a, const DocumentSnapshot& b,
              const std::optional<std::filesystem::path>& libraryRoot);
// The formula guard: a cell whose first code point is "=", "+", "-", "@",
// TAB or CR gets a leading apostrophe.
std::string sanitizeCell(std::string_view cell);
// The amount rounded to 2 places (halves away from zero), with the format's
// decimal mark: 59.99 -> "59,99", 60 -> "60,00", 0.005 -> "0,01".
std::string decimalText(const Decimal& amount, const CSVFormat& format);
// The document's current path relative to the library root; the full path
// when it lies outside (a sibling "Factures2" is outside "Factures").
std::string relativePath(const DocumentSnapshot& document, const std::optional<std::filesystem::path>& libraryRoot);

}  // namespace CSVExporter
}  // namespace tavelo

template <>
struct std::hash<tavelo::CSVFormat> {
  std::size_t operator()(const tavelo::CSVFormat& f) const noexcept;
};
