// ReaderProcess: the program's side of one document reader, a process of the
// project's own (tavelo-reader) that parses what the program must not parse
// itself. The reader is started on first need and kept; one that crashed, met
// one of its limits or passed its deadline is ended, and the next request
// starts a new one.
//
// The reader runs under the limits each request carries: it sets its
// address-space and CPU-time limits before reading (the CPU limit counts from
// what it has used so far, so no request pays for the ones before it), and
// the program ends it once the request's wall-clock deadline passes. It dies
// with the program.
//
// Thread contract: ask() may be called from any thread; requests are served
// one at a time, a second caller waits for the first.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/platform/Result.h"

namespace tavelo {

// What one request may cost the reader.
struct ReaderLimits {
  // The reader's whole address space while it serves the request.
  std::uint64_t addressSpaceBytes = std::uint64_t{1} << 30;
  // CPU time the request may use.
  std::chrono::seconds cpuTime{60};
  // Time from the request to its answer.
  std::chrono::milliseconds wallClock{std::chrono::seconds(120)};

  friend bool operator==(const ReaderLimits&, const ReaderLimits&) = default;
};

// Why a request got no answer.
struct ReaderFailure {
  enum class Kind {
    unavailable,  // no reader could be started: not the request's fault
    ended,        // the reader crashed, met a limit or passed its deadline while serving it
  };
  Kind kind = Kind::ended;
  // What happened, in French, for logs and alerts ("signal 9", "délai dépassé").
  std::string reason;

  std::string description() const { return reason; }
};

// The installed reader: `tavelo-reader` beside the running program, or the
// build tree's when the program runs from there.
std::filesystem::path defaultReaderProgram();

class ReaderProcess {
 public:
  explicit ReaderProcess(std::filesystem::path program);
  // Ends the reader at once.
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  const std::filesystem::path& program() const { return m_program; }

  // Sends `payload` as one frame, with `descriptor` beside it unless it is
  // negative, and returns the reply's payload. A reader found dead before the
  // request is replaced and the request sent to the new one; a reader that
  // ends while serving it is not asked again. A descriptor that comes with
  // the reply goes to `*received` (the caller closes it; -1 when none came),
  // or is closed when `received` is null.
  //
  // `understood`, when given, judges the reply (and the descriptor beside it,
  // -1 when none) before it is returned: a reader whose reply makes no sense,
  // or that says more than its reply, is out of step with the program, and is
  // ended and replaced like one that crashed.
  using ReplyCheck = std::function<bool(std::string_view reply, int descriptor)>;
  Result<std::string, ReaderFailure> ask(std::string_view payload, int descriptor, std::chrono::milliseconds deadline,
                                         int* received = nullptr, const ReplyCheck& understood = {});

  // The running reader's process id, 0 when none runs (for tests); does not
  // wait for a request in progress.
  pid_t processID() const;

 private:
  Result<void, ReaderFailure> startLocked();
  // Kills and reaps the reader; `reason` says how it ended when known.
  std::string endLocked(bool kill);
  Result<std::string, ReaderFailure> receiveLocked(std::chrono::steady_clock::time_point deadline);
  // Whether the reader has said nothing that was not asked for (no bytes
  // wait on its socket, though it may have closed it).
  bool quietLocked() const;

  const std::filesystem::path m_program;
  mutable std::mutex m_mutex;
  pid_t m_pid = 0;    // guarded by m_mutex
  int m_socket = -1;  // guarded by m_mutex
  int m_received = -1;  // guarded by m_mutex: a descriptor that came with the reply being read
  std::atomic<pid_t> m_shownPid{0};  // m_pid, readable while a request holds the mutex
};

}  // namespace tavelo
