/*
 * Gives each test program and test its own folders: PrivateHome points HOME and the XDG folders
 * into one temporary directory, StateFolders gives a test its own data folder, inbox and library,
 * and writeFileWhole lands a file by renaming.
 */
#include "tests/app/support/AppTestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <fstream>

namespace tavelo::testing {

PrivateHome::PrivateHome() {
  const QString root = m_dir.path();
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) QDir(root).mkpath(QString::fromLatin1(sub));
  qputenv("HOME", (root + "/home").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
  qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
  // The XDG base directory rules want the runtime folder reachable by its owner alone.
  QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QStandardPaths::setTestModeEnabled(false);
}

StateFolders::StateFolders()
    : root(dir.path().toStdString()), inbox(root / "Entrée"), library(root / "Factures") {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
  std::filesystem::create_directories(inbox);
  std::filesystem::create_directories(library);
}

void writeFileWhole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The partial file sits in the same folder, so the rename stays on one filesystem and replaces
  // the target in one step.
  const std::filesystem::path partial = path.parent_path() / (".tmp-" + path.filename().string());
  std::ofstream(partial, std::ios::binary) << text;
  std::filesystem::rename(partial, path);
}

}  // namespace tavelo::testing
