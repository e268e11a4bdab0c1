// The settings window's rules: the folders tab's enabled state and note, the
// template tab's error line, example and reset, the threshold slider's exact
// values, the model switch and the update tab.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTest>

#include "app/shell/state/AppState.h"
#include "app/shell/state/BuildConfig.h"
#include "app/shell/settings/SettingsView.h"
#include "app/shell/look/ShellStyle.h"
#include "app/shell/state/UpdateControls.h"
#include "app/shell/state/Version.h"
#include "core/reading/ModelFieldExtraction.h"
#include "tests/app/support/DemoLibraryState.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/Gate.h"

using namespace tavelo;
using namespace tavelo::testing;

namespace {

// Defaults that count the writes of each key.
class CountingDefaults final : public UserDefaults {
 public:
  QVariant value(const QString& key) const override { return m_values.value(key); }
  // Every call is counted, even one that stores an unchanged value. A count of zero therefore
  // proves the view wrote nothing back, not merely that the value is the same.
  void setValue(const QString& key, const QVariant& value) override {
    ++writes[key];
    m_values.insert(key, value);
  }
  // Removals are not counted in `writes`.
  void remove(const QString& key) override { m_values.remove(key); }

  // Write counts per key. The threshold test clears this after seeding a value, so only the writes
  // made by the view remain.
  QHash<QString, int> writes;

 private:
  QHash<QString, QVariant> m_values;
};

// Each getter returns its plain field. Changing a field emits nothing, so tests emit
// canCheckForUpdatesChanged or lastUpdateCheckDateChanged themselves to make the view read it
// again. Only the automatic setter signals its own change.
class StandInUpdates final : public UpdateControls {
 public:
  bool canCheck = false;
  bool feed = true;
  bool automatic = false;
  std::optional<QDateTime> last;
  int checks = 0;

  bool canCheckForUpdates() const override { return canCheck; }
  bool hasUpdateFeed() const override { return feed; }
  // Counts presses of the check button, without checking anything.
  void checkForUpdates() override { ++checks; }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  void setAutomaticallyChecksForUpdates(bool enabled) override {
    automatic = enabled;
    Q_EMIT automaticallyChecksForUpdatesChanged();
  }
  std::optional<QDateTime> lastUpdateCheckDate() const override { return last; }
};

// The state is never started, so its phase stays before running. Without a model factory, one that
// yields an empty pointer is used, so no model is available.
std::unique_ptr<AppState> idleState(std::shared_ptr<UserDefaults> defaults,
                                    std::function<std::shared_ptr<ModelFieldExtracting>()> model = {}) {
  AppState::Environment environment;
  environment.defaults = std::move(defaults);
  environment.modelExtractor = model ? std::move(model) : [] { return std::shared_ptr<ModelFieldExtracting>(); };
  return std::make_unique<AppState>(environment);
}

// A model that answers nothing useful; only its presence counts here.
class SilentModel final : public ModelFieldExtracting {
 public:
  // Every extraction fails as unreachable. The model's presence is all the view's switch depends
  // on.
  Result<ModelFields, ModelServiceError> extractFields(std::string_view) override {
    return fail(ModelServiceError::unreachable("hors service"));
  }
};

// The model's availability probe, held until it is let go.
class HeldProbe {
 public:
  // The call made by AppState's launch probe waits at the gate until release opens it, so a test
  // can look at the view while the probe is still unanswered.
  std::shared_ptr<ModelFieldExtracting> ask() {
    m_gate.pass();
    return std::make_shared<SilentModel>();
  }
  void release() { m_gate.open(); }

 private:
  testing::Gate m_gate;
};

// A picker that always reports a cancelled dialog, for views whose folder buttons are never
// clicked.
const FolderPicker kCancelledPicker = [](const QString&, const std::optional<std::filesystem::path>&) {
  return std::optional<std::filesystem::path>();
};

// A missing child aborts the run with qFatal naming it, instead of crashing later on a null
// pointer with no clue which name was wrong.
template <class T>
T* child(const QWidget& view, const char* name) {
  auto* found = view.findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no child %s", name);
  return found;
}

}  // namespace

class SettingsViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // In demo mode the folders group is disabled and its note explains why. The path labels carry
  // the demo folders' full paths in their tooltips.
  void theDemoShowsItsFixedFoldersDisabled() {
    DemoLibraryState running;
    StandInUpdates updates;
    SettingsView view(running.state(), updates, kCancelledPicker);
    auto* folders = view.findChild<FoldersSettings*>();
    QVERIFY(!folders->isEnabled());
    QCOMPARE(child<QLabel>(view, "foldersNote")->text(),
             QStringLiteral("Mode démonstration : dossiers fixes dans le dossier de données de l'application."));
    QCOMPARE(child<QLabel>(view, "inboxPath")->toolTip(), QString::fromStdString(DemoLibraryState::inbox().string()));
    QCOMPARE(child<QLabel>(view, "destinationPath")->toolTip(),
             QString::fromStdString(DemoLibraryState::library().string()));
  }

  // Before the running phase the folders group stays disabled even with a picker that would
  // answer. The inbox path's tooltip reads an em dash.
  void foldersWaitForTheRunningPhase() {
    auto state = idleState(std::make_shared<MemoryUserDefaults>());
    StandInUpdates updates;
    int asked = 0;
    SettingsView view(*state, updates, [&asked](const QString&, const std::optional<std::filesystem::path>&) {
      ++asked;
      return std::optional<std::filesystem::path>("/tmp");
    });
    QVERIFY(state->phase().kind != AppState::Phase::Kind::running);
    QVERIFY(!view.findChild<FoldersSettings*>()->isEnabled());
    QCOMPARE(child<QLabel>(view, "foldersNote")->text(),
             QStringLiteral("Les documents déjà classés restent où ils sont. Tavelo ne supprime ni n'écrase jamais un "
                            "fichier."));
    QCOMPARE(child<QLabel>(view, "inboxPath")->toolTip(), QStringLiteral("\u2014"));
  }

  // The example row shows the default pattern applied to sample fields. Reset stays disabled while
  // the pattern equals the default.
  void theTemplateTabShowsTheExampleOrTheError() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    auto state = idleState(defaults);
    StandInUpdates updates;
    SettingsView view(*state, updates);
    auto* pattern = child<QLineEdit>(view, "templatePattern");
    auto* reset = child<QPushButton>(view, "templateReset");
    auto* example = child<QLabel>(view, "templateExample");
    QVERIFY(!reset->isEnabled());
    QVERIFY(!child<QWidget>(view, "templateExampleRow")->isHidden());
    QCOMPARE(example->text(), QStringLiteral("2026/2026-09/2026-09_Free_59,99.pdf"));

    pattern->selectAll();
    QTest::keyClick(pattern, Qt::Key_Delete);
    // Each keystroke writes the pattern to the defaults at once, so the cleared field stores an
    // empty string.
    QCOMPARE(defaults->value(defaultsKey::templatePattern).toString(), QString());
    QVERIFY(child<QWidget>(view, "templateExampleRow")->isHidden());
    QVERIFY(!child<QWidget>(view, "templateErrorRow")->isHidden());
    QCOMPARE(child<QLabel>(view, "templateError")->text(),
             *state->settings().templateError() + QStringLiteral(" \u2014 le modèle par défaut reste utilisé."));
    // The icon is orange like the text.
    const QImage icon = child<QLabel>(view, "templateErrorIcon")->pixmap().toImage();
    // Only fully opaque pixels are collected. Anti-aliased edges with partial alpha blend into the
    // background, so leaving them out lets the set hold exactly the warning colour.
    QSet<QRgb> drawn;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x)
        if (icon.pixelColor(x, y).alpha() == 255) drawn.insert(icon.pixelColor(x, y).rgb());
    QCOMPARE(drawn, QSet<QRgb>{style::warningColor().rgb()});
    QCOMPARE(child<QLabel>(view, "templateError")->palette().color(QPalette::WindowText), style::warningColor());
    QVERIFY(reset->isEnabled());
    // Shown after a change made while another tab was in front, the error line has its height.
    view.show();
    view.tabs()->setCurrentIndex(1);
    // Index 1 is the "Nommage" tab, which holds the row. The retrying check waits for layout to
    // give the row its height once the tab is in front.
    QTRY_VERIFY(child<QWidget>(view, "templateErrorRow")->height() > 0);
    view.tabs()->setCurrentIndex(0);

    // The keys are typed into the emptied field. Intermediate states such as "{" are invalid and
    // show the error, and only the complete pattern hides the row again.
    QTest::keyClicks(pattern, QStringLiteral("{number}_{vendor}.{ext}"));
    QVERIFY(child<QWidget>(view, "templateErrorRow")->isHidden());
    QVERIFY(example->text().contains(QStringLiteral("F-1042_Free.pdf")));

    // Reset restores the default pattern in both the field and the state, then disables itself
    // because the pattern equals the default.
    reset->click();
    QCOMPARE(pattern->text(), QStringLiteral("{date:yyyy-MM}_{vendor}_{amount}.{ext}"));
    QCOMPARE(state->settings().templatePattern(), pattern->text());
    QVERIFY(!reset->isEnabled());
  }

  void theSliderStopsAreExact() {
    for (int stop = 0; stop <= 8; ++stop) {
      // Stop n maps to (12 + n) / 20, so stops 0 to 8 span 0.60 to 1.00 in steps of 0.05. A single
      // division gives the nearest double. For example, stop 4 gives 16 / 20, exactly the literal
      // 0.8.
      QCOMPARE(thresholdForSliderStop(stop), (12 + stop) / 20.0);
      QCOMPARE(sliderStopForThreshold(thresholdForSliderStop(stop)), stop);
    }
    QVERIFY(thresholdForSliderStop(4) == 0.8);  // not 0.6 + 4 × 0.05 = 0.8000000000000002
    QVERIFY(thresholdForSliderStop(0) == 0.6);
    QVERIFY(thresholdForSliderStop(8) == 1.0);

    auto defaults = std::make_shared<CountingDefaults>();
    auto state = idleState(defaults);
    StandInUpdates updates;
    SettingsView view(*state, updates);
    auto* slider = child<QSlider>(view, "thresholdSlider");
    // The default threshold of 0.8 is stop 4, since (12 + 4) / 20 = 0.8.
    QCOMPARE(slider->value(), 4);  // the default 0.8, four stops above the low end
    QCOMPARE(child<QLabel>(view, "thresholdPercent")->text(), QStringLiteral("80 %"));
    slider->setFocus();
    // Right then Left returns to stop 4, and the stored value must again equal 0.8 exactly, with
    // no drift from stepping.
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Left);
    QVERIFY(defaults->value(defaultsKey::confidenceThreshold).toDouble() == 0.8);
    // Jumping to either end writes that stop's value: 0.6 at the minimum, 1.0 at the maximum.
    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(child<QLabel>(view, "thresholdPercent")->text(), QStringLiteral("60 %"));
    QVERIFY(defaults->value(defaultsKey::confidenceThreshold).toDouble() == 0.6);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(child<QLabel>(view, "thresholdPercent")->text(), QStringLiteral("100 %"));
    QVERIFY(defaults->value(defaultsKey::confidenceThreshold).toDouble() == 1.0);
  }

  // Stored values off the slider's grid or range. The slider takes the nearest stop, for example
  // 0.63 goes to stop 1 (0.65) and 0.5 clamps to 0. The percent shows the stored value times 100
  // as it is; for 1e20 that is 1e22, larger than a 64-bit integer holds.
  void aStoredThresholdIsShownAsStoredAndNeverWrittenBack_data() {
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<int>("stop");
    QTest::newRow("0.65") << 0.65 << QStringLiteral("65 %") << 1;
    QTest::newRow("between stops") << 0.63 << QStringLiteral("63 %") << 1;
    QTest::newRow("0.85") << 0.85 << QStringLiteral("85 %") << 5;
    QTest::newRow("below the slider") << 0.5 << QStringLiteral("50 %") << 0;
    QTest::newRow("above the slider") << 1.5 << QStringLiteral("150 %") << 8;
    QTest::newRow("beyond 64 bits") << 1e20 << QStringLiteral("1") + QString(22, QLatin1Char('0')) + QStringLiteral(" %") << 8;
  }
  // Each tab is visited after show, so every tab is laid out. Setting the slider to the nearest
  // stop must not write that stop's threshold: the write count stays zero, and both the stored
  // value and the state keep it exactly.
  void aStoredThresholdIsShownAsStoredAndNeverWrittenBack() {
    QFETCH(double, stored);
    QFETCH(QString, percent);
    QFETCH(int, stop);
    auto defaults = std::make_shared<CountingDefaults>();
    defaults->setValue(defaultsKey::confidenceThreshold, stored);
    // Clears the seeding write, so only writes made by the view are counted.
    defaults->writes.clear();
    auto state = idleState(defaults);
    StandInUpdates updates;
    SettingsView view(*state, updates);
    view.show();
    for (int tab = 0; tab < 4; ++tab) view.tabs()->setCurrentIndex(tab);
    QCOMPARE(child<QLabel>(view, "thresholdPercent")->text(), percent);
    QCOMPARE(child<QSlider>(view, "thresholdSlider")->value(), stop);
    QCOMPARE(defaults->writes.value(defaultsKey::confidenceThreshold), 0);
    QVERIFY(defaults->value(defaultsKey::confidenceThreshold).toDouble() == stored);
    QVERIFY(state->settings().threshold() == stored);
  }

  // With no model, the note appears once the launch probe has answered, hence the retrying check.
  // The switch is disabled but stays checked, keeping the stored setting, which defaults to true.
  void withoutALocalModelTheSwitchIsDisabledButKeepsItsValue() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    auto state = idleState(defaults);
    StandInUpdates updates;
    SettingsView view(*state, updates);
    auto* useModel = child<QCheckBox>(view, "useModel");
    QTRY_COMPARE(child<QLabel>(view, "modelNote")->text(),
                 QStringLiteral("Aucun modèle de langage local ne répond sur cet ordinateur (voir la documentation)."));
    QVERIFY(!useModel->isEnabled());
    QVERIFY(useModel->isChecked());
  }

  // Fault: before the first pipeline start (onboarding, a fatal start) the
  // switch said no model answers, even when one did.
  void theModelSwitchFollowsTheProbeMadeAtLaunch() {
    HeldProbe probe;
    // Releasing at scope end keeps the probe's call from staying blocked at the gate if a check
    // returns early.
    const auto releaseAtEnd = qScopeGuard([&] { probe.release(); });  // also when a check fails
    auto state = idleState(std::make_shared<MemoryUserDefaults>(), [&probe] { return probe.ask(); });
    StandInUpdates updates;
    SettingsView view(*state, updates);
    view.show();
    // Index 2 is the "Extraction" tab, where the switch and its note live.
    view.tabs()->setCurrentIndex(2);
    auto* useModel = child<QCheckBox>(view, "useModel");
    auto* note = child<QLabel>(view, "modelNote");
    // Until the probe answers: disabled, no note.
    QVERIFY(!useModel->isEnabled());
    QVERIFY(note->isHidden());
    QVERIFY(note->text().isEmpty());

    // Once released, the probe yields a model. The switch enables and the note describes the
    // model, although the state never reached running.
    probe.release();
    QTRY_VERIFY(useModel->isEnabled());
    QVERIFY(state->phase().kind != AppState::Phase::Kind::running);  // no pipeline asked for it
    QVERIFY(!note->isHidden());
    QVERIFY(note->text().startsWith(QStringLiteral("Quand la lecture hésite, un modèle de langage")));
  }

  // Escape and Ctrl+W close the window, as they close a dialog.
  void theKeyboardClosesTheWindow_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
  }
  void theKeyboardClosesTheWindow() {
    QFETCH(QKeySequence, keys);
    auto state = idleState(std::make_shared<MemoryUserDefaults>());
    StandInUpdates updates;
    SettingsView view(*state, updates);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.tabs()->setCurrentIndex(1);
    child<QLineEdit>(view, "templatePattern")->setFocus();  // also from a text field
    // The keys go to the view while focus sits in the pattern field. The retrying check waits
    // until the window is hidden.
    QTest::keySequence(&view, keys);
    QTRY_VERIFY(!view.isVisible());
  }

  // "Dernière vérification" in the date and time formats the user chose, not
  // the application's.
  void theLastCheckUsesTheUsersOwnFormat_data() {
    // Rows set LC_ALL, LC_TIME and LANG. An empty value leaves that variable with no locale. The
    // rows check that LC_ALL wins over LC_TIME, LC_TIME over LANG, and that the C locale falls
    // back to the application's French format.
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcTime");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("shown");
    QTest::newRow("German everywhere") << QByteArray("de_DE.UTF-8") << QByteArray() << QByteArray()
                                       << QStringLiteral("02.09.2026, 14:05");
    QTest::newRow("British dates") << QByteArray() << QByteArray("en_GB.UTF-8") << QByteArray("fr_FR.UTF-8")
                                   << QStringLiteral("2 Sept 2026, 14:05");
    QTest::newRow("French from LANG") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8")
                                      << QStringLiteral("2 sept. 2026, 14:05");
    QTest::newRow("C: the application's") << QByteArray("C.UTF-8") << QByteArray() << QByteArray()
                                          << QStringLiteral("2 sept. 2026, 14:05");
  }
  void theLastCheckUsesTheUsersOwnFormat() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcTime);
    QFETCH(QByteArray, lang);
    QFETCH(QString, shown);
    // Only LC_ALL's earlier value is restored. LC_TIME and LANG are unset afterwards, whatever
    // they held before.
    const QByteArray saved = qgetenv("LC_ALL");
    const auto restore = qScopeGuard([&] {
      qputenv("LC_ALL", saved);
      qunsetenv("LC_TIME");
      qunsetenv("LANG");
    });
    qputenv("LC_ALL", lcAll);
    qputenv("LC_TIME", lcTime);
    qputenv("LANG", lang);
    auto state = idleState(std::make_shared<MemoryUserDefaults>());
    StandInUpdates updates;
    updates.last = QDateTime(QDate(2026, 9, 2), QTime(14, 5));
    SettingsView view(*state, updates);
    // Spaces inside the date may be no-break ones, as the locale writes them.
    QCOMPARE(child<QLabel>(view, "lastCheck")->text().replace(QChar(0x202F), u' ').replace(QChar(0xA0), u' '), shown);
  }

  // With no check possible, the button is disabled and the last-check row is hidden. The version
  // label is "Version " followed by versionText, which starts with the build version and " (".
  void theUpdateTab() {
    auto state = idleState(std::make_shared<MemoryUserDefaults>());
    StandInUpdates updates;
    SettingsView view(*state, updates);
    auto* checkNow = child<QPushButton>(view, "checkNow");
    QVERIFY(!checkNow->isEnabled());
    QVERIFY(child<QWidget>(view, "lastCheckRow")->isHidden());
    QCOMPARE(child<QLabel>(view, "versionLabel")->text(), QStringLiteral("Version ") + versionText());
    QVERIFY(versionText().startsWith(QString::fromUtf8(buildconfig::kVersion) + QStringLiteral(" (")));

    updates.canCheck = true;
    updates.last = QDateTime(QDate(2026, 9, 2), QTime(14, 5));
    Q_EMIT updates.canCheckForUpdatesChanged();
    Q_EMIT updates.lastUpdateCheckDateChanged();
    QVERIFY(checkNow->isEnabled());
    checkNow->click();
    QCOMPARE(updates.checks, 1);
    QVERIFY(!child<QWidget>(view, "lastCheckRow")->isHidden());
    QVERIFY(child<QLabel>(view, "lastCheck")->text().contains(QStringLiteral("2 sept. 2026")));
    QVERIFY(child<QLabel>(view, "lastCheck")->text().contains(QStringLiteral("14:05")));

    // Clicking the box goes through setAutomaticallyChecksForUpdates(true).
    child<QCheckBox>(view, "automaticChecks")->click();
    QVERIFY(updates.automatic);
  }

  // A build without an update feed: the automatic checks show off and
  // cannot be switched on, as "Rechercher maintenant" cannot be pressed; the
  // stored setting stays. With a feed, the box shows the setting.
  void automaticChecksNeedAFeed() {
    auto state = idleState(std::make_shared<MemoryUserDefaults>());
    StandInUpdates updates;
    updates.feed = false;
    updates.automatic = true;
    SettingsView view(*state, updates);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Index 3 is "Mises à jour". The box counts as visible only with its tab in front.
    view.tabs()->setCurrentIndex(3);
    auto* automatic = child<QCheckBox>(view, "automaticChecks");
    QVERIFY(automatic->isVisible());
    QVERIFY(!automatic->isChecked());
    QVERIFY(!automatic->isEnabled());
    QVERIFY(!child<QPushButton>(view, "checkNow")->isEnabled());
    // Neither a click nor Space changes the disabled box. It keeps showing unchecked while the
    // stored setting stays true.
    QTest::mouseClick(automatic, Qt::LeftButton);
    automatic->setFocus();
    QTest::keyClick(automatic, Qt::Key_Space);
    QVERIFY(!automatic->isChecked());
    QVERIFY(updates.automatic);

    // A second view over the same state, now with a feed, shows the stored true as checked, and
    // one click writes false.
    StandInUpdates withFeed;
    withFeed.automatic = true;
    SettingsView fed(*state, withFeed);
    auto* box = child<QCheckBox>(fed, "automaticChecks");
    QVERIFY(box->isEnabled());
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(!withFeed.automatic);
  }

  void versionPartsReadQuestionMarksWhenEmpty() {
    // Each empty part, version or build, is written as "?".
    QCOMPARE(formatVersionText({}, {}), QStringLiteral("? (?)"));
    QCOMPARE(formatVersionText(QStringLiteral("0.1.0"), {}), QStringLiteral("0.1.0 (?)"));
    QCOMPARE(formatVersionText(QStringLiteral("1.2.0"), QStringLiteral("42")), QStringLiteral("1.2.0 (42)"));
  }

  // The tab index and the state's settings tab follow each other. The tab set before construction
  // is selected at once, a tab change writes the state, and a state change moves the tab. The
  // window is 540 pixels wide.
  void theTabsFollowTheStateBothWays() {
    auto state = idleState(std::make_shared<MemoryUserDefaults>());
    StandInUpdates updates;
    state->setSettingsTab(AppState::SettingsTab::extraction);
    SettingsView view(*state, updates);
    QCOMPARE(view.tabs()->currentIndex(), 2);
    QStringList labels;
    for (int i = 0; i < view.tabs()->count(); ++i) labels << view.tabs()->tabText(i);
    QCOMPARE(labels, (QStringList{"Dossiers", "Nommage", "Extraction", "Mises à jour"}));
    view.tabs()->setCurrentIndex(3);
    QCOMPARE(state->settingsTab(), AppState::SettingsTab::updates);
    state->setSettingsTab(AppState::SettingsTab::renameTemplate);
    QCOMPARE(view.tabs()->currentIndex(), 1);
    QCOMPARE(view.width(), 540);
  }
};

int main(int argc, char** argv) {
  // As in the onboarding test, the private home is set up before QApplication and held until qExec
  // returns.
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  SettingsViewTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "SettingsView_test.moc"
