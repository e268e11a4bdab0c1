// tavelo-reader: reads the inbox's files for the program, in a process of its
// own, so that a file that crashes a parser, loops or asks for all memory
// costs this process and never the program.
//
// It finds its socket at descriptor 3, says it is ready, then serves one
// request at a time: each comes with the file's descriptor (the reader never
// opens a path of its own), and with the limits it is read under. It ends
// when the program closes the socket, and dies with the program.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/ReaderProtocol.h"
#include "core/reading/TextExtractor.h"

namespace {

namespace protocol = tavelo::reader_protocol;
constexpr int kSocket = protocol::kSocketDescriptor;

bool sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(kSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

// Reads exactly `size` bytes, keeping a descriptor that comes beside them.
bool receiveExactly(char* into, std::size_t size, int& descriptor) {
  while (size > 0) {
    iovec io{into, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(kSocket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        if (descriptor < 0) descriptor = received;
        else ::close(received);
      }
    }
    into += got;
    size -= std::size_t(got);
  }
  return true;
}

// Each request has the whole of its budget: the CPU limit counts from the
// time already used. Only soft limits move, and never past the hard ones.
void armLimits(std::uint64_t addressSpace, std::uint64_t cpuSeconds) {
  rlimit limit{};
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const std::uint64_t spent = std::uint64_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
  if (::getrlimit(RLIMIT_CPU, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(rlim_t(spent + cpuSeconds), limit.rlim_max);
    ::setrlimit(RLIMIT_CPU, &limit);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer's shadow memory alone passes any such limit.)
  if (::getrlimit(RLIMIT_AS, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(rlim_t(addressSpace), limit.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
  }
#else
  (void)addressSpace;
#endif
}

std::string answer(const std::string& payload, int descriptor) {
  protocol::FrameReader request(payload);
  const auto message = request.byte();
  const auto kind = request.byte();
  const auto addressSpace = request.u64();
  const auto cpuSeconds = request.u64();
  const auto maxPages = request.u32();
  const auto minNativeChars = request.u32();
  const auto languageCount = request.u32();
  if (!message || *message != std::uint8_t(protocol::Message::extractText) || !kind || !addressSpace ||
      !cpuSeconds || !maxPages || !minNativeChars || !languageCount || *languageCount > 64 || descriptor < 0)
    ::_exit(2);
  std::vector<std::string> languages;
  for (std::uint32_t i = 0; i < *languageCount; ++i) {
    auto language = request.string();
    if (!language) ::_exit(2);
    languages.push_back(std::move(*language));
  }

  armLimits(*addressSpace, *cpuSeconds);
  const tavelo::TextExtractor extractor(int(*maxPages), int(*minNativeChars), std::move(languages));
  // The file as this process holds it.
  const std::filesystem::path file = "/proc/self/fd/" + std::to_string(descriptor);
  tavelo::Result<tavelo::ExtractedText, tavelo::TextExtractionError> read =
      tavelo::fail(tavelo::TextExtractionError::unreadable(file));
  switch (protocol::FileKind(*kind)) {
    case protocol::FileKind::plainText: read = extractor.extractPlainText(file); break;
    case protocol::FileKind::pdf: read = extractor.extractPDF(file); break;
    case protocol::FileKind::image: read = extractor.extractImage(file); break;
    default: ::_exit(2);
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
  if (!sendAll(protocol::framed(ready.payload()))) return 1;

  for (;;) {
    int descriptor = -1;
    char header[4];
    if (!receiveExactly(header, sizeof header, descriptor)) return 0;
    const std::uint32_t length = *protocol::FrameReader(std::string_view(header, 4)).u32();
    if (length > protocol::kMaxFrameBytes) return 2;
    std::string payload(length, '\0');
    if (!receiveExactly(payload.data(), length, descriptor)) return 0;
    const std::string reply = answer(payload, descriptor);
    if (descriptor >= 0) ::close(descriptor);
    if (!sendAll(protocol::framed(reply))) return 0;
  }
}
