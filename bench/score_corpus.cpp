// score-corpus: runs the document reading over a corpus folder described by
// its "expected.json" and prints the scorer's report.
//
//   score-corpus FOLDER [--verbose] [--threshold T] [--model] [--in-process]
//
// It reads as the application does, with the default LibraryOptions: text
// extraction of at most 3 PDF pages, 20 text-layer characters per page, OCR in
// French then English, and "EUR" when a document shows no currency. The local language model is asked only
// with --model, and only when its server answers. Files are read through the
// document reader (tavelo-reader) under the reading limits, as the program
// reads them; with --in-process, by the extractor in this process.
//
// Exit status: 0 with the report on standard output; 2 when the manifest
// cannot be read; 1 for a usage error.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "core/intake/Options.h"
#include "core/reading/LocalModelExtractor.h"
#include "core/reading/ReaderTextExtractor.h"
#include "core/scoring/CorpusScorer.h"

namespace {

constexpr const char* kUsage = "usage: score-corpus FOLDER [--verbose] [--threshold T] [--model] [--in-process]\n";

int usage(const std::string& problem) {
  std::cerr << "score-corpus: " << problem << "\n" << kUsage;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool verbose = false;
  bool useModel = false;
  bool inProcess = false;
  double threshold = tavelo::Confidence::defaultThreshold;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--model") {
      useModel = true;
    } else if (arg == "--in-process") {
      inProcess = true;
    } else if (arg == "--threshold") {
      if (i + 1 >= argc) return usage("--threshold needs a value");
      const char* value = argv[++i];
      char* end = nullptr;
      errno = 0;
      threshold = std::strtod(value, &end);
      if (end == value || *end != '\0' || errno != 0 || !std::isfinite(threshold))
        return usage(std::string("not a threshold: ") + value);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + std::string(arg));
    } else if (folder.empty()) {
      folder = arg;
    } else {
      return usage("one folder only");
    }
  }
  if (folder.empty()) return usage("no corpus folder");

  tavelo::CorpusScorer scorer;
  const tavelo::LibraryOptions options;
  scorer.parser = tavelo::DocumentParser{options.defaultCurrency};
  if (inProcess) {
    scorer.extractor = std::make_shared<tavelo::TextExtractor>(tavelo::makeTextExtractor(options));
  } else {
    scorer.extractor = std::make_shared<tavelo::ReaderTextExtractor>(
        tavelo::defaultReaderProgram(), tavelo::makeTextExtractor(options), options.readingLimits);
  }
  scorer.threshold = threshold;
  if (useModel) {
    scorer.model = tavelo::LocalModelExtractor::makeIfAvailable();
    if (!scorer.model) std::cerr << "score-corpus: no local model answers at 127.0.0.1:8080; reading without it\n";
  }

  auto report = scorer.run(folder);
  if (!report) {
    std::cerr << "score-corpus: " << report.error().description() << "\n";
    return 2;
  }
  std::cout << report->render(verbose);
  return 0;
}
