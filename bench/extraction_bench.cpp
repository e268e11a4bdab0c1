// Text extraction benchmarks, on files made at start-up in a temporary folder:
//  - BM_TextLayerPdf vs BM_PdftotextCommand: the text layer of the first 3
//    pages of a 5-page A4 invoice, in process vs `pdftotext -l 3` (also with
//    -layout, the mode the extractor uses). Target: within 1.2x.
//  - BM_TextLayerPdfThroughReader and BM_OcrA4PageThroughReader: the same
//    reads through the document reader process. Target: within 1.2x of the
//    reads in process.
//  - BM_OcrA4Page vs BM_TesseractCommand: OCR of a 300 dpi A4 PNG, in
//    process (engine already started) vs `tesseract page.png out -l fra+eng
//    --oem 1`. Target: within 1.1x. Skipped when the command is not installed.
//    Both run Tesseract's OpenMP threads; compare wall times on a quiet
//    machine, or BM_OcrA4Page's process CPU time with command_cpu_ms.
//  - BM_ScannedPdfPeakMemory/1 and /3: the rise of the resident set's peak
//    while reading a scanned PDF of 1 or 3 A4 pages at 300 dpi. Pages are
//    drawn one at a time, so 3 pages should peak no higher than 1.
//  - BM_OversizedFilePeakMemory/<case>: small files that would cost gigabytes
//    read whole: blank PDF pages of 2900 x 2900 points, 12 000 x 12 000 pixel
//    images, a colour PNG just within and one just beyond what is decoded
//    whole, HEIC photos of 24, 34.6 (the largest read in colour) and 48
//    megapixels (one coded image, no tiles) and a 200 MB text file. Each is
//    read whole, OCR included. Reports the rise of the resident set's peak
//    above the started engine and the whole process's peak. Target: a rise
//    under 500 MB for any single file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/reading/ReaderTextExtractor.h"
#include "tests/reading/ExtractionFixtures.h"

extern char** environ;

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using fixtures::applicationExtractor;

std::vector<std::string> invoicePageLines(int page) {
  std::vector<std::string> lines{"SARL ATELIER DUPRÉ - 14 avenue de la Gare, 69003 Lyon",
                                 "FACTURE N° 2026-" + std::to_string(100 + page) + " du 14/03/2026",
                                 "Client : Boulangerie Étoile, 12 rue des Lilas, 75011 Paris", ""};
  for (int i = 1; i <= 36; ++i) {
    lines.push_back("Ligne " + std::to_string(i) + " : prestation de conseil, " + std::to_string(i % 7 + 1) +
                    " h x 85,00 € = " + std::to_string((i % 7 + 1) * 85) + ",00 €");
  }
  lines.insert(lines.end(), {"", "Total HT : 12 410,00 €", "TVA 20 % : 2 482,00 €", "Total TTC : 14 892,00 €"});
  return lines;
}

// The benchmark's files, made once.
struct Files {
  fs::path dir;
  fs::path textPdf, a4Png, scan1, scan3;

  Files() {
    dir = fs::temp_directory_path() / ("tavelo-extraction-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<fixtures::PdfPageLayout> pages;
    for (int p = 0; p < 5; ++p) {
      fixtures::PdfPageLayout page;
      page.lines = invoicePageLines(p);
      page.fontSize = 11;
      pages.push_back(page);
    }
    textPdf = dir / "invoice.pdf";
    fixtures::writeBytes(textPdf, fixtures::makePdf(pages));

    Bitmap a4 = fixtures::renderText(dir, invoicePageLines(0), 595, 842, 11, 300);
    a4.setResolution(300);
    a4Png = dir / "page.png";
    fixtures::writeBytes(a4Png, fixtures::encodePng(a4));

    std::vector<fixtures::PdfPageLayout> scans;
    for (int p = 0; p < 3; ++p) {
      fixtures::PdfPageLayout scan;
      scan.scan = fixtures::scanOf(fixtures::renderText(dir, invoicePageLines(p), 595, 842, 11, 300));
      scans.push_back(std::move(scan));
    }
    scan3 = dir / "scan3.pdf";
    fixtures::writeBytes(scan3, fixtures::makePdf(scans));
    scans.resize(1);
    scan1 = dir / "scan1.pdf";
    fixtures::writeBytes(scan1, fixtures::makePdf(scans));
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Files& files() {
  static Files f;
  return f;
}

// Runs a program (looked up in PATH, no shell) with its output thrown away;
// its exit status, or -1 when it could not be started. Adds the CPU seconds
// it used (all its threads) to `cpuSeconds` when given.
int runCommand(const std::vector<std::string>& args, double* cpuSeconds = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (cpuSeconds) {
    *cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The CPU seconds process `pid` has used so far, from /proc (0 when unknown).
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = stat.rfind(')');
  if (pid <= 0 || end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / double(sysconf(_SC_CLK_TCK));
}

void BM_TextLayerPdf(benchmark::State& state) {
  const auto extractor = applicationExtractor();
  (void)extractor.extractText(files().textPdf);  // makes the files; poppler's fonts are found once
  std::size_t chars = 0;
  for (auto _ : state) {
    auto result = extractor.extractText(files().textPdf);
    if (!result.ok() || result->method != TextMethod::pdfText) state.SkipWithError("text layer not read");
    chars = result.ok() ? result->text.size() : 0;
    benchmark::DoNotOptimize(chars);
  }
  state.counters["bytes_of_text"] = double(chars);
}
BENCHMARK(BM_TextLayerPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read through the document reader, as the program reads: the kept
// reader process, its limits set before each request. Target: within 1.2x
// of BM_TextLayerPdf.
void BM_TextLayerPdfThroughReader(benchmark::State& state) {
  const ReaderTextExtractor reader(defaultReaderProgram(), applicationExtractor(), LibraryOptions{}.readingLimits);
  (void)reader.extractText(files().textPdf);  // starts the reader
  const double readerCpuBefore = processCpuSeconds(reader.readerProcessID());
  std::size_t chars = 0;
  for (auto _ : state) {
    auto result = reader.extractText(files().textPdf);
    if (!result.ok() || result->method != TextMethod::pdfText) state.SkipWithError("text layer not read");
    chars = result.ok() ? result->text.size() : 0;
    benchmark::DoNotOptimize(chars);
  }
  state.counters["bytes_of_text"] = double(chars);
  // The reader's own CPU time per read, comparable with BM_TextLayerPdf's.
  state.counters["reader_cpu_ms"] = benchmark::Counter(
      (processCpuSeconds(reader.readerProcessID()) - readerCpuBefore) * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TextLayerPdfThroughReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextCommand(benchmark::State& state) {
  const bool layout = state.range(0) != 0;
  std::vector<std::string> args{"pdftotext", "-l", "3"};
  if (layout) args.push_back("-layout");
  args.push_back(files().textPdf.string());
  args.push_back((files().dir / "out.txt").string());
  for (auto _ : state) {
    if (runCommand(args) != 0) {
      state.SkipWithError("pdftotext is not available");
      break;
    }
  }
  state.SetLabel(layout ? "-layout" : "reading order");
}
BENCHMARK(BM_PdftotextCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OcrA4Page(benchmark::State& state) {
  const auto extractor = applicationExtractor();
  (void)extractor.extractText(files().a4Png);  // starts the engine, kept in the pool
  for (auto _ : state) {
    auto result = extractor.extractText(files().a4Png);
    if (!result.ok() || result->text.find("Total TTC") == std::string::npos) state.SkipWithError("OCR failed");
  }
}
BENCHMARK(BM_OcrA4Page)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

void BM_OcrA4PageThroughReader(benchmark::State& state) {
  const ReaderTextExtractor reader(defaultReaderProgram(), applicationExtractor(), LibraryOptions{}.readingLimits);
  (void)reader.extractText(files().a4Png);  // starts the reader and its engine
  for (auto _ : state) {
    auto result = reader.extractText(files().a4Png);
    if (!result.ok() || result->text.find("Total TTC") == std::string::npos) state.SkipWithError("OCR failed");
  }
}
BENCHMARK(BM_OcrA4PageThroughReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TesseractCommand(benchmark::State& state) {
  const std::vector<std::string> args{"tesseract",  files().a4Png.string(), (files().dir / "ocr").string(),
                                      "-l",         "fra+eng",              "--oem",
                                      "1"};
  double cpu = 0;
  for (auto _ : state) {
    if (runCommand(args, &cpu) != 0) {
      state.SkipWithError("the tesseract command is not installed");
      break;
    }
  }
  // The command's own CPU time, comparable with BM_OcrA4Page's process CPU time.
  state.counters["command_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TesseractCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

long statusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

void BM_ScannedPdfPeakMemory(benchmark::State& state) {
  const fs::path& pdf = state.range(0) == 3 ? files().scan3 : files().scan1;
  const auto extractor = applicationExtractor();
  (void)extractor.extractText(files().a4Png);  // the engine and its models are already resident
  double peakRise = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to the current size
    const long before = statusKilobytes("VmRSS:");
    auto result = extractor.extractText(pdf);
    const long peak = statusKilobytes("VmHWM:");
    if (!result.ok() || result->method != TextMethod::ocr) state.SkipWithError("scan not read");
    peakRise = std::max(peakRise, double(peak - before) / 1024);
  }
  state.counters["peak_rise_MB"] = peakRise;
  state.counters["page_bitmap_MB"] = 2480.0 * 3508 * 4 / (1024 * 1024);
}
BENCHMARK(BM_ScannedPdfPeakMemory)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One oversized file of the kind `which` names, made in `dir`; its name.
fs::path makeOversizedFile(const fs::path& dir, int which, std::string& label) {
  auto writePix = [&](Pix* pix, const char* name, bool jpeg) {
    l_uint8* data = nullptr;
    std::size_t size = 0;
    if (jpeg) pixWriteMemJpeg(&data, &size, pix, 75, 0);
    else pixWriteMemPng(&data, &size, pix, 0);
    pixDestroy(&pix);
    fixtures::writeBytes(dir / name, fixtures::leptonicaBytes(data, size));
    return dir / name;
  };
  auto blank = [](int w, int h, int depth) {
    Pix* pix = pixCreate(w, h, depth);
    if (depth == 32) {
      pixSetAllArbitrary(pix, 0xFFFFFF00);
      pixSetSpp(pix, 3);
    } else if (depth == 8) {
      pixSetAll(pix);
    }
    return pix;
  };
  switch (which) {
    case 0: {
      label = "blank PDF, 3 pages of 2900 x 2900 pt";
      fixtures::PdfPageLayout page;
      page.mediaBox = {0, 0, 2900, 2900};
      fixtures::writeBytes(dir / "blank.pdf", fixtures::makePdf({page, page, page}));
      return dir / "blank.pdf";
    }
    case 1: label = "1-bit PNG, 12000 x 12000"; return writePix(blank(12000, 12000, 1), "bits.png", false);
    case 2: label = "grey PNG, 12000 x 12000"; return writePix(blank(12000, 12000, 8), "gray.png", false);
    case 3: label = "colour PNG, 6100 x 6100 (decoded whole)"; return writePix(blank(6100, 6100, 32), "rgb.png", false);
    case 4: label = "colour PNG, 6200 x 6200 (refused)"; return writePix(blank(6200, 6200, 32), "rgb-big.png", false);
    case 5: label = "colour JPEG, 12000 x 12000"; return writePix(blank(12000, 12000, 32), "rgb.jpg", true);
    case 6:
    case 7:
    case 8: {
      // 24 megapixels; 34.6, just within what is read in colour; 48, decoded
      // to YCbCr and scaled.
      const int w = which == 6 ? 6000 : which == 7 ? 7200 : 8000, h = which == 6 ? 4000 : which == 7 ? 4800 : 6000;
      label = "HEIC, " + std::to_string(w) + " x " + std::to_string(h);
      auto bitmap = Bitmap::adopt(blank(w, h, 32));
      fixtures::writeHeic(dir / "photo.heic", {&*bitmap});
      return dir / "photo.heic";
    }
    default: {
      label = "text, 200 MB";
      std::ofstream out(dir / "long.txt", std::ios::binary);
      const std::string line = "Ligne de texte sans fin, 12,50 € la ligne, encore et encore.\n";
      for (std::size_t written = 0; written < 200u * 1024 * 1024; written += line.size()) out << line;
      return dir / "long.txt";
    }
  }
}

void BM_OversizedFilePeakMemory(benchmark::State& state) {
  const auto extractor = applicationExtractor();
  (void)extractor.extractText(files().a4Png);  // the engine and its models are already resident
  const fs::path dir = files().dir / "oversized";
  fs::create_directories(dir);
  std::string label;
  const fs::path file = makeOversizedFile(dir, int(state.range(0)), label);
  double peakRise = 0, peak = 0;
  bool ok = false;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to the current size
    const long before = statusKilobytes("VmRSS:");
    auto result = extractor.extractText(file);
    const long high = statusKilobytes("VmHWM:");
    ok = result.ok();
    peakRise = std::max(peakRise, double(high - before) / 1024);
    peak = std::max(peak, double(high) / 1024);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.SetLabel(label + (ok ? "" : ", refused"));
  state.counters["peak_rise_MB"] = peakRise;
  state.counters["process_peak_MB"] = peak;
}
BENCHMARK(BM_OversizedFilePeakMemory)->DenseRange(0, 9)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavelo
