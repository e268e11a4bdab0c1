/*
 * Opens Qt's folder dialog at the nearest folder that still exists and turns the user's answer
 * into a filesystem path, converting names through the local 8-bit encoding in each direction.
 */
#include "app/shell/look/FolderChooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace tavelo {

namespace {

// The folder the dialog opens at: `current`, or the nearest of its parents
// that still exists (a folder moved away meanwhile), or the home folder.
QString startFolder(const std::optional<std::filesystem::path>& current) {
  if (current) {
    std::error_code error;
    // Walks upward: for a missing /home/u/Factures/2026 it tries /home/u/Factures next; the
    // error_code overload reports an unreadable folder as not a folder instead of throwing.
    for (std::filesystem::path folder = *current; !folder.empty(); folder = folder.parent_path()) {
      if (std::filesystem::is_directory(folder, error)) return QFile::decodeName(folder.c_str());
      // The root is its own parent, so the walk stops there.
      if (folder == folder.parent_path()) break;
    }
  }
  return QDir::homePath();
}

}  // namespace

std::optional<std::filesystem::path> FileDialogFolderChooser::pickFolder(
    QWidget* parent, const QString& message, const std::optional<std::filesystem::path>& current) {
  QFileDialog dialog(parent, message, startFolder(current));
  dialog.setObjectName(QStringLiteral("folderDialog"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QCoreApplication::translate("tavelo::FolderChooser", "Choisir"));
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  // A cancel and an empty selection both come back as no folder.
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(chosen.front()).toStdString());
}

}  // namespace tavelo
