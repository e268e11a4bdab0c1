// Text extraction by OCR: receipts as PNG, JPEG and HEIC images, scanned PDFs
// and PDFs whose text layer is too thin. Each recognition costs a fraction of
// a second, so the cases are few and the images small.
#include "core/reading/TextExtractor.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/reading/ExtractionFixtures.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

using fixtures::applicationExtractor;
using fixtures::makePdf;
using fixtures::PdfPageLayout;
using testing::TempDir;
using testing::writeFile;

// A receipt-sized page (3 x 1.6 inches) drawn at 200 dpi.
Bitmap receipt(const TempDir& dir, const std::vector<std::string>& lines) {
  auto bitmap = fixtures::renderText(dir.path(), lines, 216, 115, 12, 200);
  bitmap.setResolution(200);
  return bitmap;
}

TEST(TextExtractorOcrTest, FrenchReceiptImagesComeOutWithTheirAccents) {
  TempDir dir;
  const Bitmap image = receipt(dir, fixtures::frenchReceiptLines());
  writeFile(dir / "ticket.png", fixtures::encodePng(image));
  writeFile(dir / "ticket.JPG", fixtures::encodeJpeg(image, false));
  fixtures::writeHeic(dir / "ticket.heic", {&image});
  // The same text as opaque black ink on transparent black: read as on white.
  Bitmap ink = receipt(dir, fixtures::frenchReceiptLines());
  pixSetSpp(ink.pix(), 4);
  for (int y = 0; y < ink.height(); ++y) {
    for (int x = 0; x < ink.width(); ++x) pixSetPixel(ink.pix(), x, y, 255 - ink.pixel(x, y).red);
  }
  writeFile(dir / "ticket-transparent.png", fixtures::encodePng(ink));
  for (const char* name : {"ticket.png", "ticket.JPG", "ticket.heic", "ticket-transparent.png"}) {
    auto result = applicationExtractor().extractText(dir / name);
    ASSERT_TRUE(result.ok()) << name << ": " << result.error().plainDescription();
    EXPECT_EQ(result->method, ExtractedText::Method::ocr) << name;
    EXPECT_EQ(result->pageCount, 1) << name;
    EXPECT_EQ(result->text, "BOULANGERIE ÉTOILE\n12 rue des Lilas, Paris\nDate : 14/03/2026\nTotal TTC : 23,90 €")
        << name;
  }
}

TEST(TextExtractorOcrTest, OnlyTheFirstImageOfAFileIsRead) {
  TempDir dir;
  const Bitmap first = receipt(dir, {"PREMIERE IMAGE"});
  const Bitmap second = receipt(dir, {"SECONDE IMAGE"});
  fixtures::writeHeic(dir / "rafale.heic", {&first, &second});
  auto result = applicationExtractor().extractText(dir / "rafale.heic");
  ASSERT_TRUE(result.ok()) << result.error().plainDescription();
  EXPECT_EQ(*result, (ExtractedText{"PREMIERE IMAGE", ExtractedText::Method::ocr, 1}));
}

TEST(TextExtractorOcrTest, AnImageWithoutTextGivesEmptyText) {
  TempDir dir;
  auto blank = Bitmap::create(600, 300);
  ASSERT_TRUE(blank.has_value());
  blank->fill({255, 255, 255, 255});
  writeFile(dir / "blanc.png", fixtures::encodePng(*blank));
  blank->fill({0, 0, 0, 0});  // fully transparent: counts as white
  writeFile(dir / "transparent.png", fixtures::encodePng(*blank));
  for (const char* name : {"blanc.png", "transparent.png"}) {
    auto result = applicationExtractor().extractText(dir / name);
    ASSERT_TRUE(result.ok()) << name;
    EXPECT_EQ(*result, (ExtractedText{"", ExtractedText::Method::ocr, 1})) << name;
  }
}

// A scanned page of a receipt-sized PDF: a JPEG of `words` two lines down,
// under an optional line of real text at the top.
PdfPageLayout scannedPage(const TempDir& dir, const std::string& words, std::vector<std::string> textLayer = {}) {
  PdfPageLayout page;
  page.mediaBox = {0, 0, 216, 115};
  page.scan = fixtures::scanOf(fixtures::renderText(dir.path(), {"", "", words}, 216, 115, 12, 200));
  page.lines = std::move(textLayer);
  return page;
}

TEST(TextExtractorOcrTest, ThinTextLayerSendsTheFirstPagesToOcr) {
  // 20 + 0 + 30 = 50 trimmed characters < 3 x 20: pages 1 to 3 are read by
  // OCR (text layer and image alike), page 4 onwards never.
  TempDir dir;
  std::vector<PdfPageLayout> pages{scannedPage(dir, "PAGE UN : CAFE", {"Ticket 0042 du 03/03"}),
                                 scannedPage(dir, "PAGE DEUX : THE"),
                                 scannedPage(dir, "PAGE TROIS : PAIN", {"Total dû : 30,00 € payé CB ok!"})};
  for (int i = 3; i < 10; ++i) pages.push_back(scannedPage(dir, "PAGE QUATRE : SEL"));
  writeFile(dir / "scan.pdf", makePdf(pages));
  auto result = applicationExtractor().extractText(dir / "scan.pdf");
  ASSERT_TRUE(result.ok()) << result.error().plainDescription();
  EXPECT_EQ(*result, (ExtractedText{"Ticket 0042 du 03/03\nPAGE UN : CAFE\nPAGE DEUX : THE\n"
                                    "Total dû : 30,00 € payé CB ok!\nPAGE TROIS : PAIN",
                                    ExtractedText::Method::ocr, 10}));
}

TEST(TextExtractorOcrTest, PagesThatCannotBeRenderedAreSkipped) {
  TempDir dir;
  PdfPageLayout flat;
  flat.mediaBox = {0, 0, 200, 0};  // no height: nothing to draw
  writeFile(dir / "mixte.pdf", makePdf({flat, scannedPage(dir, "FACTURE 2026-07")}));
  auto result = applicationExtractor().extractText(dir / "mixte.pdf");
  ASSERT_TRUE(result.ok()) << result.error().plainDescription();
  EXPECT_EQ(*result, (ExtractedText{"FACTURE 2026-07", ExtractedText::Method::ocr, 2}));
}

TEST(TextExtractorOcrTest, APageTooLargeFor300DpiIsReadAtAReducedResolution) {
  // A 3 000-point square poster (41.7 inches a side) would be a 156 million
  // pixel bitmap at 300 dpi, beyond the bound; it is read at about 142 dpi
  // instead, where its large print is still plain. Its 12 characters of text
  // layer are too few, so OCR reads it.
  PdfPageLayout poster;
  poster.mediaBox = {0, 0, 3000, 3000};
  poster.fontSize = 40;
  poster.lines = {"AFFICHE 2026"};
  TempDir dir;
  writeFile(dir / "affiche.pdf", makePdf({poster}));
  auto result = applicationExtractor().extractText(dir / "affiche.pdf");
  ASSERT_TRUE(result.ok()) << result.error().plainDescription();
  EXPECT_EQ(*result, (ExtractedText{"AFFICHE 2026", ExtractedText::Method::ocr, 1}));
}

TEST(TextExtractorOcrTest, RecognitionFailuresPropagateWithoutPartialText) {
  // No Tesseract data exists for this language: the engine cannot start.
  LibraryOptions options;
  options.recognitionLanguages = {"xx-XX"};
  const TextExtractor extractor = makeTextExtractor(options);
  TempDir dir;
  writeFile(dir / "scan.pdf", makePdf({scannedPage(dir, "PAGE UN"), scannedPage(dir, "PAGE DEUX")}));
  writeFile(dir / "ticket.png", fixtures::encodePng(receipt(dir, {"TICKET"})));
  for (const char* name : {"scan.pdf", "ticket.png"}) {
    auto result = extractor.extractText(dir / name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().kind(), TextExtractionError::Kind::recognition) << name;
    EXPECT_NE(result.error().plainDescription().find("xx"), std::string::npos) << result.error().plainDescription();
  }
}

TEST(TextExtractorOcrTest, ConcurrentExtractionsAgree) {
  TempDir dir;
  writeFile(dir / "ticket.png", fixtures::encodePng(receipt(dir, fixtures::frenchReceiptLines())));
  const TextExtractor extractor = applicationExtractor();
  std::vector<std::optional<ExtractedText>> results(3);
  std::vector<std::thread> threads;
  for (auto& slot : results) {
    threads.emplace_back([&] {
      auto r = extractor.extractText(dir / "ticket.png");
      if (r.ok()) slot = std::move(r.value());
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(results[0].has_value());
  EXPECT_NE(results[0]->text.find("BOULANGERIE ÉTOILE"), std::string::npos) << results[0]->text;
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

}  // namespace
}  // namespace tavelo
