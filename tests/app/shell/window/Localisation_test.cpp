// Every text the shell shows is a translation looked up with the French text
// itself as its key. A translator that wraps each translation of Tavelo's own
// texts in ⟦ ⟧ stands in for a string table: a text shown without the marks
// (values aside: folder names, paths, the version) was never looked up.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTranslator>
#include <filesystem>
#include <mutex>

#include "app/shell/state/AppSettings.h"
#include "app/shell/look/ElidedLabel.h"
#include "app/shell/window/MainWindow.h"
#include "app/shell/onboarding/OnboardingView.h"
#include "app/shell/window/TaveloApp.h"
#include "app/shell/state/Updater.h"
#include "app/shell/state/UserDefaults.h"
#include "app/shell/state/Version.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;

// Marks every translation of Tavelo's own contexts and notes its key; Qt's
// own texts are left to Qt. Translations are asked for from any thread.
class MarkingTranslator final : public QTranslator {
 public:
  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    if (!QByteArray(context).startsWith("tavelo::")) return QString();
    const QString key = QString::fromUtf8(sourceText);
    {
      std::lock_guard lock(m_mutex);
      m_keys.insert(key);
    }
    return QStringLiteral("⟦") + key + QStringLiteral("⟧");
  }
  bool isEmpty() const override { return false; }

  QSet<QString> keys() const {
    std::lock_guard lock(m_mutex);
    return m_keys;
  }

 private:
  mutable std::mutex m_mutex;
  mutable QSet<QString> m_keys;
};

// The letters of `text` left once its translated pieces (marks nested by
// placeholders included) and the given values are taken out.
QString untranslatedLetters(QString text, const QStringList& values) {
  static const QRegularExpression innermost(QStringLiteral("⟦[^⟦⟧]*⟧"));
  for (qsizetype before = -1; before != text.size();) {
    before = text.size();
    text.remove(innermost);
  }
  for (const QString& value : values) text.remove(value);
  QString letters;
  for (QChar c : text)
    if (c.isLetter()) letters += c;
  return letters;
}

// Each text of the widget, its children, their actions and list rows that
// carries letters nobody looked up, as "where: text".
QStringList untranslatedTexts(QWidget& root, const QStringList& values, bool visibleOnly = false) {
  QStringList found;
  auto check = [&](const QString& where, const QString& text) {
    if (!untranslatedLetters(text, values).isEmpty()) found << where + QStringLiteral(": ") + text;
  };
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  for (QWidget* widget : widgets) {
    if (visibleOnly && !widget->isVisible()) continue;
    const QString name = QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
    if (widget->isWindow()) check(name + QStringLiteral(" title"), widget->windowTitle());
    check(name + QStringLiteral(" tooltip"), widget->toolTip());
    if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
      check(name, elided->fullText());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      check(name, label->text());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) check(name, button->text());
    if (auto* list = qobject_cast<QListWidget*>(widget))
      for (int row = 0; row < list->count(); ++row) check(name + QStringLiteral(" row"), list->item(row)->text());
    for (QAction* action : widget->actions()) check(name + QStringLiteral(" action"), action->text());
  }
  return found;
}

QMessageBox* shownBox(const QString& objectName = {}) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box && box->isVisible() && (objectName.isEmpty() || box->objectName() == objectName)) return box;
  }
  return nullptr;
}

}  // namespace

class LocalisationTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::StateFolders> m_folders;
  std::shared_ptr<MemoryUserDefaults> m_defaults;
  MarkingTranslator m_translator;

  TaveloApp::Environment environment() {
    TaveloApp::Environment environment;
    environment.state.defaults = m_defaults;
    environment.state.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
    environment.updater.currentVersion = QStringLiteral("0.1.0");
    environment.updater.settingsPath = QString::fromStdString((m_folders->root / "updates.json").string());
    environment.updater.present = [](const UpdateCheckResult&) {};
    return environment;
  }

  QStringList values() const {
    return {QStringLiteral("Entrée"), QStringLiteral("Factures"), versionText(),
            QString::fromStdString(m_folders->inbox.string()), QString::fromStdString(m_folders->library.string())};
  }

 private Q_SLOTS:
  void initTestCase() { QVERIFY(QCoreApplication::installTranslator(&m_translator)); }
  void cleanupTestCase() { QCoreApplication::removeTranslator(&m_translator); }

  void init() {
    m_folders = std::make_unique<testing::StateFolders>();
    m_defaults = std::make_shared<MemoryUserDefaults>();
  }

  // Fault: the window, its menus, onboarding, the footer and the state's
  // messages were plain strings.
  void theWindowAndTheStateLookUpEveryText() {
    TaveloApp app(environment());
    MainWindow& window = app.mainWindow();
    app.showMainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::onboarding, kWaitMs);
    // Every page is built already: onboarding, the fatal page, the running
    // page with its footer, the menus.
    QCOMPARE(untranslatedTexts(window, values()), QStringList());
    // Mnemonics are added to the translated titles; the keys carry none.
    QStringList menus;
    for (QAction* action : window.menuBar()->actions()) menus << action->text();
    QCOMPARE(menus, (QStringList{QStringLiteral("&⟦Fichier⟧"), QStringLiteral("&⟦Édition⟧"),
                                 QStringLiteral("&⟦Aide⟧")}));

    // A message of the state, in its alert.
    app.state().chooseFolders(m_folders->inbox, m_folders->inbox);
    QMessageBox* alert = nullptr;
    QTRY_VERIFY((alert = window.findChild<QMessageBox*>(QStringLiteral("alert"))) && alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("⟦Le dossier surveillé et la destination doivent être différents.⟧"));
    QCOMPARE(untranslatedTexts(*alert, values(), true), QStringList());
    alert->buttons().front()->click();

    // Running: the title names the screen.
    app.state().chooseFolders(m_folders->inbox, m_folders->library);
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::running, kWaitMs);
    QCOMPARE(window.windowTitle(), QStringLiteral("⟦⟦À valider⟧ — Tavelo⟧"));
    QCOMPARE(untranslatedTexts(window, values()), QStringList());

    // The onboarding message after the watched folder went away.
    fs::remove_all(m_folders->inbox);
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::onboarding, kWaitMs);
    QCOMPARE(*app.state().phase().message, QStringLiteral("⟦Le dossier surveillé a disparu. Choisissez-le à nouveau.⟧"));
    QTRY_VERIFY(window.findChild<OnboardingView*>() && window.findChild<OnboardingView*>()->isVisible());
    QCOMPARE(untranslatedTexts(window, values()), QStringList());

    // "À propos de Tavelo": the version is a value.
    window.aboutAction()->trigger();
    QMessageBox* about = nullptr;
    QTRY_VERIFY((about = window.findChild<QMessageBox*>(QStringLiteral("about"))) && about->isVisible());
    QCOMPARE(about->informativeText(), QStringLiteral("⟦Version ⟧") + versionText());
    QCOMPARE(untranslatedTexts(*about, values(), true), QStringList());
    about->close();

    if (QSystemTrayIcon* tray = app.trayIcon()) {
      QCOMPARE(tray->toolTip(), QStringLiteral("⟦Tavelo⟧"));
      for (QAction* action : tray->contextMenu()->actions()) QVERIFY(untranslatedLetters(action->text(), {}).isEmpty());
    }

    // The keys are the texts themselves, each piece on its own.
    const QSet<QString> keys = m_translator.keys();
    for (const char* key :
         {"Fichier", "Édition", "Aide", "Réglages…", "Annuler le dernier classement", "Rechercher les mises à jour…",
          "À propos de Tavelo", "Tavelo", "À valider", "Classés", "%1 — Tavelo", "Surveillance active",
          "Tout reste sur cet ordinateur.", "Tavelo ne peut pas démarrer", "Bienvenue dans Tavelo", "Commencer",
          "Dossier surveillé", "Dossier de destination", "Choisir…", "Version ", "OK"}) {
      QVERIFY2(keys.contains(QString::fromUtf8(key)), key);
    }
    for (const QString& key : keys) QVERIFY2(!key.contains(u'&'), qPrintable(key));
  }

  void aStoreThatCannotBeOpenedSaysSoInTheTranslation() {
    const fs::path notAFolder = m_folders->root / "pas-un-dossier";
    testing::writeFileWhole(notAFolder, "x");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(notAFolder.string()));
    TaveloApp app(environment());
    app.showMainWindow();
    QTRY_COMPARE_WITH_TIMEOUT(app.state().phase().kind, AppState::Phase::Kind::fatal, kWaitMs);
    QVERIFY(app.state().phase().message->startsWith(QStringLiteral("⟦Base de données illisible : ⟧")));
    QCOMPARE(app.mainWindow().windowTitle(), QStringLiteral("⟦Tavelo⟧"));
  }

  // A store whose lock cannot be taken (its folder would sit inside a
  // file): the fatal page and its text are translations, the system's
  // reason aside.
  void aStoreLockThatCannotBeTakenSaysSoInTheTranslation() {
    const fs::path notAFolder = m_folders->root / "pas-un-dossier";
    testing::writeFileWhole(notAFolder, "x");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(notAFolder.string()));
    TaveloApp app(environment());
    QCOMPARE(app.claimStore(0), TaveloApp::Launch::run);
    app.showMainWindow();
    QCOMPARE(app.state().phase().kind, AppState::Phase::Kind::fatal);
    const QString prefix = QStringLiteral("⟦Base de données illisible : ⟧");
    const QString message = *app.state().phase().message;
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    const QString reason = message.mid(prefix.size());
    QVERIFY(reason.contains(QString::fromStdString(notAFolder.string())));
    QStringList shown = values();
    shown << reason;
    QCOMPARE(untranslatedTexts(app.mainWindow(), shown, true), QStringList());
    QCOMPARE(app.mainWindow().windowTitle(), QStringLiteral("⟦Tavelo⟧"));
  }

  // A lock whose own name the system refuses (its path is too long) in a
  // folder where files can be written: the lock's text is looked up too.
  void aLockThatCannotBeMadeSaysSoInTheTranslation() {
    // Folders of 200 letters down to a data folder whose "Tavelo" ends a few
    // characters short of the system's longest path.
    fs::path data = m_folders->root;
    const std::size_t longest = 4095;
    const std::size_t wanted = longest - std::string("/Tavelo.store.lock").size() + 4;
    while (data.string().size() + std::string("/Tavelo").size() < wanted) {
      const std::size_t left = wanted - data.string().size() - std::string("/Tavelo").size() - 1;
      data /= std::string(std::min<std::size_t>(left, 200), 'd');
    }
    QVERIFY(fs::create_directories(data / "Tavelo"));
    QVERIFY((data / "Tavelo").string().size() < longest);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
    TaveloApp app(environment());
    QCOMPARE(app.claimStore(0), TaveloApp::Launch::run);
    QCOMPARE(app.state().phase().kind, AppState::Phase::Kind::fatal);
    const QString lock = QString::fromStdString((data / "Tavelo" / "Tavelo.store.lock").string());
    QCOMPARE(*app.state().phase().message, QStringLiteral("⟦Base de données illisible : ⟧⟦Le verrou n'a pas pu être posé (") +
                                               lock + QStringLiteral(")⟧"));
  }

  // The settings' own messages: the template's errors, a defaults file that
  // cannot be read.
  void theSettingsMessagesAreLookedUp() {
    AppSettings settings(std::make_shared<MemoryUserDefaults>());
    settings.setTemplatePattern(QString());
    QCOMPARE(settings.templateError(), std::optional<QString>(QStringLiteral("⟦Modèle vide⟧")));
    settings.setTemplatePattern(QStringLiteral("{foo}.{ext}"));
    QCOMPARE(settings.templateError(), std::optional<QString>(QStringLiteral("⟦Jeton inconnu : {⟧foo⟦}⟧")));

    const QString file = QString::fromStdString((m_folders->root / "defaults.json").string());
    testing::writeFileWhole(m_folders->root / "defaults.json", "{ pas du JSON");
    JsonUserDefaults defaults(file);
    defaults.setValue(QStringLiteral("useModel"), false);  // sets the unreadable file aside
    QVERIFY(defaults.problem().has_value());
    QVERIFY(untranslatedLetters(*defaults.problem(), {file, file + QStringLiteral(".illisible")}).isEmpty());
  }

  void theUpdateResultsAreLookedUp() {
    UpdateCheckResult upToDate;
    upToDate.kind = UpdateCheckResult::Kind::upToDate;
    UpdateCheckResult newer;
    newer.kind = UpdateCheckResult::Kind::newer;
    newer.latestVersion = QStringLiteral("0.2.0");
    newer.page = QUrl(QStringLiteral("https://example.org/tavelo"));
    UpdateCheckResult failed;
    failed.kind = UpdateCheckResult::Kind::failed;
    failed.reason = QStringLiteral("⟦le serveur de mises à jour ne répond pas.⟧");
    QCOMPARE(updateResultText(upToDate, QStringLiteral("0.1.0")), QStringLiteral("⟦Tavelo est à jour.⟧"));
    QCOMPARE(updateResultText(newer, QStringLiteral("0.1.0")),
             QStringLiteral("⟦Tavelo 0.2.0 est disponible (vous avez la version 0.1.0).⟧"));
    QVERIFY(untranslatedLetters(updateResultText(failed, QStringLiteral("0.1.0")), {}).isEmpty());

    showUpdateResultDialog(newer, QStringLiteral("0.1.0"));
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = shownBox()) != nullptr);
    QCOMPARE(untranslatedTexts(*box, {QStringLiteral("0.2.0"), QStringLiteral("0.1.0")}, true), QStringList());
    box->close();
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication application(argc, argv);
  LocalisationTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Localisation_test.moc"
