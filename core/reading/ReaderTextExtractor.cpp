/*
 * Runs text extraction in the separate document reader process. extractText first checks the
 * extension against TextExtractor's list, then opens the file itself and passes only the
 * descriptor. It writes one request frame and parses the reply in a callback handed to
 * ReaderProcess::ask. Descriptor closes the opened file on every return path. The callback stores
 * a result only for a well-formed ok, recognition or unreadable answer; the outcome of ask then
 * chooses between that result, readerUnavailable and unreadable.
 */
#include "core/reading/ReaderTextExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/platform/ReaderProtocol.h"

namespace tavelo {

namespace protocol = reader_protocol;

namespace {

// Closes a descriptor when it goes.
class Descriptor {
 public:
  // Holds a descriptor that may be negative after a failed open, and closes it on destruction only
  // when it is non-negative. Copying is deleted, so the descriptor is closed at most once.
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

ReaderTextExtractor::ReaderTextExtractor(std::filesystem::path readerProgram, TextExtractor settings,
                                         ReaderLimits limits)
    : m_settings(std::move(settings)), m_limits(limits), m_reader(std::move(readerProgram)) {}

Result<ExtractedText, TextExtractionError> ReaderTextExtractor::extractText(
    const std::filesystem::path& location) const {
  const std::string extension = TextExtractor::extensionOf(location);
  if (!TextExtractor::supportedExtensions().contains(extension))
    return fail(TextExtractionError::unsupportedType(extension));
  // Three kinds reach the reader: txt, pdf, and image for every other supported extension.
  const auto kind = extension == "txt"   ? protocol::FileKind::plainText
                    : extension == "pdf" ? protocol::FileKind::pdf
                                         : protocol::FileKind::image;

  // Never a link, never a pipe or a device: a regular file, opened without waiting.
  const Descriptor file(::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  // fstat runs on the opened descriptor, so the check applies to the file actually handed over and
  // not to whatever the path names later.
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return fail(TextExtractionError::unreadable(location));

  // Field order is message, address space, CPU time, file kind, max pages, minimum native
  // characters per page, language count, then each language string. The reader must read the
  // fields in this order.
  protocol::FrameWriter request;
  request.byte(std::uint8_t(protocol::Message::extractText));
  request.u64(m_limits.addressSpaceBytes);
  request.u64(std::uint64_t(m_limits.cpuTime.count()));
  request.byte(std::uint8_t(kind));
  request.u32(std::uint32_t(m_settings.maxPages()));
  request.u32(std::uint32_t(m_settings.minNativeCharsPerPage()));
  request.u32(std::uint32_t(m_settings.recognitionLanguages().size()));
  for (const auto& language : m_settings.recognitionLanguages()) request.string(language);

  // What the answer says, or nothing when it makes no sense.
  std::optional<Result<ExtractedText, TextExtractionError>> read;
  const auto understood = [&](std::string_view reply, int) {
    protocol::FrameReader answer(reply);
    const auto answered = answer.byte();
    if (answered == std::uint8_t(protocol::Status::ok)) {
      const auto method = answer.byte();
      const auto pageCount = answer.u64();
      auto text = answer.string();
      // The method byte must not exceed TextMethod::ocr, and the frame must end right after the
      // text. Any missing field leaves read empty.
      if (method && *method <= std::uint8_t(TextMethod::ocr) && pageCount && text && answer.atEnd())
        read = ExtractedText{std::move(*text), TextMethod(*method), std::int64_t(*pageCount)};
    } else if (answered == std::uint8_t(protocol::Status::recognition)) {
      if (auto description = answer.string(); description && answer.atEnd())
        read = fail(TextExtractionError::recognition(OcrError{std::move(*description)}));
    } else if (answered == std::uint8_t(protocol::Status::unreadable) && answer.atEnd()) {
      read = fail(TextExtractionError::unreadable(location));
    }
    // Returning false tells ask that the reply was not understood.
    return read.has_value();
  };
  const auto reply = m_reader.ask(request.payload(), file.get(), m_limits.wallClock, nullptr, understood);
  if (!reply) {
    // Only an unavailable reader is reported as such. Every other failure of ask is charged to the
    // file.
    if (reply.error().kind == ReaderFailure::Kind::unavailable)
      return fail(TextExtractionError::readerUnavailable(reply.error().reason));
    // Crashed, out of its limits, past its deadline, or an answer that is no
    // text of the file: the reader has been replaced.
    return fail(TextExtractionError::unreadable(location));
  }
  // read was set by the callback, because a successful ask here means the callback accepted the
  // reply.
  return std::move(*read);
}

}  // namespace tavelo
