/*
 * Loads Qt's French texts and builds the application object. It takes the state, update service
 * and folder chooser from an Environment and builds the main window over them. It adds a tray icon
 * when the desktop offers one. The window is declared last, so it is destroyed before the objects
 * it was given. The tray menu and icon clicks reopen the window through showMainWindow, and the
 * menu's quit action ends the event loop.
 */
#include "app/shell/TaveloApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTranslator>

#include "app/shell/FolderChooser.h"
#include "app/shell/Icons.h"
#include "app/shell/MainWindow.h"

namespace tavelo {

bool installQtFrenchTranslation(QCoreApplication& application) {
  // Parented to the application, so an installed translator lives until the application goes.
  auto* translator = new QTranslator(&application);
  // "qt_fr" gathers the French catalogues of Qt's modules (qtbase_fr, …).
  if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A failed load deletes the translator at once instead of leaving an unused child until exit.
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

TaveloApp::TaveloApp(QObject* parent) : TaveloApp(Environment(), parent) {}

TaveloApp::TaveloApp(Environment environment, QObject* parent) : QObject(parent) {
  // The window may close while the watch thread goes on filing.
  QApplication::setQuitOnLastWindowClosed(false);
  m_state = std::make_unique<AppState>(std::move(environment.state));
  m_updater = std::make_unique<Updater>(std::move(environment.updater));
  // A null chooser in the Environment falls back to Qt's own folder dialog.
  m_chooser = environment.chooser ? std::move(environment.chooser) : std::make_shared<FileDialogFolderChooser>();
  m_window = std::make_unique<MainWindow>(*m_state, *m_updater, *m_chooser);
  makeTrayIcon();
}

TaveloApp::~TaveloApp() = default;

void TaveloApp::makeTrayIcon() {
  // Without a system tray, m_tray stays null and trayIcon() returns null.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  m_tray = new QSystemTrayIcon(symbolIcon(QStringLiteral("tavelo")), this);
  m_tray->setToolTip(QStringLiteral("Tavelo"));
  // The menu is a child of the main window and is deleted with it.
  auto* menu = new QMenu(m_window.get());
  connect(menu->addAction(QStringLiteral("Ouvrir Tavelo")), &QAction::triggered, this, &TaveloApp::showMainWindow);
  menu->addSeparator();
  // Queued, so quit runs from the event loop after the action's handling returns.
  connect(menu->addAction(QStringLiteral("Quitter")), &QAction::triggered, qApp, &QCoreApplication::quit,
          Qt::QueuedConnection);
  m_tray->setContextMenu(menu);
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Single and double clicks reopen the window; a context click only opens the menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showMainWindow();
  });
  m_tray->show();
}

void TaveloApp::showMainWindow() {
  // showNormal restores a minimised window before it is raised and activated.
  if (m_window->isMinimized()) m_window->showNormal();
  else m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

}  // namespace tavelo
