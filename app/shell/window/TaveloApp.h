// TaveloApp: the program's application object. It makes the state, the update
// service and the main window once and keeps them for the life of the process;
// it puts the inbox and library screens into the window, starts each afresh
// when the window shows it again, and opens the settings window ("Réglages",
// one window, made on first use and raised when asked for again);
// closing the window does not quit (the watch thread goes on filing), and the
// window comes back from the tray icon ("Ouvrir Tavelo") where the desktop has
// a tray, or when Tavelo is launched again (`showMainWindow`). "Quitter" (menu,
// tray, Ctrl+Q) ends the process (`endProcess`).
//
// Thread contract: GUI thread only; make it after the QApplication.
#pragma once

#include <QObject>
#include <memory>

#include "app/shell/state/AppState.h"
#include "app/shell/settings/SettingsView.h"
#include "app/shell/state/Updater.h"

class QCoreApplication;
class QSystemTrayIcon;

namespace tavelo {

class FileRevealing;
class FolderChoosing;
class InboxView;
class LibraryView;
class MainWindow;
class SingleInstance;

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
    // Shows a file in the file manager; the desktop's (over D-Bus) when null.
    // REQUIRES: outlives the application object.
    FileRevealing* revealer = nullptr;
  };

  // What a launch does, as the store's single-instance lock decides it.
  enum class Launch {
    run,         // this process runs: it holds the lock, or, when the lock
                 // cannot be made, shows why ("Tavelo ne peut pas démarrer")
                 // without ever opening the store
    handedOver,  // another Tavelo runs over this store and shows its window
    unanswered,  // another Tavelo holds the lock but does not answer
  };

  explicit TaveloApp(QObject* parent = nullptr);
  explicit TaveloApp(Environment environment, QObject* parent = nullptr);
  ~TaveloApp() override;

  // Takes the lock of the state's store (…/Tavelo/Tavelo.store.lock, or the
  // demo store's) before the main window first shows, waiting up to
  // `waitMs` for a running Tavelo to answer. A lock that cannot be made
  // puts the state in its fatal phase with "Base de données illisible : "
  // and the reason. Call once.
  Launch claimStore(int waitMs = 3000);

  // Ends the process after the quit command, within a second whatever the
  // work in hand is doing (a file being hashed or read, a volume that no
  // longer answers): other launches are no longer answered, the work gets a
  // short grace to stop (an export being written a little more), then the
  // process ends at once. The journal makes a filing cut short recoverable
  // at the next start. The store's lock is held until the process ends, so
  // two processes never share the store.
  [[noreturn]] void endProcess(int status);

  AppState& state() const { return *m_state; }
  Updater& updater() const { return *m_updater; }
  MainWindow& mainWindow() const { return *m_window; }
  QSystemTrayIcon* trayIcon() const { return m_tray; }
  InboxView& inboxView() const { return *m_inboxView; }
  LibraryView& libraryView() const { return *m_libraryView; }
  // The settings window once it has been opened; null before.
  SettingsView* settingsWindow() const { return m_settings.get(); }

 public Q_SLOTS:
  // Shows the main window (again), raised and active.
  void showMainWindow();
  // Shows the settings window, made the first time, raised and active.
  void showSettings();

 private:
  void installScreens(FileRevealing& revealer);
  void makeTrayIcon();

  std::unique_ptr<SingleInstance> m_instance;
  std::unique_ptr<AppState> m_state;
  std::unique_ptr<Updater> m_updater;
  std::shared_ptr<FolderChoosing> m_chooser;
  std::unique_ptr<MainWindow> m_window;
  QSystemTrayIcon* m_tray = nullptr;
  InboxView* m_inboxView = nullptr;      // owned by the window
  LibraryView* m_libraryView = nullptr;  // owned by the window
  // A window of its own, not tied to the main window's stacking; goes first.
  std::unique_ptr<SettingsView> m_settings;
};

}  // namespace tavelo
