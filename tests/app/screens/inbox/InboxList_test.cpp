// The inbox list's model: each new list is taken by removing and inserting
// rows (a reset only when the documents kept change order), and always ends
// as the list given.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QListView>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/screens/inbox/InboxList.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;

namespace {

DocumentSnapshot held(const std::string& name) {
  DocumentSnapshot d;
  d.id = Uuid::random();
  d.originalURL = d.currentURL = "/inbox/" + name;
  return d;
}

std::vector<Uuid> ids(const std::vector<DocumentSnapshot>& list) {
  std::vector<Uuid> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

}  // namespace

class InboxListTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void eachListIsTakenRowByRowUnlessItsOrderChanged() {
    InboxListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const auto a = held("a.pdf"), b = held("b.pdf"), c = held("c.pdf"), d = held("d.pdf");
    struct Step {
      const char* what;
      std::vector<DocumentSnapshot> list;
      bool reset;
    };
    auto bChanged = b;
    bChanged.error = "Classement impossible : interrompu";
    const std::vector<Step> steps = {
        {"the first list", {a, b, c}, false},
        {"one in front", {d, a, b, c}, false},
        {"one gone from the middle", {d, a, c}, false},
        {"one gone, one new in its place", {d, b, c}, false},
        {"a value changed in place", {d, bChanged, c}, false},
        {"the kept ones in another order", {c, bChanged, d}, true},
        {"all gone", {}, false},
    };
    for (const Step& step : steps) {
      const int before = resets.count();
      model.setDocuments(step.list);
      QVERIFY2(ids(model.documents()) == ids(step.list), step.what);
      QVERIFY2(model.documents() == step.list, step.what);
      QVERIFY2((resets.count() > before) == step.reset, step.what);
    }
  }

  // A volume that stops answering: each row's file test blocks. The list is
  // drawn, clicked and drawn again meanwhile, each row asks once, and the
  // rows say nothing of their files until the answers come.
  void aFileTestThatHangsNeverHoldsTheList() {
    struct Volume {
      std::mutex mutex;
      std::condition_variable answering;
      bool back = false;
      std::atomic<int> tests{0};
      std::atomic<bool> onTheGuiThread{false};
    };
    auto volume = std::make_shared<Volume>();
    QThread* const gui = QThread::currentThread();
    auto fileTest = [volume, gui](const std::filesystem::path&) {
      if (QThread::currentThread() == gui) {
        volume->onTheGuiThread = true;  // would hold the window: do not block it too
        return false;
      }
      ++volume->tests;
      std::unique_lock lock(volume->mutex);
      volume->answering.wait_for(lock, std::chrono::seconds(120), [&] { return volume->back; });
      return false;  // back, without the files
    };
    auto model = std::make_unique<InboxListModel>(nullptr, fileTest);
    model->setDocuments({held("a.pdf"), held("b.pdf"), held("c.pdf")});
    QListView list;
    list.setModel(model.get());
    list.setItemDelegate(new InboxRowDelegate(*model, &list));
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_COMPARE(volume->tests.load(), 3);

    for (int row : {1, 2, 0}) {
      const QModelIndex index = model->index(row);
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
      QCOMPARE(list.currentIndex(), index);
      list.viewport()->repaint();
      QVERIFY(!list.grab().isNull());
    }
    QCOMPARE(volume->tests.load(), 3);  // one test per row in flight
    QVERIFY(!volume->onTheGuiThread);
    const auto named = [&](int row) { return model->data(model->index(row), Qt::AccessibleTextRole).toString(); };
    QCOMPARE(named(1), QStringLiteral("b.pdf, Fournisseur ? · —"));

    {
      std::lock_guard lock(volume->mutex);
      volume->back = true;
    }
    volume->answering.notify_all();
    for (int row = 0; row < 3; ++row) QTRY_VERIFY(named(row).endsWith(QStringLiteral(", Fichier introuvable")));
    // Each draw asks again.
    list.viewport()->repaint();
    QTRY_VERIFY(volume->tests.load() > 3);
    QVERIFY(!volume->onTheGuiThread);
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  InboxListTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "InboxList_test.moc"
