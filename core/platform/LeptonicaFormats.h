// Which files Leptonica may be asked to decode. For GIF and BMP, its "read
// the header" decodes the whole image (every frame of a GIF) before the size
// can be checked, so a small hostile file could take gigabytes; neither is
// a format Tavelo takes in, and both are refused before anything is read
// beyond their first bytes.
//
// Thread contract: pure functions.
#pragma once

#include <leptonica/allheaders.h>

namespace tavelo {

// True for a format whose size Leptonica reads from its header alone.
inline bool sizeComesFromHeader(l_int32 format) {
  return format != IFF_UNKNOWN && format != IFF_GIF && format != IFF_BMP;
}

}  // namespace tavelo
