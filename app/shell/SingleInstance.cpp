#include "app/shell/SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace tavelo {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");

}  // namespace

SingleInstance::SingleInstance(QString lockFile, QObject* parent) : QObject(parent), m_lockFile(std::move(lockFile)) {
  // Socket paths are short (108 bytes): a digest of the lock's path, per user.
  const QByteArray digest =
      QCryptographicHash::hash(QFileInfo(m_lockFile).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256).toHex();
  m_serverName = QStringLiteral("tavelo-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest.left(16)));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFileForStore(const QString& storeFile) { return storeFile + QStringLiteral(".lock"); }

SingleInstance::Role SingleInstance::claim(int waitMs) {
  QDir().mkpath(QFileInfo(m_lockFile).absolutePath());
  m_lock = std::make_unique<QLockFile>(m_lockFile);
  // Never stale by age: a long run keeps its lock. A lock whose process is
  // gone is recognised as stale by its process id and taken over.
  m_lock->setStaleLockTime(0);
  if (m_lock->tryLock(0)) {
    // We hold the lock, so a socket left behind is nobody's.
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    m_server->listen(m_serverName);
    return Role::primary;
  }
  m_lock.reset();

  // The running process may still be starting: try again until it listens.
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
    if (deadline.hasExpired()) return Role::unknown;
    QThread::msleep(100);
  }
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
