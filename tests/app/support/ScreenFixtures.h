// Real files for the screens' tests and screenshots: PDFs, PNG and HEIC
// photos of a receipt, Latin-1 text and damaged files, made on the spot with
// the core's own libraries (see tests/reading/ExtractionFixtures.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/reading/ExtractionFixtures.h"

namespace tavelo::testing {

// A PDF of `pages` pages, each with a few lines of an invoice.
inline void writeInvoicePdf(const std::filesystem::path& path, int pages = 1) {
  std::vector<fixtures::PdfPageSpec> specs;
  for (int i = 0; i < pages; ++i) {
    fixtures::PdfPageSpec spec;
    spec.fontSize = 16;
    spec.lines = {"ENERGIE OUEST", "Facture n° F-2026-" + std::to_string(100 + i), "Date : 14/03/2026",
                  "Page " + std::to_string(i + 1) + " / " + std::to_string(pages), "Total TTC : 84,20 €"};
    specs.push_back(spec);
  }
  fixtures::writeBytes(path, fixtures::makePdf(specs));
}

// The photo of a French receipt, as a bitmap.
inline Bitmap receiptBitmap(const std::filesystem::path& scratch, double dpi = 100) {
  return fixtures::renderText(scratch, fixtures::frenchReceiptLines(), 300, 220, 14, dpi);
}

inline void writeReceiptPng(const std::filesystem::path& path, const std::filesystem::path& scratch, double dpi = 100) {
  fixtures::writeBytes(path, fixtures::encodePng(receiptBitmap(scratch, dpi)));
}

inline void writeReceiptHeic(const std::filesystem::path& path, const std::filesystem::path& scratch) {
  const Bitmap bitmap = receiptBitmap(scratch);
  fixtures::writeHeic(path, {&bitmap});
}

}  // namespace tavelo::testing
