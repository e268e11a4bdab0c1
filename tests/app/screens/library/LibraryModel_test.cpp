// The library table's rows: months, the month filter and the multi-key sort
// with its ties, on plain snapshots.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "app/screens/library/LibraryModel.h"
#include "tests/app/screens/library/LibraryFixtures.h"

using namespace tavelo;
using namespace tavelo::testing;

namespace {

QStringList fileOrder(const LibraryModel& model) {
  QStringList names;
  for (int row = 0; row < model.rowCount(); ++row) {
    names << QString::fromStdString(model.documentAt(row).currentURL.filename().string());
  }
  return names;
}

std::vector<Uuid> rowIds(const LibraryModel& model) {
  std::vector<Uuid> ids;
  for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.documentAt(row).id);
  return ids;
}

// The lists a library goes through: documents filed, un-filed, corrected,
// reordered, all gone and back.
std::vector<std::vector<DocumentSnapshot>> librarySteps() {
  std::vector<std::vector<DocumentSnapshot>> steps{sortFixture()};
  auto next = [&steps](auto change) {
    std::vector<DocumentSnapshot> list = steps.back();
    change(list);
    steps.push_back(std::move(list));
  };
  next([](auto& l) { l.insert(l.begin(), filed("f7.pdf", "2026-05-01", "B", "20", "EUR")); });
  next([](auto& l) { l.insert(l.begin(), filed("F1.pdf", "", "zoé", "10", "USD")); });
  next([](auto& l) { l.erase(l.begin() + 3); });
  next([](auto& l) {  // vendor and amount corrected, file name kept
    l[4].extraction.vendor.value = "a";
    l[4].extraction.amount.value = Decimal::parse("7");
  });
  next([](auto& l) { l[2].currentURL = "/library/f0.pdf"; });  // renamed: the file key only
  next([](auto& l) { l[5].filedAt = 42; });                    // nothing shown changes
  next([](auto& l) { l[1].extraction.date.value = DocumentDate::parseISO("2026-05-01"); });
  next([](auto& l) { std::rotate(l.begin(), l.end() - 1, l.end()); });  // the last one first
  next([](auto& l) { std::reverse(l.begin(), l.end()); });
  next([](auto& l) { l.erase(l.begin(), l.begin() + 2); l.erase(l.end() - 2, l.end()); });
  next([](auto& l) { l.clear(); });
  steps.push_back(sortFixture());
  return steps;
}

}  // namespace

class LibraryModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void periodsAreDistinctNewestFirstAndSkipUndated() {
    const std::vector<DocumentSnapshot> library = {
        filed("a.pdf", "2026-09-03"), filed("b.pdf", "2026-10-01"), filed("c.pdf"),
        filed("d.pdf", "2026-09-30"), filed("e.pdf", "2025-12-31"),
    };
    QCOMPARE(libraryPeriods(library), (std::vector<std::string>{"2026-10", "2026-09", "2025-12"}));
    QVERIFY(libraryPeriods({filed("x.pdf"), filed("y.pdf")}).empty());
  }

  void theMonthFilterKeepsLibraryOrderAndDropsUndated() {
    LibraryModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setLibrary({filed("a.pdf", "2026-09-03"), filed("b.pdf"), filed("c.pdf", "2026-10-01"),
                      filed("d.pdf", "2026-09-03")});
    QCOMPARE(model.rowCount(), 4);
    model.setPeriod("2026-09");
    QCOMPARE(fileOrder(model), (QStringList{"a.pdf", "d.pdf"}));
    QCOMPARE(model.filteredCount(), std::size_t{2});
    model.setPeriod("2027-01");  // a month that has left the library
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.filteredTotalsText(), QStringLiteral("\u2014"));
    model.setPeriod(std::nullopt);
    QCOMPARE(model.rowCount(), 4);
  }

  void eachSortKeyWithItsTies_data() {
    QTest::addColumn<QList<int>>("criteria");  // key, order, key, order, …
    QTest::addColumn<QStringList>("expected");
    using K = LibrarySortKey;
    const int asc = Qt::AscendingOrder;
    const int desc = Qt::DescendingOrder;
    QTest::newRow("initial: date descending, undated last, ties in library order")
        << QList<int>{int(K::date), desc} << QStringList{"6", "2", "3", "5", "4", "1", "7", "8"};
    QTest::newRow("date ascending puts undated first")
        << QList<int>{int(K::date), asc} << QStringList{"7", "8", "1", "4", "5", "2", "3", "6"};
    QTest::newRow("vendor: missing as the dash, case ignored, digits by value, ties by the next criterion")
        << QList<int>{int(K::vendor), asc, int(K::date), desc}
        << QStringList{"8", "5", "4", "6", "1", "7", "2", "3"};
    QTest::newRow("vendor alone: ties keep library order")
        << QList<int>{int(K::vendor), asc} << QStringList{"8", "4", "5", "6", "1", "7", "2", "3"};
    QTest::newRow("amount: missing counts as zero, ties keep library order")
        << QList<int>{int(K::amount), asc} << QStringList{"3", "8", "1", "2", "4", "5", "6", "7"};
    QTest::newRow("amount descending, then date descending")
        << QList<int>{int(K::amount), desc, int(K::date), desc} << QStringList{"7", "6", "5", "4", "2", "1", "8", "3"};
    QTest::newRow("file names: digit runs by value, case ignored")
        << QList<int>{int(K::file), asc} << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"};
  }
  void eachSortKeyWithItsTies() {
    QFETCH(QList<int>, criteria);
    QFETCH(QStringList, expected);
    std::vector<LibrarySortCriterion> order;
    for (int i = 0; i + 1 < criteria.size(); i += 2) {
      order.push_back({static_cast<LibrarySortKey>(criteria[i]), static_cast<Qt::SortOrder>(criteria[i + 1])});
    }
    LibraryModel model;
    model.setLibrary(sortFixture());
    model.setSortOrder(order);
    QStringList numbers;
    for (int row = 0; row < model.rowCount(); ++row) numbers << fixtureNumber(model.documentAt(row).currentURL.filename().string());
    QCOMPARE(numbers, expected);
  }

  void aHeaderClickPutsItsColumnFirstAndKeepsTheOthers() {
    LibraryModel model;
    model.setLibrary(sortFixture());
    model.sort(LibraryModel::vendorColumn, Qt::AscendingOrder);
    QCOMPARE(model.sortOrder(), (std::vector<LibrarySortCriterion>{{LibrarySortKey::vendor, Qt::AscendingOrder},
                                                                   {LibrarySortKey::date, Qt::DescendingOrder}}));
    model.sort(LibraryModel::amountColumn, Qt::DescendingOrder);
    model.sort(LibraryModel::vendorColumn, Qt::DescendingOrder);
    QCOMPARE(model.sortOrder(), (std::vector<LibrarySortCriterion>{{LibrarySortKey::vendor, Qt::DescendingOrder},
                                                                   {LibrarySortKey::amount, Qt::DescendingOrder},
                                                                   {LibrarySortKey::date, Qt::DescendingOrder}}));
  }

  // Each new list is taken from the previous one (kept documents, their keys
  // and their rows): the rows and months must be those of the list taken afresh.
  void aNewListGivesTheRowsOfTheListTakenAfresh() {
    using K = LibrarySortKey;
    const std::vector<std::vector<LibrarySortCriterion>> orders = {
        {{K::date, Qt::DescendingOrder}},
        {{K::vendor, Qt::AscendingOrder}, {K::date, Qt::DescendingOrder}},
        {{K::vendor, Qt::DescendingOrder}},
        {{K::file, Qt::DescendingOrder}, {K::amount, Qt::AscendingOrder}},
        {{K::amount, Qt::DescendingOrder}, {K::vendor, Qt::AscendingOrder}},
    };
    const auto steps = librarySteps();
    for (const auto& order : orders) {
      for (const std::optional<std::string>& period : {std::optional<std::string>(), std::optional<std::string>("2026-05")}) {
        LibraryModel taking;
        QAbstractItemModelTester tester(&taking, QAbstractItemModelTester::FailureReportingMode::QtTest);
        taking.setSortOrder(order);
        taking.setPeriod(period);
        for (std::size_t step = 0; step < steps.size(); ++step) {
          taking.setLibrary(steps[step]);
          LibraryModel afresh;
          afresh.setSortOrder(order);
          afresh.setPeriod(period);
          afresh.setLibrary(steps[step]);
          const QByteArray where = "step " + QByteArray::number(qulonglong(step)) + ", criteria " +
                                   QByteArray::number(qulonglong(order.size())) + ", key " +
                                   QByteArray::number(int(order.front().key)) + (period ? ", one month" : "");
          QVERIFY2(rowIds(taking) == rowIds(afresh), where.constData());
          QVERIFY2(taking.periods() == libraryPeriods(steps[step]), where.constData());
          QVERIFY2(taking.filteredTotalsText() == afresh.filteredTotalsText(), where.constData());
          // A sort switched after the list was taken uses the ranks the list left.
          taking.setSortOrder({{K::file, Qt::AscendingOrder}, {K::vendor, Qt::DescendingOrder}});
          afresh.setSortOrder({{K::file, Qt::AscendingOrder}, {K::vendor, Qt::DescendingOrder}});
          QVERIFY2(rowIds(taking) == rowIds(afresh), where.constData());
          taking.setSortOrder(order);
        }
      }
    }
  }

  // A first large list makes its documents' sort keys on a few threads; the
  // rows must be those of the same list whose new documents came a few at a
  // time, some documents of it already known either way.
  void aLargeListTakenAtOnceSortsAsOneTakenInParts() {
    using K = LibrarySortKey;
    const std::vector<std::string> vendors = {"Électricité", "eau", "EDF", "zoé", "Zoé", "ébène", "Œuvre", "b", "B", ""};
    std::vector<DocumentSnapshot> large;
    std::vector<DocumentSnapshot> part;  // the known ones and the first 3000 new ones, in the same order
    const std::vector<DocumentSnapshot> known = sortFixture();
    for (int i = 0; i < 5000; ++i) {
      if (i % 600 == 0 && std::size_t(i / 600) < known.size()) {
        large.push_back(known[i / 600]);
        part.push_back(large.back());
      }
      const std::string& vendor = vendors[(i * 7) % vendors.size()];
      large.push_back(filed((i % 3 ? "f" : "F") + std::to_string((i * 37) % 5000) + ".pdf", "2026-03-01",
                            vendor.empty() ? std::nullopt : std::optional(vendor), std::to_string(i % 13), "EUR"));
      if (i < 3000) part.push_back(large.back());
    }
    const std::vector<std::vector<LibrarySortCriterion>> orders = {
        {{K::vendor, Qt::AscendingOrder}, {K::file, Qt::AscendingOrder}},
        {{K::file, Qt::DescendingOrder}},
        {{K::vendor, Qt::DescendingOrder}, {K::amount, Qt::AscendingOrder}},
    };
    for (const auto& order : orders) {
      LibraryModel atOnce, inParts;
      atOnce.setSortOrder(order);
      inParts.setSortOrder(order);
      atOnce.setLibrary(known);
      atOnce.setLibrary(large);
      inParts.setLibrary(known);
      inParts.setLibrary(part);
      inParts.setLibrary(large);
      QVERIFY2(rowIds(atOnce) == rowIds(inParts), QByteArray::number(int(order.front().key)).constData());
      atOnce.setSortOrder({{K::vendor, Qt::AscendingOrder}});
      inParts.setSortOrder({{K::vendor, Qt::AscendingOrder}});
      QVERIFY(rowIds(atOnce) == rowIds(inParts));
    }
  }

  void anEqualListLeavesTheModelAlone() {
    LibraryModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const auto changes = [&] { return resets.count() + inserted.count() + removed.count(); };
    auto library = sortFixture();
    QVERIFY(model.setLibrary(library));
    QCOMPARE(changes(), 1);
    QVERIFY(!model.setLibrary(library));
    library[3].text = "Facture n° 12";  // the stored text is not shown
    QVERIFY(!model.setLibrary(library));
    QCOMPARE(changes(), 1);
    library[3].error = "Fichier illisible";
    QVERIFY(model.setLibrary(library));
    // One document changed: its row goes and comes back, the others stay.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(*model.documentsWithIds({library[3].id}).front().error, std::string("Fichier illisible"));
    QCOMPARE(model.documentsWithIds({library[3].id}).front().currentURL, library[3].currentURL);
  }

  // Documents that come one by one into the same place of an order use up
  // the room between their neighbours' ranks: the ranks are then spaced out
  // again, and every order stays that of the list taken afresh.
  void manyDocumentsIntoOnePlaceSortAsTheListTakenAfresh() {
    std::vector<DocumentSnapshot> list = {filed("z.pdf", "2026-05-02", "Z", "1", "EUR"),
                                          filed("a.pdf", "2026-05-01", "A", "1", "EUR")};
    LibraryModel taking;
    taking.setSortOrder({{LibrarySortKey::vendor, Qt::AscendingOrder}});
    taking.setLibrary(list);
    // Each newcomer sorts right after "A", before the one that came before it.
    for (int n = 40; n > 0; --n) {
      const std::string tag = "M " + std::to_string(n);
      list.insert(list.begin(), filed(tag + ".pdf", "2026-05-03", tag, "1", "EUR"));
      QVERIFY(taking.setLibrary(list, &list.front().id));
      for (const auto key : {LibrarySortKey::vendor, LibrarySortKey::file}) {
        LibraryModel afresh;
        afresh.setSortOrder({{key, Qt::AscendingOrder}});
        afresh.setLibrary(list);
        taking.setSortOrder({{key, Qt::AscendingOrder}});
        QVERIFY2(rowIds(taking) == rowIds(afresh), tag.c_str());
      }
    }
  }

  // Told which one document changed, the model compares only that one: the
  // rows are those of the list taken afresh, for a document changed, added
  // or gone.
  void aListKnownToDifferInOneDocumentGivesTheRowsOfTheListTakenAfresh() {
    const auto first = sortFixture();
    std::vector<std::pair<std::vector<DocumentSnapshot>, Uuid>> changes;
    auto changed = first;
    changed[2].extraction.vendor.value = "Aaa";
    changes.emplace_back(changed, changed[2].id);
    auto added = first;
    added.insert(added.begin(), filed("neuf.pdf", "2026-05-02", "Neuf", "3", "EUR"));
    changes.emplace_back(added, added.front().id);
    auto gone = first;
    const Uuid goneId = gone[4].id;
    gone.erase(gone.begin() + 4);
    changes.emplace_back(gone, goneId);
    for (const auto& [list, id] : changes) {
      LibraryModel taking;
      QAbstractItemModelTester tester(&taking, QAbstractItemModelTester::FailureReportingMode::QtTest);
      taking.setSortOrder({{LibrarySortKey::vendor, Qt::AscendingOrder}});
      taking.setLibrary(first);
      QVERIFY(taking.setLibrary(list, &id));
      LibraryModel afresh;
      afresh.setSortOrder({{LibrarySortKey::vendor, Qt::AscendingOrder}});
      afresh.setLibrary(list);
      QCOMPARE(rowIds(taking), rowIds(afresh));
      QCOMPARE(taking.filteredTotalsText(), afresh.filteredTotalsText());
    }
  }

  // A library taken one changed document at a time (as after each processed
  // file) ends as the same list taken afresh, under every sort and with a
  // month chosen: documents added first, in the middle and last, with keys
  // new or equal to others', changed in place or moved, the last of a month
  // or of a key gone.
  void aChainOfOneDocumentChangesGivesTheRowsOfTheListTakenAfresh() {
    using K = LibrarySortKey;
    std::vector<std::pair<std::vector<DocumentSnapshot>, Uuid>> steps;
    const std::vector<DocumentSnapshot> first = sortFixture();
    std::vector<DocumentSnapshot> list = first;
    const auto step = [&](auto change) {
      const Uuid id = change(list);
      steps.emplace_back(list, id);
    };
    step([](auto& l) { l.insert(l.begin(), filed("f7.pdf", "2026-05-01", "B", "20", "EUR")); return l.front().id; });
    step([](auto& l) { l.insert(l.begin() + 3, filed("a0.pdf", "2027-01-01", "aaa", "1", "USD")); return l[3].id; });
    step([](auto& l) { l.push_back(filed("f3.pdf", "2026-05-01", "zoé", "-5", "EUR")); return l.back().id; });
    step([](auto& l) { l.insert(l.begin(), filed("zz.pdf", "", "", "", "")); return l.front().id; });
    step([](auto& l) { l[4].extraction.vendor.value = "a"; return l[4].id; });  // a new first key
    step([](auto& l) { l[5].currentURL = "/library/f0.pdf"; return l[5].id; });  // the file key only
    step([](auto& l) { l[6].filedAt = 42; return l[6].id; });                    // nothing shown changes
    step([](auto& l) { l[2].extraction.amount.value = Decimal::parse("99"); return l[2].id; });
    step([](auto& l) { l[7].extraction.date.value = DocumentDate::parseISO("2026-05-20"); return l[7].id; });
    step([](auto& l) {  // moved: the last one first
      std::rotate(l.begin(), l.end() - 1, l.end());
      return l.front().id;
    });
    step([](auto& l) {  // the only document of its month and of its vendor goes
      const auto at = std::find_if(l.begin(), l.end(), [](const auto& d) { return d.currentURL.filename() == "a0.pdf"; });
      const Uuid id = at->id;
      l.erase(at);
      return id;
    });
    step([](auto& l) { const Uuid id = l.back().id; l.pop_back(); return id; });
    step([](auto& l) { const Uuid id = l.front().id; l.erase(l.begin()); return id; });
    const std::vector<std::vector<LibrarySortCriterion>> orders = {
        {{K::date, Qt::DescendingOrder}},
        {{K::vendor, Qt::AscendingOrder}, {K::date, Qt::DescendingOrder}},
        {{K::file, Qt::DescendingOrder}, {K::amount, Qt::AscendingOrder}},
        {{K::amount, Qt::DescendingOrder}, {K::vendor, Qt::DescendingOrder}},
    };
    for (const auto& order : orders) {
      for (const std::optional<std::string>& period : {std::optional<std::string>(), std::optional<std::string>("2026-05")}) {
        LibraryModel taking;
        QAbstractItemModelTester tester(&taking, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&taking, &QAbstractItemModel::modelReset);
        taking.setSortOrder(order);
        taking.setPeriod(period);
        taking.setLibrary(first);
        const int resetsBefore = resets.count();
        for (std::size_t at = 0; at < steps.size(); ++at) {
          const auto& [stepList, id] = steps[at];
          taking.setLibrary(stepList, &id);
          LibraryModel afresh;
          afresh.setSortOrder(order);
          afresh.setPeriod(period);
          afresh.setLibrary(stepList);
          const QByteArray where = "step " + QByteArray::number(qulonglong(at)) + ", key " +
                                   QByteArray::number(int(order.front().key)) + (period ? ", one month" : "");
          QVERIFY2(rowIds(taking) == rowIds(afresh), where.constData());
          QVERIFY2(taking.periods() == libraryPeriods(stepList), where.constData());
          QVERIFY2(taking.filteredTotalsText() == afresh.filteredTotalsText(), where.constData());
          for (int row = 0; row < taking.rowCount(); ++row) {
            for (int column = 0; column < LibraryModel::kColumnCount; ++column) {
              QVERIFY2(taking.data(taking.index(row, column)) == afresh.data(afresh.index(row, column)),
                       where.constData());
            }
          }
          // The ranks the changes left sort as those of a list taken afresh.
          for (const auto& other : orders) {
            taking.setSortOrder(other);
            afresh.setSortOrder(other);
            QVERIFY2(rowIds(taking) == rowIds(afresh), where.constData());
          }
          taking.setSortOrder(order);
        }
        // Row by row: the table was never reset by the changes themselves
        // (a switch to another sort resets it, the same number of times in
        // each run; a switch to the sort in place does not).
        int switches = 0;
        const std::vector<LibrarySortCriterion>* current = &order;
        for (const auto& other : orders) {
          if (other != *current) ++switches;
          current = &other;
        }
        if (order != *current) ++switches;
        QCOMPARE(resets.count() - resetsBefore, int(steps.size()) * switches);
      }
    }
  }

  void cellsShowTheDashForMissingValues() {
    LibraryModel model;
    model.setLibrary({filed("sans-date.pdf")});
    const QString dash = QStringLiteral("\u2014");
    QCOMPARE(model.data(model.index(0, LibraryModel::dateColumn)).toString(), dash);
    QCOMPARE(model.data(model.index(0, LibraryModel::vendorColumn)).toString(), dash);
    QCOMPARE(model.data(model.index(0, LibraryModel::amountColumn)).toString(), dash);
    QCOMPARE(model.data(model.index(0, LibraryModel::fileColumn)).toString(), QStringLiteral("sans-date.pdf"));
    QCOMPARE(model.data(model.index(0, LibraryModel::fileColumn), Qt::ToolTipRole).toString(),
             QStringLiteral("sans-date.pdf"));
  }
};

QTEST_MAIN(LibraryModelTest)
#include "LibraryModel_test.moc"
