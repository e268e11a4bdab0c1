// Text extraction through the real document reader (tavelo-reader): the same
// answers as the extractor in process, and files that would cost the program
// its memory or its time ended by the reader's limits.
#include "core/reading/ReaderTextExtractor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/reading/PreviewReader.h"
#include "tests/reading/ExtractionFixtures.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using fixtures::applicationExtractor;
using fixtures::makePdf;
using fixtures::PdfPageLayout;
using fixtures::pdfOfObjects;
using testing::TempDir;
using testing::writeFile;

void expectSameAnswer(const Result<ExtractedText, TextExtractionError>& inProcess,
                      const Result<ExtractedText, TextExtractionError>& throughReader) {
  ASSERT_EQ(inProcess.ok(), throughReader.ok())
      << (inProcess.ok() ? throughReader.error().plainDescription() : inProcess.error().plainDescription());
  if (inProcess.ok()) EXPECT_EQ(*inProcess, *throughReader);
  else EXPECT_EQ(inProcess.error(), throughReader.error());
}

// A page that draws a form 32 levels deep, each level drawing the next twice:
// four billion text draws from a file of a few kilobytes.
std::string nestedFormsPdf() {
  constexpr int kDepth = 32;
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const std::string pageContent = "/X Do";
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X 6 0 R >> >> "
                    "/Contents 5 0 R >>");
  objects.push_back("<< /Length " + std::to_string(pageContent.size()) + " >>\nstream\n" + pageContent +
                    "\nendstream");
  for (int level = 0; level < kDepth; ++level) {
    const int next = 6 + level + 1;
    const bool last = level == kDepth - 1;
    const std::string content = last ? "BT /F1 12 Tf 10 10 Td (Facture) Tj ET" : "/X Do /X Do";
    const std::string resources =
        last ? "<< /Font << /F1 3 0 R >> >>" : "<< /XObject << /X " + std::to_string(next) + " 0 R >> >>";
    objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources " + resources +
                      " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return pdfOfObjects(objects);
}

// Each kind of file, good and bad, gets the answer the extractor gives in
// process: the same text, method and page count, or the same error.
TEST(ReaderProcessTest, TheReaderAnswersAsTheExtractorInProcess) {
  TempDir dir;
  writeFile(dir / "facture.txt", "EDF SA\nTotal TTC : 59,99 €\n");
  writeFile(dir / "bom.txt", "\xEF\xBB\xBFMarché Dupont\n");
  writeFile(dir / "latin1.txt", "March\xE9\n");
  writeFile(dir / "vide.txt", "");
  std::vector<PdfPageLayout> pages(2);
  pages[0].lines = {"Boulangerie Martin, Lyon.", "Total TTC : 12,40 €"};
  pages[1].lines = {"Merci de votre visite, à bientôt chez nous"};
  writeFile(dir / "texte.PDF", makePdf(pages));
  writeFile(dir / "sans pages.pdf", makePdf({}));
  writeFile(dir / "abîmé.pdf", "%PDF-1.4\nceci n'est pas un PDF\n");
  writeFile(dir / "image.png", "ceci n'est pas une image");
  writeFile(dir / "notes.tiff", "II*\0");
  writeFile(dir / "sans extension", "EDF");
  fs::create_directory(dir / "dossier.pdf");
  ASSERT_EQ(::mkfifo((dir / "tube.txt").c_str(), 0600), 0);
  // An image: its text is recognised.
  const Bitmap receipt = fixtures::renderText(dir.path(), fixtures::frenchReceiptLines(), 420, 300, 16, 200);
  writeFile(dir / "reçu.png", fixtures::encodePng(receipt));

  const TextExtractor inProcess = applicationExtractor();
  const ReaderTextExtractor reader(TAVELO_READER_PROGRAM, applicationExtractor(), LibraryOptions{}.readingLimits);
  for (const char* name : {"facture.txt", "bom.txt", "latin1.txt", "vide.txt", "texte.PDF", "sans pages.pdf",
                           "abîmé.pdf", "image.png", "notes.tiff", "sans extension", "dossier.pdf", "tube.txt",
                           "absent.pdf", "reçu.png"}) {
    SCOPED_TRACE(name);
    expectSameAnswer(inProcess.extractText(dir / name), reader.extractText(dir / name));
  }
  // One reader served them all.
  EXPECT_NE(reader.readerProcessID(), 0);
}

// A link in the inbox is never followed by the reader: the program opens the
// file itself, and refuses anything but a regular file.
TEST(ReaderProcessTest, ALinkIsUnreadable) {
  TempDir dir;
  writeFile(dir / "facture.txt", "EDF SA\n");
  fs::create_symlink(dir / "facture.txt", dir / "lien.txt");
  const ReaderTextExtractor reader(TAVELO_READER_PROGRAM, applicationExtractor(), LibraryOptions{}.readingLimits);
  auto result = reader.extractText(dir / "lien.txt");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / "lien.txt"));
}

// Files built to cost without end are ended by the real reader's limits:
// each is unreadable, and the next file is read by a new reader under the
// whole of its own budget.
TEST(ReaderProcessTest, RealBombsAreEndedByTheReadersLimits) {
  TempDir dir;
  writeFile(dir / "formes.pdf", nestedFormsPdf());
  std::vector<PdfPageLayout> pages(1);
  pages[0].lines = {"Boulangerie Martin, Lyon.", "Total TTC : 12,40 €"};
  writeFile(dir / "facture.pdf", makePdf(pages));
  const auto expected = applicationExtractor().extractText(dir / "facture.pdf");
  ASSERT_TRUE(expected.ok());

  struct Case {
    const char* name;
    ReaderLimits limits;
  };
  std::vector<Case> cases{
      // Out of CPU time long before the deadline.
      {"formes.pdf", {std::uint64_t{1} << 30, std::chrono::seconds(2), std::chrono::seconds(60)}},
      // Past the deadline with CPU time to spare.
      {"formes.pdf", {std::uint64_t{1} << 30, std::chrono::seconds(60), std::chrono::seconds(2)}},
  };
  for (const Case& c : cases) {
    const ReaderTextExtractor reader(TAVELO_READER_PROGRAM, applicationExtractor(), c.limits);
    const auto started = std::chrono::steady_clock::now();
    auto result = reader.extractText(dir / c.name);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / c.name));
    EXPECT_LT(took, std::chrono::seconds(30));
    expectSameAnswer(expected, reader.extractText(dir / "facture.pdf"));
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// (The address sanitizer's shadow memory alone passes any address-space limit.)
// A text file whose reading needs more memory than the reader may have is
// unreadable; the limit is set again for each file, so a later file with a
// larger budget is read.
TEST(ReaderProcessTest, AFileOverTheMemoryLimitIsUnreadableAndTheLimitIsSetForEachFile) {
  TempDir dir;
  writeFile(dir / "long.txt", std::string(std::size_t(6) << 20, 'a'));
  ReaderLimits tight = LibraryOptions{}.readingLimits;
  // What the reader has mapped before it reads, and a little more.
  tight.addressSpaceBytes = std::uint64_t{4} << 20;
  const ReaderTextExtractor starved(TAVELO_READER_PROGRAM, applicationExtractor(), tight);
  auto result = starved.extractText(dir / "long.txt");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), TextExtractionError::unreadable(dir / "long.txt"));

  const ReaderTextExtractor fed(TAVELO_READER_PROGRAM, applicationExtractor(), LibraryOptions{}.readingLimits);
  expectSameAnswer(applicationExtractor().extractText(dir / "long.txt"), fed.extractText(dir / "long.txt"));
}
#endif

}  // namespace
}  // namespace tavelo

namespace tavelo {
namespace {

// Whether process `pid` is gone (or a zombie waiting for its reaper).
bool processGone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = stat.rfind(')');
  return end == std::string::npos || stat.substr(end + 2, 1) == "Z";
}

// A program whose reader is stuck on a file ends: the reader ends with it at
// once, and never outlives it.
TEST(ReaderProcessTest, AStuckReaderNeverOutlivesItsProgram) {
  TempDir dir;
  writeFile(dir / "bloque.txt", "HANG\n");  // the stand-in reader never answers it, and uses no CPU or memory
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The program: asks its reader to read the file, and says the reader's
    // process id once the reader has it.
    ::close(pids[0]);
    ::alarm(120);  // never outlives the test by much, whatever happens
    const ReaderLimits slow{std::uint64_t{1} << 30, std::chrono::seconds(600), std::chrono::seconds(600)};
    auto* reader = new ReaderTextExtractor(TAVELO_MISBEHAVING_READER, applicationExtractor(), slow);
    std::thread([reader, &dir] { (void)reader->extractText(dir / "bloque.txt"); }).detach();
    pid_t readerPid = 0;
    while ((readerPid = reader->readerProcessID()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The file is in the reader's hands once the request has been sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)!::write(pids[1], &readerPid, sizeof readerPid);
    for (;;) ::pause();
  }
  ::close(pids[1]);
  pid_t readerPid = 0;
  pollfd said{pids[0], POLLIN, 0};
  ASSERT_EQ(::poll(&said, 1, 60'000), 1);
  ASSERT_EQ(::read(pids[0], &readerPid, sizeof readerPid), ssize_t(sizeof readerPid));
  ::close(pids[0]);
  ASSERT_GT(readerPid, 0);
  EXPECT_FALSE(processGone(readerPid));

  ::kill(program, SIGKILL);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!processGone(readerPid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(processGone(readerPid));
}

}  // namespace
}  // namespace tavelo

namespace tavelo {
namespace {

// A reader whose answer makes no sense, or that says more than it was asked,
// is out of step: its file is unreadable, the reader is replaced, and the
// next file is read by a new one and gets its own text, never what the old
// one said unasked.
TEST(ReaderProcessTest, AReaderOutOfStepIsReplacedAndTheNextFileGetsItsOwnText) {
  for (const char* cue : {"TRAIL", "GARBLE"}) {
    SCOPED_TRACE(cue);
    TempDir dir;
    writeFile(dir / "avant.txt", "Facture A\n");
    writeFile(dir / "cue.txt", std::string(cue) + "\n");
    writeFile(dir / "apres.txt", "Facture B\n");
    const ReaderTextExtractor reader(TAVELO_MISBEHAVING_READER, applicationExtractor(),
                                     LibraryOptions{}.readingLimits);
    auto before = reader.extractText(dir / "avant.txt");
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before->text, "Facture A\n");
    const pid_t first = reader.readerProcessID();
    ASSERT_GT(first, 0);

    auto bad = reader.extractText(dir / "cue.txt");
    EXPECT_FALSE(bad.ok());
    if (!bad.ok()) {
      EXPECT_EQ(bad.error(), TextExtractionError::unreadable(dir / "cue.txt"));
    }

    auto after = reader.extractText(dir / "apres.txt");
    ASSERT_TRUE(after.ok()) << after.error().plainDescription();
    EXPECT_EQ(after->text, "Facture B\n");
    EXPECT_NE(reader.readerProcessID(), first);
    EXPECT_TRUE(processGone(first));
  }
}

// A kept reader sets its CPU limit again before each file: two files, each
// using most of the budget, are both read by the same reader.
TEST(ReaderProcessTest, AKeptReaderHasTheWholeOfItsCPUTimeForEachFile) {
  TempDir dir;
  writeFile(dir / "un.txt", "BURN 1800\nun\n");
  writeFile(dir / "deux.txt", "BURN 1800\ndeux\n");
  const ReaderLimits limits{std::uint64_t{1} << 30, std::chrono::seconds(2), std::chrono::seconds(60)};
  const ReaderTextExtractor reader(TAVELO_MISBEHAVING_READER, applicationExtractor(), limits);
  auto first = reader.extractText(dir / "un.txt");
  ASSERT_TRUE(first.ok());
  const pid_t kept = reader.readerProcessID();
  auto second = reader.extractText(dir / "deux.txt");
  ASSERT_TRUE(second.ok()) << second.error().plainDescription();
  EXPECT_EQ(second->text, "BURN 1800\ndeux\n");
  EXPECT_EQ(reader.readerProcessID(), kept);
}

// A reader that shrinks its pixels' memory file while the program copies
// them costs the program the picture, never its life: each answer is the
// whole picture or none.
TEST(ReaderProcessTest, AReaderThatShrinksItsPixelsCannotCrashTheProgram) {
  TempDir dir;
  writeFile(dir / "image.png", "SHRINK\n");
  const PreviewReader reader(TAVELO_MISBEHAVING_READER, ReaderLimits{});
  int whole = 0, none = 0;
  for (int i = 0; i < 300; ++i) {
    const int file = ::open((dir / "image.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    auto pixels = reader.decodeImage(file, DisplayImageBounds{});
    ::close(file);
    if (pixels.ok()) {
      ++whole;
      EXPECT_EQ(pixels->width, 64);
      EXPECT_EQ(pixels->rgba.size(), std::size_t(64 * 64 * 4));
    } else {
      ++none;
      EXPECT_EQ(pixels.error(), PreviewFailure::reader);
    }
  }
  EXPECT_EQ(whole + none, 300);
}

}  // namespace
}  // namespace tavelo
