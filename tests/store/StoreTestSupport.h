// Helpers shared by the store tests: a snapshot with every field set, a
// store file in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/store/TaveloStore.h"
#include "tests/support/TempDir.h"

namespace tavelo::testing {

inline std::string hashFor(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), 'a') + hex;
}

// An inbox document, dated 3 September 2026, with all four fields.
inline DocumentSnapshot sampleSnapshot(int n = 1, Timestamp addedAt = 1000.0) {
  ExtractionResult x;
  x.date = ExtractedField<DocumentDate>::make(DocumentDate::make(2026, 9, 3), 0.9, FieldOrigin::label);
  x.vendor = ExtractedField<std::string>::make(std::string("Acme"), 0.7, FieldOrigin::vendorMemory);
  x.amount = ExtractedField<Decimal>::make(Decimal::parse("59.99"), 0.85, FieldOrigin::heuristic);
  x.currency = ExtractedField<std::string>::make(std::string("EUR"), 1.0, FieldOrigin::model);
  return DocumentSnapshot::make(Uuid::random(), hashFor(n), "/home/u/Entrée/facture " + std::to_string(n) + ".pdf",
                                std::nullopt, DocumentStatus::inbox, x, "Facture Acme TTC 59,99 €",
                                TextMethod::pdfText, std::nullopt, std::nullopt, addedAt, std::nullopt, std::nullopt);
}

inline std::unique_ptr<TaveloStore> openStore(const std::optional<std::filesystem::path>& location) {
  auto store = TaveloStore::open(location);
  if (!store) ADD_FAILURE() << "open failed: " << store.error().description();
  return store ? std::move(*store) : nullptr;
}

}  // namespace tavelo::testing
