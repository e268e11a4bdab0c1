// PreviewReader: what the preview needs of an inbox file, asked of a document
// reader of its own (ReaderProcess), kept apart from the one that reads
// documents so that a slow page never holds the inbox's reading: a PDF's
// pages and their sizes, one page drawn at a size, an image decoded to
// display size. The program itself never parses the file.
//
// Files go to the reader as descriptors; pixels come back in a memory file,
// copied out only once their count is checked against the caller's bound,
// and read rather than mapped, so a reader that shrinks the file meanwhile
// costs nothing but the answer.
//
// Thread contract: every call may come from any thread; calls are served one
// at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/platform/DisplayImage.h"
#include "core/platform/PdfBounds.h"
#include "core/platform/ReaderProcess.h"
#include "core/platform/Result.h"

namespace tavelo {

// Pixels as the reader drew or decoded them: rows top down, `width * 4`
// bytes each, red, green, blue, alpha (straight; 255 when !hasAlpha).
struct PreviewPixels {
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t> rgba;
};

// A PDF's page count and the sizes of its leading pages in points, as shown
// (turned by their rotation).
struct PdfPageList {
  std::int64_t documentPageCount = 0;
  struct Size {
    double width = 0, height = 0;
  };
  std::vector<Size> sizes;
};

enum class PreviewFailure {
  notThisKind,  // not a PDF (or a PDF without pages), not an image, or the page could not be drawn
  tooLarge,     // it reads, but is beyond the bounds
  reader,       // unreadable, or the reader crashed, met a limit or passed its deadline
};

// A memory file holding `size` bytes of `data`, for a reader to be handed;
// -1 when it cannot be made. The caller closes it.
int memoryFileOf(const std::uint8_t* data, std::size_t size);

class PreviewReader {
 public:
  PreviewReader(std::filesystem::path program, ReaderLimits limits);

  // The kept reader of the program at `program` (the installed reader when
  // empty), started on first need; never let go before the program ends.
  static std::shared_ptr<PreviewReader> shared(const std::filesystem::path& program, const ReaderLimits& limits);

  const ReaderLimits& limits() const { return m_limits; }

  // At most `maxPages` leading pages' sizes; a PDF whose streams pass
  // `bounds` is tooLarge.
  Result<PdfPageList, PreviewFailure> pdfPages(int file, int maxPages, const PdfBounds& bounds) const;
  // Page `index` drawn at exactly `width` x `height` pixels (the turned
  // size), opaque; never more than `maxPixels`.
  Result<PreviewPixels, PreviewFailure> drawPage(int file, int index, int width, int height,
                                                 std::int64_t maxPixels) const;
  // The file's first image within `bounds`.
  Result<PreviewPixels, PreviewFailure> decodeImage(int file, const DisplayImageBounds& bounds) const;

  // The reader's process id, 0 when none runs.
  pid_t readerProcessID() const { return m_reader.processID(); }

 private:
  const ReaderLimits m_limits;
  mutable ReaderProcess m_reader;
};

}  // namespace tavelo
