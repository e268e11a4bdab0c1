// PdfDocument and PdfPage: reading PDF files through poppler-cpp: page count,
// page text, media box, rotation, and drawing a page's media box into a
// bitmap.
//
// Thread contract: a document and its pages belong to one thread at a time;
// distinct documents may be used on different threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/Bitmap.h"

namespace poppler {
class document;
class page;
}  // namespace poppler

namespace tavelo {

// A rectangle in PDF points (72 per inch), origin at the lower left.
struct PdfRect {
  double x = 0, y = 0, width = 0, height = 0;
};

class PdfPage {
 public:
  ~PdfPage();
  PdfPage(PdfPage&&) noexcept;
  PdfPage& operator=(PdfPage&&) noexcept;

  // The page's text, each printed row on one line (poppler's physical
  // layout: columns are kept apart by spaces), without the line end and form
  // feed poppler puts after the last line. An empty page gives "".
  std::optional<std::string> text() const;
  // The media box, unrotated.
  PdfRect mediaBox() const;
  // Clockwise rotation applied when the page is shown: 0, 90, 180 or 270.
  int rotation() const;

  // Draws the page's media box, turned by its rotation, into an opaque bitmap
  // of exactly `width` x `height` pixels (the caller gives the rotated size).
  // Anything of the media box outside the crop box stays white: poppler draws
  // only the crop box. Nothing when the size is not above 0, exceeds
  // kMaxBitmapPixels, or drawing fails.
  std::optional<Bitmap> draw(int width, int height) const;

 private:
  friend class PdfDocument;
  PdfPage(std::shared_ptr<poppler::document> document, poppler::page* page);
  std::shared_ptr<poppler::document> m_document;  // keeps the document alive
  std::unique_ptr<poppler::page> m_page;
};

class PdfDocument {
 public:
  // Nothing when the path is not a regular file, or the file cannot be
  // opened or parsed as a PDF, or is locked by a password.
  static std::optional<PdfDocument> open(const std::filesystem::path& path);

  int pageCount() const;
  // The page at `index` (0-based); nothing when out of range or unreadable.
  std::optional<PdfPage> page(int index) const;

 private:
  explicit PdfDocument(std::shared_ptr<poppler::document> document) : m_document(std::move(document)) {}
  std::shared_ptr<poppler::document> m_document;
};

}  // namespace tavelo
