// The inbox folder's watch, registered on a thread of its own: a change in
// the folder watched is said on the GUI thread, also after the folder
// changed, and the watch goes without waiting for its thread.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/screens/inbox/FolderChangeWatch.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;
namespace fs = std::filesystem;

class FolderChangeWatchTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void changesOfTheFolderWatchedAreSaid() {
    QTemporaryDir dir;
    const fs::path first = fs::path(dir.path().toStdString()) / "Entrée";
    const fs::path second = fs::path(dir.path().toStdString()) / "Autre entrée";
    fs::create_directories(first);
    fs::create_directories(second);
    FolderChangeWatch watch;
    QSignalSpy changes(&watch, &FolderChangeWatch::changed);
    QThread* const gui = QThread::currentThread();
    bool onTheGuiThread = true;
    connect(&watch, &FolderChangeWatch::changed, this, [&] { onTheGuiThread &= QThread::currentThread() == gui; });

    watch.watch(first);
    // The registration is done when a change is seen: keep changing until then.
    int n = 0;
    QTRY_VERIFY_WITH_TIMEOUT((std::ofstream(first / ("a" + std::to_string(n++))) << "x", changes.count() > 0), 20000);
    QVERIFY(onTheGuiThread);

    watch.watch(second);
    changes.clear();
    QTRY_VERIFY_WITH_TIMEOUT((std::ofstream(second / ("b" + std::to_string(n++))) << "x", changes.count() > 0), 20000);
    QVERIFY(onTheGuiThread);
    watch.watch(std::nullopt);
  }

  void aWatchGoesAtOnceWhileItsRegistrationIsUnderWay() {
    QTemporaryDir dir;
    for (int i = 0; i < 20; ++i) {
      auto watch = std::make_unique<FolderChangeWatch>();
      watch->watch(fs::path(dir.path().toStdString()));
      watch.reset();
    }
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QCoreApplication app(argc, argv);
  FolderChangeWatchTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "FolderChangeWatch_test.moc"
