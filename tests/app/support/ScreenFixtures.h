// Real files for the screens' tests and screenshots: PDFs, PNG and HEIC
// photos of a receipt, Latin-1 text and damaged files, made on the spot with
// the core's own libraries (see tests/reading/ExtractionFixtures.h).
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reading/ExtractionFixtures.h"

namespace tavelo::testing {

// A PDF of `pages` pages, each with a few lines of an invoice.
inline void writeInvoicePdf(const std::filesystem::path& path, int pages = 1) {
  std::vector<fixtures::PdfPageLayout> layouts;
  for (int i = 0; i < pages; ++i) {
    fixtures::PdfPageLayout page;
    page.fontSize = 16;
    page.lines = {"ENERGIE OUEST", "Facture n° F-2026-" + std::to_string(100 + i), "Date : 14/03/2026",
                  "Page " + std::to_string(i + 1) + " / " + std::to_string(pages), "Total TTC : 84,20 €"};
    layouts.push_back(page);
  }
  fixtures::writeBytes(path, fixtures::makePdf(layouts));
}

// The photo of a French receipt, as a bitmap.
inline Bitmap receiptBitmap(const std::filesystem::path& scratch, double dpi = 100) {
  return fixtures::renderText(scratch, fixtures::frenchReceiptLines(), 300, 220, 14, dpi);
}

inline void writeReceiptPng(const std::filesystem::path& path, const std::filesystem::path& scratch, double dpi = 100) {
  fixtures::writeBytes(path, fixtures::encodePng(receiptBitmap(scratch, dpi)));
}

// A colour photograph of `width` x `height` pixels as a PNG: a blue sky
// growing paler towards the horizon, an orange sun, and green fields below
// (the lower third). Quickly compressed: these are large.
inline std::string colourPhotoPng(int width, int height) {
  Pix* pix = pixCreateNoInit(width, height, 32);
  if (pix == nullptr) throw std::runtime_error("no memory for the photo");
  pixSetSpp(pix, 3);
  l_uint32* data = pixGetData(pix);
  const std::size_t wpl = pixGetWpl(pix);
  const int horizon = height * 2 / 3;
  const double sunX = width * 0.7, sunY = height * 0.3, sunRadius = std::min(width, height) * 0.08;
  for (int y = 0; y < height; ++y) {
    l_uint32* row = data + std::size_t(y) * wpl;
    for (int x = 0; x < width; ++x) {
      int r, g, b;
      if (y < horizon) {
        const double t = double(y) / horizon;  // 0 at the top, 1 at the horizon
        r = int(30 + 150 * t), g = int(90 + 120 * t), b = int(200 + 50 * t);
        const double dx = x - sunX, dy = y - sunY;
        if (dx * dx + dy * dy < sunRadius * sunRadius) r = 250, g = 160, b = 40;
      } else {
        const double t = double(y - horizon) / (height - horizon);
        r = int(60 - 30 * t), g = int(150 - 50 * t) + ((x / 97 + y / 61) % 2) * 12, b = int(40 - 20 * t);
      }
      row[x] = (l_uint32(r) << 24) | (l_uint32(g) << 16) | (l_uint32(b) << 8) | 0xFF;
    }
  }
  pixSetZlibCompression(pix, 1);
  l_uint8* bytes = nullptr;
  std::size_t size = 0;
  const bool failed = pixWriteMemPng(&bytes, &size, pix, 0) != 0;
  pixDestroy(&pix);
  if (failed) throw std::runtime_error("PNG encoding failed");
  return fixtures::leptonicaBytes(bytes, size);
}

inline void writeReceiptHeic(const std::filesystem::path& path, const std::filesystem::path& scratch) {
  const Bitmap bitmap = receiptBitmap(scratch);
  fixtures::writeHeic(path, {&bitmap});
}

}  // namespace tavelo::testing
