// Damaged files: truncated and bit-flipped copies of real PDFs and images go
// through the PDF and image readers. Every one must come back as a result or
// an error; none may crash, hang or trip the sanitizers. The mutations come
// from a fixed seed, so a failure can be replayed.
#include "core/intake/Options.h"
#include "core/reading/TextExtractor.h"

#include <gtest/gtest.h>

#include <random>

#include "core/platform/ImageFile.h"
#include "core/platform/PdfDocument.h"
#include "tests/reading/ExtractionFixtures.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

using fixtures::makePdf;
using fixtures::PdfPageLayout;
using testing::TempDir;
using testing::writeFile;

constexpr int kTruncations = 16;
constexpr int kFlippedCopies = 56;

// Truncated copies at evenly spread lengths, then copies with 1 to 8 random
// bits flipped.
std::vector<std::string> mutations(const std::string& original, std::uint32_t seed) {
  std::vector<std::string> out;
  for (int i = 0; i < kTruncations; ++i) out.push_back(original.substr(0, original.size() * i / kTruncations));
  std::mt19937 random(seed);
  for (int i = 0; i < kFlippedCopies; ++i) {
    std::string copy = original;
    const int flips = 1 + int(random() % 8);
    for (int f = 0; f < flips; ++f) copy[random() % copy.size()] ^= char(1u << (random() % 8));
    out.push_back(std::move(copy));
  }
  return out;
}

TEST(TextExtractorFuzzTest, DamagedPdfsNeverCrash) {
  TempDir dir;
  PdfPageLayout text;
  text.lines = {"FACTURE N° 2026-031", "Total TTC : 84,20 €"};
  PdfPageLayout turned = text;
  turned.mediaBox = {0, 0, 300, 200};
  turned.cropBox = PdfRect{20, 20, 200, 150};
  turned.rotate = 90;
  PdfPageLayout scan;
  scan.mediaBox = {0, 0, 144, 72};
  scan.scan = fixtures::scanOf(fixtures::renderText(dir.path(), {"SCAN 12,00 €"}, 144, 72, 12, 100));
  const std::string originals[] = {makePdf({text, turned}), makePdf({scan, text})};

  // The text layer is always accepted here, so no OCR runs; pages are drawn
  // separately, at a low resolution (a flipped bit can make a page huge).
  LibraryOptions textOnlyOptions;
  textOnlyOptions.minNativeCharsPerPage = 0;
  const TextExtractor textOnly = makeTextExtractor(textOnlyOptions);
  int opened = 0;
  std::uint32_t seed = 1;
  for (const auto& original : originals) {
    for (const auto& bytes : mutations(original, seed++)) {
      writeFile(dir / "damaged.pdf", bytes);
      auto result = textOnly.extractText(dir / "damaged.pdf");
      if (!result.ok()) {
        EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / "damaged.pdf"));
      }
      auto document = PdfDocument::open(dir / "damaged.pdf");
      if (!document) continue;
      ++opened;
      for (int i = 0; i < std::min(document->pageCount(), 3); ++i) {
        if (auto page = document->page(i)) (void)TextExtractor::renderPage(*page, 18);
      }
    }
  }
  EXPECT_GT(opened, 0);  // poppler repairs many of them
}

TEST(TextExtractorFuzzTest, DamagedImagesNeverCrash) {
  TempDir dir;
  const Bitmap image = fixtures::renderText(dir.path(), fixtures::frenchReceiptLines(), 216, 100, 12, 100);
  fixtures::writeHeic(dir / "source.heic", {&image});
  const std::pair<const char*, std::string> originals[] = {
      {"png", fixtures::encodePng(image)},
      {"jpg", fixtures::encodeJpeg(image, false)},
      {"heic", testing::readFile(dir / "source.heic")},
  };
  std::uint32_t seed = 100;
  for (const auto& [extension, original] : originals) {
    writeFile(dir / (std::string("intact.") + extension), original);
    ASSERT_TRUE(decodeFirstImage(dir / (std::string("intact.") + extension)).has_value()) << extension;
    for (const auto& bytes : mutations(original, seed++)) {
      const auto path = dir / (std::string("damaged.") + extension);
      writeFile(path, bytes);
      if (auto bitmap = decodeFirstImage(path)) {
        EXPECT_GT(bitmap->pixelCount(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace tavelo
