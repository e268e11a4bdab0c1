// FolderWatcher: watches one folder (the inbox) and hands out, on a
// FileStream, each candidate file of its top level once the file has settled:
// its size and modification time have stayed the same for the stability
// interval. Each file is handed out once until its size or modification time
// changes; a file that vanishes and comes back is new again.
//
// Changes are noticed through inotify on the folder alone (no descriptor per
// file), entry events only: a file created, deleted, moved in or out, closed
// after writing, or whose attributes changed. Growth of an open file
// (IN_MODIFY) is deliberately not watched: it would keep pushing the listing
// back during a long copy; the stability rescans see the growth instead.
// After each burst of events the watcher waits `debounce`, lists the folder,
// and lists it again every `stabilityInterval` while a file is still settling.
// Events that never pause (a file appended to every few milliseconds) push
// the listing back by `debounce` each, but never more than `maxScanDelay`
// after the first of them, so that other files are not held up behind one
// that is still being written.
//
// The consumer may ask, through FileStream::offerAgain, for a file handed out
// to be handed out once more: the file is settling again from that moment,
// and comes out one stability interval later, or after the wait the consumer
// asked for if that is longer, if it has not changed (or once it settles if
// it has), even when no event about it comes. No listing is made for such a
// wait alone before it is over.
// A lost event queue (IN_Q_OVERFLOW) only schedules a listing, which is always
// of the whole folder.
//
// Only regular files are candidates: entries are examined with lstat, so a
// symbolic link (whatever it points to), a FIFO, a socket or a device is never
// handed out. That check is made at listing time; whoever opens the file
// later must still refuse to follow a link (O_NOFOLLOW) and to block on a
// special file, since the entry may be swapped in between.
//
// The stream finishes when stop() is called, when the folder is deleted, when
// it is moved away, and when the path now names another folder than the one
// being watched (the folder was replaced: renamed away and a new one made).
// The watcher never follows a replacement; its owner makes a new watcher.
// When the folder cannot be watched at all, the stream finishes at once.
//
// Thread contract: the watcher runs on a thread of its own, started by the
// constructor; all of its listing state belongs to that thread. The
// constructor, stop() and the destructor are called by the owner, from one
// thread at a time and never from the watcher's thread (no user code runs
// there). stream() may be called from any thread. The stream's consumer may
// cancel it: the watcher then stops by itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/intake/FileStream.h"

namespace tavelo {

// The French reason a folder could not be watched, for the user: the
// inotify limits are named as such, other errors get the system's phrase.
std::string watchFailureDescription(const std::error_code& failure);

// What a watcher hands out, and when.
struct FolderWatchConfiguration {
  // Lower-case extensions, without the dot, of the files that are candidates.
  // The application passes the text extractor's supported extensions.
  std::set<std::string> extensions{"pdf", "png", "jpg", "jpeg", "heic", "txt"};
  // Wait after a folder event before listing.
  std::chrono::nanoseconds debounce = std::chrono::milliseconds(300);
  // While events keep coming, the longest wait from the first of them to a listing.
  std::chrono::nanoseconds maxScanDelay = std::chrono::seconds(2);
  // How long size and modification time must stay unchanged.
  std::chrono::nanoseconds stabilityInterval = std::chrono::milliseconds(500);
  // Whether files present at start are handed out (after one stability
  // interval) or only files that appear or change later.
  bool emitExisting = true;
};

class FolderWatcher {
 public:
  using Configuration = FolderWatchConfiguration;

  // Starts watching `folder` at once. Never fails: when the folder cannot be
  // watched, the stream is finished from the start. Files present now are
  // taken into account before the constructor returns.
  FolderWatcher(const std::filesystem::path& folder, Configuration configuration);
  // Stops (as stop()).
  ~FolderWatcher();

  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // The settled files, as `directory() / name`. One consumer. It outlives the
  // watcher if the consumer keeps it.
  std::shared_ptr<FileStream> stream() const { return m_stream; }

  // The watched folder, made absolute and lexically normal (symbolic links in
  // it are not resolved).
  const std::filesystem::path& directory() const { return m_directory; }

  // Why the folder could not be watched, when it could not (the stream then
  // finished at once): the error of the call that failed. ENOSPC from adding
  // the watch means the per-user limit of watches is reached, EMFILE from
  // making the queue the per-user limit of queues (see
  // watchFailureDescription). Nothing when watching started.
  const std::optional<std::error_code>& failure() const { return m_failure; }

  // Stops watching and finishes the stream; when it returns the watcher's
  // thread has ended and nothing more will be yielded. Locations already
  // buffered stay in the stream (cancel the stream to drop them). Idempotent.
  // REQUIRES: not called on the watcher's own thread.
  void stop();

 private:
  struct Fingerprint {
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };
  struct Settling {
    Fingerprint fingerprint;
    std::chrono::steady_clock::time_point since;
    // Not handed out before this (a wait the consumer asked for).
    std::chrono::steady_clock::time_point notBefore{};
  };
  struct Offer {
    std::string path;
    std::chrono::nanoseconds notBefore;
  };
  enum class Listing { listed, folderGone };

  std::optional<std::error_code> startWatching(struct stat& folderStat);
  void run();
  void handleEvents();
  void scheduleScan(std::chrono::nanoseconds delay);
  void scheduleScanAfterEvents();
  void takeOffers();
  void scan();
  void primeExisting();
  Listing listCandidates(std::map<std::string, Fingerprint>& candidates) const;
  bool isCandidateName(const std::string& name) const;
  bool isStillTheWatchedFolder() const;
  void stopLocked();
  void wake();

  const std::filesystem::path m_directory;
  const Configuration m_configuration;
  const std::shared_ptr<FileStream> m_stream;

  // Set by the constructor, then read-only until the thread has ended.
  int m_inotifyFd = -1;  // closed by stopLocked()
  int m_wakeFd = -1;     // eventfd; stop() and the stream's cancel write to it
  std::optional<std::error_code> m_failure;
  dev_t m_folderDevice = 0;
  ino_t m_folderInode = 0;

  // The watcher thread's own state.
  bool m_stopped = false;
  std::optional<std::chrono::steady_clock::time_point> m_scanDeadline;
  // The first event since the last listing.
  std::optional<std::chrono::steady_clock::time_point> m_burstStart;
  std::map<std::string, Settling> m_pending;
  std::map<std::string, Fingerprint> m_emitted;

  std::atomic<bool> m_stopRequested{false};
  std::mutex m_offersMutex;
  std::vector<Offer> m_offeredAgain;  // guarded by m_offersMutex
  std::mutex m_stopMutex;  // serialises stop()
  std::thread m_thread;    // guarded by m_stopMutex after construction
};

}  // namespace tavelo
