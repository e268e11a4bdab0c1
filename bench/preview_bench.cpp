// preview_bench: the inbox preview against hostile files. Each file is shown
// by a real DocumentPreview (offscreen) in a process of its own, which waits
// until the content is shown and its first page (for a PDF) drawn, scrolls to
// the end, and reports its peak memory (VmHWM) and the longest time the GUI
// thread was busy between two ticks of a 5 ms timer (its processor time, and
// the tick's lateness, which a loaded machine lengthens too), the worst of
// three runs. "shown ms"
// counts from the request to the content (and first page) shown, plus half a
// second of scrolling; "quit ms" from then to the end of the process, which
// quits the ordinary way (it must end cleanly, and never wait for a preview);
// "run+quit" is a whole process that quits as soon as it has asked for the
// file, while the file is still being read or decoded.
// The goal: every file under 500 MB peak, no stall of the GUI over 100 ms.
//
// Usage: preview_bench [--keep FOLDER]  (the files are made in a temporary
//                                        folder, removed at the end, or with
//                                        --keep in FOLDER, left in place)
//        preview_bench --one FILE       (one measure; what the first form runs;
//                                        PREVIEW_BENCH_GRAB=x.png saves the pane)
//        preview_bench --help
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "app/screens/inbox/DocumentPreview.h"
#include "tests/app/support/ScreenFixtures.h"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;

double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A PDF of one page of `box` whose content stream is `content` (compressed
// with zlib when `flate`).
std::string onePagePdf(const std::string& box, const std::string& content, bool flate) {
  std::string stream = content;
  if (flate) {
    uLongf size = compressBound(uLong(content.size()));
    stream.resize(size);
    compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
              uLong(content.size()), 9);
    stream.resize(size);
  }
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Contents 4 0 R >>",
      "<< /Length " + std::to_string(stream.size()) + (flate ? " /Filter /FlateDecode" : "") + " >>\nstream\n" +
          stream + "\nendstream",
  };
  return fixtures::pdfOfObjects(objects);
}

// A content stream that inflates to `bytes` bytes from about a thousandth
// of that: spaces, compressed a chunk at a time.
std::string inflatingPdf(std::size_t bytes) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string chunk(1 << 20, ' ');
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t left = bytes;
  while (true) {
    const std::size_t n = std::min(left, chunk.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = uInt(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  std::string pdf = onePagePdf("[0 0 595 842]", "", false);
  // Put the compressed stream in place of the empty one.
  const std::string empty = "<< /Length 0 >>\nstream\n\nendstream";
  const std::string full =
      "<< /Length " + std::to_string(out.size()) + " /Filter /FlateDecode >>\nstream\n" + out + "\nendstream";
  pdf.replace(pdf.find(empty), empty.size(), full);  // the xref is now off: readers rebuild it
  return pdf;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void makeFiles(const fs::path& dir) {
  auto made = [&](const char* name) { return fs::exists(dir / name); };
  if (!made("baseline.txt")) write(dir / "baseline.txt", "Facture\n");
  if (!made("tall-page.pdf")) write(dir / "tall-page.pdf", onePagePdf("[0 0 1 14400]", "0 0 1 14400 re f", false));
  if (!made("narrow-page.pdf")) write(dir / "narrow-page.pdf", onePagePdf("[0 0 3 14400]", "0 0 3 14400 re f", false));
  if (!made("wide-page.pdf")) write(dir / "wide-page.pdf", onePagePdf("[0 0 14400 3]", "0 0 14400 3 re f", false));
  if (!made("inflates-1GB.pdf")) write(dir / "inflates-1GB.pdf", inflatingPdf(std::size_t(1) << 30));
  if (!made("2000-pages.pdf")) {
    fixtures::PdfPageLayout page;
    page.lines = {"Page"};
    write(dir / "2000-pages.pdf", fixtures::makePdf(std::vector<fixtures::PdfPageLayout>(2000, page)));
  }
  if (!made("one-line-4MB.txt")) write(dir / "one-line-4MB.txt", std::string(4 << 20, 'a'));
  if (!made("lines-60MB.txt")) {
    std::string lines;
    for (int i = 0; lines.size() < 60'000'000; ++i) lines += "Ligne " + std::to_string(i) + " : 12,50 EUR payé\n";
    write(dir / "lines-60MB.txt", lines);
  }
  if (!made("random-40MB.bin")) {
    std::mt19937_64 random(42);
    std::string bytes(40'000'000, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    write(dir / "random-40MB.bin", bytes);
  }
  if (!made("colour-6000x6000.png")) write(dir / "colour-6000x6000.png", testing::colourPhotoPng(6000, 6000));
  if (!made("colour-6500x6000.png")) write(dir / "colour-6500x6000.png", testing::colourPhotoPng(6500, 6000));
  if (!made("colour-12000x12000.png")) write(dir / "colour-12000x12000.png", testing::colourPhotoPng(12000, 12000));
  if (!made("colour-8000x6000.jpg")) {
    QImage photo(8000, 6000, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient sky(0, 0, 0, 6000);
    sky.setColorAt(0, QColor(30, 90, 200));
    sky.setColorAt(0.66, QColor(180, 210, 250));
    sky.setColorAt(0.67, QColor(60, 150, 40));
    sky.setColorAt(1, QColor(30, 100, 20));
    painter.fillRect(photo.rect(), sky);
    painter.end();
    photo.save(QString::fromStdString((dir / "colour-8000x6000.jpg").string()), "JPG", 85);
  }
  // Phone photos: 12 megapixels, and the 48 of the largest phone cameras.
  for (const auto& [name, width, height] : {std::tuple{"phone-4032x3024.heic", 4032, 3024},
                                            std::tuple{"phone-8064x6048.heic", 8064, 6048}}) {
    if (made(name)) continue;
    auto photo = Bitmap::create(width, height);
    const int band = height / 12;
    for (int i = 0; i < 12; ++i) {
      photo->fill(0, i * band, width, band,
                  {std::uint8_t(20 * i), std::uint8_t(120 + 10 * i), std::uint8_t(240 - 18 * i), 255});
    }
    fixtures::writeHeic(dir / name, {&*photo});
  }
  if (!made("header-100000x100000.png")) {
    // Signature and IHDR only: the header reads, the image cannot be had.
    std::string ihdr = std::string("IHDR") + std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x02\x00\x00\x00", 13);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size()));
    std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0D", 12);
    png += ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) png += char((crc >> shift) & 0xFF);
    write(dir / "header-100000x100000.png", png);
  }
  if (!made("fifo.pdf")) ::mkfifo((dir / "fifo.pdf").c_str(), 0600);
}

// One file, in this process: prints "peak-kB stall-ms kind".
int measureOne(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const fs::path file = argv[2];
  DocumentPreview preview;
  preview.resize(600, 800);
  preview.show();
  // The window's first drawing (fonts, the platform's start) is not the
  // file's doing: it is over before the measure starts.
  QElapsedTimer warmUp;
  warmUp.start();
  while (warmUp.elapsed() < 300) app.processEvents(QEventLoop::WaitForMoreEvents, 20);

  // Between two ticks of a 5 ms timer: how late the tick came (wall clock,
  // which a loaded machine lengthens too) and how much processor time the
  // GUI thread spent (the time it was busy, whatever the load).
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed(), longest = 0;
  double lastBusy = threadMilliseconds(), longestBusy = 0;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    const double busy = threadMilliseconds();
    longest = std::max(longest, now - last - 5);
    longestBusy = std::max(longestBusy, busy - lastBusy);
    last = now;
    lastBusy = busy;
  });
  ticker.start();

  bool shown = false;
  QObject::connect(&preview, &DocumentPreview::contentChanged, [&] {
    shown = true;
    // Scroll to the end, the way a reader would, once the pane is drawn.
    QTimer::singleShot(50, [&] {
      for (auto* bar : preview.findChildren<QScrollBar*>()) bar->setValue(bar->maximum());
    });
  });
  auto* pdf = preview.findChild<PdfPreview*>();
  bool drawn = false;
  QObject::connect(pdf, &PdfPreview::pageRendered, [&] { drawn = true; });
  preview.setUrl(file);
  QElapsedTimer deadline;
  deadline.start();
  // Shown; for a PDF its first page drawn; then a moment of scrolling.
  while (deadline.elapsed() < 300'000) {
    app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (shown && (preview.contentKind() != PreviewContent::Kind::pdf || drawn)) break;
  }
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) app.processEvents(QEventLoop::WaitForMoreEvents, 20);

  // PREVIEW_BENCH_GRAB=file.png: a picture of the pane, to look at.
  if (!qEnvironmentVariableIsEmpty("PREVIEW_BENCH_GRAB")) preview.grab().save(qEnvironmentVariable("PREVIEW_BENCH_GRAB"));
  const char* kinds[] = {"pdf", "image", "text", "unavailable"};
  std::printf("%ld %.0f %lld %s %lld\n", peakKilobytes(), longestBusy, static_cast<long long>(longest),
              shown ? kinds[int(*preview.contentKind())] : "none", static_cast<long long>(deadline.elapsed()));
  std::fflush(stdout);
  // Then the program quits the ordinary way, its objects destroyed: the
  // parent times it and checks it ends cleanly.
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  const int status = app.exec();
  if (previewWorkInFlight()) std::_Exit(status);
  return status;
}

// Quits the ordinary way as soon as the file is asked for, while it is still
// being read or decoded: the process must end at once and cleanly.
int quitWhileLoading(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  DocumentPreview preview;
  preview.resize(600, 800);
  preview.show();
  preview.setUrl(argv[2]);
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  // As the program's own main does.
  const int status = app.exec();
  if (previewWorkInFlight()) std::_Exit(status);
  return status;
}

}  // namespace

constexpr const char* kUsage =
    "usage: preview_bench [--keep FOLDER]\n"
    "       preview_bench --one FILE\n"
    "  Without --keep, the files are made in a temporary folder that is removed at the end.\n";

int usageError(const std::string& problem) {
  std::fprintf(stderr, "preview_bench: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return measureOne(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--quit-while-loading") return quitWhileLoading(argc, argv);
  // Files are kept only in a folder named on purpose: a stray first
  // argument (such as "--help") never becomes an output folder.
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (arg == "--keep" && !keep) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return usageError("--keep needs a folder");
      keep = fs::path(argv[++i]);
      continue;
    }
    return usageError(arg.starts_with("-") ? "unknown option " + arg : "unexpected argument " + arg);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);  // draws the JPEG photo
  const bool ownFolder = !keep;
  const fs::path dir =
      ownFolder ? fs::temp_directory_path() / ("tavelo-preview-bench-" + std::to_string(::getpid())) : *keep;
  fs::create_directories(dir);
  std::printf("Making the files in %s…\n", dir.c_str());
  makeFiles(dir);

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::printf("%-24s %10s %8s %8s %8s %9s %7s %9s %s\n", "file", "bytes", "peak MB", "busy ms", "late ms",
              "shown ms", "quit ms", "run+quit", "kind");
  bool met = true;
  for (const fs::path& file : files) {
    // Three runs each: the worst of them is reported.
    long peak = -1;
    double busy = -1;
    long long late = -1, took = -1;
    char kind[32] = "?";
    qint64 quit = 0;
    bool clean = true;
    for (int run = 0; run < kRuns; ++run) {
      QProcess child;
      child.setStandardErrorFile(QProcess::nullDevice());
      child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--one"), QString::fromStdString(file.string())});
      QByteArray line;
      while (!line.contains('\n') && child.waitForReadyRead(-1)) line += child.readAllStandardOutput();
      QElapsedTimer quitting;
      quitting.start();
      child.waitForFinished(-1);
      quit = std::max(quit, quitting.elapsed());
      clean = clean && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
      long runPeak = -1;
      double runBusy = -1;
      long long runLate = -1, runTook = -1;
      std::sscanf(line.constData(), "%ld %lf %lld %31s %lld", &runPeak, &runBusy, &runLate, kind, &runTook);
      peak = std::max(peak, runPeak), busy = std::max(busy, runBusy);
      late = std::max(late, runLate), took = std::max(took, runTook);
    }
    // And quitting while the file is still being read or decoded.
    qint64 quitLoading = 0;
    for (int run = 0; run < kRuns; ++run) {
      QProcess child;
      child.setStandardErrorFile(QProcess::nullDevice());
      QElapsedTimer whole;
      whole.start();
      child.start(QString::fromLocal8Bit(argv[0]),
                  {QStringLiteral("--quit-while-loading"), QString::fromStdString(file.string())});
      child.waitForFinished(-1);
      quitLoading = std::max(quitLoading, whole.elapsed());
      clean = clean && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }
    struct stat status {};
    ::lstat(file.c_str(), &status);
    const double peakMb = peak / 1024.0;
    met = met && peak > 0 && peakMb < 500 && busy >= 0 && busy <= 100 && clean;
    std::printf("%-24s %10lld %8.1f %8.0f %8lld %9lld %7lld %9lld %-11s %s\n", file.filename().c_str(),
                static_cast<long long>(status.st_size), peakMb, busy, late, took, static_cast<long long>(quit),
                static_cast<long long>(quitLoading), kind, clean ? "" : "QUIT FAILED");
    std::fflush(stdout);
  }
  if (ownFolder) fs::remove_all(dir);
  std::printf(met ? "Every file under 500 MB, the GUI thread never busy over 100 ms.\n" : "GOAL MISSED.\n");
  return met ? 0 : 1;
}
