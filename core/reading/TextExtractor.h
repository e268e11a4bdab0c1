// Text extraction: turns one document file into plain text for the parser.
// Plain-text files are decoded as UTF-8; a PDF gives its own text layer when
// its first pages carry enough of it, otherwise those pages are rendered at
// 300 dpi and read by OCR; PNG, JPEG and HEIC images are read by OCR.
//
// What one file may cost is bounded: a plain-text file is read up to its first
// 8 MB (cut after the last whole character), and a page or an image larger
// than kMaxRecognitionPixels at 300 dpi is read at the lower resolution that
// fits it.
//
// TextExtracting is the one-operation seam through which the pipeline and the
// corpus scorer use extraction; TextExtractor is the real one.
//
// Thread contract: TextExtractor is an immutable value; extractText may be
// called from any thread, concurrently. A call blocks for as long as the
// extraction takes (OCR costs about a second a page): run it off the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/DocumentSnapshot.h"
#include "core/platform/Bitmap.h"
#include "core/platform/OcrEngine.h"
#include "core/platform/Result.h"

namespace tavelo {

class PdfPage;

// The result of one extraction.
struct ExtractedText {
  using Method = TextMethod;

  std::string text;
  Method method = Method::plainText;
  // A PDF's whole page count, even when fewer pages were read; 1 for a
  // plain-text file or an image.
  std::int64_t pageCount = 1;

  friend bool operator==(const ExtractedText&, const ExtractedText&) = default;
};

class TextExtractionError {
 public:
  enum class Kind {
    unsupportedType,  // the extension is not one of supportedExtensions()
    unreadable,       // the file cannot be read or decoded, a PDF has no page, no page could be rendered
    recognition,      // the OCR service failed; carries its own error
    readerUnavailable,  // no document reader could be started: no fault of the file, which stays unjudged
  };

  static TextExtractionError unsupportedType(std::string extension);
  static TextExtractionError unreadable(std::filesystem::path location);
  static TextExtractionError recognition(OcrError error);
  static TextExtractionError readerUnavailable(std::string reason);

  Kind kind() const { return m_kind; }
  // unsupportedType: the lower-cased extension without the dot, empty when the name has none.
  const std::string& extension() const { return m_extension; }
  // unreadable: the location that was asked for.
  const std::filesystem::path& location() const { return m_location; }
  // recognition: the OCR service's error.
  const OcrError& recognitionError() const { return m_recognition; }
  // readerUnavailable: why the reader could not be started, in French.
  const std::string& reason() const { return m_reason; }

  // The case name and payload: unsupportedType("tiff"),
  // unreadable(file:///tmp/a.pdf), readerUnavailable(<reason>); for a
  // recognition failure, the service's own description.
  std::string plainDescription() const;
  // The platform's generic French message for an error without a text of its
  // own; for a recognition failure, the service's own description; for a
  // reader that could not start, "Le lecteur de documents est introuvable ou
  // n’a pas pu démarrer : <reason>".
  std::string localizedDescription() const;

  friend bool operator==(const TextExtractionError&, const TextExtractionError&) = default;

 private:
  explicit TextExtractionError(Kind kind) : m_kind(kind) {}
  Kind m_kind;
  std::string m_extension;
  std::filesystem::path m_location;
  OcrError m_recognition;
  std::string m_reason;
};

// The seam: file location to text. Implementations must be safe to call from
// any thread.
class TextExtracting {
 public:
  virtual ~TextExtracting() = default;
  virtual Result<ExtractedText, TextExtractionError> extractText(const std::filesystem::path& location) const = 0;
};

class TextExtractor final : public TextExtracting {
 public:
  // REQUIRES: maxPages >= 0.
  TextExtractor(int maxPages, int minNativeCharsPerPage, std::vector<std::string> recognitionLanguages);

  // At most this many leading PDF pages are read (the application passes 3).
  int maxPages() const { return m_maxPages; }
  // Per-page average of trimmed text-layer characters needed to accept the text layer (20).
  int minNativeCharsPerPage() const { return m_minNativeCharsPerPage; }
  // BCP-47 identifiers handed to OCR in this order ("fr-FR", "en-US").
  const std::vector<std::string>& recognitionLanguages() const { return m_recognitionLanguages; }

  // "pdf", "png", "jpg", "jpeg", "heic", "txt"; compared with the lower-cased extension.
  static const std::unordered_set<std::string>& supportedExtensions();

  // The lower-cased text after the last dot of the file name, empty when the name has none.
  static std::string extensionOf(const std::filesystem::path& location);

  Result<ExtractedText, TextExtractionError> extractText(const std::filesystem::path& location) const override;
  Result<ExtractedText, TextExtractionError> extractPlainText(const std::filesystem::path& location) const;
  Result<ExtractedText, TextExtractionError> extractPDF(const std::filesystem::path& location) const;
  Result<ExtractedText, TextExtractionError> extractImage(const std::filesystem::path& location) const;

  // OCR of one bitmap with the extractor's languages, then line ordering. The
  // bitmap is taken and freed once the engine has its grey copy.
  Result<std::string, OcrError> recognizeText(Bitmap bitmap) const;

  // 300 dpi, or for a page that would exceed kMaxRecognitionPixels at 300 dpi
  // the resolution at which it fits them.
  static double renderResolution(const PdfPage& page);

  // The page drawn at `dpi` onto an opaque white bitmap, width and height
  // swapped for a page turned by 90 or 270 degrees. Nothing when the media
  // box is empty, the bitmap would exceed kMaxBitmapPixels, or drawing fails.
  static std::optional<Bitmap> renderPage(const PdfPage& page, double dpi);

  // Line ordering: top line first, each line's runs left to right joined by
  // " ", lines joined by "\n".
  static std::string joinRecognizedText(const std::vector<OcrObservation>& observations);

 private:
  int m_maxPages;
  int m_minNativeCharsPerPage;
  std::vector<std::string> m_recognitionLanguages;
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::ExtractedText> {
  std::size_t operator()(const tavelo::ExtractedText& t) const noexcept;
};
