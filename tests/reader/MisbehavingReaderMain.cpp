// tavelo-misbehaving-reader: speaks the document reader's protocol, and
// misbehaves when the file it is handed says so. Its first line is the cue:
//   CRASH  dies of a segmentation fault
//   HANG   never answers, and uses no CPU
//   SPIN   never answers, and keeps a core busy
//   ALLOC  asks for memory without end
//   CLOSE  closes its socket and waits without answering
// Any other file is answered as plain text, its bytes unchanged. Limits are
// armed as the real reader arms them.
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
#include "core/model/DocumentSnapshot.h"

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

bool receiveExactly(char* into, std::size_t size, int& descriptor) {
  while (size > 0) {
    iovec io{into, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(kSocket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (cmsghdr* header = CMSG_FIRSTHDR(&message);
        header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
    into += got;
    size -= std::size_t(got);
  }
  return true;
}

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
  if (::getrlimit(RLIMIT_AS, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(rlim_t(addressSpace), limit.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
  }
#else
  (void)addressSpace;
#endif
}

}  // namespace

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(kSocket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != ::getppid()) return 1;
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);

  protocol::FrameWriter ready;
  ready.byte(std::uint8_t(protocol::Message::ready));
  if (!sendAll(protocol::framed(ready.payload()))) return 1;
  for (;;) {
    int descriptor = -1;
    char header[4];
    if (!receiveExactly(header, sizeof header, descriptor)) return 0;
    const std::uint32_t length = *protocol::FrameReader(std::string_view(header, 4)).u32();
    std::string payload(length, '\0');
    if (!receiveExactly(payload.data(), length, descriptor)) return 0;
    protocol::FrameReader request(payload);
    request.byte();
    const auto addressSpace = request.u64();
    const auto cpuSeconds = request.u64();
    if (!addressSpace || !cpuSeconds || descriptor < 0) return 2;

    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::pread(descriptor, buffer, sizeof buffer, off_t(bytes.size()))) > 0;)
      bytes.append(buffer, std::size_t(got));
    ::close(descriptor);

    armLimits(*addressSpace, *cpuSeconds);
    const std::string cue = bytes.substr(0, bytes.find('\n'));
    if (cue == "CRASH") std::raise(SIGSEGV);
    if (cue == "HANG")
      for (;;) ::pause();
    if (cue == "SPIN") {
      volatile std::uint64_t turns = 0;
      for (;;) turns = turns + 1;
    }
    if (cue == "ALLOC") {
      std::vector<std::vector<char>> held;
      for (;;) held.emplace_back(std::size_t(64) << 20, 'x');
    }
    if (cue == "CLOSE") {
      ::close(kSocket);
      for (;;) ::pause();
    }
    protocol::FrameWriter reply;
    reply.byte(std::uint8_t(protocol::Message::reply));
    reply.byte(std::uint8_t(protocol::Status::ok));
    reply.byte(std::uint8_t(tavelo::TextMethod::plainText));
    reply.u64(1);
    reply.string(bytes);
    if (!sendAll(protocol::framed(reply.payload()))) return 0;
  }
}
