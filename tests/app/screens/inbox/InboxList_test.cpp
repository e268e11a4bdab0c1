// The inbox list's model: each new list is taken by removing and inserting
// rows (a reset only when the documents kept change order), and always ends
// as the list given.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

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
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  InboxListTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "InboxList_test.moc"
