// OnboardingView: the screen that fills the main window while the state is in
// its onboarding phase. It welcomes the user, says why it is shown when the
// phase carries a message, lets the user pick the watched folder and the
// destination (one FolderRow each) and hands the pair to
// `AppState::chooseFolders` with "Commencer" (also the Return key). Both
// choices start empty each time the screen is made; nothing is saved until the
// state accepts them.
//
// Thread contract: GUI thread only.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <optional>

class QLabel;
class QPushButton;

namespace tavelo {

class AppState;
class ElidedLabel;
class FolderChoosing;

// One folder card: a heading, an explanatory line, the chosen folder's path on
// one line (shortened in the middle), and "Choisir…" / "Changer…"; the
// folder dialog opens at the folder chosen so far.
class FolderRow final : public QFrame {
  Q_OBJECT

 public:
  // REQUIRES: `chooser` outlives the row.
  FolderRow(QString title, QString detail, FolderChoosing& chooser, QWidget* parent = nullptr);

  const std::optional<std::filesystem::path>& url() const { return m_url; }
  void setUrl(std::optional<std::filesystem::path> url);

 Q_SIGNALS:
  void urlChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void choose();

  QString m_title;
  FolderChoosing& m_chooser;
  std::optional<std::filesystem::path> m_url;
  QWidget* m_pathRow = nullptr;
  ElidedLabel* m_pathLabel = nullptr;
  QPushButton* m_button = nullptr;
};

class OnboardingView final : public QWidget {
  Q_OBJECT

 public:
  // REQUIRES: `state` and `chooser` outlive the view.
  OnboardingView(AppState& state, FolderChoosing& chooser, std::optional<QString> message,
                 QWidget* parent = nullptr);

  FolderRow& inboxRow() const { return *m_inboxRow; }
  FolderRow& destinationRow() const { return *m_destinationRow; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateStartButton();
  void start();

  AppState& m_state;
  FolderRow* m_inboxRow = nullptr;
  FolderRow* m_destinationRow = nullptr;
  QPushButton* m_startButton = nullptr;
};

}  // namespace tavelo
