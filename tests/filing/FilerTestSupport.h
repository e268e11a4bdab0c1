// Test doubles at the filer's two seams: a disk that forwards to the real one
// but can fail, corrupt, run a hook or "crash" at a named call, and a journal
// that does the same over an InMemoryJournal. A crash is the test-only
// exception SimulatedCrash thrown before the named call runs; nothing of the
// filer runs after it, as after a killed process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/filing/FileOperation.h"
#include "core/filing/Filer.h"
#include "core/filing/FilerDisk.h"
#include "core/filing/LibraryPaths.h"
#include "tests/support/TempDir.h"

namespace tavelo::testing {

namespace fs = std::filesystem;

struct SimulatedCrash {
  std::string point;
};

// Counts the calls of both seams and says when to crash: at the call whose
// index (from 0) is `crashAt`.
class CrashSwitch {
 public:
  void arm(int crashAt) {
    m_crashAt = crashAt;
    m_count = 0;
    m_points.clear();
  }
  void disarm() { m_crashAt = -1; }
  // Whether the process "dies" right before this call.
  bool crashesAt(const std::string& point) {
    m_points.push_back(point);
    return m_count++ == m_crashAt;
  }
  int count() const { return m_count; }
  const std::vector<std::string>& points() const { return m_points; }

 private:
  int m_crashAt = -1;
  int m_count = 0;
  std::vector<std::string> m_points;
};

class FaultyDisk final : public FilerDisk {
 public:
  explicit FaultyDisk(CrashSwitch* crash = nullptr, FilerDisk& inner = posixFilerDisk())
      : m_inner(inner), m_crash(crash) {}

  // The next `times` calls named `call` whose first path satisfies `when`
  // fail with `error` without running (copyFile writes half the file first,
  // as a full disk would leave it).
  void failCall(const std::string& call, std::errc error, std::function<bool(const fs::path&)> when = {},
                int times = 1) {
    m_failures.push_back({call, std::make_error_code(error), std::move(when), times});
  }
  // Runs `hook` (with the call's paths) right before the next call named `call`.
  void beforeCall(const std::string& call, std::function<void(const fs::path&, const fs::path&)> hook) {
    m_hooks[call] = std::move(hook);
  }
  // Every copy made from now on has its first byte changed.
  void corruptCopies() { m_corrupt = true; }

  // "name path" of every call, in order.
  const std::vector<std::string>& calls() const { return m_calls; }
  // Index in calls() of the first call with this name and path, or -1.
  int indexOf(const std::string& call, const fs::path& path) const {
    for (std::size_t i = 0; i < m_calls.size(); ++i)
      if (m_calls[i] == call + " " + path.native()) return static_cast<int>(i);
    return -1;
  }

  Result<EntryStatus, std::error_code> status(const fs::path& path) override {
    if (auto ec = enter("status", path)) return fail(ec);
    return m_inner.status(path);
  }
  Result<EntryStatus, std::error_code> statusFollowingLinks(const fs::path& path) override {
    if (auto ec = enter("statusFollowingLinks", path)) return fail(ec);
    return m_inner.statusFollowingLinks(path);
  }
  std::error_code checkUnchanged(const fs::path& path, const FileIdentity& read) override {
    if (auto ec = enter("checkUnchanged", path)) return ec;
    return m_inner.checkUnchanged(path, read);
  }
  std::error_code makeDirectory(const fs::path& path) override {
    if (auto ec = enter("makeDirectory", path)) return ec;
    return m_inner.makeDirectory(path);
  }
  std::error_code renameNoReplace(const fs::path& from, const fs::path& to) override {
    if (auto ec = enter("renameNoReplace", from, to)) return ec;
    return m_inner.renameNoReplace(from, to);
  }
  std::error_code copyFile(const fs::path& from, const fs::path& to) override {
    bool halfWritten = false;
    auto writeHalf = [&] {
      std::string bytes = readFile(from);
      writeFile(to, bytes.substr(0, bytes.size() / 2));
      halfWritten = true;
    };
    auto ec = enter("copyFile", from, to, writeHalf);
    if (ec) {
      if (!halfWritten) writeHalf();
      return ec;
    }
    ec = m_inner.copyFile(from, to);
    if (!ec && m_corrupt) {
      std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
      char c = 0;
      f.read(&c, 1);
      f.seekp(0);
      c = static_cast<char>(c ^ 0x5A);
      f.write(&c, 1);
    }
    return ec;
  }
  std::error_code syncFile(const fs::path& path) override {
    if (auto ec = enter("syncFile", path)) return ec;
    return m_inner.syncFile(path);
  }
  std::error_code syncDirectory(const fs::path& path) override {
    if (auto ec = enter("syncDirectory", path)) return ec;
    return m_inner.syncDirectory(path);
  }
  std::error_code removeFile(const fs::path& path) override {
    if (auto ec = enter("removeFile", path)) return ec;
    return m_inner.removeFile(path);
  }
  std::error_code removeDirectory(const fs::path& path) override {
    if (auto ec = enter("removeDirectory", path)) return ec;
    return m_inner.removeDirectory(path);
  }
  Result<std::vector<DirectoryEntry>, std::error_code> list(const fs::path& folder) override {
    if (auto ec = enter("list", folder)) return fail(ec);
    return m_inner.list(folder);
  }
  Result<std::string, std::error_code> digest(const fs::path& path) override {
    if (auto ec = enter("digest", path)) return fail(ec);
    return m_inner.digest(path);
  }

 private:
  struct Failure {
    std::string call;
    std::error_code error;
    std::function<bool(const fs::path&)> when;
    int times;
  };

  std::error_code enter(const std::string& call, const fs::path& a, const fs::path& b = {},
                        const std::function<void()>& beforeCrash = {}) {
    m_calls.push_back(call + " " + a.native());
    if (m_crash && m_crash->crashesAt(call + " " + a.filename().native())) {
      if (beforeCrash) beforeCrash();
      throw SimulatedCrash{call};
    }
    if (auto it = m_hooks.find(call); it != m_hooks.end()) {
      auto hook = std::move(it->second);
      m_hooks.erase(it);
      hook(a, b);
    }
    for (auto& f : m_failures) {
      if (f.times > 0 && f.call == call && (!f.when || f.when(a))) {
        --f.times;
        return f.error;
      }
    }
    return {};
  }

  FilerDisk& m_inner;
  CrashSwitch* m_crash;
  std::vector<Failure> m_failures;
  std::map<std::string, std::function<void(const fs::path&, const fs::path&)>> m_hooks;
  std::vector<std::string> m_calls;
  bool m_corrupt = false;
};

class FaultyJournal final : public OperationJournal {
 public:
  explicit FaultyJournal(InMemoryJournal& inner, CrashSwitch* crash = nullptr) : m_inner(inner), m_crash(crash) {}

  // Records for which `when` is true fail (and store nothing).
  void failRecordsWhen(std::function<bool(const FileOperation&)> when) { m_failWhen = std::move(when); }
  void failReads(bool fail) { m_failReads = fail; }
  // Reads fail from the `nth` on (1: all of them); the ones before work.
  void failReadsFrom(int nth) { m_failReadsFrom = nth; }

  Result<void, JournalError> record(const FileOperation& op) override {
    if (m_crash && m_crash->crashesAt("record " + std::string(rawValue(op.kind)) + " " +
                                      std::string(rawValue(op.state))))
      throw SimulatedCrash{"record"};
    if (m_failWhen && m_failWhen(op)) return fail(JournalError{"journal indisponible"});
    return m_inner.record(op);
  }
  Result<std::vector<FileOperation>, JournalError> allOperations() override {
    if (m_crash && m_crash->crashesAt("allOperations")) throw SimulatedCrash{"allOperations"};
    if (m_failReads) return fail(JournalError{"journal illisible"});
    if (m_failReadsFrom > 0 && ++m_reads >= m_failReadsFrom) return fail(JournalError{"journal illisible"});
    return m_inner.allOperations();
  }

 private:
  InMemoryJournal& m_inner;
  CrashSwitch* m_crash;
  std::function<bool(const FileOperation&)> m_failWhen;
  bool m_failReads = false;
  int m_failReadsFrom = 0;  // 0: never
  int m_reads = 0;
};

// Every regular file under the folders, recursively.
inline std::vector<fs::path> filesUnder(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders) {
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) out.push_back(entry.path());
  }
  return out;
}

inline int countFilesWithContent(const std::vector<fs::path>& folders, const std::string& bytes) {
  int n = 0;
  for (const auto& f : filesUnder(folders))
    if (readFile(f) == bytes) ++n;
  return n;
}

inline std::vector<fs::path> partialFilesUnder(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& f : filesUnder(folders))
    if (isPartialFileName(f.filename().native())) out.push_back(f);
  return out;
}

inline std::vector<FileOperation> allOps(OperationJournal& journal) {
  auto ops = journal.allOperations();
  EXPECT_TRUE(ops.ok());
  return ops.ok() ? *ops : std::vector<FileOperation>{};
}

inline int countInState(OperationJournal& journal, FileOperation::State state) {
  int n = 0;
  for (const auto& op : allOps(journal))
    if (op.state == state) ++n;
  return n;
}

inline RenameFields edfFields(std::optional<DocumentDate> date = DocumentDate::make(2026, 9, 3)) {
  RenameFields f;
  f.date = date;
  f.vendor = "EDF";
  f.amount = Decimal::parse("59.99");
  return f;
}

inline RenameTemplate templateOf(std::string_view pattern) {
  auto t = RenameTemplate::parsePattern(pattern);
  EXPECT_TRUE(t.ok()) << pattern;
  return *t;
}

// A clock that stands still, so that the filer's 1 ms steps show.
// Whether /dev/shm lies on another volume than the temporary folder, for the
// runs that file across volumes.
inline bool devShmIsAnotherVolume() {
  struct stat a {}, b {};
  return ::stat(fs::temp_directory_path().c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev;
}

// The folders of one filing run: an inbox holding one document of `bytes`,
// and a library beside it, or on /dev/shm for a run across volumes.
struct FilingPlaces {
  FilingPlaces(bool crossVolume, const std::string& bytes) {
    if (crossVolume) shm = std::make_unique<TempDir>("/dev/shm");
    inbox = work / "Entrée";
    root = (shm ? shm->path() : work.path()) / "Factures";
    source = inbox / "scan.pdf";
    writeFile(source, bytes);
  }

  // Every folder a copy of the document may be in.
  std::vector<fs::path> places() const {
    std::vector<fs::path> out{work.path()};
    if (shm) out.push_back(shm->path());
    return out;
  }

  Result<FilingOutcome, FilerError> fileIt(Filer& f) {
    return f.fileDocument(source, root, edfFields(), templateOf("{vendor}.{ext}"), Uuid::random());
  }

  TempDir work;
  std::unique_ptr<TempDir> shm;
  fs::path inbox, root, source;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(Timestamp t) : m_t(t) {}
  Timestamp now() const override { return m_t; }

 private:
  Timestamp m_t;
};

}  // namespace tavelo::testing
