// tavelo-road: the headless road of Tavelo, end to end, for the reliability
// tests. It runs the program's own library session (core/intake/
// LibrarySession.h) over a real inbox, library and store: the store opened,
// the filer's recovery, the interrupted filings settled, the inbox watched,
// every file that settles read and filed; and exits once nothing has
// happened for --idle seconds. The library's volume (the mount point that held
// it when something was last filed there) is kept beside the store, in
// FILE.library-volume, as the application keeps it in the library's bookmark.
// With --crash-at it kills itself with SIGKILL at one named point of the road,
// as a power cut or a crash would, through the session's journal and disk
// seams. The watch's timings are shorter than the program's, so that a road
// runs quickly.
//
//   tavelo-road --inbox DIR --library DIR --store FILE [--idle SECONDS]
//               [--crash-at filing|pending|moved|done|copy|saved]
//
// Not a user command: a test program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "core/filing/Filer.h"
#include "core/intake/LibrarySession.h"

namespace fs = std::filesystem;
using namespace tavelo;

namespace {

std::string gCrashAt;

[[noreturn]] void crash() {
  std::fflush(stdout);
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

// The store as the filer's journal, with a crash after chosen records.
class CrashJournal final : public OperationJournal {
 public:
  explicit CrashJournal(OperationJournal& inner) : m_inner(inner) {}
  Result<void, JournalError> record(const FileOperation& op) override {
    auto r = m_inner.record(op);
    if (op.kind == FileOperation::Kind::move && !op.reverts) {
      if (gCrashAt == "pending" && op.state == FileOperation::State::pending) crash();
      if (gCrashAt == "done" && op.state == FileOperation::State::done) crash();
    }
    return r;
  }
  Result<std::vector<FileOperation>, JournalError> allOperations() override { return m_inner.allOperations(); }

 private:
  OperationJournal& m_inner;
};

// The real disk, with a crash as a filing begins (the document stored, the
// disk not yet touched), after a document's rename, or halfway through a copy.
class CrashDisk final : public ForwardingFilerDisk {
 public:
  Result<EntryStatus, std::error_code> status(const fs::path& path) override {
    if (gCrashAt == "filing") crash();
    return ForwardingFilerDisk::status(path);
  }
  std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override {
    auto ec = ForwardingFilerDisk::renameNoReplace(from, to);
    if (!ec && gCrashAt == "moved") crash();
    return ec;
  }
  std::error_code copyFile(const fs::path& from, const fs::path& to) override {
    if (gCrashAt == "copy") {
      // Half of the file reaches the temporary copy, then the process dies.
      std::ifstream in(from, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream out(to, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
      out.flush();
      crash();
    }
    return ForwardingFilerDisk::copyFile(from, to);
  }
};

const char* kindName(PipelineOutcome::Kind k) {
  switch (k) {
    case PipelineOutcome::Kind::filed: return "filed";
    case PipelineOutcome::Kind::inbox: return "inbox";
    case PipelineOutcome::Kind::duplicate: return "duplicate";
    case PipelineOutcome::Kind::failed: return "failed";
  }
  return "?";
}

// When something last happened on the road; the program ends once nothing
// has for a while.
class Activity {
 public:
  void touch() {
    std::lock_guard lock(m_mutex);
    m_last = std::chrono::steady_clock::now();
  }
  // Returns once nothing happened for `quiet`; each wait ends at the latest
  // deadline, which a touch meanwhile pushes back.
  void waitForQuiet(std::chrono::steady_clock::duration quiet) {
    std::unique_lock lock(m_mutex);
    while (std::chrono::steady_clock::now() < m_last + quiet) m_changed.wait_until(lock, m_last + quiet);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;  // never notified: only its deadlines end the waits
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();  // guarded by m_mutex
};

}  // namespace

int main(int argc, char** argv) {
  fs::path inbox, library, storeFile;
  double idleSeconds = 1.5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--inbox") inbox = argv[i + 1];
    else if (flag == "--library") library = argv[i + 1];
    else if (flag == "--store") storeFile = argv[i + 1];
    else if (flag == "--idle") idleSeconds = std::stod(argv[i + 1]);
    else if (flag == "--crash-at") gCrashAt = argv[i + 1];
  }
  if (inbox.empty() || library.empty() || storeFile.empty()) {
    std::fprintf(stderr, "usage: tavelo-road --inbox DIR --library DIR --store FILE [--idle S] [--crash-at POINT]\n");
    return 2;
  }

  // The library's volume, kept beside the store between runs.
  const fs::path volumeFile = storeFile.native() + ".library-volume";
  const fs::path libraryKey = fs::absolute(library).lexically_normal();
  Activity activity;

  LibrarySession::Environment environment;
  environment.options.debounce = std::chrono::milliseconds(50);
  environment.options.stabilityInterval = std::chrono::milliseconds(150);
  environment.journal = [](OperationJournal& store) { return std::make_unique<CrashJournal>(store); };
  environment.disk = std::make_shared<CrashDisk>();
  LibrarySession::Callbacks callbacks;
  callbacks.handled = [&](std::uint64_t, const PipelineOutcome& outcome, const std::function<void()>& next) {
    if (gCrashAt == "saved" && outcome.kind == PipelineOutcome::Kind::filed) crash();
    std::printf("%s %s%s%s\n", kindName(outcome.kind), outcome.snapshot.currentURL.c_str(),
                outcome.snapshot.error ? " " : "", outcome.snapshot.error.value_or("").c_str());
    std::fflush(stdout);
    activity.touch();
    next();
  };
  callbacks.libraryVolume = [&](const fs::path&, const fs::path& mountPoint) {
    // Written whole under another name, then renamed over the old one.
    const fs::path written = volumeFile.native() + ".new";
    {
      std::ofstream out(written, std::ios::trunc);
      out << libraryKey.native() << '\n' << mountPoint.native() << '\n';
    }
    std::error_code ignored;
    fs::rename(written, volumeFile, ignored);
  };
  LibrarySession session(std::move(environment), std::move(callbacks));

  if (auto opened = session.openStore(storeFile); !opened) {
    std::fprintf(stderr, "Base de données illisible : %s\n", opened.error().description().c_str());
    return 1;
  }
  PipelineSettings settings;
  settings.destination = library;
  settings.useModel = false;
  settings.defaultCurrency = LibraryOptions{}.defaultCurrency;
  if (std::ifstream in(volumeFile); in) {
    std::string root, mountPoint;
    if (std::getline(in, root) && std::getline(in, mountPoint) && root == libraryKey.native() && !mountPoint.empty())
      settings.libraryVolume = fs::path(mountPoint);
  }
  session.startPipeline(inbox, library, settings, [&](const PipelineStartReport& report) {
    if (report.recoveryFailure)
      std::fprintf(stderr, "Réconciliation du journal impossible : %s\n", report.recoveryFailure->description().c_str());
    activity.touch();
  });

  activity.waitForQuiet(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(idleSeconds)));
  session.stop();
  return 0;
}
