// FileRevealing: shows one file selected in a file-manager window. The real
// one asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) and, when no file manager answers,
// opens the folder that holds the file. Tests give the screens a stand-in that
// records the call.
//
// Thread contract: GUI thread.
#pragma once

#include <filesystem>

namespace tavelo {

class FileRevealing {
 public:
  virtual ~FileRevealing() = default;
  // Returns at once; the file manager opens (or not) on its own time.
  virtual void reveal(const std::filesystem::path& file) = 0;
};

class DesktopFileRevealer final : public FileRevealing {
 public:
  void reveal(const std::filesystem::path& file) override;
};

// The revealer the program uses: one per process.
FileRevealing& desktopFileRevealer();

}  // namespace tavelo
