#include "app/screens/inbox/FolderChangeWatch.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QThread>

namespace tavelo {

FolderChangeWatch::FolderChangeWatch(QObject* parent)
    : QObject(parent), m_thread(new QThread), m_watcher(new QFileSystemWatcher) {
  m_thread->setObjectName(QStringLiteral("FolderChangeWatch"));
  // Made here without a path (nothing touches the disk yet), then moved with
  // its notifier to the thread that registers paths and reads the events.
  m_watcher->moveToThread(m_thread);
  connect(m_thread, &QThread::finished, m_watcher, &QObject::deleteLater);
  connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderChangeWatch::changed, Qt::QueuedConnection);
  m_thread->start();
}

FolderChangeWatch::~FolderChangeWatch() {
  m_thread->quit();
}

void FolderChangeWatch::watch(const std::optional<std::filesystem::path>& folder) {
  QMetaObject::invokeMethod(
      m_watcher,
      [watcher = m_watcher, folder] {
        if (!watcher->directories().isEmpty()) watcher->removePaths(watcher->directories());
        if (folder) watcher->addPath(QFile::decodeName(folder->c_str()));
      },
      Qt::QueuedConnection);
}

}  // namespace tavelo
