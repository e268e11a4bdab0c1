// MainWindow: the main window. Its content follows the state's phase — a
// progress indicator while starting, a placeholder when Tavelo cannot start,
// the onboarding screen, or, once running, the sidebar ("À valider",
// "Classés", with their counts and the status footer) beside the detail area.
// It carries the menus, shows the state's alert (one at a time, always the
// latest text) and asks the state to start each time it is shown (only the
// first request does anything). Its title is "Tavelo", and while running
// names the screen shown first: "À valider — Tavelo", "Classés — Tavelo".
// The footer's dot is green while the inbox is watched and red, with
// "Surveillance inactive" and the reason as its tooltip, once watching failed.
//
// The inbox and library screens and the settings window are installed from
// outside (`setInboxScreen`, `setLibraryScreen`, `setSettingsOpener`); until
// then the detail area shows empty placeholders and "Réglages…" is disabled.
// `sectionShown` tells when a screen is shown afresh (the sidebar switched to
// it, or the window was opened), so that it can start a new view state.
//
// Thread contract: GUI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>

#include "app/shell/state/AppState.h"

class QAction;
class QLabel;
class QListWidget;
class QMessageBox;
class QStackedWidget;

namespace tavelo {

class ElidedLabel;
class FolderChoosing;
class OnboardingView;
class Updater;

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // Item data role of the sidebar rows holding the badge text ("" when hidden).
  static constexpr int kBadgeRole = Qt::UserRole + 1;

  // REQUIRES: `state`, `updater` and `chooser` outlive the window.
  MainWindow(AppState& state, Updater& updater, FolderChoosing& chooser, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Installs a screen in the detail area in place of its placeholder; the
  // window takes ownership.
  void setInboxScreen(QWidget* screen);
  void setLibraryScreen(QWidget* screen);
  // Enables "Réglages…", which then calls `open`.
  void setSettingsOpener(std::function<void()> open);

  // The sidebar selection; missing when the user cleared it.
  std::optional<AppState::SidebarItem> section() const;

  QAction* settingsAction() const { return m_settingsAction; }
  QAction* quitAction() const { return m_quitAction; }
  QAction* undoLastAction() const { return m_undoLastAction; }
  QAction* checkForUpdatesAction() const { return m_checkForUpdatesAction; }
  QAction* aboutAction() const { return m_aboutAction; }

 public Q_SLOTS:
  void showAbout();

 Q_SIGNALS:
  // The detail area switched to the screen of `item`, or the window was opened
  // on it; not sent again while the same screen stays shown.
  void sectionShown(tavelo::AppState::SidebarItem item);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildMenus();
  QWidget* buildStartingPage();
  QWidget* buildFatalPage();
  QWidget* buildRunningPage();
  void showPhase();
  void updateUndoLast();
  void updateBadges();
  void updateFooter();
  void updateDetail();
  void updateWindowTitle();
  void showAlert();
  void replaceDetailScreen(int index, QWidget* screen);

  AppState& m_state;
  Updater& m_updater;
  FolderChoosing& m_chooser;

  QAction* m_settingsAction = nullptr;
  QAction* m_quitAction = nullptr;
  QAction* m_undoLastAction = nullptr;
  QAction* m_checkForUpdatesAction = nullptr;
  QAction* m_aboutAction = nullptr;
  std::function<void()> m_openSettings;

  QStackedWidget* m_pages = nullptr;
  QWidget* m_startingPage = nullptr;
  QWidget* m_fatalPage = nullptr;
  QLabel* m_fatalMessage = nullptr;
  QWidget* m_onboardingPage = nullptr;
  OnboardingView* m_onboarding = nullptr;
  QWidget* m_runningPage = nullptr;

  QListWidget* m_sidebar = nullptr;
  QLabel* m_statusDot = nullptr;
  QLabel* m_statusLabel = nullptr;
  ElidedLabel* m_foldersLabel = nullptr;
  QStackedWidget* m_detail = nullptr;

  // The screen last announced by `sectionShown`; missing after the window closed.
  std::optional<AppState::SidebarItem> m_shownSection;

  QPointer<QMessageBox> m_alertBox;
};

}  // namespace tavelo
