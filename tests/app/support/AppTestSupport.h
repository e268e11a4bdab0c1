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

// Writes `text` beside `path` and renames it into place, so that a watcher
// never sees the file half written.
void writeFileWhole(const std::filesystem::path& path, const std::string& text);

}  // namespace tavelo::testing
