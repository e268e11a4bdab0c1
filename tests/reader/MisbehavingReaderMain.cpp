// tavelo-misbehaving-reader: speaks the document reader's protocol, and
// misbehaves when the file it is handed says so. Its first line is the cue:
//   CRASH  dies of a segmentation fault
//   HANG   never answers, and uses no CPU
//   SPIN   never answers, and keeps a core busy
//   ALLOC  asks for memory without end
//   CLOSE  closes its socket and waits without answering
//   TRAIL  answers, then sends a second answer nobody asked for
//   GARBLE answers "ok" and nothing more
//   SHRINK answers with 64 x 64 pixels in a memory file that it keeps
//          shrinking and growing again until the next request
//   BURN n uses n milliseconds of CPU time, then answers as plain text
// Any other file is answered as plain text, its bytes unchanged. Limits are
// armed as the real reader arms them, by the same code.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/ReaderProtocol.h"
#include "core/model/DocumentSnapshot.h"
#include "core/reader/RequestLimits.h"

namespace {

namespace protocol = tavelo::reader_protocol;
constexpr int kSocket = protocol::kSocketDescriptor;

std::string textReply(std::string_view text) {
  protocol::FrameWriter reply;
  reply.byte(std::uint8_t(protocol::Message::reply));
  reply.byte(std::uint8_t(protocol::Status::ok));
  reply.byte(std::uint8_t(tavelo::TextMethod::plainText));
  reply.u64(1);
  reply.string(text);
  return protocol::framed(reply.payload());
}

double cpuMilliseconds() {
  timespec used{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

// Shrinks and grows again the memory file SHRINK answered with, until the
// next request.
struct Shrinker {
  std::atomic<bool> stop{false};
  std::thread thread;
  ~Shrinker() { end(); }
  void end() {
    stop = true;
    if (thread.joinable()) thread.join();
    stop = false;
  }
};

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
  if (!protocol::sendAll(kSocket, protocol::framed(ready.payload()))) return 1;
  Shrinker shrinker;
  for (;;) {
    int descriptor = -1;
    char header[4];
    if (!protocol::receiveExactly(kSocket, header, sizeof header, descriptor)) return 0;
    const std::uint32_t length = *protocol::FrameReader(std::string_view(header, 4)).u32();
    std::string payload(length, '\0');
    if (!protocol::receiveExactly(kSocket, payload.data(), length, descriptor)) return 0;
    shrinker.end();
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

    tavelo::reader_limits::armForRequest(*addressSpace, *cpuSeconds);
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
    if (cue == "TRAIL") {
      // One send: the answer nobody asked for is there as soon as the first.
      if (!protocol::sendAll(kSocket, textReply(bytes) + textReply("PAS CE FICHIER"))) return 0;
      continue;
    }
    if (cue == "GARBLE") {
      protocol::FrameWriter reply;
      reply.byte(std::uint8_t(protocol::Message::reply));
      reply.byte(std::uint8_t(protocol::Status::ok));
      if (!protocol::sendAll(kSocket, protocol::framed(reply.payload()))) return 0;
      continue;
    }
    if (cue == "SHRINK") {
      constexpr int kSide = 64;
      constexpr off_t kSize = off_t(kSide) * kSide * 4;
      const int memory = ::memfd_create("shrinking", MFD_CLOEXEC);
      if (memory < 0 || ::ftruncate(memory, kSize) != 0) return 3;
      shrinker.thread = std::thread([memory, &shrinker] {
        for (bool whole = false; !shrinker.stop; whole = !whole) (void)::ftruncate(memory, whole ? kSize : 0);
        ::close(memory);
      });
      protocol::FrameWriter reply;
      reply.byte(std::uint8_t(protocol::Message::reply));
      reply.byte(std::uint8_t(protocol::Status::ok));
      reply.u32(kSide);
      reply.u32(kSide);
      reply.byte(1);
      if (!protocol::sendAll(kSocket, protocol::framed(reply.payload()), memory)) return 0;
      continue;
    }
    if (cue.starts_with("BURN ")) {
      const double until = cpuMilliseconds() + std::stod(cue.substr(5));
      while (cpuMilliseconds() < until) {
      }
    }
    if (!protocol::sendAll(kSocket, textReply(bytes))) return 0;
  }
}
