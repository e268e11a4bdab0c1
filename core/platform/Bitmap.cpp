/*
 * Wraps one Leptonica Pix of 32-bit pixels, destroying it on destruction or move-assignment.
 * create and adopt are the only ways in, and both ensure depth 32. Whether the Pix has four
 * samples per pixel decides whether the low byte of each word is read as opacity. fill and draw
 * write words directly, clipping their rectangle to the image, and draw blends translucent source
 * pixels over the destination.
 */
#include "core/platform/Bitmap.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <utility>

namespace tavelo {

namespace {

// Leptonica keeps a 32-bit pixel as one word: red, green, blue, alpha from the
// most significant byte down.
l_uint32 packed(Bitmap::Colour c) {
  return (l_uint32{c.red} << 24) | (l_uint32{c.green} << 16) | (l_uint32{c.blue} << 8) | c.alpha;
}

Bitmap::Colour unpacked(l_uint32 w) {
  return {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(w)};
}

}  // namespace

std::optional<Bitmap> Bitmap::create(int width, int height) {
  // The product is taken in 64 bits: 50000 × 50000 is 2.5 billion, past the range of int.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxBitmapPixels) return std::nullopt;
  Pix* pix = pixCreate(width, height, 32);
  if (pix == nullptr) return std::nullopt;
  // Four samples per pixel marks the low byte as alpha, which hasAlpha and the blending read.
  pixSetSpp(pix, 4);
  return Bitmap(pix);
}

std::optional<Bitmap> Bitmap::adopt(Pix* pix) {
  if (pix == nullptr) return std::nullopt;
  if (pixGetDepth(pix) != 32) {
    // The Pix is destroyed on rejection too, because adopt takes it over either way.
    pixDestroy(&pix);
    return std::nullopt;
  }
  return Bitmap(pix);
}

Bitmap::Bitmap(Bitmap&& other) noexcept : m_pix(std::exchange(other.m_pix, nullptr)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  // Without the self-check, self-assignment would destroy the Pix and then keep its stale pointer.
  if (this != &other) {
    pixDestroy(&m_pix);
    m_pix = std::exchange(other.m_pix, nullptr);
  }
  return *this;
}

Bitmap::~Bitmap() { pixDestroy(&m_pix); }

int Bitmap::width() const { return pixGetWidth(m_pix); }
int Bitmap::height() const { return pixGetHeight(m_pix); }
bool Bitmap::hasAlpha() const { return pixGetSpp(m_pix) == 4; }
int Bitmap::resolution() const { return pixGetXRes(m_pix); }
void Bitmap::setResolution(int dotsPerInch) { pixSetResolution(m_pix, dotsPerInch, dotsPerInch); }

Pix* Bitmap::greyOnWhite() const {
  Pix* grey = pixConvertRGBToLuminance(m_pix);
  if (grey == nullptr || !hasAlpha()) return grey;
  // Over white, a pixel of luminance l and opacity a shows l·a + 255·(1 − a).
  const l_uint32* src = pixGetData(m_pix);
  l_uint32* dst = pixGetData(grey);
  const std::size_t srcWpl = pixGetWpl(m_pix), dstWpl = pixGetWpl(grey);
  for (int y = 0; y < height(); ++y) {
    const l_uint32* s = src + std::size_t(y) * srcWpl;
    l_uint32* d = dst + std::size_t(y) * dstWpl;
    for (int x = 0; x < width(); ++x) {
      const unsigned alpha = s[x] & 0xFF;
      // Opaque pixels keep their luminance; luminance 0 at alpha 128 gives (0 + 255·127 + 127) /
      // 255 = 127, and the +127 rounds to nearest.
      if (alpha == 255) continue;
      const unsigned luminance = GET_DATA_BYTE(d, x);
      SET_DATA_BYTE(d, x, (luminance * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return grey;
}

Bitmap::Colour Bitmap::pixel(int x, int y) const {
  const l_uint32 w = pixGetData(m_pix)[std::size_t(y) * pixGetWpl(m_pix) + x];
  Colour c = unpacked(w);
  // With no alpha channel the low byte carries no opacity, so the pixel reads as opaque.
  if (!hasAlpha()) c.alpha = 255;
  return c;
}

void Bitmap::fill(int x, int y, int w, int h, Colour colour) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // The far edge is summed in 64 bits and then clamped, so x = −5 and w = 10 on a 100-wide image
  // fills columns 0 to 4.
  const int x1 = std::min<std::int64_t>(std::int64_t{x} + w, width());
  const int y1 = std::min<std::int64_t>(std::int64_t{y} + h, height());
  const l_uint32 value = packed(colour);
  l_uint32* data = pixGetData(m_pix);
  const std::size_t wpl = pixGetWpl(m_pix);
  for (int row = y0; row < y1; ++row) std::fill(data + row * wpl + x0, data + row * wpl + x1, value);
}

void Bitmap::draw(const Bitmap& source, int x, int y) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min<std::int64_t>(std::int64_t{x} + source.width(), width());
  const int y1 = std::min<std::int64_t>(std::int64_t{y} + source.height(), height());
  const bool sourceAlpha = source.hasAlpha();
  l_uint32* dst = pixGetData(m_pix);
  const l_uint32* src = pixGetData(source.m_pix);
  const std::size_t dstWpl = pixGetWpl(m_pix), srcWpl = pixGetWpl(source.m_pix);
  for (int row = y0; row < y1; ++row) {
    l_uint32* d = dst + row * dstWpl;
    const l_uint32* s = src + std::size_t(row - y) * srcWpl;
    for (int col = x0; col < x1; ++col) {
      Colour over = unpacked(s[col - x]);
      if (!sourceAlpha) over.alpha = 255;
      if (over.alpha == 255) {
        d[col] = packed(over);
        continue;
      }
      // Skipping fully transparent pixels also keeps outAlpha above zero for the division below.
      if (over.alpha == 0) continue;
      const Colour under = unpacked(d[col]);
      const unsigned a = over.alpha, rest = 255 - a;
      // Source-over with straight colour: red at alpha 128 over opaque black gives outAlpha 128 +
      // 127 = 255 and red 255·128 / 255 = 128.
      const unsigned outAlpha = a + under.alpha * rest / 255;
      auto mix = [&](unsigned top, unsigned bottom) {
        return static_cast<std::uint8_t>((top * a + bottom * under.alpha * rest / 255) / outAlpha);
      };
      d[col] = packed({mix(over.red, under.red), mix(over.green, under.green), mix(over.blue, under.blue),
                       static_cast<std::uint8_t>(outAlpha)});
    }
  }
}

}  // namespace tavelo
