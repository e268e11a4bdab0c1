// tavelo-reader: reads the inbox's files for the program, in a process of its
// own, so that a file that crashes a parser, loops or asks for all memory
// costs this process and never the program.
//
// It finds its socket at descriptor 3, says it is ready, then serves one
// request at a time: each comes with the file's descriptor (the reader never
// opens a path of its own), and with the limits it is read under. It reads a
// document's text, and for the preview lists a PDF's pages, draws one page at
// a size, or decodes an image to display size. It ends
// when the program closes the socket, and dies with the program.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <optional>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/DisplayImage.h"
#include "core/platform/PdfBounds.h"
#include "core/platform/PdfDocument.h"
#include "core/platform/ReaderProtocol.h"
#include "core/reader/RequestLimits.h"
#include "core/reading/TextExtractor.h"

namespace {

namespace protocol = tavelo::reader_protocol;
constexpr int kSocket = protocol::kSocketDescriptor;

// The file as this process holds it, for libraries that open a path.
std::filesystem::path fileOf(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The whole of a file the program handed over (it hands over only what it
// read itself, of bounded size).
std::optional<std::string> wholeFile(int descriptor) {
  struct stat file {};
  if (::fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
  std::string bytes(std::size_t(file.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(descriptor, bytes.data() + got, bytes.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += std::size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string status(protocol::Status value) {
  protocol::FrameWriter reply;
  reply.byte(std::uint8_t(protocol::Message::reply));
  reply.byte(std::uint8_t(value));
  return reply.payload();
}

[[noreturn]] void badRequest() { ::_exit(2); }

std::string extractText(protocol::FrameReader& request, int descriptor) {
  const auto kind = request.byte();
  const auto maxPages = request.u32();
  const auto minNativeChars = request.u32();
  const auto languageCount = request.u32();
  if (!kind || !maxPages || !minNativeChars || !languageCount || *languageCount > 64) badRequest();
  std::vector<std::string> languages;
  for (std::uint32_t i = 0; i < *languageCount; ++i) {
    auto language = request.string();
    if (!language) badRequest();
    languages.push_back(std::move(*language));
  }

  const tavelo::TextExtractor extractor(int(*maxPages), int(*minNativeChars), std::move(languages));
  const std::filesystem::path file = fileOf(descriptor);
  tavelo::Result<tavelo::ExtractedText, tavelo::TextExtractionError> read =
      tavelo::fail(tavelo::TextExtractionError::unreadable(file));
  switch (protocol::FileKind(*kind)) {
    case protocol::FileKind::plainText: read = extractor.extractPlainText(file); break;
    case protocol::FileKind::pdf: read = extractor.extractPDF(file); break;
    case protocol::FileKind::image: read = extractor.extractImage(file); break;
    default: badRequest();
  }

  protocol::FrameWriter reply;
  reply.byte(std::uint8_t(protocol::Message::reply));
  if (read) {
    reply.byte(std::uint8_t(protocol::Status::ok));
    reply.byte(std::uint8_t(read->method));
    reply.u64(std::uint64_t(read->pageCount));
    reply.string(read->text);
  } else if (read.error().kind() == tavelo::TextExtractionError::Kind::recognition) {
    reply.byte(std::uint8_t(protocol::Status::recognition));
    reply.string(read.error().recognitionError().description);
  } else {
    reply.byte(std::uint8_t(protocol::Status::unreadable));
  }
  return reply.payload();
}

// The PDF kept between page draws: drawing the pages of one document in turn
// opens it once. Any other request lets it go.
struct KeptPdf {
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<tavelo::PdfDocument> document;
};
KeptPdf g_kept;

std::string pdfPages(protocol::FrameReader& request, int descriptor) {
  const auto maxPages = request.u32();
  tavelo::PdfBounds bounds;
  const auto maxStream = request.u64();
  const auto maxTotal = request.u64();
  const auto maxImage = request.u64();
  if (!maxPages || !maxStream || !maxTotal || !maxImage) badRequest();
  bounds.maxStreamBytes = *maxStream;
  bounds.maxTotalStreamBytes = *maxTotal;
  bounds.maxImagePixels = *maxImage;
  const auto bytes = wholeFile(descriptor);
  if (!bytes) return status(protocol::Status::unreadable);
  // Streams that would inflate out of all proportion are not handed to poppler.
  if (!tavelo::pdfWithinBounds(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), bounds))
    return status(protocol::Status::tooLarge);
  const auto document = tavelo::PdfDocument::open(fileOf(descriptor));
  if (!document || document->pageCount() <= 0) return status(protocol::Status::notThisKind);
  const std::int64_t shown = std::min<std::int64_t>(document->pageCount(), std::max<std::uint32_t>(1, *maxPages));
  protocol::FrameWriter reply;
  reply.byte(std::uint8_t(protocol::Message::reply));
  reply.byte(std::uint8_t(protocol::Status::ok));
  reply.u64(std::uint64_t(document->pageCount()));
  reply.u32(std::uint32_t(shown));
  for (int i = 0; i < int(shown); ++i) {
    double width = 0, height = 0;
    if (const auto page = document->page(i)) {
      const tavelo::PdfRect media = page->mediaBox();
      const bool turned = page->rotation() % 180 != 0;
      width = turned ? media.height : media.width;
      height = turned ? media.width : media.height;
    }
    reply.u64(std::bit_cast<std::uint64_t>(width));
    reply.u64(std::bit_cast<std::uint64_t>(height));
  }
  return reply.payload();
}

// Pixels go back in a memory file beside the answer.
std::string pixelsReply(int width, int height, bool hasAlpha, const std::uint8_t* rgba, int& sent) {
  const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
  const int memory = ::memfd_create("tavelo-pixels", MFD_CLOEXEC);
  if (memory < 0 || ::ftruncate(memory, off_t(size)) != 0) ::_exit(3);
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::pwrite(memory, rgba + done, size - done, off_t(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ::_exit(3);
    done += std::size_t(wrote);
  }
  sent = memory;
  protocol::FrameWriter reply;
  reply.byte(std::uint8_t(protocol::Message::reply));
  reply.byte(std::uint8_t(protocol::Status::ok));
  reply.u32(std::uint32_t(width));
  reply.u32(std::uint32_t(height));
  reply.byte(hasAlpha ? 1 : 0);
  return reply.payload();
}

std::string drawPage(protocol::FrameReader& request, int descriptor, int& sent) {
  const auto index = request.u32();
  const auto width = request.u32();
  const auto height = request.u32();
  if (!index || !width || !height || *width > 1'000'000 || *height > 1'000'000) badRequest();
  struct stat file {};
  if (::fstat(descriptor, &file) != 0) return status(protocol::Status::unreadable);
  if (!g_kept.document || g_kept.device != file.st_dev || g_kept.inode != file.st_ino) {
    g_kept.document.reset();
    g_kept.document = tavelo::PdfDocument::open(fileOf(descriptor));
    g_kept.device = file.st_dev;
    g_kept.inode = file.st_ino;
  }
  if (!g_kept.document || *index >= std::uint64_t(g_kept.document->pageCount()))
    return status(protocol::Status::notThisKind);
  const auto page = g_kept.document->page(int(*index));
  if (!page) return status(protocol::Status::notThisKind);
  const auto drawn = page->draw(int(*width), int(*height));
  if (!drawn) return status(protocol::Status::notThisKind);
  std::vector<std::uint8_t> rgba(std::size_t(drawn->width()) * std::size_t(drawn->height()) * 4);
  std::size_t at = 0;
  for (int y = 0; y < drawn->height(); ++y) {
    for (int x = 0; x < drawn->width(); ++x) {
      const auto colour = drawn->pixel(x, y);
      rgba[at++] = colour.red;
      rgba[at++] = colour.green;
      rgba[at++] = colour.blue;
      rgba[at++] = 255;
    }
  }
  return pixelsReply(drawn->width(), drawn->height(), false, rgba.data(), sent);
}

std::string decodeImage(protocol::FrameReader& request, int descriptor, int& sent) {
  tavelo::DisplayImageBounds bounds;
  const auto maxWidth = request.u32();
  const auto maxHeight = request.u32();
  const auto maxPixels = request.u64();
  const auto maxImagePixels = request.u64();
  const auto maxSide = request.u32();
  const auto maxFullDecodeBytes = request.u64();
  if (!maxWidth || !maxHeight || !maxPixels || !maxImagePixels || !maxSide || !maxFullDecodeBytes) badRequest();
  bounds.maxWidth = int(std::min<std::uint32_t>(*maxWidth, INT32_MAX));
  bounds.maxHeight = int(std::min<std::uint32_t>(*maxHeight, INT32_MAX));
  bounds.maxPixels = std::int64_t(*maxPixels);
  bounds.maxImagePixels = std::int64_t(*maxImagePixels);
  bounds.maxSide = int(std::min<std::uint32_t>(*maxSide, INT32_MAX));
  bounds.maxFullDecodeBytes = std::int64_t(*maxFullDecodeBytes);
  const auto bytes = wholeFile(descriptor);
  if (!bytes) return status(protocol::Status::unreadable);
  auto image =
      tavelo::decodeImageForDisplay(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), bounds);
  if (!image) {
    return status(image.error() == tavelo::DisplayImageError::tooLarge ? protocol::Status::tooLarge
                                                                        : protocol::Status::notThisKind);
  }
  return pixelsReply(image->width, image->height, image->hasAlpha, image->rgba.data(), sent);
}

std::string answer(const std::string& payload, int descriptor, int& sent) {
  protocol::FrameReader request(payload);
  const auto message = request.byte();
  const auto addressSpace = request.u64();
  const auto cpuSeconds = request.u64();
  if (!message || !addressSpace || !cpuSeconds || descriptor < 0) badRequest();
  tavelo::reader_limits::armForRequest(*addressSpace, *cpuSeconds);
  if (*message != std::uint8_t(protocol::Message::drawPage)) g_kept.document.reset();
  switch (protocol::Message(*message)) {
    case protocol::Message::extractText: return extractText(request, descriptor);
    case protocol::Message::pdfPages: return pdfPages(request, descriptor);
    case protocol::Message::drawPage: return drawPage(request, descriptor, sent);
    case protocol::Message::decodeImage: return decodeImage(request, descriptor, sent);
    default: badRequest();
  }
}

}  // namespace

int main() {
  // Die with the program; a program that ended before this line is no longer
  // the one that made the socket.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(kSocket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != ::getppid()) return 1;
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  std::signal(SIGPIPE, SIG_IGN);

  protocol::FrameWriter ready;
  ready.byte(std::uint8_t(protocol::Message::ready));
  if (!protocol::sendAll(kSocket, protocol::framed(ready.payload()))) return 1;

  for (;;) {
    int descriptor = -1;
    char header[4];
    if (!protocol::receiveExactly(kSocket, header, sizeof header, descriptor)) return 0;
    const std::uint32_t length = *protocol::FrameReader(std::string_view(header, 4)).u32();
    if (length > protocol::kMaxFrameBytes) return 2;
    std::string payload(length, '\0');
    if (!protocol::receiveExactly(kSocket, payload.data(), length, descriptor)) return 0;
    int pixels = -1;
    const std::string reply = answer(payload, descriptor, pixels);
    if (descriptor >= 0) ::close(descriptor);
    const bool sent = protocol::sendAll(kSocket, protocol::framed(reply), pixels);
    if (pixels >= 0) ::close(pixels);
    if (!sent) return 0;
  }
}
