// Folder watcher costs, with the debounce and stability periods set to zero so
// that only the watcher's own work is timed (events, listings, stability
// bookkeeping), not its waits.
//
// BM_HandOutOneFile/N: one file dropped into an inbox that already holds N
//   settled files, until it comes out of the stream. Every listing reads the
//   whole folder, so this grows with N.
// BM_HandOutBurst/N: N files dropped at once, until all have come out.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/intake/FolderWatcher.h"

namespace {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavelo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(m_path, error);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

void writeSmallFile(const fs::path& path) { std::ofstream(path, std::ios::binary) << "total 12,50 EUR"; }

tavelo::FolderWatcher::Configuration immediate(bool emitExisting) {
  tavelo::FolderWatcher::Configuration configuration;
  configuration.debounce = std::chrono::nanoseconds(0);
  configuration.stabilityInterval = std::chrono::nanoseconds(0);
  configuration.emitExisting = emitExisting;
  return configuration;
}

void BM_HandOutOneFile(benchmark::State& state) {
  ScratchFolder inbox;
  for (int i = 0; i < state.range(0); ++i) writeSmallFile(inbox.path() / ("old-" + std::to_string(i) + ".txt"));
  tavelo::FolderWatcher watcher(inbox.path(), immediate(false));
  auto stream = watcher.stream();
  int dropped = 0;
  for (auto _ : state) {
    writeSmallFile(inbox.path() / ("new-" + std::to_string(dropped++) + ".pdf"));
    if (!stream->next()) state.SkipWithError("stream ended");
  }
  state.counters["files_in_inbox"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HandOutOneFile)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HandOutBurst(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto inbox = std::make_unique<ScratchFolder>();
    auto watcher = std::make_unique<tavelo::FolderWatcher>(inbox->path(), immediate(true));
    auto stream = watcher->stream();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) writeSmallFile(inbox->path() / ("doc-" + std::to_string(i) + ".txt"));
    for (int i = 0; i < count; ++i) {
      if (!stream->next()) state.SkipWithError("stream ended");
    }
    state.PauseTiming();
    watcher.reset();
    inbox.reset();
    state.ResumeTiming();
  }
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(count) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandOutBurst)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
