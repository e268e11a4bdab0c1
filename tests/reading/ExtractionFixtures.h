// Real PDF, PNG, JPEG and HEIC files for the text-extraction tests and
// benchmark, made on the spot from the project's own libraries: PDFs are
// written by hand (text in the standard Helvetica font, or a JPEG "scan" per
// page), images are PDF pages drawn by poppler and encoded by Leptonica
// (PNG, JPEG) or libheif (HEIC). See tests/fixtures/extraction/README.md.
#pragma once

#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/Bitmap.h"
#include "core/platform/PdfDocument.h"
#include "core/intake/Options.h"
#include "core/reading/TextExtractor.h"

namespace tavelo {

// How test failures show an ExtractedText.
inline void PrintTo(const ExtractedText& t, std::ostream* os) {
  *os << rawValue(t.method) << ", " << t.pageCount << " page(s): \"" << t.text << "\"";
}

namespace fixtures {

// The extractor as the application configures it.
inline TextExtractor applicationExtractor() { return makeTextExtractor(LibraryOptions{}); }

// A scanned page: a JPEG that fills the page's media box.
struct ScanImage {
  std::string jpeg;
  int width = 0, height = 0;  // pixels
  bool gray = true;
};

struct PdfPageLayout {
  std::vector<std::string> lines;  // UTF-8; drawn top down in Helvetica (WinAnsi: Latin-1 and "€")
  double fontSize = 12;
  PdfRect mediaBox{0, 0, 595, 842};
  std::optional<PdfRect> cropBox;
  int rotate = 0;
  std::optional<ScanImage> scan;  // drawn under the text lines
  std::string extraContent;       // raw content-stream operators appended at the end
};

// UTF-8 to the bytes of a PDF literal string in WinAnsiEncoding, escaped.
inline std::string pdfLiteral(const std::string& utf8) {
  std::string out = "(";
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += 1 + extra;
    char byte = '?';
    if (cp == 0x20AC) byte = char(0x80);
    else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) byte = char(cp);
    if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
    out += byte;
  }
  return out + ")";
}

inline std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

inline std::string rectArray(const PdfRect& r) {
  return "[" + number(r.x) + " " + number(r.y) + " " + number(r.x + r.width) + " " + number(r.y + r.height) + "]";
}

// A PDF file of `objects`, numbered from 1 (object 1 is the catalog), with
// its cross-reference table and trailer.
inline std::string pdfOfObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A complete PDF file of the given pages (an empty list gives a document of 0 pages).
inline std::string makePdf(const std::vector<PdfPageLayout>& pages) {
  std::vector<std::string> objects;  // objects[i] is object number i + 1
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("");  // the page tree, filled in below
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids;
  for (const auto& page : pages) {
    std::string content;
    std::string resources = "/Font << /F1 3 0 R >>";
    if (page.scan) {
      const auto& m = page.mediaBox;
      content += "q " + number(m.width) + " 0 0 " + number(m.height) + " " + number(m.x) + " " + number(m.y) +
                 " cm /Im0 Do Q\n";
      objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.scan->width) +
                        " /Height " + std::to_string(page.scan->height) + " /ColorSpace " +
                        (page.scan->gray ? "/DeviceGray" : "/DeviceRGB") +
                        " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(page.scan->jpeg.size()) +
                        " >>\nstream\n" + page.scan->jpeg + "\nendstream");
      resources += " /XObject << /Im0 " + std::to_string(objects.size()) + " 0 R >>";
    }
    if (!page.lines.empty()) {
      const double top = page.mediaBox.y + page.mediaBox.height - 18 - page.fontSize;
      content += "BT /F1 " + number(page.fontSize) + " Tf " + number(page.fontSize * 1.4) + " TL " +
                 number(page.mediaBox.x + 18) + " " + number(top) + " Td\n";
      for (const auto& line : page.lines) content += pdfLiteral(line) + " Tj T*\n";
      content += "ET\n";
    }
    content += page.extraContent;
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const std::size_t contentsId = objects.size();
    std::string pageObject = "<< /Type /Page /Parent 2 0 R /MediaBox " + rectArray(page.mediaBox);
    if (page.cropBox) pageObject += " /CropBox " + rectArray(*page.cropBox);
    if (page.rotate != 0) pageObject += " /Rotate " + std::to_string(page.rotate);
    pageObject += " /Resources << " + resources + " >> /Contents " + std::to_string(contentsId) + " 0 R >>";
    objects.push_back(pageObject);
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return pdfOfObjects(objects);
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The text lines drawn black on white by poppler, as on a page of
// `widthPt` x `heightPt` points at `dpi`. `scratch` is a folder for the
// intermediate PDF.
inline Bitmap renderText(const std::filesystem::path& scratch, const std::vector<std::string>& lines,
                         double widthPt, double heightPt, double fontSize, double dpi) {
  PdfPageLayout page;
  page.lines = lines;
  page.fontSize = fontSize;
  page.mediaBox = {0, 0, widthPt, heightPt};
  const auto path = scratch / "render-source.pdf";
  writeBytes(path, makePdf({page}));
  auto document = PdfDocument::open(path);
  if (!document) throw std::runtime_error("poppler cannot open the fixture PDF");
  auto drawn = document->page(0);
  auto bitmap = drawn ? TextExtractor::renderPage(*drawn, dpi) : std::nullopt;
  std::filesystem::remove(path);
  if (!bitmap) throw std::runtime_error("poppler cannot draw the fixture PDF");
  return std::move(*bitmap);
}

inline std::string leptonicaBytes(l_uint8* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return bytes;
}

inline std::string encodePng(const Bitmap& bitmap) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  if (pixWriteMemPng(&data, &size, bitmap.pix(), 0) != 0) throw std::runtime_error("PNG encoding failed");
  return leptonicaBytes(data, size);
}

// A JPEG, grey (one channel) or colour.
inline std::string encodeJpeg(const Bitmap& bitmap, bool gray, int quality = 85) {
  Pix* source = gray ? pixConvertRGBToLuminance(bitmap.pix()) : pixClone(bitmap.pix());
  if (source && !gray) pixSetSpp(source, 3);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  const bool failed = source == nullptr || pixWriteMemJpeg(&data, &size, source, quality, 0) != 0;
  pixDestroy(&source);
  if (failed) throw std::runtime_error("JPEG encoding failed");
  return leptonicaBytes(data, size);
}

inline ScanImage scanOf(const Bitmap& bitmap, int quality = 85) {
  return {encodeJpeg(bitmap, true, quality), bitmap.width(), bitmap.height(), true};
}

// A HEIC file holding the images in order as top-level images; the first is
// the primary one unless `primary` names another.
inline void writeHeic(const std::filesystem::path& path, const std::vector<const Bitmap*>& images, int primary = 0) {
  heif_init(nullptr);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
    heif_context_free(context);
    throw std::runtime_error("no HEVC encoder");
  }
  heif_encoder_set_logging_level(encoder, 0);
  heif_encoder_set_lossy_quality(encoder, 90);
  std::vector<heif_image_handle*> handles;
  for (const Bitmap* bitmap : images) {
    heif_image* image = nullptr;
    heif_image_create(bitmap->width(), bitmap->height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, bitmap->width(), bitmap->height(), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < bitmap->height(); ++y) {
      for (int x = 0; x < bitmap->width(); ++x) {
        const auto c = bitmap->pixel(x, y);
        std::uint8_t* p = plane + std::size_t(y) * stride + std::size_t(x) * 3;
        p[0] = c.red, p[1] = c.green, p[2] = c.blue;
      }
    }
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, nullptr, &handle);
    heif_image_release(image);
    handles.push_back(handle);
  }
  if (primary != 0 && handles.at(std::size_t(primary))) heif_context_set_primary_image(context, handles[std::size_t(primary)]);
  for (auto* handle : handles) heif_image_handle_release(handle);
  heif_encoder_release(encoder);
  const heif_error written = heif_context_write_to_file(context, path.c_str());
  heif_context_free(context);
  if (written.code != heif_error_Ok) throw std::runtime_error("HEIC writing failed");
}

// The French receipt shown by the image tests.
inline std::vector<std::string> frenchReceiptLines() {
  return {"BOULANGERIE ÉTOILE", "12 rue des Lilas, Paris", "Date : 14/03/2026", "Total TTC : 23,90 €"};
}

}  // namespace fixtures
}  // namespace tavelo
