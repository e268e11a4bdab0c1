// The folder-choosing dialog used by onboarding and the settings' folders tab:
// an interface, the real dialog, and tests' own stand-ins.
//
// Thread contract: GUI thread only.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

class QWidget;

namespace tavelo {

class FolderChoosing {
 public:
  virtual ~FolderChoosing() = default;

  // Lets the user pick one existing or new folder; `message` says what the
  // folder is for, `current` is the folder set now (the dialog opens there),
  // when there is one. Returns the folder, or nothing when the user
  // cancelled. Modal: returns once the user has answered.
  virtual std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& message,
                                                          const std::optional<std::filesystem::path>& current) = 0;
};

// Qt's folder dialog: folders only, one choice, a new folder may be made from
// it, confirmed with "Choisir". It opens at `current`, or at its nearest
// folder that still exists, or at the home folder.
class FileDialogFolderChooser final : public FolderChoosing {
 public:
  std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& message,
                                                  const std::optional<std::filesystem::path>& current) override;
};

}  // namespace tavelo
