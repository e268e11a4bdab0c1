// decodeImageForDisplay: images in colour, brought within the bounds asked
// for whatever their format; images beyond the bounds refused from their
// header; damaged files and other bytes are no image.
#include "core/platform/DisplayImage.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include "tests/reading/ExtractionFixtures.h"

namespace tavelo {
namespace {

// 800 x 400: the left half red, the right half blue.
Bitmap halves(bool withAlpha) {
  auto bitmap = Bitmap::create(800, 400);
  bitmap->fill(0, 0, 400, 400, {220, 20, 20, 255});
  bitmap->fill(400, 0, 400, 400, {20, 20, 220, 255});
  if (!withAlpha) pixSetSpp(bitmap->pix(), 3);
  return std::move(*bitmap);
}

std::string pngOf(Pix* pix) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  pixWriteMemPng(&data, &size, pix, 0);
  return fixtures::leptonicaBytes(data, size);
}

std::string heicOf(const Bitmap& bitmap) {
  const auto dir = std::filesystem::temp_directory_path() / ("display-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  fixtures::writeHeic(dir / "image.heic", {&bitmap});
  std::ifstream in(dir / "image.heic", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return bytes;
}

auto decode(const std::string& bytes, const DisplayImageBounds& bounds = {}) {
  return decodeImageForDisplay(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), bounds);
}

struct Rgba {
  int r, g, b, a;
};
Rgba pixelOf(const DisplayImage& image, int x, int y) {
  const std::uint8_t* p = image.rgba.data() + std::size_t(y) * image.stride() + std::size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DisplayImageTest, EachFormatComesInColourWithinTheBounds) {
  const Bitmap opaque = halves(false);
  const Bitmap transparent = halves(true);
  Pix* colourMapped = pixConvertRGBToColormap(opaque.pix(), 1);
  Pix* grey = pixConvertRGBToLuminance(opaque.pix());
  struct Case {
    const char* name;
    std::string bytes;
    bool colour;
  };
  const Case cases[] = {
      {"png rgb", pngOf(opaque.pix()), true},
      {"png rgba", pngOf(transparent.pix()), true},
      {"png palette", pngOf(colourMapped), true},
      {"png grey", pngOf(grey), false},
      {"jpeg", fixtures::encodeJpeg(opaque, false, 95), true},
      {"heic", heicOf(opaque), true},
  };
  pixDestroy(&colourMapped);
  pixDestroy(&grey);

  DisplayImageBounds bounds;
  bounds.maxWidth = 200;
  bounds.maxPixels = 20'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode(c.bytes, bounds);
    ASSERT_TRUE(image.ok());
    // 800 x 400 at a quarter of each side: within 200 wide and 20 000 pixels.
    EXPECT_EQ(image->width, 200);
    EXPECT_EQ(image->height, 100);
    ASSERT_EQ(image->rgba.size(), std::size_t(200 * 100 * 4));
    const Rgba left = pixelOf(*image, 40, 50), right = pixelOf(*image, 160, 50);
    EXPECT_EQ(left.a, 255);
    EXPECT_EQ(right.a, 255);
    if (c.colour) {
      EXPECT_GT(left.r, 180);
      EXPECT_LT(left.b, 60);
      EXPECT_GT(right.b, 180);
      EXPECT_LT(right.r, 60);
    } else {
      EXPECT_EQ(left.r, left.g);
      EXPECT_EQ(left.g, left.b);
    }
  }
}

TEST(DisplayImageTest, ShapesAndSizesStayWithinEveryBound) {
  // A sliver 10 x 5000 within 1000 rows: 2 x 1000. An image within the
  // bounds keeps its size.
  auto sliver = Bitmap::create(10, 5000);
  sliver->fill({0, 128, 0, 255});
  DisplayImageBounds bounds;
  bounds.maxHeight = 1000;
  auto image = decode(fixtures::encodePng(*sliver), bounds);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1000);
  EXPECT_EQ(pixelOf(*image, 1, 999).g, 128);

  const std::string small = pngOf(halves(false).pix());
  image = decode(small);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 800);
  EXPECT_EQ(image->height, 400);

  // Beyond the pixels or the side allowed: refused from the header.
  DisplayImageBounds tight;
  tight.maxImagePixels = 800 * 400 - 1;
  ASSERT_FALSE(decode(small, tight).ok());
  EXPECT_EQ(decode(small, tight).error(), DisplayImageError::tooLarge);
  // The header alone is enough to tell.
  EXPECT_EQ(decode(small.substr(0, 33), tight).error(), DisplayImageError::tooLarge);
  tight = {};
  tight.maxSide = 799;
  EXPECT_EQ(decode(fixtures::encodeJpeg(halves(false), false), tight).error(), DisplayImageError::tooLarge);
  EXPECT_EQ(decode(heicOf(halves(false)), tight).error(), DisplayImageError::tooLarge);
}

TEST(DisplayImageTest, DamagedFilesAndOtherBytesAreNoImage) {
  const std::string png = pngOf(halves(false).pix());
  const std::string jpeg = fixtures::encodeJpeg(halves(false), false);
  const std::string cases[] = {
      "",
      "Facture réglée le 3 mars\n",
      std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "not an image",
      png.substr(0, png.size() / 2),  // cut short: its rows run out
      std::string("\xFF\xD8\xFF\xE0", 4) + "not a jpeg",
  };
  for (const std::string& bytes : cases) {
    auto image = decode(bytes);
    ASSERT_FALSE(image.ok()) << bytes.size();
    EXPECT_EQ(image.error(), DisplayImageError::notAnImage) << bytes.size();
  }
}

// GIF and BMP are no format of ours, and their decoder reads a whole file
// (every frame) before its size can be checked: they are never decoded.
TEST(DisplayImageTest, GifAndBmpAreNeverDecoded) {
  const Bitmap image = halves(false);
  Pix* colourMapped = pixConvertRGBToColormap(image.pix(), 1);
  std::string cases[2];
  l_uint8* data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(pixWriteMemGif(&data, &size, colourMapped), 0);
  cases[0] = fixtures::leptonicaBytes(data, size);
  ASSERT_EQ(pixWriteMemBmp(&data, &size, colourMapped), 0);
  cases[1] = fixtures::leptonicaBytes(data, size);
  pixDestroy(&colourMapped);
  for (const std::string& bytes : cases) {
    auto image = decode(bytes);
    ASSERT_FALSE(image.ok()) << bytes.size();
    EXPECT_EQ(image.error(), DisplayImageError::notAnImage) << bytes.size();
  }
}

}  // namespace
}  // namespace tavelo
