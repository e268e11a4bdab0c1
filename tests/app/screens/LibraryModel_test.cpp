// The library table's rows: months, the month filter and the multi-key sort
// with its ties, on plain snapshots.
#include <QAbstractItemModelTester>
#include <QTest>

#include "app/screens/LibraryModel.h"
#include "tests/app/screens/LibraryFixtures.h"

using namespace tavelo;
using namespace tavelo::testing;

namespace {

// Lists each visible row's file name from top to bottom, so a test can compare the model's row
// order with an expected list; rowCount counts only rows that pass the current month filter.
QStringList fileOrder(const LibraryModel& model) {
  QStringList names;
  for (int row = 0; row < model.rowCount(); ++row) {
    names << QString::fromStdString(model.documentAt(row).currentURL.filename().string());
  }
  return names;
}

}  // namespace

// Each slot builds its own LibraryModel from fixture snapshots, so no sort order or filter carries
// over from one test to the next.
class LibraryModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // c.pdf is undated and adds no month, and a.pdf and d.pdf share 2026-09, which appears once;
  // months come newest first, and a library holding only undated files gives no months at all.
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
    // The tester checks the model's indexes and change signals after every call below and reports
    // any breach as a QtTest failure, so a filter change that resets rows wrongly fails here.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setLibrary({filed("a.pdf", "2026-09-03"), filed("b.pdf"), filed("c.pdf", "2026-10-01"),
                      filed("d.pdf", "2026-09-03")});
    QCOMPARE(model.rowCount(), 4);
    // 2026-09 keeps a.pdf and d.pdf in their library order; b.pdf is undated and c.pdf falls in
    // October.
    model.setPeriod("2026-09");
    QCOMPARE(fileOrder(model), (QStringList{"a.pdf", "d.pdf"}));
    QCOMPARE(model.filteredCount(), std::size_t{2});
    model.setPeriod("2027-01");  // a month that has left the library
    QCOMPARE(model.rowCount(), 0);
    // With no row left, the totals fall back to the em dash used for any missing value.
    QCOMPARE(model.filteredTotalsText(), QStringLiteral("\u2014"));
    // nullopt clears the filter and brings back all four rows, the undated b.pdf included.
    model.setPeriod(std::nullopt);
    QCOMPARE(model.rowCount(), 4);
  }

  void eachSortKeyWithItsTies_data() {
    // Criteria are flattened into int pairs, a sort key followed by its Qt::SortOrder, and the
    // test slot reads them two at a time.
    QTest::addColumn<QList<int>>("criteria");  // key, order, key, order, …
    QTest::addColumn<QStringList>("expected");
    using K = LibrarySortKey;
    const int asc = Qt::AscendingOrder;
    const int desc = Qt::DescendingOrder;
    // Expected lists give fixture numbers, top row first; which document each number stands for is
    // set by sortFixture.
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
    // Stepping by two while i + 1 is in range drops a trailing key that has no order.
    for (int i = 0; i + 1 < criteria.size(); i += 2) {
      order.push_back({static_cast<LibrarySortKey>(criteria[i]), static_cast<Qt::SortOrder>(criteria[i + 1])});
    }
    LibraryModel model;
    model.setLibrary(sortFixture());
    model.setSortOrder(order);
    QStringList numbers;
    // fixtureNumber maps each row's file name back to its fixture number, so rows compare directly
    // with the expected list.
    for (int row = 0; row < model.rowCount(); ++row) numbers << fixtureNumber(model.documentAt(row).currentURL.filename().string());
    QCOMPARE(numbers, expected);
  }

  // Clicking vendor on the initial date-descending order gives vendor then date: the clicked
  // column goes first and the earlier criteria stay behind it. Clicking vendor again after amount
  // moves vendor back to the front with its new order, and no key appears twice.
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

  // A snapshot with no date and no extraction shows the em dash in the date, vendor and amount
  // cells, while the file cell and its tool tip show the file name.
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
