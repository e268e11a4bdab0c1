// pdfWithinBounds: a look through a PDF file's raw bytes, before any PDF
// library opens it, for what would make drawing its pages take memory out of
// all proportion to the file: a stream that inflates to a great size (a
// megabyte of zlib data can inflate to a gigabyte, which a PDF library holds
// whole while it draws the page) or an image of a great many pixels.
//
// Each `stream … endstream` of the file is inflated into a small buffer,
// counting, and abandoned as soon as a bound is passed; streams that are not
// zlib data (other filters, encrypted streams) are not counted. Image sizes
// are read from the streams' dictionaries where they are written as numbers.
// This bounds the common cases, not every way a PDF can be costly.
//
// Thread contract: safe to call from any thread; the bytes are only read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavelo {

struct PdfBounds {
  // Inflated size of any one stream (128 MB) and of all streams together
  // (512 MB).
  std::uint64_t maxStreamBytes = 128'000'000;
  std::uint64_t maxTotalStreamBytes = 512'000'000;
  // Pixels of any one image (/Width × /Height): 64 million, a 256 MB bitmap.
  std::uint64_t maxImagePixels = 64'000'000;
};

// False when a stream or an image of the file passes a bound.
bool pdfWithinBounds(const std::uint8_t* data, std::size_t size, const PdfBounds& bounds = {});

}  // namespace tavelo
