// decodeFirstImage: the first image of an image file, as a bitmap. The format
// is told by the file's content, not its name: HEIF/HEIC through libheif, PNG,
// JPEG and the other formats Leptonica knows through Leptonica.
//
// Thread contract: safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "core/platform/Bitmap.h"

namespace tavelo {

// The image at index 0 of the file (HEIF: the first top-level image; later
// images and frames are never decoded), as a 32-bit bitmap with alpha when the
// image has one, and with the file's resolution when it records one. Nothing
// when the file cannot be read, holds no image, the image cannot be decoded,
// or it would exceed kMaxBitmapPixels (checked before decoding). Only regular
// files are opened.
std::optional<Bitmap> decodeFirstImage(const std::filesystem::path& path);

}  // namespace tavelo
