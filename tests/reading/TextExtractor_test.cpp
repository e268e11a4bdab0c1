// Text extraction without OCR: dispatch, plain text, the PDF text layer, bad
// files, page rendering and line ordering.
#include "core/reading/TextExtractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>

#include "core/platform/PdfDocument.h"
#include "tests/reading/ExtractionFixtures.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

using fixtures::applicationExtractor;
using fixtures::makePdf;
using fixtures::PdfPageLayout;
using testing::TempDir;
using testing::writeFile;

TEST(TextExtractorTest, UnsupportedExtensionsFailWithTheLowerCasedExtension) {
  TempDir dir;
  struct Case { const char* name; const char* extension; };
  const Case cases[] = {
      {"facture", ""}, {"scan.tiff", "tiff"}, {"SCAN.TIFF", "tiff"}, {"notes.tar.gz", "gz"},
      {"point.", ""},  {"lettre.docx", "docx"},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.name, "%PDF-1.4\n");
    auto result = applicationExtractor().extractText(dir / c.name);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), TextExtractionError::unsupportedType(c.extension)) << c.name;
  }
  EXPECT_EQ(TextExtractor::supportedExtensions(),
            (std::unordered_set<std::string>{"pdf", "png", "jpg", "jpeg", "heic", "txt"}));
}

TEST(TextExtractorTest, PlainTextComesBackUnchanged) {
  TempDir dir;
  const std::string text = "  Boulangerie Étoile\r\nTotal : 12,50 €\n\n";
  writeFile(dir / "ticket.TXT", text);
  writeFile(dir / "vide.txt", "");
  auto result = applicationExtractor().extractText(dir / "ticket.TXT");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (ExtractedText{text, ExtractedText::Method::plainText, 1}));
  auto empty = applicationExtractor().extractText(dir / "vide.txt");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (ExtractedText{"", ExtractedText::Method::plainText, 1}));
}

TEST(TextExtractorTest, LongPlainTextIsReadUpToEightMegabytesCutAfterAWholeCharacter) {
  // Beyond 8 MB a file is cut; a cut inside "€" (3 bytes) moves back before
  // it rather than make the whole text invalid. A file of exactly 8 MB, or
  // one whose cut falls between characters, keeps every byte up to the cut.
  constexpr std::size_t kLimit = 8 * 1024 * 1024;
  struct Case { const char* name; std::string bytes; std::string expected; };
  const std::string filler(kLimit - 1, 'a');
  const Case cases[] = {
      {"euro-coupe.txt", filler + "€ fin", filler},             // the cut falls after "€"'s first byte
      {"euro-entier.txt", filler.substr(2) + "€ fin", filler.substr(2) + "€"},
      {"juste.txt", filler + "b", filler + "b"},                // exactly 8 MB: whole
      {"long.txt", filler + "bcd\n" + std::string(kLimit, 'z'), filler + "b"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.bytes);
    auto result = applicationExtractor().extractText(dir / c.name);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(result->text.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(result->text == c.expected) << c.name;
    EXPECT_EQ(result->method, ExtractedText::Method::plainText) << c.name;
  }
  // Invalid bytes before the cut still make the file unreadable.
  writeFile(dir / "latin1.txt", "Caf\xE9" + filler);
  auto invalid = applicationExtractor().extractText(dir / "latin1.txt");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), TextExtractionError::unreadable(dir / "latin1.txt"));
}

TEST(TextExtractorTest, ALeadingByteOrderMarkIsDropped) {
  // Only the mark that opens the file goes: one further on is the text's own.
  struct Case { const char* name; std::string bytes; std::string expected; };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"bom.txt", bom + "Fournisseur : Dupont Conseil\n", "Fournisseur : Dupont Conseil\n"},
      {"seul.txt", bom, ""},
      {"deux.txt", bom + bom + "x", bom + "x"},
      {"milieu.txt", "a" + bom + "b", "a" + bom + "b"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.bytes);
    auto result = applicationExtractor().extractText(dir / c.name);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, (ExtractedText{c.expected, ExtractedText::Method::plainText, 1})) << c.name;
  }
  writeFile(dir / "latin1.txt", bom + "Caf\xE9");
  auto invalid = applicationExtractor().extractText(dir / "latin1.txt");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), TextExtractionError::unreadable(dir / "latin1.txt"));
}

TEST(TextExtractorTest, InvalidOrMissingPlainTextIsUnreadable) {
  TempDir dir;
  const std::pair<const char*, std::string> files[] = {
      {"latin1.txt", "Caf\xE9 cr\xE8me"},        // Latin-1, not UTF-8
      {"tronque.txt", "Total 12,50 \xE2\x82"},   // cut inside "€"
      {"surrogate.txt", "a\xED\xA0\x80z"},       // an encoded surrogate
      {"overlong.txt", "\xC0\xAF"},
  };
  for (const auto& [name, bytes] : files) writeFile(dir / name, bytes);
  std::filesystem::create_directory(dir / "dossier.txt");
  for (const char* name : {"latin1.txt", "tronque.txt", "surrogate.txt", "overlong.txt", "absent.txt", "dossier.txt"}) {
    auto result = applicationExtractor().extractText(dir / name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / name)) << name;
  }
}

TEST(TextExtractorTest, NamedPipesAreUnreadableRatherThanBlocking) {
  TempDir dir;
  for (const char* name : {"attente.txt", "attente.pdf", "attente.png", "attente.heic"}) {
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0) << name;
    auto result = applicationExtractor().extractText(dir / name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / name)) << name;
  }
}

TEST(TextExtractorTest, TextLayerOfTheFirstPagesIsTakenWhenTheTotalIsEnough) {
  // 25 + 0 + 40 = 65 trimmed characters >= 3 x 20: the text layer wins, the
  // empty second page leaves an empty line, pages 4 to 10 are never read.
  std::vector<PdfPageLayout> pages(10);
  pages[0].lines = {"Boulangerie Martin, Lyon."};
  pages[2].lines = {"Total TTC : 59,99 € - payé par carte ici"};
  for (int i = 3; i < 10; ++i) pages[std::size_t(i)].lines = {"Page " + std::to_string(i + 1) + " jamais lue"};
  TempDir dir;
  writeFile(dir / "Facture.PDF", makePdf(pages));
  auto result = applicationExtractor().extractText(dir / "Facture.PDF");
  ASSERT_TRUE(result.ok()) << result.error().plainDescription();
  EXPECT_EQ(*result, (ExtractedText{"Boulangerie Martin, Lyon.\n\nTotal TTC : 59,99 € - payé par carte ici",
                                    ExtractedText::Method::pdfText, 10}));
}

TEST(TextExtractorTest, TextLayerKeepsEachPagesLinesAndIsJudgedOnTheTotal) {
  // One full page carries two empty ones; a single page needs 20 characters.
  std::vector<PdfPageLayout> pages(3);
  pages[1].lines = {"FACTURE N° 2026-031", "Électricité du mois de mars", "Montant dû : 84,20 €"};
  TempDir dir;
  writeFile(dir / "trois.pdf", makePdf(pages));
  auto three = applicationExtractor().extractText(dir / "trois.pdf");
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->text, "\nFACTURE N° 2026-031\nÉlectricité du mois de mars\nMontant dû : 84,20 €\n");
  EXPECT_EQ(three->method, ExtractedText::Method::pdfText);

  PdfPageLayout single;
  single.lines = {"Reçu n° 88 : 4,10 €."};  // exactly 20 characters
  writeFile(dir / "un.pdf", makePdf({single}));
  auto one = applicationExtractor().extractText(dir / "un.pdf");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, (ExtractedText{"Reçu n° 88 : 4,10 €.", ExtractedText::Method::pdfText, 1}));
}

TEST(TextExtractorTest, PdfsCanBeReadFromSeveralThreadsAtOnce) {
  PdfPageLayout page;
  page.lines = {"FACTURE N° 2026-031", "Total TTC : 84,20 €"};
  page.extraContent = "0 g 10 10 50 50 re f\n";
  TempDir dir;
  writeFile(dir / "facture.pdf", makePdf({page, page}));
  const TextExtractor extractor = applicationExtractor();
  const auto expected = extractor.extractText(dir / "facture.pdf");
  ASSERT_TRUE(expected.ok());
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto result = extractor.extractText(dir / "facture.pdf");
        auto document = PdfDocument::open(dir / "facture.pdf");
        auto page = document ? document->page(1) : std::nullopt;
        auto bitmap = page ? TextExtractor::renderPage(*page, 100) : std::nullopt;
        if (!result.ok() || *result != *expected || !bitmap || bitmap->pixel(20, bitmap->height() - 20).red != 0) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(TextExtractorTest, DamagedEmptyOrMislabelledPdfsAreUnreadable) {
  PdfPageLayout page;
  page.lines = {"Boulangerie Martin, Lyon, total 12,00 EUR"};
  const std::string good = makePdf({page});
  const std::pair<const char*, std::string> files[] = {
      {"zero-pages.pdf", makePdf({})},
      {"texte.pdf", "Ceci n'est pas un PDF, seulement du texte.\n"},
      {"vide.pdf", ""},
      {"tronque.pdf", good.substr(0, good.size() / 3)},
      {"image.pdf", "\x89PNG\r\n\x1a\n"},
  };
  TempDir dir;
  for (const auto& [name, bytes] : files) {
    writeFile(dir / name, bytes);
    auto result = applicationExtractor().extractText(dir / name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / name)) << name;
  }
  auto missing = applicationExtractor().extractText(dir / "absent.pdf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), TextExtractionError::unreadable(dir / "absent.pdf"));
}

TEST(TextExtractorTest, PdfWhosePagesCannotBeRenderedIsUnreadable) {
  // No text layer, so OCR is due; but each page's media box is flat (no
  // height): there is nothing to draw.
  PdfPageLayout flat;
  flat.mediaBox = {0, 0, 200, 0};
  TempDir dir;
  writeFile(dir / "plat.pdf", makePdf({flat, flat}));
  auto result = applicationExtractor().extractText(dir / "plat.pdf");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / "plat.pdf"));
}

TEST(TextExtractorTest, OversizedPagesAreDrawnAtTheResolutionThatFitsTheBound) {
  // At 300 dpi a 200 x 200 inch page would be a 3.6 billion pixel bitmap,
  // beyond the bound: renderPage refuses it. Read for OCR, it is drawn at the
  // resolution that brings it within kMaxRecognitionPixels. Pages up to that
  // size keep 300 dpi; every turn gives the same bound.
  struct Case { PdfRect media; int rotate; bool reduced; };
  const Case cases[] = {
      {{0, 0, 14400, 14400}, 0, true},  {{0, 0, 2900, 2900}, 0, true}, {{0, 0, 1190, 1684}, 0, false},
      {{0, 0, 8000, 600}, 90, true},    {{0, 0, 595, 842}, 0, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    PdfPageLayout page;
    page.mediaBox = c.media;
    page.rotate = c.rotate;
    writeFile(dir / "p.pdf", makePdf({page}));
    auto document = PdfDocument::open(dir / "p.pdf");
    ASSERT_TRUE(document.has_value());
    auto pdfPage = document->page(0);
    ASSERT_TRUE(pdfPage.has_value());
    const double dpi = TextExtractor::renderResolution(*pdfPage);
    if (!c.reduced) {
      EXPECT_EQ(dpi, 300) << c.media.width;
      continue;
    }
    EXPECT_LT(dpi, 300) << c.media.width;
    auto bitmap = TextExtractor::renderPage(*pdfPage, dpi);
    ASSERT_TRUE(bitmap.has_value()) << c.media.width;
    EXPECT_LE(bitmap->pixelCount(), kMaxRecognitionPixels) << c.media.width;
    EXPECT_GT(bitmap->pixelCount(), kMaxRecognitionPixels * 99 / 100) << c.media.width;
    EXPECT_EQ(bitmap->width() > bitmap->height(), (c.rotate == 0) == (c.media.width > c.media.height));
    EXPECT_EQ(bitmap->resolution(), int(std::lround(dpi)));
  }

  PdfPageLayout huge;
  huge.mediaBox = {0, 0, 14400, 14400};
  writeFile(dir / "geant.pdf", makePdf({huge}));
  auto document = PdfDocument::open(dir / "geant.pdf");
  ASSERT_TRUE(document.has_value());
  EXPECT_FALSE(TextExtractor::renderPage(*document->page(0), 300).has_value());
  EXPECT_TRUE(TextExtractor::renderPage(*document->page(0), 4).has_value());  // 800 x 800 pixels is fine
}

TEST(TextExtractorTest, ImagesBeyondTheBitmapBoundAreUnreadable) {
  // A blank 1-bit PNG of 12 300 x 12 300 pixels is a small file, but as the
  // 32-bit bitmap OCR needs it would be 151 million pixels (605 MB): refused
  // from its header, before anything is decoded.
  Pix* pix = pixCreate(12300, 12300, 1);
  ASSERT_NE(pix, nullptr);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(pixWriteMemPng(&data, &size, pix, 0), 0);
  pixDestroy(&pix);
  TempDir dir;
  writeFile(dir / "affiche.png", fixtures::leptonicaBytes(data, size));
  auto result = applicationExtractor().extractText(dir / "affiche.png");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / "affiche.png"));
}

TEST(TextExtractorTest, RenderedPagesAreTurnedByTheirRotationOntoWhite) {
  // A 144 x 72 point page with a black 20-point square in its lower-left
  // corner. At 300 dpi the page is 600 x 300 pixels; turned by 90 or 270
  // degrees, 300 x 600. The square goes where the turn takes that corner.
  struct Case { int rotate; int width, height; bool squareLeft, squareTop; };
  const Case cases[] = {
      {0, 600, 300, true, false}, {90, 300, 600, true, true}, {180, 600, 300, false, true},
      {270, 300, 600, false, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    PdfPageLayout page;
    page.mediaBox = {0, 0, 144, 72};
    page.rotate = c.rotate;
    page.extraContent = "0 g 0 0 20 20 re f\n";
    writeFile(dir / "p.pdf", makePdf({page}));
    auto document = PdfDocument::open(dir / "p.pdf");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->page(0)->rotation(), c.rotate);
    auto bitmap = TextExtractor::renderPage(*document->page(0), 300);
    ASSERT_TRUE(bitmap.has_value()) << c.rotate;
    EXPECT_EQ(bitmap->width(), c.width) << c.rotate;
    EXPECT_EQ(bitmap->height(), c.height) << c.rotate;
    const int x = c.squareLeft ? 20 : bitmap->width() - 20;
    const int y = c.squareTop ? 20 : bitmap->height() - 20;
    const int farX = c.squareLeft ? bitmap->width() - 20 : 20;
    const int farY = c.squareTop ? bitmap->height() - 20 : 20;
    EXPECT_EQ(bitmap->pixel(x, y).red, 0) << c.rotate;
    const auto white = bitmap->pixel(farX, farY);
    EXPECT_EQ(white.red + white.green + white.blue + white.alpha, 4 * 255) << c.rotate;
  }
}

TEST(TextExtractorTest, RenderingCoversTheMediaBoxEvenWithASmallerCropBox) {
  // The crop box is the right half of the media box: the bitmap still has the
  // media box's size, the crop box's content lands where it sits in the page,
  // and the left half is white.
  struct Case { int rotate; int width, height; int blackX, blackY; int whiteX, whiteY; };
  const Case cases[] = {
      {0, 600, 300, 580, 20, 20, 280},   // square at the crop's top right; media's lower left is white
      {90, 300, 600, 280, 580, 20, 20},  // turned clockwise: the top right goes to the bottom right
  };
  TempDir dir;
  for (const auto& c : cases) {
    PdfPageLayout page;
    page.mediaBox = {0, 0, 144, 72};
    page.cropBox = PdfRect{72, 0, 72, 72};
    page.rotate = c.rotate;
    page.extraContent = "0 g 0 0 20 20 re f 124 52 20 20 re f\n";
    writeFile(dir / "crop.pdf", makePdf({page}));
    auto document = PdfDocument::open(dir / "crop.pdf");
    ASSERT_TRUE(document.has_value());
    auto bitmap = TextExtractor::renderPage(*document->page(0), 300);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width(), c.width);
    EXPECT_EQ(bitmap->height(), c.height);
    EXPECT_EQ(bitmap->pixel(c.blackX, c.blackY).red, 0) << c.rotate;
    EXPECT_EQ(bitmap->pixel(c.whiteX, c.whiteY).red, 255) << c.rotate;
    EXPECT_EQ(bitmap->pixel(c.whiteX, c.whiteY).alpha, 255) << c.rotate;
  }
}

OcrObservation observation(std::string text, double x, double middle, double height, double width = 0.1) {
  return {{std::move(text)}, {x, middle - height / 2, width, height}};
}

TEST(TextExtractorTest, LineOrderingGroupsByTheFirstBoxOfEachLine) {
  // Middles 0.500 and 0.495 with heights 0.02 and 0.01: one line (0.005 <= 0.01), by left edge.
  EXPECT_EQ(TextExtractor::joinRecognizedText({observation("12,50 €", 0.7, 0.500, 0.02),
                                                observation("Total", 0.1, 0.495, 0.01)}),
            "Total 12,50 €");
  // Middles 0.500 and 0.489: two lines, top first.
  EXPECT_EQ(TextExtractor::joinRecognizedText({observation("bas", 0.1, 0.489, 0.01),
                                                observation("haut", 0.7, 0.500, 0.02)}),
            "haut\nbas");
  // 0.50, 0.492, 0.484, each 0.02 high: the third is compared with the first
  // (0.016 > 0.01), not with the second (0.008), and opens a new line.
  EXPECT_EQ(TextExtractor::joinRecognizedText({observation("c", 0.1, 0.484, 0.02), observation("b", 0.5, 0.492, 0.02),
                                                observation("a", 0.3, 0.500, 0.02)}),
            "a b\nc");
  // Equal middles and equal left edges keep the service's order; an
  // observation without a candidate is skipped.
  EXPECT_EQ(TextExtractor::joinRecognizedText({observation("un", 0.2, 0.8, 0.02), {{}, {0.0, 0.79, 0.5, 0.02}},
                                                observation("deux", 0.2, 0.8, 0.02),
                                                observation("trois", 0.1, 0.2, 0.02)}),
            "un deux\ntrois");
  EXPECT_EQ(TextExtractor::joinRecognizedText({}), "");
  EXPECT_EQ(TextExtractor::joinRecognizedText({{{}, {0.1, 0.1, 0.2, 0.2}}}), "");
}

TEST(TextExtractorTest, ErrorsShowTheirCaseAndPayload) {
  EXPECT_EQ(TextExtractionError::unsupportedType("tiff").plainDescription(), "unsupportedType(\"tiff\")");
  EXPECT_EQ(TextExtractionError::unreadable("/tmp/Mes factures/reçu #2.pdf").plainDescription(),
            "unreadable(file:///tmp/Mes%20factures/re%C3%A7u%20%232.pdf)");
  EXPECT_EQ(TextExtractionError::recognition({"panne"}).plainDescription(), "panne");
  EXPECT_EQ(TextExtractionError::unreadable("/tmp/a.pdf").localizedDescription(),
            "L’opération n’a pas pu s’achever. (Tavelo.TextExtractionError erreur 1.)");
  EXPECT_NE(TextExtractionError::unreadable("/tmp/a.pdf"), TextExtractionError::unreadable("/tmp/b.pdf"));
  EXPECT_NE(TextExtractionError::unsupportedType("pdf"), TextExtractionError::unreadable(""));

  const ExtractedText a{"Total", ExtractedText::Method::ocr, 2};
  EXPECT_EQ(std::hash<ExtractedText>{}(a), std::hash<ExtractedText>{}(ExtractedText{"Total", TextMethod::ocr, 2}));
  EXPECT_NE(a, (ExtractedText{"Total", ExtractedText::Method::pdfText, 2}));
  EXPECT_NE(a, (ExtractedText{"Total", ExtractedText::Method::ocr, 3}));
}

TEST(TextExtractorTest, RecognitionLanguagesBecomeTesseractCodesInOrder) {
  EXPECT_EQ(OcrEngine::tesseractLanguages({"fr-FR", "en-US"}), "fra+eng");
  EXPECT_EQ(OcrEngine::tesseractLanguages({"en-US", "fr-FR"}), "eng+fra");
  EXPECT_EQ(OcrEngine::tesseractLanguages({"de-DE", "en-GB", "en-US"}), "deu+eng");
}

}  // namespace
}  // namespace tavelo
