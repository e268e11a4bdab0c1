/*
 * Shows an application-modal Qt folder dialog that opens on the home folder. It returns the chosen
 * folder as a path, or nothing when the user cancels.
 */
#include "app/shell/FolderChooser.h"

#include <QDir>
#include <QFileDialog>

namespace tavelo {

std::optional<std::filesystem::path> FileDialogFolderChooser::pickFolder(QWidget* parent, const QString& message) {
  QFileDialog dialog(parent, message, QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choisir"));
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  // A dialog accepted with no selection, or with an empty first entry, is treated like a cancel.
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.front().toStdString());
}

}  // namespace tavelo
