// The onboarding screen with a stand-in folder chooser and the real state.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <vector>

#include "app/shell/state/AppState.h"
#include "app/shell/look/ElidedLabel.h"
#include "app/shell/look/FolderChooser.h"
#include "app/shell/onboarding/OnboardingView.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {

// Answers each pickFolder with the next queued answer (nothing: cancelled),
// and notes where each dialog would have opened.
class StandInChooser final : public FolderChoosing {
 public:
  // Answers are taken from the front, one per pickFolder call. An empty queue and a queued nullopt
  // both read as a cancelled dialog. Each test assigns a fresh one-answer queue before each click,
  // so a leftover answer never reaches a later click.
  std::deque<std::optional<std::filesystem::path>> answers;
  QStringList messages;
  // Holds the `current` folder passed to each call, which is the row's choice before that click.
  // The first click on an empty row records nullopt, and a later click records the folder picked
  // earlier.
  std::vector<std::optional<std::filesystem::path>> openedAt;

  // The call is recorded before the queue is read, so a cancelled dialog still leaves its title
  // and starting folder in `messages` and `openedAt`.
  std::optional<std::filesystem::path> pickFolder(QWidget*, const QString& message,
                                                  const std::optional<std::filesystem::path>& current) override {
    messages << message;
    openedAt.push_back(current);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Both helpers find a row's parts by object name. The tests dereference the result directly, so
// these names must match the ones the row gives its widgets.
QPushButton* button(FolderRow& row) { return row.findChild<QPushButton*>(QStringLiteral("folderRowButton")); }
ElidedLabel* pathLabel(FolderRow& row) { return row.findChild<ElidedLabel*>(QStringLiteral("folderRowPath")); }

// The in-memory defaults keep bookmarks and settings from persisting between tests. The model
// factory yields an empty pointer, so no language model is ever present.
AppState::Environment memoryEnvironment() {
  AppState::Environment environment;
  environment.defaults = std::make_shared<MemoryUserDefaults>();
  environment.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
  return environment;
}

}  // namespace

class OnboardingViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The start button follows both rows. It stays disabled with no folder or with only the watched
  // folder, and it enables once the destination is set as well. The view allows both rows to hold
  // the same path, and the state refuses that later, as the last test shows.
  void commencerNeedsBothFolders() {
    AppState state(memoryEnvironment());
    StandInChooser chooser;
    OnboardingView view(state, chooser, std::nullopt);
    auto* start = view.findChild<QPushButton*>(QStringLiteral("startButton"));
    QVERIFY(!start->isEnabled());

    chooser.answers = {std::filesystem::path("/home/alice/Téléchargements")};
    QTest::mouseClick(button(view.inboxRow()), Qt::LeftButton);
    QCOMPARE(chooser.messages, QStringList{QStringLiteral("Dossier surveillé")});
    QVERIFY(!start->isEnabled());  // only the watched folder

    chooser.answers = {std::filesystem::path("/home/alice/Téléchargements")};  // the same folder is allowed here
    QTest::mouseClick(button(view.destinationRow()), Qt::LeftButton);
    QCOMPARE(chooser.messages.last(), QStringLiteral("Dossier de destination"));
    QVERIFY(start->isEnabled());
  }

  // A cancelled second dialog must leave the row's folder, button text and label exactly as the
  // first pick set them.
  void cancellingKeepsTheCardsChoice() {
    AppState state(memoryEnvironment());
    StandInChooser chooser;
    OnboardingView view(state, chooser, std::nullopt);
    view.show();
    FolderRow& row = view.inboxRow();
    QCOMPARE(button(row)->text(), QStringLiteral("Choisir…"));
    QVERIFY(!pathLabel(row)->isVisible());

    chooser.answers = {std::filesystem::path("/srv/scans/Entrée")};
    QTest::mouseClick(button(row), Qt::LeftButton);
    QCOMPARE(button(row)->text(), QStringLiteral("Changer…"));
    QCOMPARE(pathLabel(row)->fullText(), QStringLiteral("/srv/scans/Entrée"));  // plain text, not percent-encoded
    QVERIFY(pathLabel(row)->isVisible());

    // Queuing an explicit nullopt makes pickFolder return nothing, just as an empty queue would.
    chooser.answers = {std::nullopt};  // cancelled
    QTest::mouseClick(button(row), Qt::LeftButton);
    QCOMPARE(row.url(), std::optional<std::filesystem::path>("/srv/scans/Entrée"));
    QCOMPARE(button(row)->text(), QStringLiteral("Changer…"));
    // The first dialog opened with no folder set, the second at the card's.
    QCOMPARE(chooser.openedAt,
             (std::vector<std::optional<std::filesystem::path>>{std::nullopt, std::filesystem::path("/srv/scans/Entrée")}));
  }

  // Qt's folder dialog opens at the folder set now; one moved away meanwhile
  // leaves its nearest folder that still exists; none, the home folder.
  void theFolderDialogOpensAtTheFolderSet() {
    // There are three cases. An existing folder opens at itself. A path two levels below a missing
    // "parti" opens at the temporary directory, its nearest ancestor that still exists. No folder
    // at all opens at the home folder.
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const std::filesystem::path set = root / "Factures reçues";
    std::filesystem::create_directories(set);
    const struct {
      std::optional<std::filesystem::path> current;
      QString opensAt;
    } cases[] = {
        {set, QString::fromStdString(set.string())},
        {root / "parti" / "plus loin", dir.path()},
        {std::nullopt, QDir::homePath()},
    };
    for (const auto& example : cases) {
      QString openedAt;
      // The real dialog runs its own event loop and blocks pickFolder. A timer firing every 10 ms
      // inside that loop reads the directory of any visible QFileDialog and rejects it. pickFolder
      // then returns nullopt, which the comparison checks, and the directory it read is compared
      // with the expected one.
      QTimer poll;
      poll.setInterval(10);
      connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          auto* dialog = qobject_cast<QFileDialog*>(top);
          if (!dialog || !dialog->isVisible()) continue;
          openedAt = dialog->directory().absolutePath();
          dialog->reject();
        }
      });
      poll.start();
      FileDialogFolderChooser chooser;
      QCOMPARE(chooser.pickFolder(nullptr, QStringLiteral("Dossier surveillé"), example.current), std::nullopt);
      QCOMPARE(openedAt, example.opensAt);
    }
  }

  void aLongPathStaysOnOneLineShortenedInTheMiddle() {
    AppState state(memoryEnvironment());
    StandInChooser chooser;
    OnboardingView view(state, chooser, std::nullopt);
    // At a 700-pixel window the path is too long for its label. It must stay on one line, with the
    // middle elided so that both the "/home/" start and the "/Fin" end remain visible.
    view.resize(700, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString longPath = QStringLiteral("/home/alice/") + QString(40, QLatin1Char('x')) +
                             QStringLiteral("/Factures reçues par courrier électronique de tous les fournisseurs/Fin");
    chooser.answers = {std::filesystem::path(longPath.toStdString())};
    QTest::mouseClick(button(view.destinationRow()), Qt::LeftButton);
    ElidedLabel* label = pathLabel(view.destinationRow());
    // Eliding depends on the label's final width after layout, hence the retrying check.
    QTRY_VERIFY(label->text().contains(QStringLiteral("…")));
    QVERIFY(label->text().startsWith(QStringLiteral("/home/")));
    QVERIFY(label->text().endsWith(QStringLiteral("/Fin")));
    QVERIFY(label->width() <= 560);
    QVERIFY(label->height() < 2 * label->fontMetrics().height());  // one line
  }

  // With no message, the view creates no message widget at all. With a message, the text label
  // shows it unchanged and the icon label carries a non-null pixmap.
  void thePhaseMessageIsShownWithItsWarning() {
    AppState state(memoryEnvironment());
    StandInChooser chooser;
    OnboardingView without(state, chooser, std::nullopt);
    QVERIFY(!without.findChild<QWidget*>(QStringLiteral("onboardingMessage")));

    const QString message = QStringLiteral("Le dossier surveillé a disparu. Choisissez-le à nouveau.");
    OnboardingView with(state, chooser, message);
    auto* text = with.findChild<QLabel*>(QStringLiteral("onboardingMessageText"));
    QVERIFY(text);
    QCOMPARE(text->text(), message);
    QVERIFY(!with.findChild<QLabel*>(QStringLiteral("onboardingMessageIcon"))->pixmap().isNull());
  }

  // The state refuses the same folder twice with its alert; the screen keeps
  // the choices. Return acts as "Commencer".
  void commencerAndReturnHandTheFoldersToTheState() {
    AppState state(memoryEnvironment());
    StandInChooser chooser;
    OnboardingView view(state, chooser, std::nullopt);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    const QString folder = QDir::temp().filePath(QStringLiteral("tavelo-onboarding-same"));
    QDir().mkpath(folder);
    // The second answer appends "/.", so the two paths differ as strings but name the same folder.
    // The state's alert proves it compares the folders themselves, and the rows still keep both
    // choices afterwards.
    chooser.answers = {std::filesystem::path(folder.toStdString()),
                       std::filesystem::path((folder + QStringLiteral("/.")).toStdString())};
    QTest::mouseClick(button(view.inboxRow()), Qt::LeftButton);
    QTest::mouseClick(button(view.destinationRow()), Qt::LeftButton);

    QTest::keyClick(&view, Qt::Key_Return);
    QTRY_COMPARE(state.alert(),
                 std::optional<QString>(QStringLiteral("Le dossier surveillé et la destination doivent être différents.")));
    QVERIFY(view.inboxRow().url() && view.destinationRow().url());

    // Clearing the alert first means the check after the click proves that the start button raised
    // it again, separately from the Return key.
    state.clearAlert();
    QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    QTRY_VERIFY(state.alert().has_value());
  }
};

int main(int argc, char** argv) {
  // The private home is set up before QApplication and stays alive until qExec returns, covering
  // every test, including the dialog test's home-folder case.
  tavelo::testing::PrivateHome home;
  QApplication application(argc, argv);
  OnboardingViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "OnboardingView_test.moc"
