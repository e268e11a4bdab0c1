// Shared by the application's tests: a private home for each test program
// (HOME and the XDG folders point into a temporary folder, so the real user's
// defaults and store are never touched).
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <QTemporaryDir>

namespace tavelo::testing {

class PrivateHome {
 public:
  PrivateHome();

  QString path() const { return m_dir.path(); }

 private:
  QTemporaryDir m_dir;
};

// A fresh temporary root for one test: XDG_DATA_HOME points at root/data (so
// the state's store is its own), and the watched folder "Entrée" and the
// library "Factures" exist inside it.
struct StateFolders {
  StateFolders();

  QTemporaryDir dir;
  std::filesystem::path root;
  std::filesystem::path inbox;
  std::filesystem::path library;
};

// Writes `text` beside `path` and renames it into place, so that a watcher
// never sees the file half written.
void writeFileWhole(const std::filesystem::path& path, const std::string& text);

}  // namespace tavelo::testing
