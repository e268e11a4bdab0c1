// The application's list reload (AppState::refresh), which runs after every
// file the watch thread processes, over an empty library and over 100,000
// filed documents with texts of about 2,000 characters. It measures the
// whole reload as the application runs it: the store fetches on a pool
// thread, the queued hand-over, and the comparison and replacement of the
// lists on the GUI thread.
//
//   BM_Reload/0, BM_Reload/100000   one full reload (start-up, review, undo)
//   BM_ReloadAfterFile/0, /100000   the reload after one processed file, as
//                                   the watch task runs it; the difference is
//                                   what each file costs in a large library
//   BM_FetchFiled/withText          the store's full list, as the lists were
//   BM_FetchFiled/withoutText       read before: what leaving the text out saves
//
// Counters: listHeap_MB, heap held by the two lists after a reload;
// heapGrowth_MB, heap in use after the last reload minus after the first
// (memory must not grow from reload to reload); peakRSS_MB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/shell/state/AppState.h"
#include "core/intake/OnDiskNames.h"
#include "core/intake/Pipeline.h"
#include "core/store/TaveloStore.h"
#include "bench/BenchDocuments.h"

namespace tavelo {
namespace {


using bench::hashFor;
using bench::textFor;

DocumentSnapshot documentFor(int n, std::mt19937& rng) {
  const int month = 1 + n % 12;
  const int year = 2020 + (n / 12) % 7;
  ExtractionResult x;
  x.date = ExtractedField<DocumentDate>::make(DocumentDate::make(year, month, 1 + n % 28), 0.9, FieldOrigin::label);
  x.vendor = ExtractedField<std::string>::make("Vendor " + std::to_string(n % 1000), 0.9, FieldOrigin::heuristic);
  x.amount = ExtractedField<Decimal>::make(Decimal::fromParts(1000 + n, 2), 0.9, FieldOrigin::heuristic);
  x.currency = ExtractedField<std::string>::make(std::string("EUR"), 1.0, FieldOrigin::heuristic);
  char monthFolder[32];
  std::snprintf(monthFolder, sizeof monthFolder, "%04d/%04d-%02d/", year, year, month);
  const auto name = "facture-" + std::to_string(n) + ".pdf";
  return DocumentSnapshot::make(Uuid::random(), hashFor(n), "/home/u/Entrée/" + name,
                                std::string("/home/u/Factures/") + monthFolder + name, DocumentStatus::filed, x,
                                textFor(rng), TextMethod::pdfText, std::nullopt, Uuid::random(), 1.7e9 + n,
                                1.7e9 + n + 0.5, std::nullopt);
}

// A data folder with a store of `documents` filed documents, and a state
// started over it (no folders chosen: the store is open, nothing watched).
struct Library {
  std::filesystem::path folder;
  std::unique_ptr<AppState> state;

  explicit Library(int documents) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-reload-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder.string()));
    {
      auto store = TaveloStore::open(ondisk::storeFile(ondisk::programDataFolder(folder), false));
      if (!store) std::abort();
      std::mt19937 rng(42);
      if (!(*store)->TEST_execute("BEGIN")) std::abort();
      for (int n = 0; n < documents; ++n)
        if (!(*store)->upsertDocument(documentFor(n, rng))) std::abort();
      if (!(*store)->TEST_execute("COMMIT")) std::abort();
      (void)(*store)->TEST_execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    AppState::Environment environment;
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    environment.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    state = std::make_unique<AppState>(environment);
    run([&](auto done) { state->start(done); });
  }
  ~Library() {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  template <class Operation>
  static void run(Operation operation) {
    bool finished = false;
    operation([&] { finished = true; });
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

double heapInUseMB() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Reload(benchmark::State& state) {
  const double heapBeforeLibrary = heapInUseMB();
  Library library(static_cast<int>(state.range(0)));
  Library::run([&](auto done) { library.state->refresh(done); });
  const double heapAfterFirst = heapInUseMB();
  for (auto _ : state) Library::run([&](auto done) { library.state->refresh(done); });
  malloc_trim(0);
  state.counters["documents"] = static_cast<double>(library.state->library().size());
  state.counters["listHeap_MB"] = heapAfterFirst - heapBeforeLibrary;
  state.counters["heapGrowth_MB"] = heapInUseMB() - heapAfterFirst;
  state.counters["peakRSS_MB"] = peakResidentMB();
}
BENCHMARK(BM_Reload)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A new held document per iteration, stored as the pipeline stores it, then
// the reload the watch task asks for: with the outcome's document as stored
// (second argument 1), or one whose document is read again by id (0).
void BM_ReloadAfterFile(benchmark::State& state) {
  const bool asStored = state.range(1) != 0;
  state.SetLabel(asStored ? "asStored" : "readAgain");
  Library library(static_cast<int>(state.range(0)));
  Library::run([&](auto done) { library.state->refresh(done); });
  auto store = library.state->store();
  std::mt19937 rng(9);
  int n = 1000000;
  const double heapAfterFirst = heapInUseMB();
  for (auto _ : state) {
    state.PauseTiming();
    DocumentSnapshot document = documentFor(n, rng);
    document.status = DocumentStatus::inbox;
    document.addedAt = 1.8e9 + n++;
    auto stored = store->upsertDocument(document);
    if (!stored) state.SkipWithError("upsert failed");
    const PipelineOutcome outcome{PipelineOutcome::Kind::inbox, stored ? *stored : document,
                                  PipelineOutcome::Problem::none, asStored && stored};
    state.ResumeTiming();
    Library::run([&](auto done) { library.state->refreshAfter(outcome, done); });
  }
  if (library.state->inbox().size() != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("the inbox list missed a document");
  malloc_trim(0);
  state.counters["heapGrowth_MB"] = heapInUseMB() - heapAfterFirst;
}
BENCHMARK(BM_ReloadAfterFile)
    ->ArgsProduct({{0, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseRealTime();

void BM_FetchFiled(benchmark::State& state) {
  const bool withText = state.range(0) != 0;
  state.SetLabel(withText ? "withText" : "withoutText");
  Library library(100000);
  auto store = library.state->store();
  double heldMB = 0;
  for (auto _ : state) {
    const double before = heapInUseMB();
    auto fetched = withText ? store->fetchDocuments(DocumentStatus::filed)
                            : store->fetchDocumentsWithoutText(DocumentStatus::filed);
    if (!fetched) state.SkipWithError("fetch failed");
    state.PauseTiming();
    heldMB = heapInUseMB() - before;
    fetched = std::vector<DocumentSnapshot>();
    state.ResumeTiming();
  }
  state.counters["resultHeap_MB"] = heldMB;
}
BENCHMARK(BM_FetchFiled)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavelo

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
