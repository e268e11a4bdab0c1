// TaveloApp: the program's application object. It makes the state, the update
// service and the main window once and keeps them for the life of the process;
// closing the window does not quit (the watch thread goes on filing), and the
// window comes back from the tray icon ("Ouvrir Tavelo") where the desktop has
// a tray, or when Tavelo is launched again (`showMainWindow`). "Quitter" (menu,
// tray, Ctrl+Q) ends the process.
//
// Thread contract: GUI thread only; make it after the QApplication.
#pragma once

#include <QObject>
#include <memory>

#include "app/shell/AppState.h"
#include "app/shell/Updater.h"

class QCoreApplication;
class QSystemTrayIcon;

namespace tavelo {

class FolderChoosing;
class MainWindow;

// Loads Qt's own French texts (file and save dialogs, text fields' context
// menus) into the application; false when the translation is not installed.
bool installQtFrenchTranslation(QCoreApplication& application);

class TaveloApp final : public QObject {
  Q_OBJECT

 public:
  struct Environment {
    AppState::Environment state;
    Updater::Configuration updater = Updater::defaultConfiguration();
    // The folder dialog; Qt's own when null.
    std::shared_ptr<FolderChoosing> chooser;
  };

  explicit TaveloApp(QObject* parent = nullptr);
  explicit TaveloApp(Environment environment, QObject* parent = nullptr);
  ~TaveloApp() override;

  AppState& state() const { return *m_state; }
  Updater& updater() const { return *m_updater; }
  MainWindow& mainWindow() const { return *m_window; }
  QSystemTrayIcon* trayIcon() const { return m_tray; }

 public Q_SLOTS:
  // Shows the main window (again), raised and active.
  void showMainWindow();

 private:
  void makeTrayIcon();

  std::unique_ptr<AppState> m_state;
  std::unique_ptr<Updater> m_updater;
  std::shared_ptr<FolderChoosing> m_chooser;
  std::unique_ptr<MainWindow> m_window;
  QSystemTrayIcon* m_tray = nullptr;
};

}  // namespace tavelo
