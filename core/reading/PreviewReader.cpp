/*
 * Builds requests for a separate preview reader process and checks each answer before trusting it.
 * Every public call writes a frame that starts with the same header (request), adds its own
 * fields, and passes it with the file descriptor and the wall-clock limit to ReaderProcess::ask.
 * The callback given to ask parses the reply, keeps the result, and returns true only when the
 * reply makes sense. Pixel answers go through pixelsOf, which bounds the dimensions before copying
 * anything from the memory file the reader sent. shared keeps one PreviewReader per program and
 * limits key for the life of the process, guarded by a static mutex.
 */
#include "core/reading/PreviewReader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "core/platform/ReaderProtocol.h"

namespace tavelo {

namespace protocol = reader_protocol;

namespace {

// Every request opens with three fields in this order: message kind, address-space bytes, CPU-time
// count. Callers append their own fields after these, so the reader has to read them in the same
// order.
protocol::FrameWriter request(protocol::Message message, const ReaderLimits& limits) {
  protocol::FrameWriter writer;
  writer.byte(std::uint8_t(message));
  writer.u64(limits.addressSpaceBytes);
  writer.u64(std::uint64_t(limits.cpuTime.count()));
  return writer;
}

// Only notThisKind and tooLarge keep their own meaning. Any other status, including an absent
// byte, becomes reader.
PreviewFailure failureOf(std::optional<std::uint8_t> status) {
  if (status == std::uint8_t(protocol::Status::notThisKind)) return PreviewFailure::notThisKind;
  if (status == std::uint8_t(protocol::Status::tooLarge)) return PreviewFailure::tooLarge;
  return PreviewFailure::reader;
}


using Answer = std::optional<Result<PreviewPixels, PreviewFailure>>;

// The pixels of an answer whose memory file came beside it; nothing when the
// answer makes no sense (its sizes, or a memory file that does not hold them).
Answer pixelsOf(std::string_view reply, int memory, std::int64_t maxPixels) {
  protocol::FrameReader answer(reply);
  const auto status = answer.byte();
  if (!status) return std::nullopt;
  if (status != std::uint8_t(protocol::Status::ok)) {
    // A failure answer is exactly one status byte, and codes above tooLarge are refused. A longer
    // frame or a higher code gives nullopt, so the callback reports the reply as not understood.
    if (!answer.atEnd() || *status > std::uint8_t(protocol::Status::tooLarge)) return std::nullopt;
    return Answer(fail(failureOf(status)));
  }
  const auto width = answer.u32();
  const auto height = answer.u32();
  const auto alpha = answer.byte();
  // An ok answer is exactly width, height and an alpha byte. A short frame, trailing bytes or no
  // memory descriptor (memory < 0) make it nonsense.
  if (!width || !height || !alpha || !answer.atEnd() || memory < 0) return std::nullopt;
  // The bound is checked before anything is copied.
  if (*width == 0 || *height == 0 || *width > 1'000'000 || *height > 1'000'000 ||
      std::int64_t(*width) * std::int64_t(*height) > maxPixels)
    return std::nullopt;
  // Each side is capped at one million and the product at maxPixels before the size_t multiply, at
  // four bytes per pixel. For example, 800 x 600 needs 1,920,000 bytes.
  const std::size_t size = std::size_t(*width) * std::size_t(*height) * 4;
  struct stat file {};
  // The memory file must be a regular file at least as long as the pixel buffer. A longer file is
  // accepted, and only its first size bytes are read.
  if (::fstat(memory, &file) != 0 || !S_ISREG(file.st_mode) || std::size_t(file.st_size) < size) return std::nullopt;
  PreviewPixels pixels;
  pixels.width = int(*width);
  pixels.height = int(*height);
  pixels.hasAlpha = *alpha != 0;
  pixels.rgba.resize(size);
  // Read, not mapped: a file shrunk meanwhile reads short instead of faulting.
  for (std::size_t got = 0; got < size;) {
    // pread at an explicit offset never moves the descriptor's own position. EINTR retries the
    // read, while an error or end of file (n == 0) before size bytes rejects the whole answer.
    const ssize_t n = ::pread(memory, pixels.rgba.data() + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += std::size_t(n);
  }
  return Answer(std::move(pixels));
}

// Asks for pixels; a reader that fails or answers nonsense gives `reader`.
Result<PreviewPixels, PreviewFailure> askPixels(ReaderProcess& reader, const std::string& payload, int file,
                                                const ReaderLimits& limits, std::int64_t maxPixels) {
  // The callback fills this value and returns true exactly when pixelsOf produced one. A failed
  // ask is reported as reader without looking at it.
  Answer answer;
  const auto reply =
      reader.ask(payload, file, limits.wallClock, nullptr, [&](std::string_view reply, int memory) {
        answer = pixelsOf(reply, memory, maxPixels);
        return answer.has_value();
      });
  if (!reply) return fail(PreviewFailure::reader);
  return std::move(*answer);
}

}  // namespace

// Writes the whole buffer with pwrite at growing offsets and retries on EINTR. A write error or a
// zero-byte write closes the file and returns -1, so a caller never gets a partly filled file. A
// size of 0 gives an empty memory file. The descriptor is close-on-exec.
int memoryFileOf(const std::uint8_t* data, std::size_t size) {
  const int memory = ::memfd_create("tavelo-preview", MFD_CLOEXEC);
  if (memory < 0) return -1;
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::pwrite(memory, data + done, size - done, off_t(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(memory);
      return -1;
    }
    done += std::size_t(wrote);
  }
  return memory;
}

PreviewReader::PreviewReader(std::filesystem::path program, ReaderLimits limits)
    : m_limits(limits), m_reader(program.empty() ? defaultReaderProgram() : std::move(program)) {}

// The first caller for a program and key creates the reader, and later callers with the same pair
// get that same object back with the limits it was made with.
std::shared_ptr<PreviewReader> PreviewReader::shared(const std::filesystem::path& program,
                                                     const ReaderLimits& limits) {
  static std::mutex mutex;
  // Never destroyed: a reader ends with the program, not with its statics.
  static auto* readers = new std::map<std::pair<std::filesystem::path, std::uint64_t>, std::shared_ptr<PreviewReader>>;
  std::lock_guard lock(mutex);
  // The three limits are folded into one 64-bit key: address space XOR (CPU count shifted up 48
  // bits) XOR (wall-clock count shifted up 32 bits). Together with the program path, this key
  // selects the map entry.
  const std::uint64_t key = limits.addressSpaceBytes ^ (std::uint64_t(limits.cpuTime.count()) << 48) ^
                            (std::uint64_t(limits.wallClock.count()) << 32);
  // operator[] inserts an empty pointer the first time a pair is seen, and the next line fills it.
  auto& reader = (*readers)[{program, key}];
  if (!reader) reader = std::make_shared<PreviewReader>(program, limits);
  return reader;
}

// The request adds maxPages (clamped to at least 1) and the three stream and image bounds. The
// answer holds a u64 document page count, a u32 shown count, then two u64 per shown page.
Result<PdfPageList, PreviewFailure> PreviewReader::pdfPages(int file, int maxPages, const PdfBounds& bounds) const {
  auto writer = request(protocol::Message::pdfPages, m_limits);
  writer.u32(std::uint32_t(std::max(1, maxPages)));
  writer.u64(bounds.maxStreamBytes);
  writer.u64(bounds.maxTotalStreamBytes);
  writer.u64(bounds.maxImagePixels);
  std::optional<Result<PdfPageList, PreviewFailure>> list;
  const auto understood = [&](std::string_view reply, int) {
    protocol::FrameReader answer(reply);
    const auto status = answer.byte();
    if (!status) return false;
    if (status != std::uint8_t(protocol::Status::ok)) {
      // Only a one-byte failure answer with a known code is stored. Anything else leaves list
      // empty, and the callback returns false.
      if (answer.atEnd() && *status <= std::uint8_t(protocol::Status::tooLarge)) list = fail(failureOf(status));
      return list.has_value();
    }
    const auto documentPages = answer.u64();
    const auto shown = answer.u32();
    // shown must lie between 1 and the clamped maxPages and must not exceed the document's page
    // count. For example, with maxPages 3 a two-page PDF may answer shown 2 with documentPages 2.
    if (!documentPages || !shown || *shown == 0 || *shown > std::uint32_t(std::max(1, maxPages)) ||
        *documentPages < *shown)
      return false;
    PdfPageList pages;
    // The count is clamped at INT32_MAX even though the field is 64-bit.
    pages.documentPageCount = std::int64_t(std::min<std::uint64_t>(*documentPages, INT32_MAX));
    for (std::uint32_t i = 0; i < *shown; ++i) {
      const auto width = answer.u64();
      const auto height = answer.u64();
      if (!width || !height) return false;
      // bit_cast takes the 64 bits as the bits of a double; there is no numeric conversion.
      pages.sizes.push_back({std::bit_cast<double>(*width), std::bit_cast<double>(*height)});
    }
    if (!answer.atEnd()) return false;
    list = std::move(pages);
    return true;
  };
  const auto reply = m_reader.ask(writer.payload(), file, m_limits.wallClock, nullptr, understood);
  if (!reply) return fail(PreviewFailure::reader);
  return std::move(*list);
}

Result<PreviewPixels, PreviewFailure> PreviewReader::drawPage(int file, int index, int width, int height,
                                                            std::int64_t maxPixels) const {
  // These requests are refused without asking the reader: a negative index, a non-positive size,
  // or width * height above maxPixels. The product is computed in 64 bits, so 50,000 x 50,000 =
  // 2.5e9 cannot overflow int.
  if (index < 0 || width <= 0 || height <= 0 || std::int64_t(width) * height > maxPixels)
    return fail(PreviewFailure::tooLarge);
  auto writer = request(protocol::Message::drawPage, m_limits);
  writer.u32(std::uint32_t(index));
  writer.u32(std::uint32_t(width));
  writer.u32(std::uint32_t(height));
  return askPixels(m_reader, writer.payload(), file, m_limits, maxPixels);
}

Result<PreviewPixels, PreviewFailure> PreviewReader::decodeImage(int file, const DisplayImageBounds& bounds) const {
  auto writer = request(protocol::Message::decodeImage, m_limits);
  writer.u32(std::uint32_t(std::max(1, bounds.maxWidth)));
  writer.u32(std::uint32_t(std::max(1, bounds.maxHeight)));
  // Each bound is clamped before it is written, so a negative value never wraps to a huge unsigned
  // one. The same clamped maxPixels also checks the answer.
  writer.u64(std::uint64_t(std::max<std::int64_t>(1, bounds.maxPixels)));
  writer.u64(std::uint64_t(std::max<std::int64_t>(0, bounds.maxImagePixels)));
  writer.u32(std::uint32_t(std::max(1, bounds.maxSide)));
  writer.u64(std::uint64_t(std::max<std::int64_t>(0, bounds.maxFullDecodeBytes)));
  return askPixels(m_reader, writer.payload(), file, m_limits, std::max<std::int64_t>(1, bounds.maxPixels));
}

}  // namespace tavelo
