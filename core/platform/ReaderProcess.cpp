/*
 * Runs a reader program as a child process and trades length-framed messages with it over a Unix
 * socket pair. ask() holds m_mutex for a whole exchange. It replaces a reader that has ended or
 * spoken unasked, starts one through startLocked() when none runs, sends the frame and reads the
 * reply with receiveLocked(). endLocked() closes the socket and reaps the child, returning how it
 * ended. Children are spawned on the one Spawner thread, and a descriptor that comes with a reply
 * waits in m_received until it is handed over or closed.
 */
#include "core/platform/ReaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "core/platform/ReaderProtocol.h"
#include "core/platform/SystemErrorText.h"

extern char** environ;

namespace tavelo {

namespace fs = std::filesystem;
namespace protocol = reader_protocol;

namespace {

// How long a new reader may take to say it is ready.
constexpr auto kStartDeadline = std::chrono::seconds(20);

// A reader is told to die with the thread that started it (the kernel's
// parent-death signal follows the thread, not the process). Readers are
// therefore started from one thread that lives as long as the program.
class Spawner {
 public:
  // Never destroyed: its thread runs until the program ends. A child made by
  // fork() has no such thread, and makes a spawner of its own.
  static Spawner& instance() {
    // The fork handler runs in a forked child and clears s_instance, since the spawner thread does
    // not exist there; it is registered once, on the first call.
    static const bool watched = [] {
      ::pthread_atfork(nullptr, nullptr, [] { s_instance.store(nullptr); });
      return true;
    }();
    (void)watched;
    Spawner* spawner = s_instance.load();
    if (spawner) return *spawner;
    auto* made = new Spawner;
    // On failure compare_exchange_strong loads the winner into spawner, so the losing thread
    // returns the other thread's spawner.
    if (s_instance.compare_exchange_strong(spawner, made)) return *made;
    delete made;  // (never started: another thread made one first)
    return *spawner;
  }

  template <class F>
  auto run(F job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(m_mutex);
      if (!m_started) startThread();
      m_started = true;
      m_jobs.emplace_back([&task] { task(); });
    }
    m_changed.notify_one();
    return result.get();
  }

 private:
  static inline std::atomic<Spawner*> s_instance{nullptr};

  Spawner() = default;
  void startThread() {
    // The worker runs jobs one at a time in the order queued; it is detached and never ends, so
    // the Spawner it uses must never be deleted.
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(m_mutex);
          m_changed.wait(lock, [this] { return !m_jobs.empty(); });
          job = std::move(m_jobs.front());
          m_jobs.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
  bool m_started = false;                    // guarded by m_mutex
};

// unavailable marks failures to start a reader; ended marks a reader lost during an exchange.
ReaderFailure unavailable(std::string reason) { return {ReaderFailure::Kind::unavailable, std::move(reason)}; }
ReaderFailure ended(std::string reason) { return {ReaderFailure::Kind::ended, std::move(reason)}; }

// SIGXCPU, the CPU time limit, is named; other signals and exit codes are given by number.
std::string waitStatusText(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU) return "temps de calcul dépassé";
    return "arrêté par le signal " + std::to_string(signal);
  }
  if (WIFEXITED(status)) return "terminé avec le code " + std::to_string(WEXITSTATUS(status));
  return "arrêté";
}

}  // namespace

// A tavelo-reader beside the running program is preferred. Failing that, the build path is used
// when one is compiled in; otherwise the unchecked beside path is returned, a bare relative name
// when /proc/self/exe could not be read.
fs::path defaultReaderProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path beside = self.parent_path() / "tavelo-reader";
    if (fs::is_regular_file(beside, error)) return beside;
  }
#ifdef TAVELO_READER_BUILD_PATH
  return fs::path(TAVELO_READER_BUILD_PATH);
#else
  return self.parent_path() / "tavelo-reader";
#endif
}

ReaderProcess::ReaderProcess(fs::path program) : m_program(std::move(program)) {}

// The reader is killed at once rather than given time to exit.
ReaderProcess::~ReaderProcess() {
  std::lock_guard lock(m_mutex);
  endLocked(true);
}

pid_t ReaderProcess::processID() const { return m_shownPid; }

// With kill false, waitpid is polled for up to 2 seconds first. A child not reaped by then, or any
// child when kill is true, gets SIGKILL and a blocking wait retried on EINTR. The result is the
// wait status as text, or empty when there was no child or it was not reaped.
std::string ReaderProcess::endLocked(bool kill) {
  std::string reason;
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
  if (m_pid > 0) {
    int status = 0;
    pid_t reaped = 0;
    if (!kill) {
      // A reader that closed its end is ending: give it a moment to say how.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while ((reaped = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped != m_pid) {
      ::kill(m_pid, SIGKILL);
      do {
        reaped = ::waitpid(m_pid, &status, 0);
      } while (reaped < 0 && errno == EINTR);
    }
    if (reaped == m_pid) reason = waitStatusText(status);
  }
  m_pid = 0;
  m_shownPid = 0;
  return reason;
}

// Spawns the reader with its socket end at kSocketDescriptor and waits up to kStartDeadline for a
// single one-byte ready message with nothing after it. Any other outcome kills the child and is
// reported as unavailable.
Result<void, ReaderFailure> ReaderProcess::startLocked() {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return fail(unavailable(systemErrorDescription(errno)));
  // The reader's end must not sit at the number it is moved to (a move onto
  // itself would keep its close-on-exec flag).
  if (sockets[1] == protocol::kSocketDescriptor) {
    const int moved = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, protocol::kSocketDescriptor + 1);
    ::close(sockets[1]);
    if (moved < 0) {
      ::close(sockets[0]);
      return fail(unavailable(systemErrorDescription(errno)));
    }
    sockets[1] = moved;
  }

  const std::string path = m_program.string();
  // The spawn runs on the spawner thread; the lambda captures sockets and path by reference, which
  // stays valid because run() waits for it.
  auto [spawned, pid] = Spawner::instance().run([&]() -> std::pair<int, pid_t> {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin and stdout become /dev/null and stderr is inherited. The dup2 copy of the socket does
    // not keep the close-on-exec flag, and every descriptor above kSocketDescriptor is closed in
    // the child.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], protocol::kSocketDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, protocol::kSocketDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program's blocked or ignored signals are not the reader's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return {error, child};
  });
  ::close(sockets[1]);
  if (spawned != 0) {
    ::close(sockets[0]);
    return fail(unavailable(systemErrorDescription(spawned) + " (" + path + ")"));
  }
  m_pid = pid;
  m_shownPid = pid;
  m_socket = sockets[0];

  auto ready = receiveLocked(std::chrono::steady_clock::now() + kStartDeadline);
  // A descriptor sent with the ready message is not wanted and is closed.
  if (m_received >= 0) ::close(m_received);
  m_received = -1;
  if (!ready || ready->empty() || std::uint8_t(ready->front()) != std::uint8_t(protocol::Message::ready) ||
      ready->size() != 1 || !quietLocked()) {
    std::string reason = ready ? std::string("réponse inattendue") : ready.error().reason;
    const std::string end = endLocked(true);
    // When the reader died during start-up, its exit reason replaces the receive error.
    if (!end.empty() && !ready) reason = end;
    return fail(unavailable(reason + " (" + path + ")"));
  }
  return {};
}

// True unless at least one byte is waiting. The peek reads nothing and does not block; no data, a
// closed end and other errors all count as quiet.
bool ReaderProcess::quietLocked() const {
  char next;
  for (;;) {
    const ssize_t peeked = ::recv(m_socket, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && errno == EINTR) continue;
    return peeked <= 0;
  }
}

// Reads a 4-byte length, then that many bytes, and returns the payload alone; a length of 5 makes
// wanted 9 and returns received.substr(4). Each read asks only for what the frame still lacks, so
// bytes of a later frame stay in the socket for quietLocked() to see.
Result<std::string, ReaderFailure> ReaderProcess::receiveLocked(std::chrono::steady_clock::time_point deadline) {
  std::string received;
  std::size_t wanted = 4;
  bool haveLength = false;
  for (;;) {
    while (received.size() < wanted) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        endLocked(true);
        return fail(ended("délai dépassé"));
      }
      pollfd watched{m_socket, POLLIN, 0};
      // Each poll waits at most a minute, or one millisecond past the deadline, so the check after
      // waking sees the deadline passed; EINTR and timeouts go back to that check.
      const int ready = ::poll(&watched, 1, int(std::min<std::int64_t>(left.count() + 1, 60'000)));
      if (ready < 0 && errno != EINTR) return fail(ended(endLocked(true)));
      if (ready <= 0) continue;
      char buffer[64 * 1024];
      const std::size_t room = std::min(sizeof buffer, wanted - received.size());
      iovec io{buffer, room};
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      // Room for four descriptors per message; MSG_CMSG_CLOEXEC keeps received ones from reaching
      // readers spawned later.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = ::recvmsg(m_socket, &message, MSG_CMSG_CLOEXEC);
      if (got > 0) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
          if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
          const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            // Only the first descriptor is kept; extras, in this message or later ones, are
            // closed.
            if (m_received < 0) m_received = descriptor;
            else ::close(descriptor);
          }
        }
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // The reader closed its end: it ended; say how.
        std::string reason = endLocked(false);
        return fail(ended(reason.empty() ? "fermé" : reason));
      }
      received.append(buffer, std::size_t(got));
    }
    if (haveLength) return received.substr(4);
    protocol::FrameReader header(received);
    const std::uint32_t length = *header.u32();
    // A length over kMaxFrameBytes ends the reader instead of being buffered.
    if (length > protocol::kMaxFrameBytes) {
      endLocked(true);
      return fail(ended("réponse trop longue"));
    }
    haveLength = true;
    wanted = 4 + std::size_t(length);
  }
}

// Returns the reply payload without its leading message byte. deadline counts from each send. A
// failed send ends the reader and retries once on a fresh one; any failure after the request was
// sent is returned at once.
Result<std::string, ReaderFailure> ReaderProcess::ask(std::string_view payload, int descriptor,
                                                     std::chrono::milliseconds deadline, int* received,
                                                     const ReplyCheck& understood) {
  std::lock_guard lock(m_mutex);
  if (received) *received = -1;
  // A descriptor the reply brought is the caller's, or closed.
  struct Handover {
    int& held;
    int* to;
    ~Handover() {
      if (held >= 0 && to) *to = held;
      else if (held >= 0) ::close(held);
      held = -1;
    }
  } handover{m_received, nullptr};
  const std::string frame = protocol::framed(payload);
  // A reader that ended while idle is replaced, and the request goes to the
  // new one; so is one that spoke unasked, whose next bytes would be taken
  // for the answer to this request.
  if (m_pid > 0) {
    int status = 0;
    // m_pid is cleared first, so endLocked() only closes the socket and neither signals nor waits
    // on a child already reaped.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = 0;
      endLocked(false);
    } else if (!quietLocked()) {
      endLocked(true);
    }
  }
  for (int attempt = 0;; ++attempt) {
    if (m_pid == 0) {
      if (auto started = startLocked(); !started) return fail(started.error());
    }
    const auto sentAt = std::chrono::steady_clock::now();
    if (reader_protocol::sendAll(m_socket, frame, descriptor)) {
      auto reply = receiveLocked(sentAt + deadline);
      if (!reply) return reply;
      // The answer is all the reader says: bytes past it mean its lengths lie.
      if (reply->empty() || std::uint8_t(reply->front()) != std::uint8_t(protocol::Message::reply) ||
          !quietLocked()) {
        endLocked(true);
        return fail(ended("réponse inattendue"));
      }
      reply->erase(0, 1);
      // understood sees the payload and any descriptor received; a false answer ends the reader.
      if (understood && !understood(*reply, m_received)) {
        endLocked(true);
        return fail(ended("réponse incompréhensible"));
      }
      handover.to = received;
      return reply;
    }
    // errno is kept across endLocked(), whose close and waitpid calls may change it.
    const int sendError = errno;
    std::string reason = endLocked(true);
    errno = sendError;
    // A second failed send returns the reader's end reason, or the send error when there is none.
    if (attempt > 0) return fail(ended(reason.empty() ? systemErrorDescription(errno) : reason));
  }
}

}  // namespace tavelo
