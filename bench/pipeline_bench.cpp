// The road of one file, from a settled file in the inbox to its document
// stored (and filed when confident): the program's library session handling
// one file (Pipeline::process) on one volume, with an empty store and with one
// holding 100,000 documents.
//
//   BM_ProcessTextFile/<documents>/<sync>      plain-text invoices, filed
//   BM_ProcessTextLayerPdf/<documents>/<sync>  one-page PDFs with a text layer, filed
//   BM_ProcessWithHeldDocuments/<held>/<sync>  plain-text invoices, filed, with
//                                              <held> documents waiting in the
//                                              inbox (the per-file cost should
//                                              not grow with them)
//
// <sync> 1 is the store as the application runs it (every commit synced); 0
// turns syncing off, so the difference is the share of the store's commits.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/intake/LibrarySession.h"
#include "core/intake/OnDiskNames.h"
#include "tests/reading/ExtractionFixtures.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

// The program's library session over a fresh folder: its store filled
// beforehand, then a pipeline start whose watch looks at an empty folder of
// its own, so that the files each iteration writes into `inbox` are handled
// by the timed call alone.
struct Road {
  fs::path folder, inbox, library;
  std::unique_ptr<LibrarySession> session;
  int counter = 0;

  explicit Road(int documents, DocumentStatus status = DocumentStatus::filed) {
    std::string pattern = (fs::temp_directory_path() / "tavelo-road-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    inbox = folder / "Entrée";
    library = folder / "Factures";
    fs::create_directories(inbox);
    fs::create_directories(library);
    fs::create_directories(folder / "Veille");
    session = std::make_unique<LibrarySession>(LibrarySession::Environment{}, LibrarySession::Callbacks{});
    if (!session->openStore(ondisk::storeFile(folder, false))) std::abort();
    TaveloStore& store = *session->store();
    if (!store.TEST_execute("BEGIN")) std::abort();
    for (int n = 0; n < documents; ++n) {
      char hash[65];
      std::snprintf(hash, sizeof hash, "%064d", n);
      ExtractionResult x;
      x.vendor = ExtractedField<std::string>::make("Fournisseur " + std::to_string(n % 1000), 1.0, FieldOrigin::label);
      const bool held = status != DocumentStatus::filed;
      fs::path current = held ? inbox / ("attente-" + std::to_string(n) + ".pdf")
                              : fs::path("/lib/2024/2024-01/f" + std::to_string(n) + ".pdf");
      auto doc = DocumentSnapshot::make(Uuid::random(), hash, "/in/f" + std::to_string(n) + ".pdf", current, status, x,
                                        std::string(2000, 'x'), TextMethod::pdfText, std::nullopt, Uuid::random(),
                                        1.7e9 + n, 1.7e9 + n, std::nullopt);
      if (!store.upsertDocument(doc)) std::abort();
    }
    if (!store.TEST_execute("COMMIT")) std::abort();
    PipelineSettings settings;
    settings.destination = library;
    settings.useModel = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> running;
    session->startPipeline(folder / "Veille", library, settings, [&](const PipelineStartReport& report) {
      std::lock_guard lock(mutex);
      running = report.running;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running.has_value(); });
    if (!*running) std::abort();
  }
  ~Road() {
    session.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  std::vector<std::string> invoiceLines() {
    int n = ++counter;
    return {"EDF SA", "Facture n° " + std::to_string(100000 + n), "Date de facture : 15/03/2026",
            "Consommation " + std::to_string(n) + " kWh", "Total TTC : " + std::to_string(10 + n % 90) + ",99 €"};
  }
};

Road& road(int documents, DocumentStatus status = DocumentStatus::filed) {
  static std::map<std::pair<int, DocumentStatus>, std::unique_ptr<Road>> roads;
  auto& r = roads[{documents, status}];
  if (!r) r = std::make_unique<Road>(documents, status);
  return *r;
}

void setSync(Road& r, bool sync) {
  if (!r.session->store()->TEST_execute(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF")) std::abort();
}

template <class Write>
void processLoop(benchmark::State& state, Write write, DocumentStatus status = DocumentStatus::filed) {
  Road& r = road(static_cast<int>(state.range(0)), status);
  setSync(r, state.range(1) != 0);
  int filed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path file = write(r);
    state.ResumeTiming();
    const PipelineOutcome outcome = r.session->process(file).value();
    if (outcome.kind == PipelineOutcome::Kind::filed) ++filed;
  }
  setSync(r, true);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["filed"] = filed;
}

fs::path writeTextInvoice(Road& r) {
  fs::path file = r.inbox / ("facture-" + std::to_string(r.counter + 1) + ".txt");
  std::ofstream out(file, std::ios::binary);
  for (const auto& line : r.invoiceLines()) out << line << "\n";
  return file;
}

void BM_ProcessTextFile(benchmark::State& state) { processLoop(state, writeTextInvoice); }
BENCHMARK(BM_ProcessTextFile)->ArgsProduct({{0, 100000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessTextLayerPdf(benchmark::State& state) {
  processLoop(state, [](Road& r) {
    fs::path file = r.inbox / ("facture-" + std::to_string(r.counter + 1) + ".pdf");
    fixtures::PdfPageLayout page;
    page.lines = r.invoiceLines();
    fixtures::writeBytes(file, fixtures::makePdf({page}));
    return file;
  });
}
BENCHMARK(BM_ProcessTextLayerPdf)->ArgsProduct({{0, 100000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessWithHeldDocuments(benchmark::State& state) {
  processLoop(state, writeTextInvoice, DocumentStatus::inbox);
}
BENCHMARK(BM_ProcessWithHeldDocuments)->ArgsProduct({{0, 10000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavelo
