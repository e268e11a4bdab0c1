// Reliability of the whole road: the road program is killed at named points
// and started again; after its recovery nothing may be lost or doubled.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "core/platform/FileURL.h"
#include "core/platform/MountTable.h"
#include "core/platform/Sha256.h"
#include "core/store/TaveloStore.h"
#include "tests/support/TempDir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

struct Exit {
  bool killed = false;
  int code = -1;
};

// How long one run of the road program may take before the test gives up on
// it: far beyond any run's length, even on a loaded machine, so that a road
// that never goes quiet fails its test instead of hanging the suite.
constexpr int kRoadBoundSeconds = 180;

// The road ends once nothing happened for `idle` seconds. Its first read
// starts a document reader, which under the address sanitizer on a loaded
// machine can take longer than a second or two before the first outcome.
Exit runRoad(const fs::path& inbox, const fs::path& library, const fs::path& store, const std::string& crashAt,
             const std::string& idle = "5") {
  std::vector<std::string> args = {TAVELO_ROAD_PROGRAM, "--inbox", inbox.string(), "--library", library.string(),
                                   "--store", store.string(), "--idle", idle};
  if (!crashAt.empty()) {
    args.push_back("--crash-at");
    args.push_back(crashAt);
  }
  // Made before the fork: a test's writer thread may hold the allocator's
  // lock at that moment, and the child may then only make system calls.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
    // Only the standard descriptors go to the road: a descriptor another
    // thread of the test holds (a writer's file, open for writing) would
    // otherwise stay open in the road for its whole run, and the road would
    // find that file forever still being written.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Exit e;
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return e;
  }
  // Waits for the road's end, within the bound.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    pollfd watched{ended, POLLIN, 0};
    int ready;
    do ready = ::poll(&watched, 1, kRoadBoundSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    ::close(ended);
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "tavelo-road still running after " << kRoadBoundSeconds << " s: killed";
      return e;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  e.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

// Every regular file under the folders, by content hash.
std::multimap<std::string, fs::path> filesByHash(const std::vector<fs::path>& roots) {
  std::multimap<std::string, fs::path> out;
  for (const auto& root : roots) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::error_code ec;
      out.emplace(*sha256OfFile(entry.path(), ec), entry.path());
    }
  }
  return out;
}

std::string invoice(int i) {
  return "Fournisseur " + std::to_string(i) + " SARL\nFacture du 1" + std::to_string(i % 10) +
         "/03/2026\nTotal TTC : " + std::to_string(10 + i) + ",50 €\n";
}

class RoadTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RoadTest, KilledAtANamedPointThenRestartedLosesAndDoublesNothing) {
  const std::string point = GetParam();
  TempDir work;
  // The copy path needs the library on another volume.
  std::unique_ptr<TempDir> shm;
  fs::path library = work / "Factures";
  if (point == "copy") {
    shm = std::make_unique<TempDir>("/dev/shm");
    library = shm->path() / "Factures";
  }
  fs::path inbox = work / "Entrée";
  fs::path store = work / "store" / "Tavelo.store";
  fs::create_directories(inbox);
  fs::create_directories(library);
  std::map<std::string, std::string> inputs;  // hash -> name
  for (int i = 0; i < 3; ++i) {
    std::string name = "facture-" + std::to_string(i) + ".txt";
    writeFile(inbox / name, invoice(i));
    inputs[Sha256::hexOf(invoice(i))] = name;
  }

  Exit crashed = runRoad(inbox, library, store, point);
  EXPECT_TRUE(crashed.killed) << point << " was never reached";
  Exit recovered = runRoad(inbox, library, store, "");
  ASSERT_FALSE(recovered.killed);
  ASSERT_EQ(recovered.code, 0);

  auto files = filesByHash({inbox, library});
  for (const auto& [hash, name] : inputs) EXPECT_EQ(files.count(hash), 1u) << name << " after " << point;
  for (const auto& [hash, path] : files)
    EXPECT_EQ(path.filename().string().rfind(".tavelo-partial-", 0), std::string::npos) << path;

  auto opened = TaveloStore::open(store);
  ASSERT_TRUE(opened.ok());
  auto ops = (*opened)->allOperations();
  ASSERT_TRUE(ops.ok());
  for (const auto& op : *ops) EXPECT_NE(op.state, FileOperation::State::pending) << op.destination;
  auto documents = (*opened)->fetchAllDocuments();
  ASSERT_TRUE(documents.ok());
  EXPECT_EQ(documents->size(), inputs.size());
  for (const auto& d : *documents) {
    EXPECT_TRUE(fs::exists(d.currentURL)) << d.currentURL << " after " << point;
    // Every invoice is confident: one whose filing was cut short is filed at the restart.
    EXPECT_EQ(d.status, DocumentStatus::filed) << d.currentURL << " after " << point;
    EXPECT_FALSE(d.error.has_value()) << *d.error << " after " << point;
  }
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, RoadTest,
                         ::testing::Values("filing", "pending", "moved", "done", "saved", "copy"));

TEST(RoadSkipTest, OnlySettledRegularCandidatesAreHandledOnce) {
  TempDir work;
  fs::path inbox = work / "Entrée", library = work / "Factures", store = work / "Tavelo.store";
  fs::create_directories(inbox);
  fs::create_directories(library);
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) writeFile(inbox / ("f" + std::to_string(i) + ".txt"), invoice(i) + std::to_string(i));
  for (const char* skipped : {".x.txt", "~$x.txt", "a.pdf.crdownload", "b.part", "c.tmp", "vide.txt"})
    writeFile(inbox / skipped, std::string(skipped) == "vide.txt" ? "" : "Total 12,00 €");
  fs::create_directories(inbox / "old.pdf");
  writeFile(work / "secret.txt", "Total 99,00 € privé");
  fs::create_symlink(work / "secret.txt", inbox / "lien.txt");
  ASSERT_EQ(::mkfifo((inbox / "tube.txt").c_str(), 0600), 0);

  // A slow writer: 1 KB every 100 ms for 2 s, the file held open all along.
  std::string slowBytes;
  std::thread writer([&] {
    std::ofstream out(inbox / "lent.txt", std::ios::binary);
    for (int k = 0; k < 20; ++k) {
      std::string chunk = "Total TTC " + std::to_string(k) + ",00 €\n";
      chunk.resize(1024, '.');
      out << chunk;
      out.flush();
      slowBytes += chunk;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Exit run = runRoad(inbox, library, store, "", "5");
  writer.join();
  ASSERT_EQ(run.code, 0);

  auto opened = TaveloStore::open(store);
  ASSERT_TRUE(opened.ok());
  auto documents = (*opened)->fetchAllDocuments();
  ASSERT_TRUE(documents.ok());
  EXPECT_EQ(documents->size(), static_cast<std::size_t>(kFiles + 1));
  std::set<std::string> hashes;
  for (const auto& d : *documents) {
    EXPECT_EQ(d.text.find("privé"), std::string::npos);
    hashes.insert(d.sha256);
  }
  EXPECT_EQ(hashes.size(), documents->size());
  // The slow file was taken once, whole.
  EXPECT_EQ(hashes.count(Sha256::hexOf(slowBytes)), 1u);
}

// A scanner writes a whole invoice, pauses long enough for it to settle while
// it still holds the file open, then writes more (or nothing) and closes. The
// file must reach the library whole, with the stored hash of what is there.
// The scanner either starts along with the road or already holds the file
// open when the road starts.
struct WriterCase {
  bool otherVolume = false;
  bool writesMore = false;
  bool openBeforeStart = false;
};

class RoadWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(RoadWriterTest, FileHeldOpenByItsWriterIsFiledWholeOnceClosed) {
  const auto [otherVolume, writesMore, openBeforeStart] = GetParam();
  TempDir work;
  std::unique_ptr<TempDir> shm;
  fs::path library = work / "Factures";
  if (otherVolume) {
    shm = std::make_unique<TempDir>("/dev/shm");
    library = shm->path() / "Factures";
  }
  fs::path inbox = work / "Entrée", store = work / "Tavelo.store";
  fs::create_directories(inbox);
  fs::create_directories(library);

  std::string bytes = invoice(7);
  std::promise<void> opened;
  std::thread writer([&] {
    std::ofstream out(inbox / "scan.txt", std::ios::binary);
    out << invoice(7) << std::flush;
    opened.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (writesMore) out << "Page 2 : conditions générales de vente\n" << std::flush;
  });
  if (writesMore) bytes += "Page 2 : conditions générales de vente\n";
  if (openBeforeStart && opened.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    writer.join();
    FAIL() << "the writer never opened its file";
  }
  Exit run = runRoad(inbox, library, store, "", "5");
  writer.join();
  ASSERT_EQ(run.code, 0);

  EXPECT_FALSE(fs::exists(inbox / "scan.txt"));
  auto files = filesByHash({inbox, library});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, Sha256::hexOf(bytes));
  auto reopened = TaveloStore::open(store);
  ASSERT_TRUE(reopened.ok());
  auto documents = (*reopened)->fetchAllDocuments();
  ASSERT_TRUE(documents.ok());
  ASSERT_EQ(documents->size(), 1u);
  EXPECT_EQ(documents->front().status, DocumentStatus::filed) << documents->front().error.value_or("");
  EXPECT_EQ(documents->front().sha256, Sha256::hexOf(bytes));
  EXPECT_EQ(documents->front().currentURL, files.begin()->second);
}

INSTANTIATE_TEST_SUITE_P(Writers, RoadWriterTest,
                         ::testing::Values(WriterCase{true, true, false}, WriterCase{false, false, false},
                                           WriterCase{false, false, true}),
                         [](const auto& info) {
                           return std::string(info.param.otherVolume ? "OtherVolume" : "SameVolume") +
                                  (info.param.writesMore ? "WritesMore" : "WritesNothingMore") +
                                  (info.param.openBeforeStart ? "OpenBeforeStart" : "");
                         });

// The library on another volume (/dev/shm), reached through a folder that
// stands for its mount point: a link to the volume while it is "mounted", a
// link to an empty folder of the local disk while it is not. The road program
// keeps the volume beside its store once something was filed there.
TEST(RoadVolumeTest, LibraryWhoseVolumeIsAbsentAtStartIsNotFilledLocallyAndIsFiledWhenItIsBack) {
  TempDir work;
  TempDir shm("/dev/shm");
  auto shmVolume = volumeHolding(shm.path(), systemMountTable());
  auto localVolume = volumeHolding(work.path(), systemMountTable());
  ASSERT_TRUE(shmVolume.ok() && localVolume.ok());
  if (*shmVolume == *localVolume) GTEST_SKIP() << "/dev/shm is not a volume of its own here";
  const fs::path mount = work / "Montage", local = work / "Local", library = mount / "Factures";
  const fs::path inbox = work / "Entrée", store = work / "Tavelo.store";
  fs::create_directories(inbox);
  fs::create_directories(local);
  fs::create_directories(shm / "Factures");
  auto plug = [&](const fs::path& target) {
    fs::remove(mount);
    fs::create_directory_symlink(target, mount);
  };

  plug(shm.path());
  writeFile(inbox / "a.txt", invoice(1));
  ASSERT_EQ(runRoad(inbox, library, store, "").code, 0);
  ASSERT_FALSE(fs::exists(inbox / "a.txt"));
  EXPECT_EQ(readFile(store.native() + ".library-volume"),
            fs::absolute(library).lexically_normal().native() + "\n" + shmVolume->native() + "\n");

  // Started while the volume is away: nothing is made under the stand-in
  // mount point, and the invoice stays in the inbox with the reason.
  plug(local);
  writeFile(inbox / "b.txt", invoice(2));
  ASSERT_EQ(runRoad(inbox, library, store, "").code, 0);
  EXPECT_TRUE(fs::is_empty(local));
  EXPECT_TRUE(fs::exists(inbox / "b.txt"));
  {
    auto opened = TaveloStore::open(store);
    ASSERT_TRUE(opened.ok());
    auto held = (*opened)->fetchDocuments(DocumentStatus::inbox);
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().error, "Classement impossible : la bibliothèque n'est plus sur son volume (volume "
                                   "démonté ?) (" + fileURLText(fs::absolute(library).lexically_normal()) + ")");
  }

  // Back: the next start files it there.
  plug(shm.path());
  ASSERT_EQ(runRoad(inbox, library, store, "").code, 0);
  EXPECT_FALSE(fs::exists(inbox / "b.txt"));
  EXPECT_TRUE(fs::is_empty(local));
  auto files = filesByHash({shm / "Factures"});
  EXPECT_EQ(files.count(Sha256::hexOf(invoice(1))), 1u);
  EXPECT_EQ(files.count(Sha256::hexOf(invoice(2))), 1u);
}

}  // namespace
}  // namespace tavelo
