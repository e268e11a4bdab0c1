#include "core/platform/ImageFile.h"

#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <mutex>
#include <vector>

#include "core/platform/HeifHandles.h"
#include "core/platform/LeptonicaFormats.h"

namespace tavelo {

namespace {

// The most memory an image decoded at full size may take before it is scaled
// down (PNG and the other formats but JPEG and HEIF cannot be decoded at a
// reduced size): a grey image of 150 million pixels, a colour one of 37.5
// million. A colour PNG costs more than its 4-byte image: libpng's rows (3
// bytes a pixel) are held beside it while decoding, and its grey form (a byte
// a pixel) beside it before it is scaled, about 260 MB at this bound before
// OCR starts (the whole reading peaks about 220 MB above the started engine).
// Beyond it the file is refused, keeping one file well under 500 MB.
constexpr std::int64_t kMaxFullDecodeBytes = 150'000'000;

void initialiseLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Damaged files are expected input: their errors come back as results,
    // not as lines on stderr.
    setMsgSeverity(L_SEVERITY_NONE);
    heif_init(nullptr);
  });
}

bool looksLikeHeif(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t head[64] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const auto got = in.gcount();
  return got >= 12 && heif_check_filetype(head, int(got)) != heif_filetype_no;
}


// The largest `width` x `height` within `maxPixels` of the same shape as a
// `w` x `h` image (each side at least one pixel).
std::pair<int, int> sizeWithin(int w, int h, std::int64_t maxPixels) {
  const double factor = std::sqrt(double(maxPixels) / (double(w) * double(h)));
  int width = std::max(1, int(w * factor)), height = std::max(1, int(h * factor));
  // A rounding up of the square root could leave a few pixels too many.
  while (std::int64_t{width} * height > maxPixels) (width >= height ? width : height) -= 1;
  return {width, height};
}

// `pix` (taken over), scaled down to at most `maxPixels` pixels when it is
// larger, its resolution scaled with it. A larger image is first made grey
// (the luminance OCR reads, transparent areas on white) and its full-size form
// freed, then scaled: the scaled copy and any colour map's expansion take a
// byte a pixel, and the strokes of a 1-bit scan are anti-aliased.
Pix* scaledWithin(Pix* pix, std::int64_t maxPixels) {
  if (pix == nullptr) return nullptr;
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  if (std::int64_t{w} * h <= maxPixels) return pix;
  const auto [width, height] = sizeWithin(w, h, maxPixels);
  if (pixGetDepth(pix) == 32) {
    auto colour = Bitmap::adopt(pix);
    pix = colour ? colour->greyOnWhite() : nullptr;
    if (pix == nullptr) return nullptr;
  } else if (pixGetDepth(pix) != 8 || pixGetColormap(pix) != nullptr) {
    Pix* grey = pixConvertTo8(pix, 0);
    pixDestroy(&pix);
    if (grey == nullptr) return nullptr;
    pix = grey;
  }
  Pix* scaled = pixScaleToSize(pix, width, height);
  pixDestroy(&pix);
  return scaled;
}

// A Leptonica image of fewer than 32 bits a pixel (taken over) as a bitmap.
std::optional<Bitmap> colourBitmapOf(Pix* grey) {
  if (grey == nullptr) return std::nullopt;
  Pix* converted = pixConvertTo32(grey);
  pixDestroy(&grey);
  if (converted != nullptr) pixSetSpp(converted, 3);
  return Bitmap::adopt(converted);
}

std::optional<Bitmap> decodeHeif(const std::filesystem::path& path, std::int64_t maxPixels) {
  HeifContext context(heif_context_alloc());
  if (!context) return std::nullopt;
  // libheif's own bound is on width x width; ours is checked exactly below.
  heif_context_set_maximum_image_size_limit(context.get(), int(std::sqrt(double(kMaxBitmapPixels))) + 1);
  if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
  const int count = heif_context_get_number_of_top_level_images(context.get());
  if (count <= 0) return std::nullopt;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  if (heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count) <= 0) return std::nullopt;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_image_handle(context.get(), ids[0], &rawHandle).code != heif_error_Ok) return std::nullopt;
  HeifHandle handle(rawHandle);
  const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxBitmapPixels) return std::nullopt;

  // libheif decodes at full size only. An image to be scaled down is decoded
  // to YCbCr 4:2:0, the form phone photos are coded in, so that no colour
  // conversion runs: the decoder's own planes and their copy cost 1.5 bytes a
  // pixel where RGB costs 3 more, and only the 8-bit luma plane is kept, a
  // byte a pixel. Deeper (HDR) images are brought to 8 bits by the decoding.
  if (std::int64_t{w} * h > maxPixels) {
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                     heif_decoding_options_free);
    if (options) options->convert_hdr_to_8bit = 1;
    heif_image* rawYcbcr = nullptr;
    if (heif_decode_image(handle.get(), &rawYcbcr, heif_colorspace_YCbCr, heif_chroma_420, options.get()).code !=
        heif_error_Ok) {
      return std::nullopt;
    }
    HeifImage ycbcr(rawYcbcr);
    if (heif_image_get_bits_per_pixel_range(ycbcr.get(), heif_channel_Y) != 8) return std::nullopt;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(ycbcr.get(), heif_channel_Y, &stride);
    const int pw = heif_image_get_width(ycbcr.get(), heif_channel_Y);
    const int ph = heif_image_get_height(ycbcr.get(), heif_channel_Y);
    if (plane == nullptr || pw <= 0 || ph <= 0 || std::int64_t{pw} * ph > kMaxBitmapPixels) return std::nullopt;
    Pix* luma = pixCreateNoInit(pw, ph, 8);
    if (luma == nullptr) return std::nullopt;
    l_uint32* data = pixGetData(luma);
    const std::size_t wpl = pixGetWpl(luma);
    for (int y = 0; y < ph; ++y) {
      const std::uint8_t* row = plane + std::size_t(y) * stride;
      for (int x = 0; x < pw; ++x) SET_DATA_BYTE(data + std::size_t(y) * wpl, x, row[x]);
    }
    ycbcr.reset();
    return colourBitmapOf(scaledWithin(luma, maxPixels));
  }

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* rawImage = nullptr;
  const heif_error decoded = heif_decode_image(
      handle.get(), &rawImage, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
      nullptr);
  if (decoded.code != heif_error_Ok) return std::nullopt;
  HeifImage image(rawImage);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int pw = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ph = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || pw <= 0 || ph <= 0 || std::int64_t{pw} * ph > kMaxBitmapPixels) return std::nullopt;

  auto bitmap = Bitmap::create(pw, ph);
  if (!bitmap) return std::nullopt;
  if (!alpha) pixSetSpp(bitmap->pix(), 3);
  const int bytesPerPixel = alpha ? 4 : 3;
  l_uint32* data = pixGetData(bitmap->pix());
  const std::size_t wpl = pixGetWpl(bitmap->pix());
  for (int y = 0; y < ph; ++y) {
    const std::uint8_t* row = plane + std::size_t(y) * stride;
    for (int x = 0; x < pw; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * bytesPerPixel;
      const l_uint32 a = alpha ? p[3] : 255;
      data[y * wpl + x] = (l_uint32{p[0]} << 24) | (l_uint32{p[1]} << 16) | (l_uint32{p[2]} << 8) | a;
    }
  }
  return bitmap;
}

// Bytes of the image Leptonica decodes a file into: 32 bits a pixel for
// colour, the file's own depth (16 bits read as 8) otherwise.
std::int64_t decodedBytes(int w, int h, int bitsPerSample, int samplesPerPixel) {
  const int depth = samplesPerPixel >= 3 ? 32 : std::min(bitsPerSample * samplesPerPixel, 8);
  return (std::int64_t{w} * h * depth + 7) / 8;
}

std::optional<Bitmap> decodeWithLeptonica(const std::filesystem::path& path, std::int64_t maxPixels) {
  l_int32 format = IFF_UNKNOWN, w = 0, h = 0, bps = 0, spp = 0, colormapped = 0;
  if (findFileFormat(path.c_str(), &format) != 0 || !sizeComesFromHeader(format)) return std::nullopt;
  if (pixReadHeader(path.c_str(), &format, &w, &h, &bps, &spp, &colormapped) != 0) return std::nullopt;
  if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxBitmapPixels) return std::nullopt;
  Pix* read = nullptr;
  if (format == IFF_JFIF_JPEG) {
    // libjpeg decodes straight at 1/2, 1/4 or 1/8 of the size: the smallest
    // reduction that brings the image within maxPixels, so the full size is
    // never held.
    int reduction = 1;
    auto reducedPixels = [&](int r) { return std::int64_t{(w + r - 1) / r} * ((h + r - 1) / r); };
    while (reduction < 8 && reducedPixels(reduction) > maxPixels) reduction *= 2;
    read = pixReadJpeg(path.c_str(), 0, reduction, nullptr, 0);
    // Leptonica keeps the file's resolution for the reduced image.
    if (read != nullptr && reduction > 1) {
      pixSetResolution(read, pixGetXRes(read) / reduction, pixGetYRes(read) / reduction);
    }
  } else {
    // Other formats are decoded at full size before being scaled down.
    if (decodedBytes(w, h, bps, spp) > kMaxFullDecodeBytes) return std::nullopt;
    read = pixRead(path.c_str());
  }
  read = scaledWithin(read, maxPixels);
  if (read == nullptr) return std::nullopt;
  if (pixGetDepth(read) == 32) return Bitmap::adopt(read);
  return colourBitmapOf(read);
}

}  // namespace

std::optional<Bitmap> decodeFirstImage(const std::filesystem::path& path, std::int64_t maxPixels) {
  initialiseLibraries();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return looksLikeHeif(path) ? decodeHeif(path, maxPixels) : decodeWithLeptonica(path, maxPixels);
}

}  // namespace tavelo
