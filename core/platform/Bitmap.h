// Bitmap: an owned RGBA bitmap, 8 bits per channel, alpha stored last, over a
// Leptonica 32-bit image. Page renderings, decoded images and OCR input are
// all Bitmaps.
//
// Thread contract: a Bitmap is a plain owned value; distinct Bitmaps may be
// used on different threads, one Bitmap by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>

struct Pix;

namespace tavelo {

class Bitmap {
 public:
  // Colour channels 0...255; `alpha` 255 is opaque.
  struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  };

  // A bitmap of `width` x `height` pixels, every pixel transparent black, or
  // nothing when either side is not above 0 or the memory cannot be had.
  static std::optional<Bitmap> create(int width, int height);
  // Takes ownership of a 32-bit Leptonica image; nothing when `pix` is not one.
  static std::optional<Bitmap> adopt(Pix* pix);

  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap();

  int width() const;
  int height() const;
  std::int64_t pixelCount() const { return std::int64_t{width()} * height(); }
  bool hasAlpha() const;

  // Dots per inch the pixels were made at; 0 when unknown.
  int resolution() const;
  void setResolution(int dotsPerInch);

  Colour pixel(int x, int y) const;
  // Sets every pixel of the rectangle (clipped to the bitmap) to `colour`.
  void fill(int x, int y, int width, int height, Colour colour);
  void fill(Colour colour) { fill(0, 0, width(), height(), colour); }
  // Composes `source` over this bitmap with its top-left corner at (x, y),
  // clipped to this bitmap ("source over", straight alpha).
  void draw(const Bitmap& source, int x, int y);

  // A new 8-bit grey Leptonica image of the bitmap's luminance (0.3 red, 0.5
  // green, 0.2 blue), transparent areas on white, with the bitmap's
  // resolution; the caller owns it. Nullptr when the memory cannot be had.
  Pix* greyOnWhite() const;

  // The Leptonica image, still owned by this bitmap.
  Pix* pix() const { return m_pix; }

 private:
  explicit Bitmap(Pix* pix) : m_pix(pix) {}
  Pix* m_pix = nullptr;
};

// The largest bitmap ever made from a page or an image: 150 million pixels
// (600 MB at 4 bytes a pixel), far above an A3 page at 300 dpi (17.4 million).
// Pages and images beyond it are refused.
inline constexpr std::int64_t kMaxBitmapPixels = 150'000'000;

// The most pixels a page or an image is read at: an A2 sheet at 300 dpi (34.8
// million, 140 MB as a bitmap). A larger page is drawn, and a larger image
// decoded or scaled, at the resolution that brings it down to this; OCR of a
// bigger bitmap would cost seconds and gigabytes and read no more text.
inline constexpr std::int64_t kMaxRecognitionPixels = 35'000'000;

}  // namespace tavelo
