// decodeFirstImage: images larger than the pixels OCR is given come back
// scaled down, whatever their format and depth.
#include "core/platform/ImageFile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/reading/ExtractionFixtures.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

using testing::TempDir;
using testing::writeFile;

// An 800 x 400 image at 300 dpi, white with a black 100-pixel square in its
// lower-left corner, in the depth Leptonica is asked for.
Pix* squareImage(int depth) {
  Pix* pix = pixCreate(800, 400, depth);
  if (depth == 32) pixSetAllArbitrary(pix, 0xFFFFFF00);
  else if (depth == 8) pixSetAll(pix);
  // 1 bit: 0 is white already. Black is 1 in a 1-bit image, 0 otherwise.
  pixRasterop(pix, 0, 300, 100, 100, depth == 1 ? PIX_SET : PIX_CLR, nullptr, 0, 0);
  if (depth == 32) pixSetSpp(pix, 3);
  pixSetResolution(pix, 300, 300);
  return pix;
}

std::string pngOf(Pix* pix) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  pixWriteMemPng(&data, &size, pix, 0);
  return fixtures::leptonicaBytes(data, size);
}

std::string jpegOf(Pix* pix) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  pixWriteMemJpeg(&data, &size, pix, 90, 0);
  return fixtures::leptonicaBytes(data, size);
}

TEST(ImageFileTest, ImagesBeyondTheBoundComeBackScaledWithinIt) {
  // 320 000 pixels, asked for at most 50 000. A JPEG is decoded at a quarter
  // of each side (20 000 pixels, the largest reduction within the bound);
  // the others are decoded whole, then scaled to just within it. The shape,
  // the square's place and the resolution follow the scale.
  constexpr std::int64_t kMax = 50'000;
  TempDir dir;
  Pix* bits = squareImage(1);
  Pix* gray = squareImage(8);
  Pix* colour = squareImage(32);
  // The same square on a transparent black background: made grey to be
  // scaled, the background must come out white, not black.
  Pix* transparent = pixCreate(800, 400, 32);  // every pixel 0: transparent black
  pixSetSpp(transparent, 4);
  pixSetResolution(transparent, 300, 300);
  for (int y = 300; y < 400; ++y) {
    for (int x = 0; x < 100; ++x) pixSetPixel(transparent, x, y, 0x000000FF);  // opaque black
  }
  writeFile(dir / "transparent.png", pngOf(transparent));
  writeFile(dir / "bits.png", pngOf(bits));
  writeFile(dir / "gray.png", pngOf(gray));
  writeFile(dir / "colour.png", pngOf(colour));
  writeFile(dir / "gray.jpg", jpegOf(gray));
  writeFile(dir / "colour.jpg", jpegOf(colour));
  auto heicSource = Bitmap::adopt(pixClone(colour));
  fixtures::writeHeic(dir / "colour.heic", {&*heicSource});
  pixDestroy(&bits);
  pixDestroy(&gray);
  pixDestroy(&colour);
  pixDestroy(&transparent);

  struct Case { const char* name; std::int64_t least; bool resolution; };
  const Case cases[] = {
      {"bits.png", kMax * 98 / 100, true}, {"gray.png", kMax * 98 / 100, true}, {"colour.png", kMax * 98 / 100, true},
      {"gray.jpg", 20'000, true},          {"colour.jpg", 20'000, true},        {"colour.heic", kMax * 98 / 100, false},
      {"transparent.png", kMax * 98 / 100, true},
  };
  for (const auto& c : cases) {
    auto full = decodeFirstImage(dir / c.name);
    ASSERT_TRUE(full.has_value()) << c.name;
    EXPECT_EQ(full->width(), 800) << c.name;
    auto scaled = decodeFirstImage(dir / c.name, kMax);
    ASSERT_TRUE(scaled.has_value()) << c.name;
    EXPECT_LE(scaled->pixelCount(), kMax) << c.name;
    EXPECT_GE(scaled->pixelCount(), c.least) << c.name;
    EXPECT_NEAR(scaled->width(), 2 * scaled->height(), 2) << c.name;
    const double scale = scaled->width() / 800.0;
    if (c.resolution) {
      EXPECT_NEAR(scaled->resolution(), 300 * scale, 1.5) << c.name;
    }
    const auto inSquare = scaled->pixel(int(50 * scale), int(350 * scale));
    const auto outside = scaled->pixel(int(600 * scale), int(100 * scale));
    EXPECT_LT(inSquare.red + inSquare.green + inSquare.blue, 3 * 40) << c.name;
    EXPECT_GT(outside.red + outside.green + outside.blue, 3 * 215) << c.name;
    EXPECT_EQ(outside.alpha, 255) << c.name;
  }
}

TEST(ImageFileTest, AScanLargerThanAnA2SheetIsReadAtAnA2SheetsPixels) {
  // A blank 1-bit scan of 7 000 x 6 000 pixels (42 million, a 5 MB image) is
  // within the refusal bound but above what OCR is given: it comes back as at
  // most kMaxRecognitionPixels, never as the 168 MB bitmap of its full size.
  Pix* pix = pixCreate(7000, 6000, 1);
  ASSERT_NE(pix, nullptr);
  TempDir dir;
  writeFile(dir / "scan.png", pngOf(pix));
  pixDestroy(&pix);
  auto bitmap = decodeFirstImage(dir / "scan.png");
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_LE(bitmap->pixelCount(), kMaxRecognitionPixels);
  EXPECT_GT(bitmap->pixelCount(), kMaxRecognitionPixels * 99 / 100);
  EXPECT_NEAR(double(bitmap->width()) / bitmap->height(), 7.0 / 6.0, 0.001);
}

// A ".png" that holds a GIF or a BMP is not read: its decoder takes the
// whole file (every frame) before the size could be checked.
TEST(ImageFileTest, GifAndBmpBytesAreNotRead) {
  TempDir dir;
  Pix* pix = squareImage(8);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(pixWriteMemGif(&data, &size, pix), 0);
  writeFile(dir / "gif.png", fixtures::leptonicaBytes(data, size));
  ASSERT_EQ(pixWriteMemBmp(&data, &size, pix), 0);
  writeFile(dir / "bmp.png", fixtures::leptonicaBytes(data, size));
  writeFile(dir / "real.png", pngOf(pix));
  pixDestroy(&pix);
  EXPECT_FALSE(decodeFirstImage(dir / "gif.png", 1'000'000));
  EXPECT_FALSE(decodeFirstImage(dir / "bmp.png", 1'000'000));
  EXPECT_TRUE(decodeFirstImage(dir / "real.png", 1'000'000));
}

}  // namespace
}  // namespace tavelo
