// decodeFirstImage: the first image of an image file, as a bitmap. The format
// is told by the file's content, not its name: HEIF/HEIC through libheif, PNG,
// JPEG and the other formats Leptonica knows through Leptonica.
//
// Thread contract: safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/platform/Bitmap.h"

namespace tavelo {

// The image at index 0 of the file (HEIF: the first top-level image; later
// images and frames are never decoded), as a 32-bit bitmap with alpha when the
// image has one, and with the file's resolution when it records one.
//
// An image of more than `maxPixels` pixels comes back scaled down to within
// them, its resolution scaled alike: a JPEG is decoded straight at 1/2, 1/4
// or 1/8 of its size, other formats are decoded whole then scaled. An image
// decoded whole and scaled comes back grey (its luminance, transparent areas
// on white); a HEIF image to be scaled is decoded to YCbCr and only its luma
// plane kept.
//
// Nothing when the file cannot be read, holds no image, the image cannot be
// decoded, it exceeds kMaxBitmapPixels, or (formats decoded whole, but HEIF)
// its decoded form would take more than 150 MB (a colour image of 37.5
// million pixels); these bounds are checked from
// the header, before anything is decoded. Only regular files are opened.
std::optional<Bitmap> decodeFirstImage(const std::filesystem::path& path,
                                       std::int64_t maxPixels = kMaxRecognitionPixels);

}  // namespace tavelo
