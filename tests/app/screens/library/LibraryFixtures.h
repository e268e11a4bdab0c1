// Filed documents for the library and export tests.
#pragma once

#include <QString>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/model/DocumentSnapshot.h"

namespace tavelo::testing {

// A filed document at /library/<name> with the given fields; an empty date
// text means undated.
inline DocumentSnapshot filed(const std::string& name, const std::string& date = {},
                              std::optional<std::string> vendor = std::nullopt,
                              std::optional<std::string> amount = std::nullopt,
                              std::optional<std::string> currency = std::nullopt,
                              const std::string& folder = "/library") {
  DocumentSnapshot document;
  document.id = Uuid::random();
  std::string hex;
  for (char c : document.id.toString()) {
    if (c != '-') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  document.sha256 = hex + hex;  // unique per document, as the store needs
  document.originalURL = "/inbox/" + name;
  document.currentURL = folder + "/" + name;
  document.status = DocumentStatus::filed;
  if (!date.empty()) document.extraction.date = ExtractedField<DocumentDate>::make(DocumentDate::parseISO(date), 1.0, FieldOrigin::user);
  document.extraction.vendor = ExtractedField<std::string>::make(std::move(vendor), 1.0, FieldOrigin::user);
  document.extraction.amount =
      ExtractedField<Decimal>::make(amount ? Decimal::parse(*amount) : std::nullopt, 1.0, FieldOrigin::user);
  document.extraction.currency = ExtractedField<std::string>::make(std::move(currency), 1.0, FieldOrigin::user);
  return document;
}

// Eight documents, in library order 1 … 8 (file names f1.pdf … f100.pdf):
// 2 and 3 share a date, "b" (4) and "B" (5) a vendor and an amount, "Zoé" (2)
// and "zoé" (3) a vendor; 7 and 8 are undated; 8 has no vendor nor amount.
inline std::vector<DocumentSnapshot> sortFixture() {
  return {
      filed("f1.pdf", "2026-01-15", "vendor 2", "5", "EUR"),
      filed("F2.pdf", "2026-05-01", "Zoé", "10", "EUR"),
      filed("f3.pdf", "2026-05-01", "zoé", "-5", "EUR"),
      filed("f4.pdf", "2026-02-01", "b", "20", "EUR"),
      filed("F5.pdf", "2026-03-10", "B", "20", "EUR"),
      filed("f9.pdf", "2026-09-01", "c", "30", "EUR"),
      filed("f10.pdf", "", "vendor 10", "40", "EUR"),
      filed("f100.pdf"),
  };
}

// The fixture's number (1 … 8) of a file name.
inline QString fixtureNumber(const std::string& fileName) {
  static const std::vector<std::string> names = {"f1.pdf", "F2.pdf", "f3.pdf",  "f4.pdf",
                                                 "F5.pdf", "f9.pdf", "f10.pdf", "f100.pdf"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == fileName) return QString::number(i + 1);
  }
  return QString::fromStdString(fileName);
}

}  // namespace tavelo::testing
