// decodeImageForDisplay: the first image of an image file's bytes, in colour,
// made no larger than a screen shows it, as plain 8-bit RGBA pixels. The
// format is told by the content: PNG (libpng), JPEG (libjpeg through
// Leptonica), HEIF/HEIC (libheif), and the other formats Leptonica knows.
//
// Unlike decodeFirstImage (which feeds OCR, in grey beyond its bound), this
// keeps colour and never holds a large image at full size where the format
// allows it: a PNG is scaled row by row while it is decoded, a JPEG is
// decoded at 1/2, 1/4 or 1/8 of its size before being scaled. HEIF, an
// interlaced PNG and the other formats are decoded whole, within
// `maxFullDecodeBytes`.
//
// Thread contract: safe to call from any thread; the bytes are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/platform/Bitmap.h"
#include "core/platform/Result.h"

namespace tavelo {

// Bounds of one decoding. The defaults suit a preview pane up to 2048 device
// pixels wide.
struct DisplayImageBounds {
  // The result is at most this wide and this tall, and at most `maxPixels`
  // in all; an image within them keeps its size, a larger one is scaled
  // down, keeping its proportions (each side at least one pixel).
  int maxWidth = 2048;
  int maxHeight = 16384;
  std::int64_t maxPixels = 8'000'000;
  // Images of more pixels than this, or with a side longer than
  // `maxSide`, are not decoded at all (tooLarge).
  std::int64_t maxImagePixels = kMaxBitmapPixels;
  int maxSide = 1'000'000;
  // The most memory an image decoded whole may take at its full size (4
  // bytes a pixel, 3 for HEIF's RGB): 150 MB, a colour image of 37.5 million
  // pixels. Beyond it such an image is tooLarge.
  std::int64_t maxFullDecodeBytes = 150'000'000;
};

struct DisplayImage {
  int width = 0;
  int height = 0;
  // Rows top down, each `stride()` bytes: red, green, blue, alpha per pixel,
  // straight (not premultiplied) alpha; 255 everywhere when !hasAlpha.
  std::vector<std::uint8_t> rgba;
  bool hasAlpha = false;

  int stride() const { return width * 4; }
};

enum class DisplayImageError {
  notAnImage,  // no image format recognised, or the image is damaged
  tooLarge,    // the header reads, but the image is beyond the bounds
};

// The image at index 0 of `data` (later images and frames are never
// decoded). A damaged file whose header still reads is notAnImage: nothing of
// it is returned.
Result<DisplayImage, DisplayImageError> decodeImageForDisplay(const std::uint8_t* data, std::size_t size,
                                                              const DisplayImageBounds& bounds = {});

}  // namespace tavelo
