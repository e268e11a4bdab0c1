// The main window over the real application state: a real store in a
// temporary $XDG_DATA_HOME, real folders, real inotify, real text files.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <stdio.h>

#include <QHeaderView>
#include <QTableView>
#include <deque>
#include <vector>

#include "app/screens/inbox/InboxView.h"
#include "app/screens/library/LibraryView.h"
#include "app/screens/inbox/ReviewForm.h"
#include "app/shell/state/BuildConfig.h"
#include "app/shell/look/ElidedLabel.h"
#include "app/shell/look/FolderChooser.h"
#include "app/shell/window/MainWindow.h"
#include "app/shell/onboarding/OnboardingView.h"
#include "app/shell/settings/SettingsView.h"
#include "app/shell/window/TaveloApp.h"
#include "app/shell/state/Version.h"
#include "core/store/TaveloStore.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/InvoiceTexts.h"
#include "tests/support/SmallVolume.h"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;

using testing::kConfidentInvoice;
using testing::kVagueNote;

QString pageName(const MainWindow& window) {
  return window.findChild<QStackedWidget*>()->currentWidget()->objectName();
}

QList<QMessageBox*> alertBoxes(const MainWindow& window) {
  QList<QMessageBox*> shown;
  for (QMessageBox* box : window.findChildren<QMessageBox*>(QStringLiteral("alert")))
    if (box->isVisible()) shown << box;
  return shown;
}

// Answers each pickFolder with the next queued answer (nothing: cancelled),
// and notes where each dialog would have opened.
class StandInChooser final : public FolderChoosing {
 public:
  std::deque<std::optional<fs::path>> answers;
  QStringList messages;
  std::vector<std::optional<fs::path>> openedAt;

  std::optional<fs::path> pickFolder(QWidget*, const QString& message, const std::optional<fs::path>& current) override {
    messages << message;
    openedAt.push_back(current);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The footer's status: its text, its tooltip and whether its dot is red.
struct Footer {
  QString text;
  QString toolTip;
  bool red = false;
};

Footer footer(const MainWindow& window) {
  auto* label = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
  auto* dot = window.findChild<QLabel*>(QStringLiteral("statusDot"));
  const QImage image = dot->pixmap().toImage();
  const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
  return {label->text(), label->toolTip(), centre.red() > 200 && centre.green() < 100};
}

QString badge(const MainWindow& window, int row) {
  return window.findChild<QListWidget*>(QStringLiteral("sidebarList"))->item(row)->data(MainWindow::kBadgeRole).toString();
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::StateFolders> m_folders;
  fs::path m_root;
  fs::path m_inbox;
  fs::path m_library;
  std::shared_ptr<MemoryUserDefaults> m_defaults;
  QList<UpdateCheckResult> m_updateResults;

  TaveloApp::Environment environment(const QUrl& feed = QUrl()) {
    TaveloApp::Environment environment;
    environment.state.defaults = m_defaults;
    environment.state.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    environment.updater.feed = feed;
    environment.updater.currentVersion = QStringLiteral("0.1.0");
    environment.updater.settingsPath = QString::fromStdString((m_root / "updates.json").string());
    environment.updater.present = [this](const UpdateCheckResult& result) { m_updateResults << result; };
    return environment;
  }

  // Shows the window (the state starts), picks the two folders and waits
  // until the state runs.
  void startRunning(TaveloApp& app) {
    app.showMainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::onboarding, kWaitMs);
    app.state().chooseFolders(m_inbox, m_library);
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::running, kWaitMs);
  }

 private Q_SLOTS:
  void init() {
    m_folders = std::make_unique<testing::StateFolders>();
    m_root = m_folders->root;
    m_inbox = m_folders->inbox;
    m_library = m_folders->library;
    m_defaults = std::make_shared<MemoryUserDefaults>();
    m_updateResults.clear();
  }

  void theWindowFollowsThePhase() {
    TaveloApp app(environment());
    MainWindow& window = app.mainWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavelo"));  // starting
    QCOMPARE(window.size(), QSize(1180, 760));
    QCOMPARE(pageName(window), QStringLiteral("startingPage"));
    QVERIFY(!window.undoLastAction()->isEnabled());

    app.showMainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(pageName(window), QStringLiteral("onboardingPage"), kWaitMs);
    QVERIFY(window.findChild<OnboardingView*>());
    QVERIFY(!window.findChild<QWidget*>(QStringLiteral("onboardingMessage")));  // first start: no message
    QVERIFY(!window.undoLastAction()->isEnabled());
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavelo"));

    app.state().chooseFolders(m_inbox, m_library);
    QTRY_COMPARE_WITH_TIMEOUT(pageName(window), QStringLiteral("runningPage"), kWaitMs);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), QStringLiteral("Surveillance active"));
    QVERIFY(!footer(window).red);
    QCOMPARE(footer(window).toolTip, QString());
    QCOMPARE(window.findChild<ElidedLabel*>(QStringLiteral("foldersLabel"))->fullText(),
             QStringLiteral("Entrée → Factures"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("privacyLabel"))->text(),
             QStringLiteral("Tout reste sur cet ordinateur."));
    QVERIFY(!window.undoLastAction()->isEnabled());  // running, nothing filed yet
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<OnboardingView*>(), kWaitMs);

    // The title names the screen shown, the inbox also with nothing selected.
    auto* list = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    QCOMPARE(window.windowTitle(), QStringLiteral("À valider — Tavelo"));
    list->setCurrentRow(1);
    QCOMPARE(window.windowTitle(), QStringLiteral("Classés — Tavelo"));
    list->clearSelection();
    QCOMPARE(window.windowTitle(), QStringLiteral("À valider — Tavelo"));
    list->setCurrentRow(1);

    // The watched folder goes away: onboarding again, with the reason.
    fs::remove_all(m_inbox);
    QTRY_COMPARE_WITH_TIMEOUT(pageName(window), QStringLiteral("onboardingPage"), kWaitMs);
    auto* message = window.findChild<QLabel*>(QStringLiteral("onboardingMessageText"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("Le dossier surveillé a disparu. Choisissez-le à nouveau."));
    QVERIFY(!window.findChild<OnboardingView*>()->inboxRow().url());  // choices start empty
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavelo"));
  }

  // Fault: the footer read "Surveillance active" beside a green dot whatever
  // became of the watch.
  void aWatchThatFailsTurnsTheFooterRed() {
    TaveloApp app(environment());
    app.showMainWindow();
    MainWindow& window = app.mainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::onboarding, kWaitMs);

    // At start: a file where the watched folder should be.
    const fs::path notAFolder = m_root / "pas-un-dossier";
    testing::writeFileWhole(notAFolder, "x");
    app.state().startPipeline(notAFolder, m_library);
    QTRY_COMPARE_WITH_TIMEOUT(footer(window).text, QStringLiteral("Surveillance inactive"), kWaitMs);
    QVERIFY(footer(window).red);
    QCOMPARE(footer(window).toolTip,
             QStringLiteral("Impossible de surveiller le dossier « pas-un-dossier » : N'est pas un dossier"));
    QCOMPARE(pageName(window), QStringLiteral("runningPage"));

    // Watching again: green, no tooltip.
    app.state().chooseFolders(m_inbox, m_library);
    QTRY_COMPARE_WITH_TIMEOUT(footer(window).text, QStringLiteral("Surveillance active"), kWaitMs);
    QVERIFY(!footer(window).red);
    QCOMPARE(footer(window).toolTip, QString());

    // While running: the folder is replaced behind Tavelo's back by another
    // one in a single step, so that a folder stands at the path all along
    // (a rename then a new folder would let the watch's end find no inbox
    // and go to onboarding); the reason is not known.
    const fs::path replacement = m_root / "Entrée neuve";
    fs::create_directories(replacement);
    QCOMPARE(::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, m_inbox.c_str(), RENAME_EXCHANGE), 0);
    QTRY_COMPARE_WITH_TIMEOUT(footer(window).text, QStringLiteral("Surveillance inactive"), kWaitMs);
    QVERIFY(footer(window).red);
    QCOMPARE(footer(window).toolTip, QString());
    QCOMPARE(pageName(window), QStringLiteral("runningPage"));
  }

  void aStoreThatCannotBeMadeShowsTheFatalPlaceholder() {
    const fs::path notAFolder = m_root / "pas-un-dossier";
    std::ofstream(notAFolder) << "x";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(notAFolder.string()));
    TaveloApp app(environment());
    app.showMainWindow();
    MainWindow& window = app.mainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(pageName(window), QStringLiteral("fatalPage"), kWaitMs);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("fatalTitle"))->text(),
             QStringLiteral("Tavelo ne peut pas démarrer"));
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("fatalMessage"))->text().startsWith(
        QStringLiteral("Base de données illisible : ")));
    QVERIFY(!window.undoLastAction()->isEnabled());
  }

  void aStoreLockThatCannotBeMadeShowsTheFatalPageWithoutOpeningTheStore() {
    // A store that opens well, on a volume that is then full: the lock
    // beside it cannot be written.
    testing::SmallVolume volume(m_root / "data", 4 << 20);
    if (!volume.mounted()) QSKIP(volume.why().c_str());
    QVERIFY(TaveloStore::open(m_root / "data" / "Tavelo" / "Tavelo.store").ok());
    QVERIFY(volume.fill());

    TaveloApp app(environment());
    QCOMPARE(app.claimStore(60000), TaveloApp::Launch::run);
    const QString expected = QStringLiteral("Base de données illisible : Aucun espace disponible sur le périphérique (") +
                             QString::fromStdString((m_root / "data" / "Tavelo").string()) + QStringLiteral(")");
    QCOMPARE(app.state().phase(), AppState::Phase::fatal(expected));
    app.showMainWindow();
    MainWindow& window = app.mainWindow();
    QCOMPARE(pageName(window), QStringLiteral("fatalPage"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("fatalMessage"))->text(), expected);
    // Showing the window starts nothing: no store, not even once space is back.
    volume.free();
    bool started = false;
    app.state().start([&] { started = true; });
    QVERIFY(started);
    QCOMPARE(app.state().phase(), AppState::Phase::fatal(expected));
    QVERIFY(!app.state().store());
  }

  // The fatal page's message is wrapped, and every line of it shows: the
  // label is as tall as its text needs at its width, and lies inside the page.
  void theFatalMessageShowsWholeAtTheDefaultAndTheMinimumSize() {
    TaveloApp app(environment());
    const QString message = QStringLiteral(
        "Base de données illisible : Le fichier de la base de données est endommagé (SQLite 11)");
    app.state().refuseStart(message);
    app.showMainWindow();
    MainWindow& window = app.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(pageName(window), QStringLiteral("fatalPage"));
    auto* label = window.findChild<QLabel*>(QStringLiteral("fatalMessage"));
    QCOMPARE(label->text(), message);
    QWidget* page = window.findChild<QWidget*>(QStringLiteral("fatalPage"));

    const auto showsWhole = [&] {
      const QRect onPage(label->mapTo(page, QPoint(0, 0)), label->size());
      return label->height() >= label->heightForWidth(label->width()) && page->rect().contains(onPage);
    };
    QCOMPARE(window.size(), QSize(1180, 760));
    QTRY_VERIFY(showsWhole());
    // Wrapped: more than one line at the default size already.
    QVERIFY(label->heightForWidth(label->width()) > 1.5 * label->fontMetrics().lineSpacing());

    window.resize(1, 1);  // held at the window's minimum size
    QTRY_COMPARE(window.size(), window.minimumSize());
    QTRY_VERIFY(showsWhole());
  }

  void undoLastAndTheBadgesFollowTheLists() {
    TaveloApp app(environment());
    startRunning(app);
    MainWindow& window = app.mainWindow();
    QCOMPARE(badge(window, 0), QString());  // a count of 0 shows no badge
    QCOMPARE(badge(window, 1), QString());

    testing::writeFileWhole(m_inbox / "note.txt", kVagueNote);
    QTRY_COMPARE_WITH_TIMEOUT(badge(window, 0), QStringLiteral("1"), kWaitMs);
    QVERIFY(!window.undoLastAction()->isEnabled());

    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_COMPARE_WITH_TIMEOUT(badge(window, 1), QStringLiteral("1"), kWaitMs);
    QVERIFY(window.undoLastAction()->isEnabled());  // as soon as a document is filed
    QCOMPARE(badge(window, 0), QStringLiteral("1"));

    window.undoLastAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(app.state().library().empty(), kWaitMs);
    QCOMPARE(badge(window, 1), QString());
    QVERIFY(!window.undoLastAction()->isEnabled());
  }

  // The window on its own: placeholders until screens are installed.
  void clearingTheSelectionShowsTheInbox() {
    AppState state(environment().state);
    Updater updater(environment().updater);
    StandInChooser chooser;
    MainWindow window(state, updater, chooser);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(state.phase().kind, AppState::Phase::Kind::onboarding, kWaitMs);
    state.chooseFolders(m_inbox, m_library);
    QTRY_COMPARE_WITH_TIMEOUT(state.phase().kind, AppState::Phase::Kind::running, kWaitMs);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    auto* detail = window.findChild<QStackedWidget*>(QStringLiteral("detailArea"));
    QCOMPARE(window.section(), std::optional(AppState::SidebarItem::inbox));
    QCOMPARE(detail->currentWidget()->objectName(), QStringLiteral("inboxPlaceholder"));
    list->setCurrentRow(1);
    QCOMPARE(window.section(), std::optional(AppState::SidebarItem::library));
    QCOMPARE(detail->currentWidget()->objectName(), QStringLiteral("libraryPlaceholder"));
    list->clearSelection();
    QCOMPARE(window.section(), std::nullopt);
    QCOMPARE(detail->currentWidget()->objectName(), QStringLiteral("inboxPlaceholder"));

    // An installed screen takes its placeholder's place.
    auto* library = new QWidget();
    library->setObjectName(QStringLiteral("libraryScreen"));
    window.setLibraryScreen(library);
    list->setCurrentRow(1);
    QCOMPARE(detail->currentWidget(), library);
  }

  // The sidebar, a frameless list, shows when the keyboard is on it: a ring
  // around it (the strip along its right edge, outside the list itself)
  // differs with the keyboard on the sidebar and elsewhere.
  void theSidebarShowsWhereTheKeyboardIs() {
    TaveloApp app(environment());
    startRunning(app);
    MainWindow& window = app.mainWindow();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* list = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    auto* elsewhere = window.findChild<QListView*>(QStringLiteral("inboxList"));
    QVERIFY(list && elsewhere);
    QVERIFY(list->isVisible() && elsewhere->isVisible());
    const QRect listArea(list->mapTo(&window, QPoint(0, 0)), list->size());
    const QRect area(listArea.right() + 1, listArea.top(), 2, listArea.height());
    auto seen = [&](QWidget* focus) {
      focus->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      return window.grab(area).toImage();
    };
    const QImage onTheSidebar = seen(list);
    QVERIFY(list->hasFocus());
    const QImage away = seen(elsewhere);
    QVERIFY(elsewhere->hasFocus());
    QVERIFY(onTheSidebar != away);
  }

  // The application puts the real screens into the window; each is started
  // afresh when the sidebar (or a new opening of the window) shows it again.
  void theApplicationInstallsTheScreens() {
    TaveloApp app(environment());
    startRunning(app);
    MainWindow& window = app.mainWindow();
    auto* list = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    auto* detail = window.findChild<QStackedWidget*>(QStringLiteral("detailArea"));
    QCOMPARE(detail->currentWidget(), &app.inboxView());
    QVERIFY(window.findChild<InboxView*>() == &app.inboxView());
    list->setCurrentRow(1);
    QCOMPARE(detail->currentWidget(), &app.libraryView());
    list->clearSelection();
    QCOMPARE(detail->currentWidget(), &app.inboxView());

    testing::writeFileWhole(m_inbox / "a-note.txt", kVagueNote);
    testing::writeFileWhole(m_inbox / "b-note.txt", "encore quelques mots\n");
    QTRY_COMPARE_WITH_TIMEOUT(app.state().inbox().size(), std::size_t(2), kWaitMs);
    const Uuid first = app.state().inbox().front().id;
    app.inboxView().setSelection(app.state().inbox().back().id);

    // The library: a month and a sort of the user's, then back to the inbox.
    list->setCurrentRow(1);
    app.libraryView().setPeriod(std::string("2026-03"));
    app.libraryView().table()->sortByColumn(LibraryModel::vendorColumn, Qt::AscendingOrder);
    list->setCurrentRow(0);
    QCOMPARE(app.inboxView().selection(), std::optional(first));  // the first document again
    ReviewForm* form = app.inboxView().reviewForm();
    QVERIFY(form);
    list->setCurrentRow(1);
    list->setCurrentRow(0);
    QVERIFY(app.inboxView().reviewForm() != form);  // a fresh form, even for the same document
    list->setCurrentRow(1);
    QCOMPARE(app.libraryView().period(), std::nullopt);
    QCOMPARE(app.libraryView().table()->horizontalHeader()->sortIndicatorSection(), LibraryModel::dateColumn);
    QCOMPARE(app.libraryView().table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Closed and opened again: the inbox, started afresh.
    app.libraryView().setPeriod(std::string("2026-03"));
    QVERIFY(window.close());
    app.showMainWindow();
    QCOMPARE(detail->currentWidget(), &app.inboxView());
    list->setCurrentRow(1);
    QCOMPARE(app.libraryView().period(), std::nullopt);
  }

  // The library table follows every filing, its screen shown or not: the
  // documents filed while the inbox is shown are in it before it shows again,
  // and showing it afresh keeps them.
  void documentsFiledWhileTheLibraryIsHiddenReachItsTable() {
    TaveloApp app(environment());
    startRunning(app);
    MainWindow& window = app.mainWindow();
    auto* list = window.findChild<QListWidget*>(QStringLiteral("sidebarList"));
    LibraryView& library = app.libraryView();
    const auto count = [&] { return library.findChild<QLabel*>(QStringLiteral("countLabel"))->text(); };

    list->setCurrentRow(1);
    testing::writeFileWhole(m_inbox / "facture-1.txt", kConfidentInvoice);
    QTRY_COMPARE_WITH_TIMEOUT(app.state().library().size(), std::size_t(1), kWaitMs);
    QCOMPARE(library.model().rowCount(), 1);

    list->setCurrentRow(0);
    QVERIFY(!library.isVisible());
    for (int i = 2; i <= 3; ++i) {
      testing::writeFileWhole(m_inbox / ("facture-" + std::to_string(i) + ".txt"),
                              "EDF SA\nFacture n° 1234" + std::to_string(i) +
                                  "\nDate de facture : 15/03/2026\nTotal TTC : " + std::to_string(i) + "0,50 €\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(app.state().library().size(), std::size_t(3), kWaitMs);
    QCOMPARE(library.model().rowCount(), 3);
    QCOMPARE(count(), QStringLiteral("3 documents"));

    list->setCurrentRow(1);
    QVERIFY(library.isVisible());
    QCOMPARE(library.model().rowCount(), 3);
    QCOMPARE(library.table()->model()->rowCount(), 3);
    QCOMPARE(count(), QStringLiteral("3 documents"));
  }

  // "Réglages…" opens one settings window of its own, raised again when asked
  // again; its folder rows use the application's folder chooser.
  void settingsOpensOneWindow() {
    auto chooser = std::make_shared<StandInChooser>();
    TaveloApp::Environment environment = this->environment();
    environment.chooser = chooser;
    TaveloApp app(std::move(environment));
    startRunning(app);
    MainWindow& window = app.mainWindow();
    QVERIFY(window.settingsAction()->isEnabled());
    QVERIFY(!app.settingsWindow());
    window.settingsAction()->trigger();
    SettingsView* settings = app.settingsWindow();
    QVERIFY(settings);
    QVERIFY(settings->isWindow());
    QVERIFY(settings->isVisible());
    QCOMPARE(settings->windowTitle(), QStringLiteral("Réglages"));

    settings->tabs()->setCurrentIndex(2);
    QCOMPARE(app.state().settingsTab(), AppState::SettingsTab::extraction);
    settings->close();
    window.settingsAction()->trigger();
    QCOMPARE(app.settingsWindow(), settings);  // the same window, on the same tab
    QVERIFY(settings->isVisible());
    QCOMPARE(settings->tabs()->currentIndex(), 2);

    const fs::path other = m_root / "Autres factures";
    fs::create_directories(other);
    chooser->answers.push_back(other);
    settings->tabs()->setCurrentIndex(0);
    settings->findChild<QPushButton*>(QStringLiteral("destinationChange"))->click();
    QCOMPARE(chooser->messages, QStringList{QStringLiteral("Destination")});
    QCOMPARE(chooser->openedAt, std::vector<std::optional<fs::path>>{m_library});  // at the folder set now
    QTRY_COMPARE_WITH_TIMEOUT(app.state().destinationFolder(), std::optional(other), kWaitMs);
  }

  void oneAlertAtATimeShowingTheLatestText() {
    TaveloApp app(environment());
    MainWindow& window = app.mainWindow();
    app.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    app.state().setAlert(QStringLiteral("Premier problème."));
    app.state().setAlert(QStringLiteral("Second problème."));
    QTRY_COMPARE(alertBoxes(window).size(), 1);
    QMessageBox* box = alertBoxes(window).front();
    QCOMPARE(box->windowTitle(), QStringLiteral("Tavelo"));
    QCOMPARE(box->text(), QStringLiteral("Second problème."));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().front()->text(), QStringLiteral("OK"));

    box->buttons().front()->click();  // one dismissal clears it
    QTRY_COMPARE(alertBoxes(window).size(), 0);
    QCOMPARE(app.state().alert(), std::nullopt);

    app.state().setAlert(QStringLiteral("Encore."));
    QTRY_COMPARE(alertBoxes(window).size(), 1);
    QTest::keyClick(alertBoxes(window).front(), Qt::Key_Escape);  // any dismissal
    QTRY_COMPARE(app.state().alert(), std::nullopt);
    QTRY_COMPARE(alertBoxes(window).size(), 0);
  }

  void checkForUpdatesFollowsTheServicesFlag() {
    {
      TaveloApp withoutFeed(environment());
      QCoreApplication::processEvents();
      QVERIFY(!withoutFeed.mainWindow().checkForUpdatesAction()->isEnabled());
    }
    quint16 closedPort = 0;
    {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      closedPort = probe.serverPort();
    }
    TaveloApp app(environment(QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(closedPort))));
    QAction* check = app.mainWindow().checkForUpdatesAction();
    QVERIFY(!check->isEnabled());  // before the service reports
    QTRY_VERIFY(check->isEnabled());
    check->trigger();
    QVERIFY(!check->isEnabled());  // during the check
    QTRY_COMPARE_WITH_TIMEOUT(m_updateResults.size(), 1, kWaitMs);
    QVERIFY(check->isEnabled());
  }

  void theMenusCarryTheirTitlesAndShortcuts() {
    AppState state(environment().state);
    Updater updater(environment().updater);
    StandInChooser chooser;
    MainWindow window(state, updater, chooser);
    QCOMPARE(window.settingsAction()->text(), QStringLiteral("Réglages…"));
    QCOMPARE(window.settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QVERIFY(!window.settingsAction()->isEnabled());  // until the settings window is installed
    bool opened = false;
    window.setSettingsOpener([&] { opened = true; });
    QVERIFY(window.settingsAction()->isEnabled());
    window.settingsAction()->trigger();
    QVERIFY(opened);
    QCOMPARE(window.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(window.undoLastAction()->text(), QStringLiteral("Annuler le dernier classement"));
    QCOMPARE(window.undoLastAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
    QCOMPARE(window.checkForUpdatesAction()->text(), QStringLiteral("Rechercher les mises à jour…"));
    // The Aide menu: the item about the application, then the update check.
    QMenu* help = window.menuBar()->actions().at(2)->menu();
    QCOMPARE(help->actions(), (QList<QAction*>{window.aboutAction(), window.checkForUpdatesAction()}));

    window.aboutAction()->trigger();
    QMessageBox* about = nullptr;
    QTRY_VERIFY((about = window.findChild<QMessageBox*>(QStringLiteral("about"))) != nullptr);
    QCOMPARE(about->windowTitle(), QStringLiteral("À propos de Tavelo"));
    QCOMPARE(about->text(), QStringLiteral("Tavelo"));
    QCOMPARE(about->informativeText(), QStringLiteral("Version ") + versionText());
    // The project's version, as the build wrote it; no build number in this build.
    const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    QVERIFY(version.match(QString::fromUtf8(buildconfig::kVersion)).hasMatch());
    QCOMPARE(versionText(), QString::fromUtf8(buildconfig::kVersion) + QStringLiteral(" (?)"));
    about->close();
  }

  void demoModeSaysSoInTheFooter() {
    m_defaults->setValue(defaultsKey::demo, true);
    TaveloApp app(environment());
    app.showMainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::running, kWaitMs);
    MainWindow& window = app.mainWindow();
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), QStringLiteral("Surveillance (démo)"));
    QVERIFY(!footer(window).red);
    QCOMPARE(window.findChild<ElidedLabel*>(QStringLiteral("foldersLabel"))->fullText(),
             QStringLiteral("Entrée → Factures"));
  }

  void aDemoThatCannotWatchSaysSo() {
    m_defaults->setValue(defaultsKey::demo, true);
    // A file in the place of the demo's watched folder.
    testing::writeFileWhole(AppState::demoInboxFolder(), "x");
    TaveloApp app(environment());
    app.showMainWindow();
    MainWindow& window = app.mainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(footer(window).text, QStringLiteral("Surveillance (démo) inactive"), kWaitMs);
    QVERIFY(footer(window).red);
    QVERIFY(footer(window).toolTip.startsWith(QStringLiteral("Impossible de surveiller le dossier « Entrée » : ")));
  }

  // Closing the window leaves the process and the watch running; opening it
  // again shows the new lists without starting again.
  void closingTheWindowKeepsFiling() {
    TaveloApp app(environment());
    startRunning(app);
    MainWindow& window = app.mainWindow();
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QSignalSpy phaseChanges(&app.state(), &AppState::phaseChanged);
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());

    testing::writeFileWhole(m_inbox / "facture.txt", kConfidentInvoice);
    QTRY_COMPARE_WITH_TIMEOUT(app.state().library().size(), std::size_t(1), kWaitMs);

    app.showMainWindow();
    QVERIFY(window.isVisible());
    QCOMPARE(pageName(window), QStringLiteral("runningPage"));
    QCOMPARE(badge(window, 1), QStringLiteral("1"));
    QCOMPARE(phaseChanges.size(), 0);
    QCOMPARE(quitting.size(), 0);
  }

  void qtsOwnTextsAreFrench() {
    QVERIFY(installQtFrenchTranslation(*qApp));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Voir dans :"));
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication application(argc, argv);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "MainWindow_test.moc"
