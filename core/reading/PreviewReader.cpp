#include "core/reading/PreviewReader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <map>
#include <mutex>

#include "core/platform/ReaderProtocol.h"

namespace tavelo {

namespace protocol = reader_protocol;

namespace {

protocol::FrameWriter request(protocol::Message message, const ReaderLimits& limits) {
  protocol::FrameWriter writer;
  writer.byte(std::uint8_t(message));
  writer.u64(limits.addressSpaceBytes);
  writer.u64(std::uint64_t(limits.cpuTime.count()));
  return writer;
}

PreviewFailure failureOf(std::optional<std::uint8_t> status) {
  if (status == std::uint8_t(protocol::Status::notThisKind)) return PreviewFailure::notThisKind;
  if (status == std::uint8_t(protocol::Status::tooLarge)) return PreviewFailure::tooLarge;
  return PreviewFailure::reader;
}

// Closes a descriptor when it goes.
struct Owned {
  int fd = -1;
  ~Owned() {
    if (fd >= 0) ::close(fd);
  }
};

// The pixels of an answer whose memory file came beside it.
Result<PreviewPixels, PreviewFailure> pixelsOf(const Result<std::string, ReaderFailure>& reply, int memory,
                                               std::int64_t maxPixels) {
  if (!reply) return fail(PreviewFailure::reader);
  protocol::FrameReader answer(*reply);
  const auto status = answer.byte();
  if (status != std::uint8_t(protocol::Status::ok)) return fail(failureOf(status));
  const auto width = answer.u32();
  const auto height = answer.u32();
  const auto alpha = answer.byte();
  if (!width || !height || !alpha || !answer.atEnd() || memory < 0) return fail(PreviewFailure::reader);
  // The bound is checked before anything is copied.
  if (*width == 0 || *height == 0 || *width > 1'000'000 || *height > 1'000'000 ||
      std::int64_t(*width) * std::int64_t(*height) > maxPixels)
    return fail(PreviewFailure::reader);
  const std::size_t size = std::size_t(*width) * std::size_t(*height) * 4;
  struct stat file {};
  if (::fstat(memory, &file) != 0 || !S_ISREG(file.st_mode) || std::size_t(file.st_size) < size)
    return fail(PreviewFailure::reader);
  PreviewPixels pixels;
  pixels.width = int(*width);
  pixels.height = int(*height);
  pixels.hasAlpha = *alpha != 0;
  pixels.rgba.resize(size);
  // Read, not mapped: a file shrunk meanwhile reads short instead of faulting.
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::pread(memory, pixels.rgba.data() + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(PreviewFailure::reader);
    got += std::size_t(n);
  }
  return pixels;
}

}  // namespace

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

std::shared_ptr<PreviewReader> PreviewReader::shared(const std::filesystem::path& program,
                                                     const ReaderLimits& limits) {
  static std::mutex mutex;
  // Never destroyed: a reader ends with the program, not with its statics.
  static auto* readers = new std::map<std::pair<std::filesystem::path, std::uint64_t>, std::shared_ptr<PreviewReader>>;
  std::lock_guard lock(mutex);
  const std::uint64_t key = limits.addressSpaceBytes ^ (std::uint64_t(limits.cpuTime.count()) << 48) ^
                            (std::uint64_t(limits.wallClock.count()) << 32);
  auto& reader = (*readers)[{program, key}];
  if (!reader) reader = std::make_shared<PreviewReader>(program, limits);
  return reader;
}

Result<PdfPageList, PreviewFailure> PreviewReader::pdfPages(int file, int maxPages, const PdfBounds& bounds) const {
  auto writer = request(protocol::Message::pdfPages, m_limits);
  writer.u32(std::uint32_t(std::max(1, maxPages)));
  writer.u64(bounds.maxStreamBytes);
  writer.u64(bounds.maxTotalStreamBytes);
  writer.u64(bounds.maxImagePixels);
  const auto reply = m_reader.ask(writer.payload(), file, m_limits.wallClock);
  if (!reply) return fail(PreviewFailure::reader);
  protocol::FrameReader answer(*reply);
  const auto status = answer.byte();
  if (status != std::uint8_t(protocol::Status::ok)) return fail(failureOf(status));
  const auto documentPages = answer.u64();
  const auto shown = answer.u32();
  if (!documentPages || !shown || *shown == 0 || *shown > std::uint32_t(std::max(1, maxPages)) ||
      *documentPages < *shown)
    return fail(PreviewFailure::reader);
  PdfPageList list;
  list.documentPageCount = std::int64_t(std::min<std::uint64_t>(*documentPages, INT32_MAX));
  for (std::uint32_t i = 0; i < *shown; ++i) {
    const auto width = answer.u64();
    const auto height = answer.u64();
    if (!width || !height) return fail(PreviewFailure::reader);
    list.sizes.push_back({std::bit_cast<double>(*width), std::bit_cast<double>(*height)});
  }
  if (!answer.atEnd()) return fail(PreviewFailure::reader);
  return list;
}

Result<PreviewPixels, PreviewFailure> PreviewReader::drawPage(int file, int index, int width, int height,
                                                            std::int64_t maxPixels) const {
  if (index < 0 || width <= 0 || height <= 0 || std::int64_t(width) * height > maxPixels)
    return fail(PreviewFailure::tooLarge);
  auto writer = request(protocol::Message::drawPage, m_limits);
  writer.u32(std::uint32_t(index));
  writer.u32(std::uint32_t(width));
  writer.u32(std::uint32_t(height));
  Owned memory;
  const auto reply = m_reader.ask(writer.payload(), file, m_limits.wallClock, &memory.fd);
  return pixelsOf(reply, memory.fd, maxPixels);
}

Result<PreviewPixels, PreviewFailure> PreviewReader::decodeImage(int file, const DisplayImageBounds& bounds) const {
  auto writer = request(protocol::Message::decodeImage, m_limits);
  writer.u32(std::uint32_t(std::max(1, bounds.maxWidth)));
  writer.u32(std::uint32_t(std::max(1, bounds.maxHeight)));
  writer.u64(std::uint64_t(std::max<std::int64_t>(1, bounds.maxPixels)));
  writer.u64(std::uint64_t(std::max<std::int64_t>(0, bounds.maxImagePixels)));
  writer.u32(std::uint32_t(std::max(1, bounds.maxSide)));
  writer.u64(std::uint64_t(std::max<std::int64_t>(0, bounds.maxFullDecodeBytes)));
  Owned memory;
  const auto reply = m_reader.ask(writer.payload(), file, m_limits.wallClock, &memory.fd);
  return pixelsOf(reply, memory.fd, std::max<std::int64_t>(1, bounds.maxPixels));
}

}  // namespace tavelo
