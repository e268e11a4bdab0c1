#include "core/intake/FolderWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::TempDir;
using tavelo::testing::writeFile;

// Short periods keep the suite quick; the waits below are generous so that a
// slow (sanitizer) build never flakes.
constexpr auto kDebounce = 50ms;
constexpr auto kStability = 100ms;
constexpr auto kPatience = 10s;  // longest wait for something that must come
constexpr auto kQuiet = 500ms;   // how long "nothing more comes" is watched

FolderWatcher::Configuration fastConfiguration(bool emitExisting = true) {
  FolderWatcher::Configuration configuration;
  configuration.debounce = kDebounce;
  configuration.stabilityInterval = kStability;
  configuration.emitExisting = emitExisting;
  return configuration;
}

// The names of the next `count` locations, fewer if the stream ends or
// nothing comes for kPatience.
std::vector<std::string> take(FileStream& stream, std::size_t count) {
  std::vector<std::string> names;
  while (names.size() < count) {
    FileStream::Pull pull = stream.nextFor(kPatience);
    if (pull.state != FileStream::Pull::State::location) break;
    names.push_back(pull.location.filename().string());
  }
  return names;
}

bool staysQuiet(FileStream& stream) { return stream.nextFor(kQuiet).state == FileStream::Pull::State::timedOut; }

bool finishesSoon(FileStream& stream) {
  for (;;) {
    FileStream::Pull pull = stream.nextFor(kPatience);
    if (pull.state == FileStream::Pull::State::finished) return true;
    if (pull.state == FileStream::Pull::State::timedOut) return false;
  }
}

void append(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << std::string(bytes, 'x');
}

struct WatcherTest : ::testing::Test {
  TempDir root;
  fs::path inbox = root / "inbox";
  WatcherTest() { fs::create_directory(inbox); }
};

TEST_F(WatcherTest, DroppedFileIsHandedOutOnceAfterItSettles) {
  FolderWatcher watcher(inbox / "", fastConfiguration());
  EXPECT_EQ(watcher.directory(), inbox);
  const auto dropped = std::chrono::steady_clock::now();
  writeFile(inbox / "facture.pdf", "%PDF-1.4");

  FileStream::Pull pull = watcher.stream()->nextFor(kPatience);
  ASSERT_EQ(pull.state, FileStream::Pull::State::location);
  EXPECT_EQ(pull.location, inbox / "facture.pdf");
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, kStability);
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
}

// A writer that appends 1 KB every 50 ms for a second, either reopening the
// file each time (as a scanner saving pages) or holding it open (a long copy,
// which gives no entry events at all while it grows).
class SlowWriterTest : public WatcherTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowWriterTest, FileIsHandedOutOnlyOnceItStopsGrowing) {
  const bool reopenEachTime = GetParam();
  FolderWatcher::Configuration configuration = fastConfiguration();
  configuration.stabilityInterval = 400ms;  // well above the writer's pauses
  FolderWatcher watcher(inbox, configuration);

  constexpr int kChunks = 20;
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    const fs::path path = inbox / "scan.pdf";
    std::ofstream held;
    if (!reopenEachTime) held.open(path, std::ios::binary);
    for (int i = 0; i < kChunks; ++i) {
      if (reopenEachTime) {
        append(path, 1024);
      } else {
        held << std::string(1024, 'x') << std::flush;
      }
      std::this_thread::sleep_for(50ms);
    }
    held.close();
    writerDone = true;
  });

  FileStream::Pull pull = watcher.stream()->nextFor(kPatience);
  const bool doneWhenHandedOut = writerDone.load();
  writer.join();
  ASSERT_EQ(pull.state, FileStream::Pull::State::location);
  EXPECT_TRUE(doneWhenHandedOut);
  EXPECT_EQ(fs::file_size(pull.location), kChunks * 1024u);
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
}

INSTANTIATE_TEST_SUITE_P(WritingStyles, SlowWriterTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Reopening" : "HeldOpen"; });

TEST_F(WatcherTest, AFileWrittenWithoutPauseDoesNotHoldUpTheOthers) {
  // A slow download appended to more often than the debounce: every event
  // pushes the listing back, yet a listing must still come every maxScanDelay.
  FolderWatcher::Configuration configuration = fastConfiguration();
  configuration.maxScanDelay = 300ms;
  FolderWatcher watcher(inbox, configuration);
  std::atomic<bool> stop{false};
  std::thread downloader([&] {
    // Bounded well past kPatience, so that a watcher that waits for the pause fails the test.
    const auto until = std::chrono::steady_clock::now() + 2 * kPatience;
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      append(inbox / "film.pdf", 512);
      std::this_thread::sleep_for(10ms);
    }
  });
  writeFile(inbox / "facture.pdf", "%PDF-1.4");
  FileStream::Pull pull = watcher.stream()->nextFor(kPatience);
  stop = true;
  downloader.join();
  ASSERT_EQ(pull.state, FileStream::Pull::State::location);
  EXPECT_EQ(pull.location.filename(), "facture.pdf");
}

TEST_F(WatcherTest, FileOfferedAgainIsHandedOutAgainWithoutAnyEvent) {
  FolderWatcher watcher(inbox, fastConfiguration());
  writeFile(inbox / "facture.pdf", "%PDF-1.4");
  ASSERT_EQ(take(*watcher.stream(), 1), std::vector<std::string>{"facture.pdf"});
  // The consumer found it still open for writing; nothing happens to it since.
  const auto offered = std::chrono::steady_clock::now();
  watcher.stream()->offerAgain(inbox / "facture.pdf");
  EXPECT_EQ(take(*watcher.stream(), 1), std::vector<std::string>{"facture.pdf"});
  EXPECT_GE(std::chrono::steady_clock::now() - offered, kStability);
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
  // A location no longer handed out (gone) is not offered.
  fs::remove(inbox / "facture.pdf");
  watcher.stream()->offerAgain(inbox / "facture.pdf");
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
}

TEST_F(WatcherTest, FileOfferedAgainAfterAWaitComesNoSoonerAndOtherFilesAreNotHeldUp) {
  FolderWatcher watcher(inbox, fastConfiguration());
  writeFile(inbox / "facture.pdf", "%PDF-1.4");
  ASSERT_EQ(take(*watcher.stream(), 1), std::vector<std::string>{"facture.pdf"});
  // The consumer could not store it: it asks for it again in a while.
  constexpr auto kWait = 3s;
  const auto offered = std::chrono::steady_clock::now();
  watcher.stream()->offerAgain(inbox / "facture.pdf", kWait);
  // A file that arrives meanwhile goes out as usual, before it.
  writeFile(inbox / "ticket.pdf", "%PDF-1.4 ticket");
  EXPECT_EQ(take(*watcher.stream(), 1), std::vector<std::string>{"ticket.pdf"});
  EXPECT_EQ(take(*watcher.stream(), 1), std::vector<std::string>{"facture.pdf"});
  EXPECT_GE(std::chrono::steady_clock::now() - offered, kWait);
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
}

TEST_F(WatcherTest, OnlyRegularFilesWithGoodNamesAreHandedOut) {
  const fs::path outside = root / "private";
  writeFile(outside / "secret.txt", "mot de passe");
  ASSERT_EQ(::mkfifo((outside / "tube").c_str(), 0600), 0);

  FolderWatcher watcher(inbox, fastConfiguration());
  for (const char* name : {".x", ".hidden.pdf", ".tavelo-partial-0A1B.pdf", "~$x.txt", "~$Notes.TXT",
                           "a.pdf.crdownload", "b.pdf.download", "c.pdf.part", "d.pdf.partial", "scan.PDF.tmp",
                           "notes.docx", "noextension", "trailingdot."}) {
    writeFile(inbox / name, "contenu");
  }
  writeFile(inbox / "empty.pdf", "");
  fs::create_directory(inbox / "old.pdf");
  writeFile(inbox / "old.pdf" / "inner.pdf", "contenu");  // only the top level is read
  fs::create_symlink(outside / "secret.txt", inbox / "facture.txt");
  fs::create_symlink(outside / "tube", inbox / "tube.txt");
  fs::create_symlink(outside, inbox / "linked.pdf");
  ASSERT_EQ(::mkfifo((inbox / "pipe.pdf").c_str(), 0600), 0);
  // The good ones.
  writeFile(inbox / "A.PDF", "contenu");
  writeFile(inbox / "Scan.Jpeg", "contenu");
  writeFile(inbox / "ticket.txt", "contenu");

  std::vector<std::string> names = take(*watcher.stream(), 3);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"A.PDF", "Scan.Jpeg", "ticket.txt"}));
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
}

TEST_F(WatcherTest, RenamedDownloadAndFilledEmptyFileAreHandedOutOnceReady) {
  FolderWatcher watcher(inbox, fastConfiguration());
  writeFile(inbox / "report.pdf.crdownload", "contenu");
  writeFile(inbox / "a.pdf", "");
  EXPECT_TRUE(staysQuiet(*watcher.stream()));

  fs::rename(inbox / "report.pdf.crdownload", inbox / "report.pdf");
  append(inbox / "a.pdf", 10);
  std::vector<std::string> names = take(*watcher.stream(), 2);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a.pdf", "report.pdf"}));
}

TEST_F(WatcherTest, TwoThousandFilesDroppedAtOnceAreEachHandedOutOnce) {
  FolderWatcher watcher(inbox, fastConfiguration());
  constexpr int kFiles = 2000;
  std::set<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "doc-" + std::to_string(i) + ".txt";
    writeFile(inbox / name, "total " + std::to_string(i));
    expected.insert(name);
  }
  std::vector<std::string> names = take(*watcher.stream(), kFiles);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_TRUE(staysQuiet(*watcher.stream()));
}

class ExistingFilesTest : public WatcherTest, public ::testing::WithParamInterface<bool> {};

// Files present at start come out only when asked for; either way a file that
// changes later, or leaves and comes back, is handed out (again).
TEST_P(ExistingFilesTest, ExistingFilesAndLaterChanges) {
  const bool emitExisting = GetParam();
  writeFile(inbox / "old.txt", "ancien");
  writeFile(inbox / "kept.txt", "ancien");
  FolderWatcher watcher(inbox, fastConfiguration(emitExisting));
  FileStream& stream = *watcher.stream();

  if (emitExisting) {
    std::vector<std::string> names = take(stream, 2);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"kept.txt", "old.txt"}));
  }
  EXPECT_TRUE(staysQuiet(stream));

  append(inbox / "old.txt", 5);
  EXPECT_EQ(take(stream, 1), std::vector<std::string>{"old.txt"});

  // Filed away and brought back (an undone filing).
  fs::rename(inbox / "kept.txt", root / "kept.txt");
  EXPECT_TRUE(staysQuiet(stream));
  fs::rename(root / "kept.txt", inbox / "kept.txt");
  EXPECT_EQ(take(stream, 1), std::vector<std::string>{"kept.txt"});
  EXPECT_TRUE(staysQuiet(stream));
}

INSTANTIATE_TEST_SUITE_P(EmitExisting, ExistingFilesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(WatcherTest, StreamEndsWhenTheFolderIsDeleted) {
  writeFile(inbox / "a.pdf", "contenu");
  FolderWatcher watcher(inbox, fastConfiguration(false));
  fs::remove_all(inbox);
  EXPECT_TRUE(finishesSoon(*watcher.stream()));
}

// Renamed away with nothing in its place, or replaced at once by a new folder
// of the same name: the folder being watched is no longer the one at the path.
class FolderMovedTest : public WatcherTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderMovedTest, StreamEndsWhenTheFolderIsRenamedAway) {
  const bool replaced = GetParam();
  FolderWatcher watcher(inbox, fastConfiguration());
  fs::rename(inbox, root / "inbox-old");
  if (replaced) fs::create_directory(inbox);
  EXPECT_TRUE(finishesSoon(*watcher.stream()));
}

INSTANTIATE_TEST_SUITE_P(Replacement, FolderMovedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Replaced" : "Gone"; });

// Its parent renamed, the folder gets no event of its own; the next listing
// finds another folder at the path and ends the stream instead of reading it.
TEST_F(WatcherTest, StreamEndsWhenTheFolderIsReplacedThroughItsParent) {
  const fs::path parent = root / "Documents";
  const fs::path nested = parent / "Entrée";
  fs::create_directories(nested);
  FolderWatcher watcher(nested, fastConfiguration());
  fs::rename(parent, root / "Documents-ancien");
  fs::create_directories(nested);
  writeFile(nested / "new.pdf", "contenu");
  writeFile(root / "Documents-ancien" / "Entrée" / "old.pdf", "contenu");
  EXPECT_TRUE(finishesSoon(*watcher.stream()));
}

TEST_F(WatcherTest, MissingFolderOrAFileGivesAFinishedStream) {
  writeFile(root / "plain.pdf", "contenu");
  for (const fs::path& path : {root / "nowhere", root / "plain.pdf"}) {
    FolderWatcher watcher(path, fastConfiguration());
    EXPECT_EQ(watcher.stream()->nextFor(0ms).state, FileStream::Pull::State::finished) << path;
    watcher.stop();
  }
}

TEST_F(WatcherTest, StopEndsTheStreamOfABlockedConsumerAndIsIdempotent) {
  FolderWatcher watcher(inbox, fastConfiguration());
  std::shared_ptr<FileStream> stream = watcher.stream();
  auto consumer = std::async(std::launch::async, [stream] { return stream->next(); });
  ASSERT_EQ(consumer.wait_for(100ms), std::future_status::timeout);

  auto stopping = std::async(std::launch::async, [&] { watcher.stop(); });
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(consumer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(consumer.get(), std::nullopt);

  watcher.stop();
  writeFile(inbox / "late.pdf", "contenu");
  EXPECT_EQ(stream->nextFor(kQuiet).state, FileStream::Pull::State::finished);
}

TEST_F(WatcherTest, ConsumerCancellingTheStreamStopsTheWatcher) {
  FolderWatcher watcher(inbox, fastConfiguration());
  std::shared_ptr<FileStream> stream = watcher.stream();
  auto consumer = std::async(std::launch::async, [stream] { return stream->next(); });
  ASSERT_EQ(consumer.wait_for(100ms), std::future_status::timeout);
  stream->cancel();
  ASSERT_EQ(consumer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(consumer.get(), std::nullopt);
  writeFile(inbox / "a.pdf", "contenu");
  EXPECT_EQ(stream->nextFor(kQuiet).state, FileStream::Pull::State::finished);
  auto stopping = std::async(std::launch::async, [&] { watcher.stop(); });
  EXPECT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace tavelo
