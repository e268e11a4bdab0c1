#include "app/shell/state/SingleInstance.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/SystemErrorText.h"

namespace tavelo {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");

std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(QFile::encodeName(text).toStdString()); }

QString describe(const std::error_code& error, const std::filesystem::path& where) {
  return QString::fromStdString(systemErrorDescription(error)) + QStringLiteral(" (") +
         QFile::decodeName(where.c_str()) + QStringLiteral(")");
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Why no lock file can be written in `folder`: makes a file there that no
// one sees (unnamed where the file system allows it, else named and removed
// at once) and writes to it what a lock holds. Nothing when that works.
std::error_code whyNoFileCanBeWritten(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = (folder / ".tavelo-lock-probe-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return lastError();
  const char bytes[64] = {};
  std::error_code error;
  if (::write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
    error = errno != 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device);
  }
  ::close(fd);
  return error;
}

// Whether the live process `pid` runs the program the lock records (the
// executable's file name, as QLockFile writes it). Its executable is read
// where it can be, else (another user's process) the kernel's name for the
// process, the first 15 bytes of the program's name. True when neither can
// be read.
bool runsProgram(qint64 pid, const QString& recorded) {
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid);
  std::error_code error;
  std::string exe = std::filesystem::read_symlink(proc / "exe", error).string();
  if (!error && !exe.empty()) {
    constexpr std::string_view kDeleted = " (deleted)";  // the program was replaced since it started
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return QFile::decodeName(std::filesystem::path(exe).filename().c_str()) == recorded;
  }
  QFile comm(QFile::decodeName((proc / "comm").c_str()));
  if (!comm.open(QIODevice::ReadOnly)) return true;
  const QByteArray name = comm.readAll().trimmed();
  return name.isEmpty() || QFile::encodeName(recorded).left(15) == name;
}

// Whether the lock's holder may still be running: false when the lock names
// a process of this machine that no longer exists, or whose process id
// another program now uses. A lock that cannot be read (its holder may be
// writing it this instant) may be live.
bool holderMayBeAlive(const QLockFile& lock) {
  qint64 pid = 0;
  QString host;
  QString application;
  if (!lock.getLockInfo(&pid, &host, &application)) return true;
  if (!host.isEmpty() && host != QSysInfo::machineHostName()) return true;
  if (pid <= 0) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return application.isEmpty() || runsProgram(pid, QFileInfo(application).fileName());
}

}  // namespace

SingleInstance::SingleInstance(QString lockFile, QObject* parent) : QObject(parent), m_lockFile(std::move(lockFile)) {
  // Socket paths are short (108 bytes): a digest of the lock's path, per user.
  const QByteArray digest =
      QCryptographicHash::hash(QFileInfo(m_lockFile).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256).toHex();
  m_serverName = QStringLiteral("tavelo-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest.left(16)));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFileForStore(const QString& storeFile) { return storeFile + QStringLiteral(".lock"); }

SingleInstance::Role SingleInstance::fail(QString reason) {
  m_failureReason = std::move(reason);
  return Role::failed;
}

bool SingleInstance::takeLock() {
  m_lock = std::make_unique<QLockFile>(m_lockFile);
  // Never stale by age: a long run keeps its lock. A lock whose process is
  // gone is recognised as stale by its process id and taken over.
  m_lock->setStaleLockTime(0);
  if (!m_lock->tryLock(0)) return false;
  // We hold the lock, so a socket left behind is nobody's.
  QLocalServer::removeServer(m_serverName);
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
  m_server->listen(m_serverName);
  return true;
}

SingleInstance::Role SingleInstance::claim(int waitMs) {
  const std::filesystem::path folder = pathOf(QFileInfo(m_lockFile).absolutePath());
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail(describe(made, folder));
  if (takeLock()) return Role::primary;
  // Only a live holder is another Tavelo. Any other failure (no file can be
  // made here, or a dead holder's lock cannot be removed) means no lock at
  // all: the caller must not go on without it.
  const bool anotherRuns = m_lock->error() == QLockFile::LockFailedError && holderMayBeAlive(*m_lock);
  m_lock.reset();
  if (!anotherRuns) {
    if (std::error_code why = whyNoFileCanBeWritten(folder)) return fail(describe(why, folder));
    return fail(QStringLiteral("Le verrou n'a pas pu être posé (") + m_lockFile + QStringLiteral(")"));
  }

  // The running process may still be starting (not listening yet) or be
  // quitting (no longer listening, the lock soon free): ask it, and try the
  // lock, until one works.
  const QDeadlineTimer deadline(waitMs);
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
      socket.write(kShowRequest);
      const bool sent = socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
      socket.disconnectFromServer();
      if (sent) return Role::secondary;
    }
    if (takeLock()) return Role::primary;
    m_lock.reset();
    if (deadline.hasExpired()) return Role::unanswered;
    QThread::msleep(100);
  }
}

void SingleInstance::stopServing() {
  if (m_server) m_server->close();  // also removes the socket's file
  m_server.reset();
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        if (socket->readLine() == kShowRequest) Q_EMIT showRequested();
      }
    });
  }
}

}  // namespace tavelo
