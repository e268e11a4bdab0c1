// FolderChangeWatch: says when the entries of one folder change. The watch is
// registered on a thread of its own: registering looks the folder up, and a
// volume that stops answering (a network share, a stuck FUSE folder) would
// hold the caller for as long as it does.
//
// Thread contract: GUI thread (the object's own); `changed` comes on it.
#pragma once

#include <QObject>
#include <filesystem>
#include <optional>

class QFileSystemWatcher;
class QThread;

namespace tavelo {

class FolderChangeWatch final : public QObject {
  Q_OBJECT

 public:
  explicit FolderChangeWatch(QObject* parent = nullptr);
  // Returns at once, even while a registration hangs; the thread ends, and
  // is freed, once it is done.
  ~FolderChangeWatch() override;

  // Watches `folder` instead of the folder before; nothing when none. A
  // folder that cannot be watched only means no change is said.
  void watch(const std::optional<std::filesystem::path>& folder);

 Q_SIGNALS:
  void changed();

 private:
  QThread* m_thread;
  QFileSystemWatcher* m_watcher;  // lives on m_thread
};

}  // namespace tavelo
