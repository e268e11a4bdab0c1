// The tunables of one library session, each with its default: how documents
// are read, how vendors are matched, how the inbox is watched, how the store
// reads a long list, how many threads the program's state runs its work on,
// and the currency assumed when a document names none. The program, the road
// program and the benchmarks start from `LibraryOptions{}`; a test changes
// only the field it is about. The defaults live here only: no setting, file
// or command-line option overrides them.
//
// Thread contract: a plain value; safe to copy and share between threads.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/ReaderProcess.h"

namespace tavelo {

class TextExtractor;
class VendorMatcher;
struct FolderWatchConfiguration;

// The currency assumed when a document names none; the screens show it for
// a document without one.
inline constexpr std::string_view kDefaultCurrency = "EUR";

// How a file that the store could not take is offered again: `first` after
// its first failure, twice as long after each further one, never more than
// `longest`.
struct StoreRetry {
  std::chrono::nanoseconds first = std::chrono::seconds(2);
  std::chrono::nanoseconds longest = std::chrono::minutes(1);
};

// When the store reads a list of documents in parallel parts, and in how
// many: a list at least `rowsReadInParts` long, of a store in a file, is read
// in as many parts as the machine has cores, but no fewer than `fewestParts`
// and no more than `mostParts`. A shorter list is read whole, in one query.
struct ListReading {
  std::int64_t rowsReadInParts = 16384;
  std::size_t fewestParts = 2;
  std::size_t mostParts = 4;
};

struct LibraryOptions {
  // --- Reading (TextExtractor) ---------------------------------------------

  // At most this many leading PDF pages are read.
  int maxPages = 3;
  // Per-page average of trimmed text-layer characters from which a PDF's text
  // layer is taken instead of recognising its pages.
  int minNativeCharsPerPage = 20;
  // BCP-47 languages handed to OCR, in this order.
  std::vector<std::string> recognitionLanguages{"fr-FR", "en-US"};
  // What reading one document may cost the document reader, the process that
  // reads for the program: 1 GiB of address space, 60 s of CPU time, 120 s
  // from the request to the answer. A document past any of them is
  // unreadable.
  ReaderLimits readingLimits{std::uint64_t{1} << 30, std::chrono::seconds(60), std::chrono::seconds(120)};

  // --- Vendor matching (VendorMatcher) --------------------------------------

  // Floor of the confidence of a vendor confirmed by a known name.
  double nameConfidence = 1.0;
  // Fingerprint similarity from which a known vendor overrides the field.
  double strongSimilarity = 0.6;
  // Lowest fingerprint similarity that counts at all.
  double weakSimilarity = 0.35;

  // --- Watching the inbox (FolderWatcher) -----------------------------------

  // Wait after a folder event before the folder is listed.
  std::chrono::nanoseconds debounce = std::chrono::milliseconds(300);
  // While events keep coming, the longest wait from the first of them to a listing.
  std::chrono::nanoseconds maxScanDelay = std::chrono::seconds(2);
  // How long a file's size and modification time must stay unchanged before
  // it is handed to the pipeline.
  std::chrono::nanoseconds stabilityInterval = std::chrono::milliseconds(500);
  // Whether the files already in the inbox at start are read (after one
  // stability interval) or only those that appear or change later.
  bool emitExisting = true;

  // --- The store (TaveloStore) ---------------------------------------------

  ListReading listReading;

  // --- Threads -------------------------------------------------------------

  // The most threads on which the program's state runs its work off the GUI
  // thread at once: the start-up, the lists' reads and the review's actions.
  // The pipeline and the watch run on threads of the session's own.
  int workerThreads = 8;

  // --- Amounts -------------------------------------------------------------

  // ISO 4217 code assumed for an amount whose document names no currency.
  std::string defaultCurrency{kDefaultCurrency};
};

// The components as the options configure them.
TextExtractor makeTextExtractor(const LibraryOptions& options);
VendorMatcher makeVendorMatcher(const LibraryOptions& options);
// The options' timings, and as candidates the files the text extractor reads.
FolderWatchConfiguration watcherConfiguration(const LibraryOptions& options);

}  // namespace tavelo
