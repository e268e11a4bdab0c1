// Store benchmarks over a library of 100,000 documents (texts of about 2,000
// characters) and 1,000 vendors, built once per run in a temporary folder.
//
//   BM_FetchDocumentByHash        one lookup by SHA-256 (the pipeline's first step per file)
//   BM_UpsertDocument             one durable update (commit with full sync)
//   BM_UpsertDocumentWithoutSync  the same with syncing off: the difference is the fsync
//   BM_FetchFiledDocuments        every filed document (the library list, reloaded per file)
//   BM_FetchVendors               every vendor with its 5 fingerprints (read per file)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/intake/OnDiskNames.h"
#include "core/store/TaveloStore.h"
#include "bench/BenchDocuments.h"

namespace tavelo {
namespace {

constexpr int kDocuments = 100000;
constexpr int kVendors = 1000;
constexpr std::size_t kTextLength = 2000;
constexpr int kFingerprintsPerVendor = 5;
constexpr int kGramsPerFingerprint = 300;

using bench::hashFor;

std::string textFor(std::mt19937& rng) {
  static const char* kWords[] = {"facture", "total", "TTC", "montant", "TVA", "20%", "client", "Paris", "le",
                                 "de", "la", "service", "abonnement", "mensuel", "référence", "n°", "échéance",
                                 "59,99", "€", "règlement", "virement", "commande", "livraison", "adresse"};
  std::string text;
  text.reserve(kTextLength + 16);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  while (text.size() < kTextLength) {
    text += kWords[pick(rng)];
    text += (text.size() % 70 < 8) ? '\n' : ' ';
  }
  text.resize(kTextLength);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

DocumentSnapshot documentFor(int n, std::mt19937& rng, const std::vector<Uuid>& vendors) {
  int month = 1 + n % 12;
  int year = 2020 + (n / 12) % 7;
  ExtractionResult x;
  x.date = ExtractedField<DocumentDate>::make(DocumentDate::make(year, month, 1 + n % 28), 0.9, FieldOrigin::label);
  x.vendor = ExtractedField<std::string>::make("Vendor " + std::to_string(n % kVendors), 0.9, FieldOrigin::vendorMemory);
  x.amount = ExtractedField<Decimal>::make(Decimal::fromParts(1000 + n, 2), 0.9, FieldOrigin::heuristic);
  x.currency = ExtractedField<std::string>::make(std::string("EUR"), 1.0, FieldOrigin::heuristic);
  char month_folder[32];
  std::snprintf(month_folder, sizeof month_folder, "%04d/%04d-%02d/", year, year, month);
  auto name = "facture-" + std::to_string(n) + ".pdf";
  return DocumentSnapshot::make(Uuid::random(), hashFor(n), "/home/u/Entrée/" + name,
                                std::string("/home/u/Factures/") + month_folder + name, DocumentStatus::filed, x,
                                textFor(rng), TextMethod::pdfText, vendors[static_cast<std::size_t>(n % kVendors)],
                                Uuid::random(), 1.7e9 + n, 1.7e9 + n + 0.5, std::nullopt);
}

// The library, built once per run and removed at exit.
struct Library {
  std::filesystem::path folder;
  std::unique_ptr<TaveloStore> store;
  std::vector<DocumentSnapshot> samples;  // a few documents, for updates

  Library() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    auto opened = TaveloStore::open(ondisk::storeFile(folder, false));
    if (!opened) std::abort();
    store = std::move(*opened);

    std::mt19937 rng(42);
    // One transaction for the whole library; each operation nests inside it.
    if (!store->TEST_execute("BEGIN")) std::abort();
    std::vector<Uuid> vendors;
    for (int v = 0; v < kVendors; ++v) {
      for (int k = 0; k < kFingerprintsPerVendor; ++k) {
        VendorFingerprint f;
        for (int g = 0; g < kGramsPerFingerprint; ++g) f.grams.insert(static_cast<std::uint32_t>(rng()));
        auto known = store->learnVendor("Vendor " + std::to_string(v), std::nullopt, f, std::nullopt);
        if (!known) std::abort();
        if (k == 0) vendors.push_back(known->id);
      }
    }
    for (int n = 0; n < kDocuments; ++n) {
      auto doc = documentFor(n, rng, vendors);
      if (!store->upsertDocument(doc)) std::abort();
      if (n % 10007 == 0) samples.push_back(doc);
    }
    if (!store->TEST_execute("COMMIT")) std::abort();
    (void)store->TEST_execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~Library() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// Heap in use (small blocks and large mapped ones), in MB.
double heapInUseMB() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Peak resident set of the process, in MB; counts the store file's pages
// that SQLite reads through its memory map as well.
double peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_FetchDocumentByHash(benchmark::State& state) {
  auto& lib = library();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, kDocuments - 1);
  for (auto _ : state) {
    auto doc = lib.store->fetchDocumentByHash(hashFor(pick(rng)));
    if (!doc || !doc->has_value()) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_FetchDocumentByHash)->Unit(benchmark::kMicrosecond);

void upsertLoop(benchmark::State& state) {
  auto& lib = library();
  std::size_t i = 0;
  for (auto _ : state) {
    auto doc = lib.samples[i++ % lib.samples.size()];
    doc.error = "Classement impossible : " + std::to_string(i);
    if (!lib.store->upsertDocument(doc)) state.SkipWithError("upsert failed");
  }
}

void BM_UpsertDocument(benchmark::State& state) { upsertLoop(state); }
BENCHMARK(BM_UpsertDocument)->Unit(benchmark::kMicrosecond);

void BM_UpsertDocumentWithoutSync(benchmark::State& state) {
  auto& lib = library();
  (void)lib.store->TEST_execute("PRAGMA synchronous = OFF");
  upsertLoop(state);
  (void)lib.store->TEST_execute("PRAGMA synchronous = FULL");
}
BENCHMARK(BM_UpsertDocumentWithoutSync)->Unit(benchmark::kMicrosecond);

// Times the fetch alone: the list of the previous iteration is freed with
// the timer paused (freeing 100,000 snapshots takes a further ~0.15 s).
void BM_FetchFiledDocuments(benchmark::State& state) {
  auto& lib = library();
  double heapBefore = heapInUseMB();
  double heapHeld = 0;
  std::size_t count = 0;
  std::vector<DocumentSnapshot> docs;
  for (auto _ : state) {
    auto fetched = lib.store->fetchDocuments(DocumentStatus::filed);
    if (!fetched) state.SkipWithError("fetch failed");
    state.PauseTiming();
    docs = std::move(*fetched);
    count = docs.size();
    heapHeld = heapInUseMB() - heapBefore;
    docs.clear();
    docs.shrink_to_fit();
    state.ResumeTiming();
  }
  state.counters["documents"] = static_cast<double>(count);
  state.counters["resultHeap_MB"] = heapHeld;
  state.counters["peakRSS_MB"] = peakResidentMB();
}
BENCHMARK(BM_FetchFiledDocuments)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FetchVendors(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto vendors = lib.store->fetchVendors();
    if (!vendors || vendors->size() != kVendors) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(vendors);
  }
}
BENCHMARK(BM_FetchVendors)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavelo
