// SingleInstance: makes sure one Tavelo runs per store. Two processes over
// one journal would each run recovery against the other's filings in hand.
//
// The first process takes a lock file beside the store and listens on a
// local socket; a later one finds the lock taken, asks the first one over
// the socket to show its window, and is expected to exit. A lock left by a
// process that died is taken over.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace tavelo {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    primary,    // this process holds the lock and serves the others
    secondary,  // another process runs; it was asked to show its window
    unknown,    // the lock could not be taken nor the running process reached
  };

  // `lockFile` sits beside the store (e.g. …/Tavelo/Tavelo.store.lock); the
  // socket's name is derived from it, so a demo and a normal store do not
  // exclude each other.
  explicit SingleInstance(QString lockFile, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The lock file for a store: the store's path with ".lock" appended.
  static QString lockFileForStore(const QString& storeFile);

  // Takes the lock and starts listening, or, when another process holds it,
  // asks that one to show its window (waiting up to `waitMs` for it to
  // answer). Call once.
  Role claim(int waitMs = 3000);

  QString serverName() const { return m_serverName; }

 Q_SIGNALS:
  // Another launch asked for the window (primary only).
  void showRequested();

 private:
  void acceptConnections();

  QString m_lockFile;
  QString m_serverName;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

}  // namespace tavelo
