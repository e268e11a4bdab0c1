/*
 * Extracts text in process. extractText dispatches on the lower-cased extension to the plain-text,
 * PDF or image path. Plain text is read up to 8 MB, cut at a whole UTF-8 character, validated, and
 * stripped of a byte-order mark. A PDF's leading pages keep their text layer when it is dense
 * enough; otherwise the same pages are rendered one at a time at a resolution capped by
 * kMaxRecognitionPixels and read by OCR, as images are. joinRecognizedText rebuilds OCR
 * observations into lines, and TextExtractionError carries a kind plus the one field its factory
 * sets.
 */
#include "core/reading/TextExtractor.h"

#include <unicode/utf8.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/model/Hashing.h"
#include "core/platform/FileURL.h"
#include "core/platform/ImageFile.h"
#include "core/platform/PdfDocument.h"
#include "core/platform/Text.h"

namespace tavelo {

namespace {

// PDF geometry is in points, 72 per inch, so every pixel size below scales by kRenderDpi / 72.
constexpr double kRenderDpi = 300;
// A plain-text file is read up to here: far beyond any invoice, and a bound
// on what one file costs.
constexpr std::size_t kMaxPlainTextBytes = 8 * 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text after the last dot of the file name, lower-cased; empty when the
// name has no dot.
std::string lowerCasedExtension(const std::filesystem::path& location) {
  // Only the file name is searched, so a dot in a folder name is ignored. For example, "Scan.PDF"
  // gives "pdf", "a.tar.gz" gives "gz", and ".txt" gives "txt".
  const std::string name = location.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return text::toUtf8(text::lower(text::fromUtf8(std::string_view(name).substr(dot + 1))));
}

// Validates with a preflight conversion that has no output buffer. ICU reports
// U_BUFFER_OVERFLOW_ERROR for valid input that needs space and an error code for invalid bytes, so
// overflow and success both count as valid. Input longer than INT32_MAX bytes cannot be passed as
// an int32_t length, so it is refused.
bool isValidUtf8(const std::string& bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > std::size_t(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), int32_t(bytes.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// The first kMaxPlainTextBytes of the file. When the file is longer, the cut
// falls after its last complete UTF-8 character, so that a long file of valid
// text stays valid.
std::optional<std::string> readPlainText(const std::filesystem::path& location) {
  // A folder or a named pipe is no readable text file (a pipe could block forever).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(location, ec)) return std::nullopt;
  std::ifstream in(location, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxPlainTextBytes, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(std::size_t(in.gcount()));
  // A full buffer alone does not mean a cut: a file of exactly 8 MB is whole, so peek checks for
  // one more byte.
  const bool cut = bytes.size() == kMaxPlainTextBytes && in.peek() != std::char_traits<char>::eof();
  if (in.bad()) return std::nullopt;
  if (cut) {
    int32_t length = int32_t(bytes.size());
    // The length is shortened to drop a trailing partial sequence. For example, if the last byte
    // starts a two-byte character, length drops by one.
    U8_TRUNCATE_IF_INCOMPLETE(reinterpret_cast<const uint8_t*>(bytes.data()), 0, length);
    bytes.resize(std::size_t(length));
  }
  return bytes;
}

// The separator goes only between pieces, and an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// One recognised run of text and where it sits on the image.
struct Box {
  std::string text;
  NormalizedRect rect;
  double middle() const { return rect.y + rect.height / 2; }
};

}  // namespace

// --- TextExtractionError ---------------------------------------------------

TextExtractionError TextExtractionError::unsupportedType(std::string extension) {
  TextExtractionError e(Kind::unsupportedType);
  e.m_extension = std::move(extension);
  return e;
}

TextExtractionError TextExtractionError::unreadable(std::filesystem::path location) {
  TextExtractionError e(Kind::unreadable);
  e.m_location = std::move(location);
  return e;
}

TextExtractionError TextExtractionError::recognition(OcrError error) {
  TextExtractionError e(Kind::recognition);
  e.m_recognition = std::move(error);
  return e;
}

TextExtractionError TextExtractionError::readerUnavailable(std::string reason) {
  TextExtractionError e(Kind::readerUnavailable);
  e.m_reason = std::move(reason);
  return e;
}

// A recognition error leaves the switch and returns the OCR error's own description.
std::string TextExtractionError::plainDescription() const {
  switch (m_kind) {
    case Kind::unsupportedType: return "unsupportedType(\"" + m_extension + "\")";
    case Kind::unreadable: return "unreadable(" + fileURLText(m_location) + ")";
    case Kind::readerUnavailable: return "readerUnavailable(" + m_reason + ")";
    case Kind::recognition: break;
  }
  return m_recognition.description;
}

std::string TextExtractionError::localizedDescription() const {
  switch (m_kind) {
    case Kind::unsupportedType: return "L’opération n’a pas pu s’achever. (Tavelo.TextExtractionError erreur 0.)";
    case Kind::unreadable: return "L’opération n’a pas pu s’achever. (Tavelo.TextExtractionError erreur 1.)";
    case Kind::readerUnavailable:
      return "Le lecteur de documents est introuvable ou n’a pas pu démarrer : " + m_reason;
    case Kind::recognition: break;
  }
  return m_recognition.description;
}

// --- TextExtractor ---------------------------------------------------------

TextExtractor::TextExtractor(int maxPages, int minNativeCharsPerPage, std::vector<std::string> recognitionLanguages)
    : m_maxPages(maxPages),
      m_minNativeCharsPerPage(minNativeCharsPerPage),
      m_recognitionLanguages(std::move(recognitionLanguages)) {}

const std::unordered_set<std::string>& TextExtractor::supportedExtensions() {
  static const std::unordered_set<std::string> extensions{"pdf", "png", "jpg", "jpeg", "heic", "txt"};
  return extensions;
}

Result<ExtractedText, TextExtractionError> TextExtractor::extractText(const std::filesystem::path& location) const {
  const std::string extension = lowerCasedExtension(location);
  if (!supportedExtensions().contains(extension)) return fail(TextExtractionError::unsupportedType(extension));
  if (extension == "txt") return extractPlainText(location);
  if (extension == "pdf") return extractPDF(location);
  return extractImage(location);
}

std::string TextExtractor::extensionOf(const std::filesystem::path& location) { return lowerCasedExtension(location); }

Result<ExtractedText, TextExtractionError> TextExtractor::extractPlainText(const std::filesystem::path& location) const {
  auto bytes = readPlainText(location);
  // An invalid byte sequence anywhere makes the whole file unreadable; nothing is partly decoded.
  if (!bytes || !isValidUtf8(*bytes)) return fail(TextExtractionError::unreadable(location));
  // A byte-order mark says how the file is encoded; it is no character of the text.
  if (bytes->starts_with(kByteOrderMark)) bytes->erase(0, kByteOrderMark.size());
  return ExtractedText{std::move(*bytes), ExtractedText::Method::plainText, 1};
}

Result<ExtractedText, TextExtractionError> TextExtractor::extractPDF(const std::filesystem::path& location) const {
  const auto document = PdfDocument::open(location);
  if (!document || document->pageCount() <= 0) return fail(TextExtractionError::unreadable(location));
  const std::int64_t pageCount = document->pageCount();
  // At most m_maxPages pages are read, but the result reports the whole page count.
  const int n = int(std::min<std::int64_t>(pageCount, m_maxPages));

  std::vector<std::string> pageTexts;
  std::int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    std::string pageText;
    if (auto page = document->page(i)) pageText = page->text().value_or("");
    // Each page counts its grapheme clusters after trimming whitespace. A page that cannot be
    // opened counts 0 but still keeps an empty slot in pageTexts, so the joined text keeps one
    // line break per page.
    total += text::graphemeCount(text::trimWhitespaceAndNewlines(text::fromUtf8(pageText)));
    pageTexts.push_back(std::move(pageText));
  }
  // The threshold is an average over the pages read. With n = 3 and a minimum of 20, the pages
  // need 60 in total, so one page of 70 and two empty pages pass. With n = 0, total 0 >= 0 accepts
  // empty text.
  if (total >= std::int64_t{n} * m_minNativeCharsPerPage) {
    return ExtractedText{joined(pageTexts, "\n"), ExtractedText::Method::pdfText, pageCount};
  }

  // The text layer is too thin: read the same pages by OCR, one page bitmap at a time.
  std::vector<std::string> recognized;
  int rendered = 0;
  // Pages that cannot be opened or rendered are skipped. The first OCR failure ends the whole
  // extraction with a recognition error.
  for (int i = 0; i < n; ++i) {
    const auto page = document->page(i);
    if (!page) continue;
    std::optional<Bitmap> bitmap = renderPage(*page, renderResolution(*page));
    if (!bitmap) continue;
    ++rendered;
    auto pageText = recognizeText(std::move(*bitmap));
    // Releases this page's bitmap before the next page is rendered, so at most one page bitmap is
    // held here at a time.
    bitmap.reset();
    if (!pageText) return fail(TextExtractionError::recognition(pageText.error()));
    recognized.push_back(std::move(pageText.value()));
  }
  // If every page was skipped, nothing was read.
  if (rendered == 0) return fail(TextExtractionError::unreadable(location));
  return ExtractedText{joined(recognized, "\n"), ExtractedText::Method::ocr, pageCount};
}

Result<ExtractedText, TextExtractionError> TextExtractor::extractImage(const std::filesystem::path& location) const {
  auto image = decodeFirstImage(location);
  if (!image) return fail(TextExtractionError::unreadable(location));
  auto recognized = recognizeText(std::move(*image));
  if (!recognized) return fail(TextExtractionError::recognition(recognized.error()));
  return ExtractedText{std::move(recognized.value()), ExtractedText::Method::ocr, 1};
}

Result<std::string, OcrError> TextExtractor::recognizeText(Bitmap bitmap) const {
  auto observations = OcrEngine::recognize(std::move(bitmap), m_recognitionLanguages);
  if (!observations) return fail(observations.error());
  return joinRecognizedText(observations.value());
}

double TextExtractor::renderResolution(const PdfPage& page) {
  const PdfRect media = page.mediaBox();
  // At 300 dpi an A4 page of 595 x 842 points is about 2479 x 3508, or roughly 8.7 million pixels.
  const double pixels = media.width * (kRenderDpi / 72) * media.height * (kRenderDpi / 72);
  // Written as a negated comparison, so a NaN count also keeps 300 dpi.
  if (!(pixels > double(kMaxRecognitionPixels))) return kRenderDpi;
  // Rounding in renderPage may add up to half a pixel on each side.
  const double sides = (media.width + media.height) * (kRenderDpi / 72);
  // The dpi is scaled by the square root of the ratio, so the pixel count scales linearly toward
  // the cap. The sum of the sides is taken off the cap first to leave room for rounding.
  return kRenderDpi * std::sqrt((double(kMaxRecognitionPixels) - sides) / pixels);
}

std::optional<Bitmap> TextExtractor::renderPage(const PdfPage& page, double dpi) {
  const PdfRect media = page.mediaBox();
  if (!(media.width > 0) || !(media.height > 0)) return std::nullopt;
  const double scale = dpi / 72;
  // rotation % 180 != 0 counts 90 and 270, and their negatives, as turned.
  const bool turned = page.rotation() % 180 != 0;
  const double width = (turned ? media.height : media.width) * scale;
  const double height = (turned ? media.width : media.height) * scale;
  // A bitmap beyond the bound is never made (also keeps the casts below in range).
  if (!(width * height <= double(kMaxBitmapPixels))) return std::nullopt;
  std::optional<Bitmap> drawn = page.draw(int(std::lround(width)), int(std::lround(height)));
  if (!drawn) return std::nullopt;

  // The drawn page is composited onto a white-filled canvas, so transparent areas read as white
  // paper. The dpi is recorded on the result.
  auto canvas = Bitmap::create(drawn->width(), drawn->height());
  if (!canvas) return std::nullopt;
  canvas->fill({255, 255, 255, 255});
  canvas->draw(*drawn, 0, 0);
  canvas->setResolution(int(std::lround(dpi)));
  return canvas;
}

// Only the first candidate of each observation is used, and observations without candidates are
// dropped.
std::string TextExtractor::joinRecognizedText(const std::vector<OcrObservation>& observations) {
  std::vector<Box> boxes;
  for (const auto& observation : observations) {
    if (observation.candidates.empty()) continue;
    boxes.push_back({observation.candidates.front(), observation.boundingBox});
  }
  if (boxes.empty()) return {};

  // The sort is by vertical middle, largest first. Being stable, it keeps boxes with equal middles
  // in input order.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.middle() > b.middle(); });
  std::vector<std::vector<Box>> lines;
  for (auto& box : boxes) {
    if (!lines.empty()) {
      // Always compared with the line's first (highest) box, never the last one added.
      const Box& first = lines.back().front();
      // A box joins the current line when its middle lies within half the taller of the two
      // heights from the line's first box. For example, heights 0.02 and 0.03 allow a gap of
      // 0.015.
      if (std::abs(first.middle() - box.middle()) <= 0.5 * std::max(first.rect.height, box.rect.height)) {
        lines.back().push_back(std::move(box));
        continue;
      }
    }
    lines.push_back({std::move(box)});
  }

  std::vector<std::string> lineTexts;
  for (auto& line : lines) {
    // Within a line, runs go left to right by x, and equal x keeps the vertical order.
    std::stable_sort(line.begin(), line.end(), [](const Box& a, const Box& b) { return a.rect.x < b.rect.x; });
    std::vector<std::string> texts;
    for (const auto& box : line) texts.push_back(box.text);
    lineTexts.push_back(joined(texts, " "));
  }
  return joined(lineTexts, "\n");
}

}  // namespace tavelo

// Combines the same three fields that operator== compares (text, method's raw value, pageCount),
// so equal values hash equal.
std::size_t std::hash<tavelo::ExtractedText>::operator()(const tavelo::ExtractedText& t) const noexcept {
  std::size_t seed = 0;
  tavelo::hashCombine(seed, t.text);
  tavelo::hashCombine(seed, tavelo::rawValue(t.method));
  tavelo::hashCombine(seed, t.pageCount);
  return seed;
}
