// The road of one file, from a settled file in the inbox to its document
// stored (and filed when confident): Pipeline::process on one volume, with an
// empty store and with one holding 100,000 documents.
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

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/filing/Filer.h"
#include "core/intake/Options.h"
#include "core/intake/Pipeline.h"
#include "core/reading/TextExtractor.h"
#include "core/reading/VendorMatcher.h"
#include "core/store/TaveloStore.h"
#include "tests/reading/ExtractionFixtures.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

struct Road {
  fs::path folder, inbox, library;
  std::unique_ptr<TaveloStore> store;
  std::unique_ptr<Filer> filer;
  TextExtractor extractor = makeTextExtractor(LibraryOptions{});
  std::unique_ptr<Pipeline> pipeline;
  int counter = 0;

  explicit Road(int documents, DocumentStatus status = DocumentStatus::filed) {
    std::string pattern = (fs::temp_directory_path() / "tavelo-road-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    inbox = folder / "Entrée";
    library = folder / "Factures";
    fs::create_directories(inbox);
    fs::create_directories(library);
    store = std::move(TaveloStore::open(folder / storeFileName(false))).value();
    if (!store->TEST_execute("BEGIN")) std::abort();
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
      if (!store->upsertDocument(doc)) std::abort();
    }
    if (!store->TEST_execute("COMMIT")) std::abort();
    filer = std::make_unique<Filer>(*store);
    PipelineSettings settings;
    settings.destination = library;
    settings.useModel = false;
    pipeline =
        std::make_unique<Pipeline>(*store, *filer, settings, extractor, makeVendorMatcher(LibraryOptions{}), nullptr);
  }
  ~Road() {
    pipeline.reset();
    filer.reset();
    store.reset();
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
  if (!r.store->TEST_execute(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF")) std::abort();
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
    PipelineOutcome outcome = r.pipeline->process(file);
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
