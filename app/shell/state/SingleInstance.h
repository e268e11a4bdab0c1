// SingleInstance: makes sure one Tavelo runs per store. Two processes over
// one journal would each run recovery against the other's filings in hand.
//
// The first process takes a lock file beside the store and listens on a
// local socket; a later one finds the lock taken, asks the first one over
// the socket to show its window, and is expected to exit. A process that
// quits stops listening first and holds the lock until it ends; a launch
// meanwhile takes the lock once it is free. A lock left by a
// process that died is taken over. Only a lock whose holder is alive counts
// as another Tavelo: a lock that cannot be made at all (a read-only or full
// data folder, one that cannot be created, a dead holder's lock that cannot
// be removed) is a failure with its reason, and the caller must not open the
// store.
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
    primary,     // this process holds the lock and serves the others
    secondary,   // another process runs; it was asked to show its window
    unanswered,  // a live process holds the lock but could not be reached
    failed,      // the lock cannot be made here (see failureReason())
  };

  // `lockFile` sits beside the store (e.g. …/Tavelo/Tavelo.store.lock); the
  // socket's name is derived from it, so a demo and a normal store do not
  // exclude each other.
  explicit SingleInstance(QString lockFile, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The lock file for a store: the store's path with ".lock" appended.
  static QString lockFileForStore(const QString& storeFile);

  // Takes the lock and starts listening, or, when another process holds it,
  // asks that one to show its window. Within `waitMs` it asks again, and
  // tries the lock again, until either works: the other may still be
  // starting, or be ending (it stops answering first, and lets the lock go
  // as its process ends). Call once.
  Role claim(int waitMs = 3000);

  // Stops answering other launches; the lock is kept until the process
  // ends. The first step of quitting: a launch from then on waits for the
  // lock rather than be handed over to a process that is going away.
  void stopServing();

  // Why the lock could not be made, after claim() gave `failed`: the
  // system's French phrase and the folder or file concerned ("Système de
  // fichiers en lecture seule (/…/Tavelo)").
  QString failureReason() const { return m_failureReason; }

  QString serverName() const { return m_serverName; }

 Q_SIGNALS:
  // Another launch asked for the window (primary only).
  void showRequested();

 private:
  void acceptConnections();
  // Takes the lock if it is free (or its holder is gone) and starts listening.
  bool takeLock();

  Role fail(QString reason);

  QString m_lockFile;
  QString m_serverName;
  QString m_failureReason;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

}  // namespace tavelo
