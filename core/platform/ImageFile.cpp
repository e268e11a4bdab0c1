#include "core/platform/ImageFile.h"

#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace tavelo {

namespace {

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

struct HeifContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

std::optional<Bitmap> decodeHeif(const std::filesystem::path& path) {
  std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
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
  std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
  const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxBitmapPixels) return std::nullopt;

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* rawImage = nullptr;
  const heif_error decoded = heif_decode_image(
      handle.get(), &rawImage, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
      nullptr);
  if (decoded.code != heif_error_Ok) return std::nullopt;
  std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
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

std::optional<Bitmap> decodeWithLeptonica(const std::filesystem::path& path) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, colormapped = 0;
  if (pixReadHeader(path.c_str(), &format, &w, &h, &bps, &spp, &colormapped) != 0) return std::nullopt;
  if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxBitmapPixels) return std::nullopt;
  Pix* read = pixRead(path.c_str());
  if (read == nullptr) return std::nullopt;
  if (pixGetDepth(read) == 32) return Bitmap::adopt(read);
  Pix* converted = pixConvertTo32(read);
  pixDestroy(&read);
  if (converted != nullptr) pixSetSpp(converted, 3);
  return Bitmap::adopt(converted);
}

}  // namespace

std::optional<Bitmap> decodeFirstImage(const std::filesystem::path& path) {
  initialiseLibraries();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return looksLikeHeif(path) ? decodeHeif(path) : decodeWithLeptonica(path);
}

}  // namespace tavelo
