#include "app/shell/window/TaveloApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "app/screens/common/FileRevealer.h"
#include "app/screens/common/Formatting.h"
#include "app/screens/inbox/InboxView.h"
#include "app/screens/library/LibraryView.h"
#include "app/shell/background/InBackground.h"
#include "app/shell/look/FolderChooser.h"
#include "app/shell/look/Icons.h"
#include "app/shell/window/MainWindow.h"
#include "app/shell/settings/SettingsView.h"
#include "app/shell/look/ShellStyle.h"
#include "app/shell/state/SingleInstance.h"


namespace tavelo {

namespace {

// How long the work in hand is given to stop once the user has quit, and an
// export being written to be complete (counted from the quit command).
constexpr std::chrono::milliseconds kQuitGrace{300};
constexpr std::chrono::milliseconds kExportGrace{700};

}  // namespace

bool installQtFrenchTranslation(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);
  // "qt_fr" gathers the French catalogues of Qt's modules (qtbase_fr, …).
  if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void useApplicationLocale() { QLocale::setDefault(QLocale(QString::fromStdString(appLocale()))); }

TaveloApp::TaveloApp(QObject* parent) : TaveloApp(Environment(), parent) {}

TaveloApp::TaveloApp(Environment environment, QObject* parent) : QObject(parent) {
  // The window may close while the watch thread goes on filing.
  QApplication::setQuitOnLastWindowClosed(false);
  style::installApplicationStyle();
  m_state = std::make_unique<AppState>(std::move(environment.state));
  m_updater = std::make_unique<Updater>(std::move(environment.updater));
  m_chooser = environment.chooser ? std::move(environment.chooser) : std::make_shared<FileDialogFolderChooser>();
  m_window = std::make_unique<MainWindow>(*m_state, *m_updater, *m_chooser);
  installScreens(environment.revealer ? *environment.revealer : desktopFileRevealer());
  makeTrayIcon();
}

TaveloApp::~TaveloApp() = default;

TaveloApp::Launch TaveloApp::claimStore(int waitMs) {
  const std::filesystem::path store = AppState::storeURL(m_state->isDemo());
  m_instance = std::make_unique<SingleInstance>(SingleInstance::lockFileForStore(QString::fromStdString(store.string())));
  switch (m_instance->claim(waitMs)) {
    case SingleInstance::Role::primary:
      connect(m_instance.get(), &SingleInstance::showRequested, this, &TaveloApp::showMainWindow);
      return Launch::run;
    case SingleInstance::Role::secondary: return Launch::handedOver;
    case SingleInstance::Role::unanswered: return Launch::unanswered;
    case SingleInstance::Role::failed:
      // Two processes over one journal would undo each other's recovery:
      // without its lock the program never opens the store.
      m_state->refuseStart(AppState::unreadableStoreText(m_instance->failureReason()));
      return Launch::run;
  }
  return Launch::run;
}

void TaveloApp::endProcess(int status) {
  if (m_instance) m_instance->stopServing();
  // Stopping waits for the file in hand, which a hung volume can hold for
  // minutes: it runs on a thread of its own, and is not waited for past the
  // grace. Nothing is written while a file is read or hashed, and a filing
  // cut short is finished or undone from the journal at the next start.
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread([state = m_state.get(), stopped] {
    state->stopWork();
    stopped->set_value();
  }).detach();
  const auto quitAt = std::chrono::steady_clock::now();
  done.wait_for(kQuitGrace);
  // An export being written is its own file, not journaled: it gets a
  // little longer to be complete rather than missing. Nothing else on the
  // background pools is waited for: a large list being read, preview reads
  // and page draws and row file tests end with the process.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt);
  waitForPool(WorkPool::exports, std::max(kExportGrace - elapsed, std::chrono::milliseconds(0)));
  std::fflush(nullptr);
  std::_Exit(status);
}

void TaveloApp::installScreens(FileRevealing& revealer) {
  m_inboxView = new InboxView(*m_state, revealer);
  m_inboxView->setObjectName(QStringLiteral("inboxScreen"));
  m_window->setInboxScreen(m_inboxView);
  LibraryView::FileActions actions;
  actions.reveal = [&revealer](const std::filesystem::path& file) { revealer.reveal(file); };
  m_libraryView = new LibraryView(*m_state, std::move(actions));
  m_libraryView->setObjectName(QStringLiteral("libraryScreen"));
  m_window->setLibraryScreen(m_libraryView);
  // A screen shown again starts afresh, as if it had just been made.
  connect(m_window.get(), &MainWindow::sectionShown, this, [this](AppState::SidebarItem item) {
    if (item == AppState::SidebarItem::library) m_libraryView->resetViewState();
    else m_inboxView->resetViewState();
  });
  m_window->setSettingsOpener([this] { showSettings(); });
}

void TaveloApp::showSettings() {
  if (!m_settings) {
    auto pickFolder = [this](const QString& message, const std::optional<std::filesystem::path>& current) {
      return m_chooser->pickFolder(m_settings.get(), message, current);
    };
    m_settings = std::make_unique<SettingsView>(*m_state, *m_updater, pickFolder);
    m_settings->setObjectName(QStringLiteral("settings"));
    m_settings->setWindowIcon(symbolIcon(QStringLiteral("tavelo")));
    // First shown over the middle of the main window; kept when closed.
    m_settings->adjustSize();
    m_settings->move(m_window->frameGeometry().center() - m_settings->rect().center());
  }
  if (m_settings->isMinimized()) m_settings->showNormal();
  else m_settings->show();
  m_settings->raise();
  m_settings->activateWindow();
}

void TaveloApp::makeTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  m_tray = new QSystemTrayIcon(symbolIcon(QStringLiteral("tavelo")), this);
  m_tray->setToolTip(tr("Tavelo"));
  auto* menu = new QMenu(m_window.get());
  connect(menu->addAction(tr("Ouvrir Tavelo")), &QAction::triggered, this, &TaveloApp::showMainWindow);
  menu->addSeparator();
  connect(menu->addAction(tr("Quitter")), &QAction::triggered, qApp, &QCoreApplication::quit,
          Qt::QueuedConnection);
  m_tray->setContextMenu(menu);
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showMainWindow();
  });
  m_tray->show();
}

void TaveloApp::showMainWindow() {
  if (m_window->isMinimized()) m_window->showNormal();
  else m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

}  // namespace tavelo
