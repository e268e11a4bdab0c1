// Quitting ends the process at once, whatever the file in hand is doing, and
// a launch meanwhile runs once the lock is free; a large list being read is
// not waited for, and an export being written is whole.
//
// The program runs as a process of its own: this test program started again
// with "--tavelo", the application object over the test's folders.
#include <QAction>
#include <QDeadlineTimer>
#include <QFile>
#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app/screens/library/ExportView.h"
#include "app/shell/background/InBackground.h"
#include "app/shell/state/AppState.h"
#include "app/shell/state/SingleInstance.h"
#include "app/shell/state/UserDefaults.h"
#include "app/shell/window/MainWindow.h"
#include "app/shell/window/TaveloApp.h"
#include "core/intake/Options.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/InvoiceTexts.h"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 60000;

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

// The export "export" writes beside the library once the quit has come:
// large enough to be still on its way as the process ends, ending in a line
// of its own.
constexpr qsizetype kExportBytes = qsizetype(24) << 20;
QByteArray exportBytes() {
  QByteArray bytes(kExportBytes, 'x');
  bytes.replace(kExportBytes - 5, 5, "\nfin\n");
  return bytes;
}

// The program, as a launch over the folders `inbox` and `library`. "stuck":
// the watch thread never comes back from the first file's outcome (as a hash
// or a read on a volume that hangs), and "quit" on the standard input is the
// quit command. "launch": a launch that says how the lock went, and ends.
// "list": a list read aside that never ends, then the quit command. "export":
// the quit command, then an export written to library/../export.csv as the
// program quits.
int runTavelo(int argc, char** argv) {
  const std::string mode = argv[2];
  const fs::path inbox = argv[3], library = argv[4];
  QApplication application(argc, argv);
  TaveloApp::Environment environment;
  environment.state.defaults = std::make_shared<MemoryUserDefaults>();
  environment.state.modelExtractor = [] { return std::shared_ptr<ModelFieldExtracting>(); };
  if (mode == "stuck") {
    environment.state.TEST_onOutcome = [](const PipelineOutcome&) {
      say("stuck");
      while (true) ::pause();
    };
  }
  environment.updater.feed = QUrl();
  environment.updater.currentVersion = QStringLiteral("0.1.0");
  environment.updater.settingsPath = QString::fromStdString((library.parent_path() / "updates.json").string());
  environment.updater.present = [](const UpdateCheckResult&) {};
  TaveloApp tavelo(std::move(environment));
  switch (tavelo.claimStore(kWaitMs)) {
    case TaveloApp::Launch::run: break;
    case TaveloApp::Launch::handedOver: say("handedOver"); return 3;
    case TaveloApp::Launch::unanswered: say("unanswered"); return 4;
  }
  say("running");
  if (mode == "launch") tavelo.endProcess(0);
  const auto quitSoon = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  if (mode == "list") {
    runOn(WorkPool::lists, [quitSoon] {
      say("reading");
      quitSoon();
      while (true) ::pause();
    });
  }
  if (mode == "export") {
    const QString file = QString::fromStdString((library.parent_path() / "export.csv").string());
    auto quitting = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [quitting] { *quitting = true; });
    inBackground(
        WorkPool::exports, &tavelo,
        [file, quitSoon, quitting] {
          quitSoon();
          QDeadlineTimer bound(kWaitMs);
          while (!*quitting && !bound.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return writeFileAtomically(file, exportBytes());
        },
        [](const std::optional<QString>&) {});
  }

  AppState& state = tavelo.state();
  QObject::connect(&state, &AppState::phaseChanged, &state, [&] {
    if (state.phase().kind == AppState::Phase::Kind::onboarding) state.chooseFolders(inbox, library);
  });
  QObject::connect(&state, &AppState::watchingChanged, &state, [&] {
    if (state.isWatching()) say("watching");
  });
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, &commands, [&] {
    char line[64] = {};
    if (::read(STDIN_FILENO, line, sizeof line - 1) > 0 && std::strncmp(line, "quit", 4) == 0)
      tavelo.mainWindow().quitAction()->trigger();
  });
  tavelo.showMainWindow();
  const int status = application.exec();
  tavelo.endProcess(status);
}

// Whether a Tavelo answers launches over this store.
bool answersLaunches(const QString& serverName) {
  QLocalSocket socket;
  socket.connectToServer(serverName);
  return socket.waitForConnected(1000);
}

// Whether `process` has ended, or ends within `ms`.
bool ends(QProcess& process, int ms) { return process.state() == QProcess::NotRunning || process.waitForFinished(ms); }

}  // namespace

class QuitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void quittingWhileTheFileInHandIsStuckEndsAtOnceAndALaunchMeanwhileRuns() {
    testing::StateFolders folders;
    const QStringList arguments{QStringLiteral("--tavelo"), QString(), QString::fromStdString(folders.inbox.string()),
                                QString::fromStdString(folders.library.string())};
    auto tavelo = [&](const char* mode) {
      auto process = std::make_unique<QProcess>();
      process->setProgram(QCoreApplication::applicationFilePath());
      QStringList these = arguments;
      these[1] = QString::fromLatin1(mode);
      process->setArguments(these);
      process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      process->start();
      return process;
    };
    QByteArray said;
    auto saysSoon = [&](QProcess& process, const QByteArray& line) {
      return QTest::qWaitFor(
          [&] {
            said += process.readAllStandardOutput();
            return said.contains(line + '\n');
          },
          kWaitMs);
    };

    std::unique_ptr<QProcess> quitting = tavelo("stuck");
    QVERIFY(saysSoon(*quitting, "watching"));
    testing::writeFileWhole(folders.inbox / "facture.txt", testing::kConfidentInvoice);
    QVERIFY(saysSoon(*quitting, "stuck"));
    const QString store = QString::fromStdString(AppState::storeURL(false).string());
    const QString serverName = SingleInstance(SingleInstance::lockFileForStore(store)).serverName();
    QVERIFY(answersLaunches(serverName));

    quitting->write("quit\n");
    // It stops answering first, then holds the lock for its grace: the
    // launch started now finds it still there, or just gone.
    QTRY_VERIFY_WITH_TIMEOUT(!answersLaunches(serverName), kWaitMs);
    std::unique_ptr<QProcess> launch = tavelo("launch");
    // The file in hand never comes back; the process ends all the same.
    QVERIFY(ends(*quitting, 10000));
    QCOMPARE(quitting->exitStatus(), QProcess::NormalExit);
    QCOMPARE(quitting->exitCode(), 0);

    said.clear();
    QVERIFY(saysSoon(*launch, "running"));
    QVERIFY(ends(*launch, kWaitMs));
    QCOMPARE(launch->exitCode(), 0);
  }

  void quittingWhileALargeListIsReadEndsAtOnce() {
    testing::StateFolders folders;
    QProcess tavelo;
    tavelo.setProgram(QCoreApplication::applicationFilePath());
    tavelo.setArguments({QStringLiteral("--tavelo"), QStringLiteral("list"),
                         QString::fromStdString(folders.inbox.string()),
                         QString::fromStdString(folders.library.string())});
    tavelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavelo.start();
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
          said += tavelo.readAllStandardOutput();
          return said.contains("reading\n");
        },
        kWaitMs));
    // The list is never read to its end; the process ends all the same.
    QVERIFY(ends(tavelo, 10000));
    QCOMPARE(tavelo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavelo.exitCode(), 0);
  }

  void quittingWhileAnExportIsWrittenLeavesTheFileWholeOrAbsent() {
    testing::StateFolders folders;
    const fs::path file = folders.library.parent_path() / "export.csv";
    QProcess tavelo;
    tavelo.setProgram(QCoreApplication::applicationFilePath());
    tavelo.setArguments({QStringLiteral("--tavelo"), QStringLiteral("export"),
                         QString::fromStdString(folders.inbox.string()),
                         QString::fromStdString(folders.library.string())});
    tavelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavelo.start();
    QVERIFY(ends(tavelo, kWaitMs));
    QCOMPARE(tavelo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavelo.exitCode(), 0);
    // Written through a save file, the export is whole or absent, whenever
    // the process ended (it is given the grace to be whole).
    const QString path = QString::fromStdString(file.string());
    if (QFile::exists(path)) {
      QFile written(path);
      QVERIFY(written.open(QIODevice::ReadOnly));
      QVERIFY(written.readAll() == exportBytes());
    }
  }
};

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--tavelo") == 0) return runTavelo(argc, argv);
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  QuitTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "Quit_test.moc"
