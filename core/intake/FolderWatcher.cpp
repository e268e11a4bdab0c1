#include "core/intake/FolderWatcher.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/platform/NormalPath.h"

namespace tavelo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Entry events, and the folder itself deleted or moved. IN_IGNORED,
// IN_UNMOUNT and IN_Q_OVERFLOW are always reported.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The watched inode is gone: no event will ever come again.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

// Names of downloads still in progress.
constexpr std::array<std::string_view, 5> kUnfinishedSuffixes{".download", ".crdownload", ".part", ".partial", ".tmp"};

// The names tested here are compared with ASCII texts only (extensions,
// suffixes, "~$"), so lowering ASCII letters is enough, and works on names
// that are not valid UTF-8.
std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

FolderWatcher::FolderWatcher(const std::filesystem::path& folder, Configuration configuration)
    : m_directory(absoluteNormalPath(folder)),
      m_configuration(std::move(configuration)),
      m_stream(std::make_shared<FileStream>()) {
  struct stat folderStat {};
  m_failure = startWatching(folderStat);
  if (m_failure) {
    // Inert: the consumer's loop simply ends.
    closeIfOpen(m_inotifyFd);
    closeIfOpen(m_wakeFd);
    m_stopped = true;
    m_stream->finish();
    return;
  }
  m_folderDevice = folderStat.st_dev;
  m_folderInode = folderStat.st_ino;

  // Before the thread starts, so that "present at start" means present now.
  primeExisting();

  m_stream->setCancelHandler([this] {
    m_stopRequested.store(true);
    wake();
  });
  m_stream->setOfferAgainHandler([this](const std::filesystem::path& location, std::chrono::nanoseconds notBefore) {
    {
      std::lock_guard lock(m_offersMutex);
      m_offeredAgain.push_back(Offer{location.string(), notBefore});
    }
    wake();
  });
  m_thread = std::thread(&FolderWatcher::run, this);
}

std::optional<std::error_code> FolderWatcher::startWatching(struct stat& folderStat) {
  const auto lastError = [] { return std::error_code(errno, std::generic_category()); };
  m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_inotifyFd < 0) return lastError();
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) return lastError();
  if (::inotify_add_watch(m_inotifyFd, m_directory.c_str(), kWatchMask) < 0) return lastError();
  if (::stat(m_directory.c_str(), &folderStat) != 0) return lastError();
  if (!S_ISDIR(folderStat.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return std::nullopt;
}

FolderWatcher::~FolderWatcher() { stop(); }

void FolderWatcher::stop() {
  std::lock_guard lock(m_stopMutex);
  if (m_thread.joinable()) {
    m_stopRequested.store(true);
    wake();
    m_thread.join();
  }
  // After this no handler runs, so the wake descriptor can go.
  m_stream->setCancelHandler({});
  m_stream->setOfferAgainHandler({});
  closeIfOpen(m_wakeFd);
  closeIfOpen(m_inotifyFd);
  m_stream->finish();
}

void FolderWatcher::wake() {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is already set: the thread will wake anyway.
  [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void FolderWatcher::run() {
  while (!m_stopped) {
    int timeoutMs = -1;
    if (m_scanDeadline) {
      // Rounded up, so that the scan never runs early and the loop never
      // spins; capped (the loop just waits again) so that it fits an int.
      const auto left = std::min<SteadyClock::duration>(*m_scanDeadline - SteadyClock::now(), std::chrono::hours(1));
      timeoutMs = left <= SteadyClock::duration::zero()
                      ? 0
                      : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    std::array<pollfd, 2> fds{{{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      stopLocked();
      break;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(m_wakeFd, &count, sizeof count);
    }
    if (m_stopRequested.load() || m_stream->isCancelled()) {
      stopLocked();
      break;
    }
    takeOffers();
    if (fds[1].revents & POLLIN) handleEvents();
    if (!m_stopped && m_scanDeadline && SteadyClock::now() >= *m_scanDeadline) {
      m_scanDeadline.reset();
      scan();
    }
  }
}

void FolderWatcher::handleEvents() {
  bool entriesChanged = false;
  bool folderMoved = false;
  bool folderGone = false;
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t length = ::read(m_inotifyFd, buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The event queue itself failed: nothing can be watched any more.
      stopLocked();
      return;
    }
    if (length == 0) break;
    for (const char* p = buffer.data(); p < buffer.data() + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & kFolderGone) folderGone = true;
      if (event->mask & IN_MOVE_SELF) folderMoved = true;
      // Entry events, and IN_Q_OVERFLOW: events were lost, and since every
      // scan lists the whole folder, scanning again is all it takes.
      if (event->mask & ~(kFolderGone | IN_MOVE_SELF)) entriesChanged = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
  if (folderGone || (folderMoved && !isStillTheWatchedFolder())) {
    stopLocked();
    return;
  }
  if (entriesChanged || folderMoved) scheduleScanAfterEvents();
}

void FolderWatcher::scheduleScanAfterEvents() {
  if (m_stopped) return;
  const auto now = SteadyClock::now();
  if (!m_burstStart) m_burstStart = now;
  // Each event pushes the listing back by the debounce, but never further
  // than maxScanDelay after the first event not yet listed.
  m_scanDeadline = std::min<SteadyClock::time_point>(now + m_configuration.debounce,
                                                     *m_burstStart + m_configuration.maxScanDelay);
}

void FolderWatcher::takeOffers() {
  std::vector<Offer> offered;
  {
    std::lock_guard lock(m_offersMutex);
    offered.swap(m_offeredAgain);
  }
  if (offered.empty() || m_stopped) return;
  const auto now = SteadyClock::now();
  std::optional<SteadyClock::time_point> due;
  for (const auto& offer : offered) {
    auto emitted = m_emitted.find(offer.path);
    // Not handed out as it is now (changed, or gone): the listing already sees to it.
    if (emitted == m_emitted.end()) continue;
    const auto notBefore = now + offer.notBefore;
    m_pending[offer.path] = Settling{emitted->second, now, notBefore};
    m_emitted.erase(emitted);
    const auto fileDue = std::max(now + m_configuration.stabilityInterval, notBefore);
    if (!due || fileDue < *due) due = fileDue;
  }
  if (due && (!m_scanDeadline || *due < *m_scanDeadline)) m_scanDeadline = *due;
}

void FolderWatcher::scheduleScan(std::chrono::nanoseconds delay) {
  if (m_stopped) return;
  // One deadline: a burst of events keeps pushing the scan back, and a
  // pending stability rescan is replaced as well.
  m_scanDeadline = SteadyClock::now() + delay;
}

bool FolderWatcher::isStillTheWatchedFolder() const {
  struct stat folderStat {};
  return ::stat(m_directory.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode) &&
         folderStat.st_dev == m_folderDevice && folderStat.st_ino == m_folderInode;
}

bool FolderWatcher::isCandidateName(const std::string& name) const {
  if (name.empty() || name.front() == '.') return false;  // hidden, and the filer's ".tavelo-partial-" copies
  const std::string lowered = asciiLower(name);
  if (lowered.starts_with("~$")) return false;  // office lock files
  for (std::string_view suffix : kUnfinishedSuffixes) {
    if (lowered.ends_with(suffix)) return false;
  }
  const std::size_t dot = lowered.rfind('.');
  if (dot == std::string::npos) return false;
  return m_configuration.extensions.contains(lowered.substr(dot + 1));
}

FolderWatcher::Listing FolderWatcher::listCandidates(std::map<std::string, Fingerprint>& candidates) const {
  candidates.clear();
  const int folderFd = ::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Listing::folderGone;
    return Listing::listed;  // a listing failure counts as an empty folder
  }
  // The listing and the identity test are made on the same open folder, so
  // a folder swapped in at the same path is never listed as if it were ours.
  struct stat folderStat {};
  if (::fstat(folderFd, &folderStat) != 0) {
    ::close(folderFd);
    return Listing::listed;
  }
  if (folderStat.st_dev != m_folderDevice || folderStat.st_ino != m_folderInode) {
    ::close(folderFd);
    return Listing::folderGone;
  }
  DIR* folder = ::fdopendir(folderFd);  // owns folderFd from here on
  if (!folder) {
    ::close(folderFd);
    return Listing::listed;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (!isCandidateName(name)) continue;
    struct stat fileStat {};
    // lstat: a symbolic link is judged as itself, never by what it points to.
    if (::fstatat(::dirfd(folder), entry->d_name, &fileStat, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(fileStat.st_mode)) continue;  // folders, links, FIFOs, sockets, devices
    if (fileStat.st_size < 1) continue;        // empty files are never candidates
    candidates.emplace((m_directory / name).string(),
                       Fingerprint{fileStat.st_size, static_cast<std::int64_t>(fileStat.st_mtim.tv_sec),
                                   fileStat.st_mtim.tv_nsec});
  }
  ::closedir(folder);
  return Listing::listed;
}

void FolderWatcher::primeExisting() {
  std::map<std::string, Fingerprint> candidates;
  listCandidates(candidates);
  const auto now = SteadyClock::now();
  if (m_configuration.emitExisting) {
    for (const auto& [path, fingerprint] : candidates) m_pending[path] = Settling{fingerprint, now};
    if (!candidates.empty()) scheduleScan(m_configuration.stabilityInterval);
  } else {
    for (const auto& [path, fingerprint] : candidates) m_emitted[path] = fingerprint;
  }
}

void FolderWatcher::scan() {
  if (m_stopped) return;
  m_burstStart.reset();
  std::map<std::string, Fingerprint> candidates;
  if (listCandidates(candidates) == Listing::folderGone) {
    // Deleted, moved away, or replaced by another folder at the same path.
    stopLocked();
    return;
  }
  // Files that vanished are forgotten: one that comes back later is new.
  std::erase_if(m_emitted, [&](const auto& item) { return !candidates.contains(item.first); });
  std::erase_if(m_pending, [&](const auto& item) { return !candidates.contains(item.first); });

  const auto now = SteadyClock::now();
  bool settling = false;
  // The earliest end of a wait asked for by the consumer, for a file that
  // has settled otherwise.
  std::optional<SteadyClock::time_point> waitEnds;
  for (const auto& [path, fingerprint] : candidates) {
    if (auto emitted = m_emitted.find(path); emitted != m_emitted.end()) {
      if (emitted->second == fingerprint) continue;  // handed out and unchanged
      m_emitted.erase(emitted);                      // changed since: settle again
    }
    auto pending = m_pending.find(path);
    if (pending == m_pending.end()) {
      m_pending.emplace(path, Settling{fingerprint, now});
      settling = true;
    } else if (!(pending->second.fingerprint == fingerprint)) {
      // Changed: new content settles anew, with no wait left over.
      pending->second = Settling{fingerprint, now};
      settling = true;
    } else if (now - pending->second.since < m_configuration.stabilityInterval) {
      settling = true;
    } else if (now < pending->second.notBefore) {
      if (!waitEnds || pending->second.notBefore < *waitEnds) waitEnds = pending->second.notBefore;
    } else {
      m_pending.erase(pending);
      m_emitted.emplace(path, fingerprint);
      m_stream->yield(std::filesystem::path(path));
    }
  }
  if (settling) scheduleScan(m_configuration.stabilityInterval);
  if (waitEnds && (!m_scanDeadline || *waitEnds < *m_scanDeadline)) m_scanDeadline = *waitEnds;
}

void FolderWatcher::stopLocked() {
  if (m_stopped) return;
  m_stopped = true;
  m_scanDeadline.reset();
  closeIfOpen(m_inotifyFd);  // removes the watch
  m_stream->finish();
}

}  // namespace tavelo
