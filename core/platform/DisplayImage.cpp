#include "core/platform/DisplayImage.h"

#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/platform/HeifHandles.h"
#include "core/platform/LeptonicaFormats.h"

namespace tavelo {

namespace {

using Error = DisplayImageError;

void initialiseLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Damaged files are expected input: their errors come back as results,
    // not as lines on stderr.
    setMsgSeverity(L_SEVERITY_NONE);
    heif_init(nullptr);
  });
}

// The size a `w` x `h` image is shown at within `bounds`: its own size when
// it fits, else the largest size of the same shape that does.
std::pair<int, int> displaySize(int w, int h, const DisplayImageBounds& bounds) {
  const double scale = std::min({1.0, double(bounds.maxWidth) / w, double(bounds.maxHeight) / h,
                                 std::sqrt(double(bounds.maxPixels) / (double(w) * double(h)))});
  int width = std::clamp(int(std::lround(w * scale)), 1, w);
  int height = std::clamp(int(std::lround(h * scale)), 1, h);
  width = std::min(width, std::max(1, bounds.maxWidth));
  height = std::min(height, std::max(1, bounds.maxHeight));
  // Rounding may leave a few pixels too many.
  while (std::int64_t{width} * height > bounds.maxPixels && (width > 1 || height > 1)) {
    (width >= height ? width : height) -= 1;
  }
  return {width, height};
}

bool beyondBounds(std::int64_t w, std::int64_t h, const DisplayImageBounds& bounds) {
  return w > bounds.maxSide || h > bounds.maxSide || w * h > bounds.maxImagePixels;
}

// Area averaging of source rows fed top down into a smaller (or equal)
// image: each target pixel is the mean of the source pixels it covers,
// weighted by their opacity so that transparent pixels lend no colour. Only
// one target row of sums is held, so the source is never held whole.
class RowScaler {
 public:
  RowScaler(int sourceWidth, int sourceHeight, DisplayImage& target) : m_sourceHeight(sourceHeight), m_target(target) {
    m_target.rgba.assign(std::size_t(m_target.stride()) * m_target.height, 0);
    m_columnStart.resize(std::size_t(target.width) + 1);
    // Source column x falls in target column floor(x · tw / sw).
    for (int tx = 0; tx <= target.width; ++tx) {
      m_columnStart[tx] = int((std::int64_t{tx} * sourceWidth + target.width - 1) / target.width);
    }
    m_sums.assign(std::size_t(target.width) * 4, 0);
  }

  // The next source row (top down): `sourceWidth` RGBA pixels, straight alpha.
  void addRow(const std::uint8_t* rgba) {
    const int targetRow = int(std::int64_t{m_sourceRow} * m_target.height / m_sourceHeight);
    if (targetRow != m_targetRow) flush();
    m_targetRow = targetRow;
    for (int tx = 0; tx < m_target.width; ++tx) {
      std::uint64_t* sum = &m_sums[std::size_t(tx) * 4];
      for (int x = m_columnStart[tx]; x < m_columnStart[tx + 1]; ++x) {
        const std::uint8_t* p = rgba + std::size_t(x) * 4;
        const unsigned a = p[3];
        sum[0] += p[0] * a;
        sum[1] += p[1] * a;
        sum[2] += p[2] * a;
        sum[3] += a;
      }
    }
    ++m_rows;
    if (++m_sourceRow == m_sourceHeight) flush();
  }

 private:
  void flush() {
    if (m_rows == 0) return;
    std::uint8_t* out = m_target.rgba.data() + std::size_t(m_targetRow) * m_target.stride();
    for (int tx = 0; tx < m_target.width; ++tx) {
      std::uint64_t* sum = &m_sums[std::size_t(tx) * 4];
      const std::uint64_t count = std::uint64_t(m_rows) * (m_columnStart[tx + 1] - m_columnStart[tx]);
      const std::uint64_t alpha = sum[3];
      std::uint8_t* p = out + std::size_t(tx) * 4;
      if (alpha != 0) {
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((sum[c] + alpha / 2) / alpha);
      }
      p[3] = std::uint8_t((alpha + count / 2) / count);
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
    m_rows = 0;
  }

  int m_sourceHeight;
  DisplayImage& m_target;
  std::vector<int> m_columnStart;      // target width + 1 entries
  std::vector<std::uint64_t> m_sums;   // per target column: red·α, green·α, blue·α, α
  int m_sourceRow = 0;
  int m_targetRow = 0;
  int m_rows = 0;  // source rows summed into the target row
};

DisplayImage targetFor(int w, int h, bool alpha, const DisplayImageBounds& bounds) {
  DisplayImage image;
  std::tie(image.width, image.height) = displaySize(w, h, bounds);
  image.hasAlpha = alpha;
  return image;
}

// ---- PNG, scaled row by row while libpng decodes it.

struct PngInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void readPngBytes(png_structp png, png_bytep out, std::size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (count > input->size - input->offset) png_error(png, "truncated");
  std::memcpy(out, input->data + input->offset, count);
  input->offset += count;
}

[[noreturn]] void pngFailed(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void pngWarned(png_structp, png_const_charp) {}

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Everything libpng may jump out of runs here; the objects it touches are
// made by the caller, so that no destructor is skipped by the jump.
struct PngWork {
  PngInput input;
  const DisplayImageBounds* bounds;
  DisplayImage image;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> whole;
  std::unique_ptr<RowScaler> scaler;
  Error error = Error::notAnImage;
};

bool decodePngInto(PngState& state, PngWork& work) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &work.input, readPngBytes);
  // Our own bounds decide, after the header has been read.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0) return false;
  if (beyondBounds(w, h, *work.bounds)) {
    work.error = Error::tooLarge;
    return false;
  }
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) return false;

  work.image = targetFor(int(w), int(h), alpha, *work.bounds);
  work.scaler = std::make_unique<RowScaler>(int(w), int(h), work.image);
  if (passes == 1) {
    work.row.resize(std::size_t(w) * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, work.row.data(), nullptr);
      work.scaler->addRow(work.row.data());
    }
    return true;
  }
  // An interlaced image comes in passes over the whole image: it is held
  // whole.
  if (std::int64_t{w} * h * 4 > work.bounds->maxFullDecodeBytes) {
    work.error = Error::tooLarge;
    return false;
  }
  work.whole.resize(std::size_t(w) * h * 4);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, work.whole.data() + std::size_t(y) * w * 4, nullptr);
  }
  for (png_uint_32 y = 0; y < h; ++y) work.scaler->addRow(work.whole.data() + std::size_t(y) * w * 4);
  return true;
}

Result<DisplayImage, Error> decodePng(const std::uint8_t* data, std::size_t size, const DisplayImageBounds& bounds) {
  // The size is told by the first chunk, IHDR (13 bytes and a checksum) at a
  // fixed place: an image beyond the bounds is known as such even when
  // nothing follows its header.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
           std::uint32_t(data[at + 3]);
  };
  if (size >= 33 && be32(8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0 &&
      crc32(0, data + 12, 17) == be32(29) && beyondBounds(be32(16), be32(20), bounds)) {
    return fail(Error::tooLarge);
  }
  PngState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
  if (state.png == nullptr) return fail(Error::notAnImage);
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) return fail(Error::notAnImage);
  PngWork work{{data, size, 0}, &bounds, {}, {}, {}, {}, Error::notAnImage};
  if (!decodePngInto(state, work)) return fail(work.error);
  work.scaler.reset();
  return std::move(work.image);
}

// ---- Leptonica images (JPEG and the other formats it knows).

// Feeds a 32-bit or 8-bit grey (colour-map free) image to `scaler`.
void feedPix(Pix* pix, RowScaler& scaler, bool alpha) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix), depth = pixGetDepth(pix);
  const l_uint32* data = pixGetData(pix);
  const std::size_t wpl = pixGetWpl(pix);
  std::vector<std::uint8_t> row(std::size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + std::size_t(y) * wpl;
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = row.data() + std::size_t(x) * 4;
      if (depth == 32) {
        // Leptonica keeps a pixel as one word 0xRRGGBBAA.
        const l_uint32 v = line[x];
        p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8);
        p[3] = alpha ? std::uint8_t(v) : 255;
      } else {
        p[0] = p[1] = p[2] = std::uint8_t(GET_DATA_BYTE(line, x));
        p[3] = 255;
      }
    }
    scaler.addRow(row.data());
  }
}

Result<DisplayImage, Error> scaledPix(Pix* pix, const DisplayImageBounds& bounds) {
  if (pix == nullptr) return fail(Error::notAnImage);
  if (pixGetDepth(pix) != 32 && (pixGetDepth(pix) != 8 || pixGetColormap(pix) != nullptr)) {
    Pix* converted = pixConvertTo32(pix);
    pixDestroy(&pix);
    if (converted == nullptr) return fail(Error::notAnImage);
    pix = converted;
  }
  const bool alpha = pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4;
  DisplayImage image = targetFor(pixGetWidth(pix), pixGetHeight(pix), alpha, bounds);
  {
    RowScaler scaler(pixGetWidth(pix), pixGetHeight(pix), image);
    feedPix(pix, scaler, alpha);
  }
  pixDestroy(&pix);
  return image;
}

Result<DisplayImage, Error> decodeWithLeptonica(const std::uint8_t* data, std::size_t size,
                                                const DisplayImageBounds& bounds) {
  l_int32 format = IFF_UNKNOWN, w = 0, h = 0, bps = 0, spp = 0, colourMapped = 0;
  if (findFileFormatBuffer(data, &format) != 0 || !sizeComesFromHeader(format)) return fail(Error::notAnImage);
  if (pixReadHeaderMem(data, size, &format, &w, &h, &bps, &spp, &colourMapped) != 0) return fail(Error::notAnImage);
  if (w <= 0 || h <= 0) return fail(Error::notAnImage);
  if (beyondBounds(w, h, bounds)) return fail(Error::tooLarge);
  if (format == IFF_JFIF_JPEG) {
    // libjpeg decodes straight at 1/2, 1/4 or 1/8 of the size: the largest
    // reduction that stays at least as large as the image is shown.
    const auto [tw, th] = displaySize(w, h, bounds);
    int reduction = 8;
    while (reduction > 1 && ((w + reduction - 1) / reduction < tw || (h + reduction - 1) / reduction < th)) {
      reduction /= 2;
    }
    const std::int64_t reduced = std::int64_t{(w + reduction - 1) / reduction} * ((h + reduction - 1) / reduction);
    if (reduced * 4 > bounds.maxFullDecodeBytes) return fail(Error::tooLarge);
    l_int32 warnings = 0;
    return scaledPix(pixReadMemJpeg(data, size, 0, reduction, &warnings, 0), bounds);
  }
  // Other formats are decoded whole, then scaled.
  if (std::int64_t{w} * h * 4 > bounds.maxFullDecodeBytes) return fail(Error::tooLarge);
  return scaledPix(pixReadMem(data, size), bounds);
}

// ---- HEIF, decoded whole by libheif.

Result<DisplayImage, Error> decodeHeif(const std::uint8_t* data, std::size_t size, const DisplayImageBounds& bounds) {
  HeifContext context(heif_context_alloc());
  if (!context) return fail(Error::notAnImage);
  // Our own bounds decide, once the header is read: libheif's own bound only
  // keeps it from reading absurd headers (it refuses them as unreadable).
  heif_context_set_maximum_image_size_limit(context.get(), std::max(bounds.maxSide, 1 << 16));
  if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok) {
    return fail(Error::notAnImage);
  }
  const int count = heif_context_get_number_of_top_level_images(context.get());
  if (count <= 0) return fail(Error::notAnImage);
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  if (heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count) <= 0) {
    return fail(Error::notAnImage);
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_image_handle(context.get(), ids[0], &rawHandle).code != heif_error_Ok) {
    return fail(Error::notAnImage);
  }
  HeifHandle handle(rawHandle);
  const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) return fail(Error::notAnImage);
  if (beyondBounds(w, h, bounds)) return fail(Error::tooLarge);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int bytesPerPixel = alpha ? 4 : 3;
  // libheif decodes at full size only: the decoded planes and their RGB form.
  if (std::int64_t{w} * h * bytesPerPixel > bounds.maxFullDecodeBytes) return fail(Error::tooLarge);
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok) {
    return fail(Error::notAnImage);
  }
  HeifImage decoded(rawImage);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int pw = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int ph = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (plane == nullptr || pw <= 0 || ph <= 0 || beyondBounds(pw, ph, bounds)) return fail(Error::notAnImage);
  if (heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8) {
    return fail(Error::notAnImage);
  }
  DisplayImage image = targetFor(pw, ph, alpha, bounds);
  {
    RowScaler scaler(pw, ph, image);
    std::vector<std::uint8_t> row(std::size_t(pw) * 4, 255);
    for (int y = 0; y < ph; ++y) {
      const std::uint8_t* source = plane + std::size_t(y) * stride;
      for (int x = 0; x < pw; ++x) std::memcpy(row.data() + std::size_t(x) * 4, source + std::size_t(x) * bytesPerPixel, bytesPerPixel);
      scaler.addRow(row.data());
    }
  }
  return image;
}

bool isPng(const std::uint8_t* data, std::size_t size) {
  return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool isHeif(const std::uint8_t* data, std::size_t size) {
  return size >= 12 && heif_check_filetype(data, int(std::min<std::size_t>(size, 64))) != heif_filetype_no;
}

}  // namespace

Result<DisplayImage, DisplayImageError> decodeImageForDisplay(const std::uint8_t* data, std::size_t size,
                                                              const DisplayImageBounds& bounds) {
  initialiseLibraries();
  if (data == nullptr || size == 0) return fail(Error::notAnImage);
  if (isPng(data, size)) return decodePng(data, size, bounds);
  if (isHeif(data, size)) return decodeHeif(data, size, bounds);
  return decodeWithLeptonica(data, size, bounds);
}

}  // namespace tavelo
