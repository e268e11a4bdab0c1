// Filing against plain mv(1) of the same files:
//  - 1,000 small files on one volume (a rename each, plus journal and sync);
//  - 100 files of 5 MB from the temporary folder to /dev/shm (copy, sync,
//    two digests, rename, sync).
// Wall-clock time; the files are made again, untimed, before each iteration.
// Per file, divide the reported time by the "files" counter.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filing/FileOperation.h"
#include "core/filing/Filer.h"
#include "core/filing/RenameTemplate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tavelo;

// mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that folder, so the
// returned path exists and is empty; a failure throws and ends the benchmark.
fs::path makeTempFolder(const fs::path& parent) {
  std::string pattern = (parent / "tavelo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Inbox and library live under separate fresh folders on the volumes given, and the destructor
// removes both parents, so moved and unmoved files go together.
struct Files {
  fs::path inboxParent, libraryParent, inbox, library;
  std::vector<fs::path> sources;

  Files(const fs::path& inboxVolume, const fs::path& libraryVolume, int count, std::size_t size)
      : inboxParent(makeTempFolder(inboxVolume)), libraryParent(makeTempFolder(libraryVolume)) {
    inbox = inboxParent / "Entree";
    library = libraryParent / "Factures";
    fs::create_directories(inbox);
    // The month folder is made in advance so mv has a destination; it is the folder the September
    // 2026 date in fileAll points to.
    fs::create_directories(library / "2026/2026-09");
    std::string bytes(size, 'x');
    for (int i = 0; i < count; ++i) {
      // Only the first byte changes, cycling a to z, so files 26 apart have the same content.
      bytes[0] = static_cast<char>('a' + i % 26);
      auto path = inbox / ("scan-" + std::to_string(i) + ".pdf");
      std::ofstream(path, std::ios::binary) << bytes;
      sources.push_back(path);
    }
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(inboxParent, ec);
    fs::remove_all(libraryParent, ec);
  }
};

// Every file goes through a new Filer with an in-memory journal, under one shared template and
// date but its own vendor name; the first failure throws with its description.
void fileAll(const Files& files) {
  InMemoryJournal journal;
  Filer filer(journal);
  auto renameTemplate = *RenameTemplate::parsePattern("{date:yyyy-MM}_{vendor}_{amount}.{ext}");
  RenameFields fields;
  fields.date = DocumentDate::make(2026, 9, 3);
  fields.amount = Decimal::parse("59.99");
  for (std::size_t i = 0; i < files.sources.size(); ++i) {
    fields.vendor = "Fournisseur " + std::to_string(i);
    auto outcome = filer.fileDocument(files.sources[i], files.library, fields, renameTemplate, Uuid::random());
    if (!outcome) throw std::runtime_error(outcome.error().description());
  }
}

// One mv(1) process moving every file into the month folder, as a user would.
void mvAll(const Files& files) {
  // One argument list of every source followed by the folder, so a single mv process moves them
  // all.
  std::vector<std::string> args{"mv"};
  for (const auto& s : files.sources) args.push_back(s.string());
  args.push_back((files.library / "2026/2026-09").string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp looks mv up in PATH; the child keeps this process's output streams.
  if (posix_spawnp(&pid, "mv", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn mv");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("mv failed");
}

// The Files are made and destroyed while timing is paused: the inner block ends before
// ResumeTiming, so only Move is timed, not the writing or removal of files.
template <void (*Move)(const Files&)>
void run(benchmark::State& state, const fs::path& libraryVolume, int count, std::size_t size) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Files files(fs::temp_directory_path(), libraryVolume, count, size);
      state.ResumeTiming();
      Move(files);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["files"] = count;
  state.SetItemsProcessed(state.iterations() * count);
  // Bytes per iteration: 100 files × 5,242,880 = 524,288,000 for the large case; 1,000 × 4,096 =
  // 4,096,000 for the small one.
  state.SetBytesProcessed(state.iterations() * count * static_cast<std::int64_t>(size));
}

void BM_Filer_1000SmallFiles_OneVolume(benchmark::State& state) {
  run<fileAll>(state, fs::temp_directory_path(), 1000, 4096);
}
void BM_Mv_1000SmallFiles_OneVolume(benchmark::State& state) {
  run<mvAll>(state, fs::temp_directory_path(), 1000, 4096);
}
void BM_Filer_100Files5MB_AcrossVolumes(benchmark::State& state) {
  // The sources stay in the temporary folder and the library goes to /dev/shm, the across-volumes
  // case.
  run<fileAll>(state, "/dev/shm", 100, 5 * 1024 * 1024);
}
void BM_Mv_100Files5MB_AcrossVolumes(benchmark::State& state) {
  run<mvAll>(state, "/dev/shm", 100, 5 * 1024 * 1024);
}

BENCHMARK(BM_Filer_1000SmallFiles_OneVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mv_1000SmallFiles_OneVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Filer_100Files5MB_AcrossVolumes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mv_100Files5MB_AcrossVolumes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
