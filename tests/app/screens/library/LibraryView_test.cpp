// The library screen over a running application state: the month picker, the
// footer, the empty panel, the context menu, opening and un-filing.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "app/screens/library/LibraryView.h"
#include "tests/app/screens/library/LibraryFixtures.h"
#include "tests/app/support/DemoLibraryState.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;
using namespace tavelo::testing;

namespace {

struct Recorded {
  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> revealed;

  LibraryView::FileActions actions() {
    return {[this](const std::filesystem::path& p) { opened.push_back(p); },
            [this](const std::filesystem::path& p) { revealed.push_back(p); }};
  }
};

// Returns every item text of the combo named "periodPicker" in display order, the empty item
// included; findChild is dereferenced unchecked, so the object name must match or the test
// crashes.
QStringList pickerItems(const LibraryView& view) {
  auto* picker = view.findChild<QComboBox*>(QStringLiteral("periodPicker"));
  QStringList items;
  for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
  return items;
}

// setCurrentIndex alone does not emit QComboBox::activated, which Qt emits only on user
// interaction, so the signal is emitted by hand to make the choice look like the user's. QVERIFY
// inside this void helper returns from the helper only, and the calling test goes on.
void choosePeriod(LibraryView& view, const QString& label) {
  auto* picker = view.findChild<QComboBox*>(QStringLiteral("periodPicker"));
  const int index = picker->findText(label);
  QVERIFY(index >= 0);
  picker->setCurrentIndex(index);
  Q_EMIT picker->activated(index);
}

// Joins the count and totals labels with " | " so that one comparison checks both, for example "2
// documents | Total : 12,50 €".
QString footer(const LibraryView& view) {
  return view.findChild<QLabel*>(QStringLiteral("countLabel"))->text() + QStringLiteral(" | ") +
         view.findChild<QLabel*>(QStringLiteral("totalsLabel"))->text();
}

// A click on the middle of a row, as the user makes it.
void clickRow(LibraryView& view, int row, Qt::KeyboardModifiers modifiers = {}) {
  // The centre of the vendor cell is a point inside the row's visible rectangle. The row must be
  // laid out and shown, or visualRect is empty and the click lands at the viewport's corner.
  const QRect cell = view.table()->visualRect(view.model().index(row, LibraryModel::vendorColumn));
  QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// view.selection() is compared as an unordered set of ids, so the order in which rows were picked
// never matters.
std::unordered_set<Uuid> idsOf(std::initializer_list<const DocumentSnapshot*> documents) {
  std::unordered_set<Uuid> ids;
  for (const auto* document : documents) ids.insert(document->id);
  return ids;
}

// A desktop style where one click activates an item.
class SingleClickStyle final : public QProxyStyle {
 public:
  // Reports 1 for single-click activation and defers every other hint, so the double-click test
  // can run once with the platform's default hint and once with this one.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// Clears the selection first, then selects whole rows through the selection model, with no mouse
// or focus involved. Row numbers are the model's sorted rows, not the order in which documents
// were given.
void selectRows(LibraryView& view, std::initializer_list<int> rows) {
  view.table()->clearSelection();
  for (int row : rows) {
    view.table()->selectionModel()->select(view.model().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace

// Each slot builds its own DemoLibraryState and a LibraryView over its state, then drives the view
// through child widgets found by object name and reads back model rows, labels and recorded file
// actions.
class LibraryViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void thePickerListsEachMonthOnceNewestFirst() {
    // Two documents fall in September and one has no date, so September appears once and the
    // undated one adds no month. The amounts 10 + 5 + 1 + 2.5 give the footer's 18,50.
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "A", "10", "EUR"), filed("b.pdf", "2026-10-01", "B", "5", "EUR"),
                          filed("c.pdf", "", "C", "1", "EUR"), filed("d.pdf", "2026-09-20", "D", "2.5", "EUR")});
    LibraryView view(running.state());
    QCOMPARE(pickerItems(view), (QStringList{"Tous les mois", "", "Octobre 2026", "Septembre 2026"}));
    QCOMPARE(footer(view), QStringLiteral("4 documents | Total : 18,50\u00A0\u20AC"));

    // A month hides the undated document; the count and totals follow the filter.
    choosePeriod(view, QStringLiteral("Septembre 2026"));
    // The chosen month is held as a "YYYY-MM" string, matched here against the label "Septembre
    // 2026".
    QCOMPARE(view.period(), std::optional<std::string>("2026-09"));
    // Only a (2026-09-03) and d (2026-09-20) remain, so the total is 10 + 2.5 = 12,50.
    QCOMPARE(view.model().rowCount(), 2);
    QCOMPARE(footer(view), QStringLiteral("2 documents | Total : 12,50\u00A0\u20AC"));
    choosePeriod(view, QStringLiteral("Tous les mois"));
    QCOMPARE(view.model().rowCount(), 4);
    // Back on every month, all four rows return, and export stays enabled while any document has a
    // date.
    QVERIFY(view.findChild<QToolButton*>(QStringLiteral("exportButton"))->isEnabled());
  }

  // A code of four characters or more is shown whole, after the number, in
  // the table and in the footer's totals.
  void aLongCurrencyCodeIsShownWhole() {
    // "=EUR" and "BITCOIN" are kept as they stand, while "EUR" becomes €. Rows come newest date
    // first, so row 0 is a and row 1 is b.
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "A", "7.5", "=EUR"),
                              filed("b.pdf", "2026-09-02", "B", "1234", "BITCOIN"),
                              filed("c.pdf", "2026-09-01", "C", "12", "EUR")});
    LibraryView view(running.state());
    const auto amountAt = [&](int row) {
      return view.model().data(view.model().index(row, LibraryModel::amountColumn)).toString();
    };
    // 7.5 is shown as "7,50", with a no-break space U+00A0 before the code.
    QCOMPARE(amountAt(0), QStringLiteral("7,50\u00A0=EUR"));
    // 1234 gets a narrow no-break space U+202F as the thousands separator, giving "1 234,00".
    QCOMPARE(amountAt(1), QStringLiteral("1\u202F234,00\u00A0BITCOIN"));
    // There is one total per currency, joined by a middle dot U+00B7, in the order the rows show
    // them.
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("totalsLabel"))->text(),
             QStringLiteral("Total : 7,50\u00A0=EUR \u00B7 1\u202F234,00\u00A0BITCOIN \u00B7 12,00\u00A0\u20AC"));
  }

  void onlyUndatedDocuments() {
    // Neither document has a date, so the picker has no month to list and export is disabled.
    DemoLibraryState running({filed("a.pdf"), filed("b.pdf", "", "B")});
    LibraryView view(running.state());
    QCOMPARE(pickerItems(view), (QStringList{"Tous les mois", ""}));
    QVERIFY(!view.findChild<QToolButton*>(QStringLiteral("exportButton"))->isEnabled());
    QCOMPARE(view.model().rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
      // An undated row shows an em dash U+2014 in the date column instead of an empty cell.
      QCOMPARE(view.model().data(view.model().index(row, LibraryModel::dateColumn)).toString(), QStringLiteral("\u2014"));
    }
  }

  void theEmptyPanelFollowsTheLibraryAndTheCountItsPlural() {
    {
      DemoLibraryState running;
      LibraryView view(running.state());
      // show() is needed because isVisible() is false for any widget whose window has never been
      // shown.
      view.show();
      QVERIFY(view.findChild<QWidget*>(QStringLiteral("emptyPanel"))->isVisible());
      // With zero documents the count stays singular ("0 document") and the total is an em dash.
      QCOMPARE(footer(view), QStringLiteral("0 document | Total : \u2014"));
    }
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "A", "10", "EUR")});
    LibraryView view(running.state());
    view.show();
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("emptyPanel"))->isVisible());
    QCOMPARE(footer(view), QStringLiteral("1 document | Total : 10,00\u00A0\u20AC"));
    // A month with nothing: an empty table, no panel.
    view.setPeriod("2020-01");
    QCOMPARE(view.model().rowCount(), 0);
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("emptyPanel"))->isVisible());
    QCOMPARE(footer(view), QStringLiteral("0 document | Total : \u2014"));
    // As the footers show, 0 and 1 take the singular while 2 and 3 take the plural.
    QCOMPARE(documentCountText(3), QStringLiteral("3 documents"));
    QCOMPARE(documentCountText(2), QStringLiteral("2 documents"));
  }

  void theContextMenuActsOnExactlyOneDocument() {
    DemoLibraryState running({filed("a.pdf", "2026-09-03"), filed("b.pdf", "2026-09-02"), filed("c.pdf", "2026-09-01")});
    Recorded recorded;
    LibraryView view(running.state(), recorded.actions());

    // Dates run newest first, so row 1 is b.pdf, and the menu is built for that single id.
    selectRows(view, {1});
    auto menu = view.contextMenuFor(view.selection());
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    QCOMPARE(texts, (QStringList{"Ouvrir", "Afficher dans le gestionnaire de fichiers", "---", "Annuler le classement"}));
    // Triggering the first two actions records b's path once in each list, so each action passes
    // the selected document's path to its own callback.
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    QCOMPARE(recorded.opened, (std::vector<std::filesystem::path>{"/library/b.pdf"}));
    QCOMPARE(recorded.revealed, (std::vector<std::filesystem::path>{"/library/b.pdf"}));

    selectRows(view, {0, 2});
    // Two ids give an empty menu, as does an empty set: the menu needs exactly one document.
    QCOMPARE(view.selection().size(), std::size_t{2});
    QVERIFY(view.contextMenuFor(view.selection())->actions().isEmpty());
    QVERIFY(view.contextMenuFor({})->actions().isEmpty());
    // An id the library no longer holds is ignored.
    QVERIFY(view.contextMenuFor({Uuid::random()})->actions().isEmpty());
  }

  // The selection outlives a change of month, but a plain click or a
  // keyboard move replaces all of it, the hidden documents included; Ctrl adds.
  void aPlainClickOrMoveReplacesTheSelectionHiddenDocumentsIncluded() {
    // The snapshots are kept so their ids can be compared after the view has sorted and filtered
    // the rows.
    const DocumentSnapshot september = filed("s.pdf", "2026-09-03", "S");
    const DocumentSnapshot october1 = filed("o1.pdf", "2026-10-02", "O1");
    const DocumentSnapshot october2 = filed("o2.pdf", "2026-10-01", "O2");
    DemoLibraryState running({september, october1, october2});
    Recorded recorded;
    LibraryView view(running.state(), recorded.actions());
    // A fixed size and an exposed window are needed so visualRect returns real rectangles and
    // mouse clicks hit the intended rows.
    view.resize(700, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Each call returns to the same start: all months shown, s alone selected through a plain
    // click on row 2, then October shown with s still in the selection though its row is hidden.
    const auto chooseSeptemberThenOctober = [&] {
      choosePeriod(view, QStringLiteral("Tous les mois"));
      clickRow(view, 2);  // newest first: o1, o2, s
      QCOMPARE(view.selection(), idsOf({&september}));
      choosePeriod(view, QStringLiteral("Octobre 2026"));
      QCOMPARE(view.model().rowCount(), 2);
      QCOMPARE(view.selection(), idsOf({&september}));  // hidden, not forgotten
    };

    chooseSeptemberThenOctober();
    // In October row 0 is o1. The plain click drops the hidden s, and with a single document the
    // menu has its four entries.
    clickRow(view, 0);
    QCOMPARE(view.selection(), idsOf({&october1}));
    QCOMPARE(view.contextMenuFor(view.selection())->actions().size(), 4);
    // Double-clicking the same row opens only o1, the selection as it stood.
    QTest::mouseDClick(view.table()->viewport(), Qt::LeftButton, {},
                       view.table()->visualRect(view.model().index(0, LibraryModel::vendorColumn)).center());
    QCOMPARE(recorded.opened, (std::vector<std::filesystem::path>{"/library/o1.pdf"}));

    // Ctrl adds to the selection and keeps the hidden document; a plain
    // arrow key then replaces all of it.
    chooseSeptemberThenOctober();
    // In October row 1 is o2, and Ctrl adds it beside the hidden s. Two documents give an empty
    // context menu.
    clickRow(view, 1, Qt::ControlModifier);
    QCOMPARE(view.selection(), idsOf({&september, &october2}));
    QVERIFY(view.contextMenuFor(view.selection())->actions().isEmpty());
    // Up moves the current row from o2 to o1, and the selection becomes o1 alone.
    QTest::keyClick(view.table(), Qt::Key_Up);
    QCOMPARE(view.selection(), idsOf({&october1}));

    // Shift extends and keeps it too; select all replaces it by the rows shown.
    chooseSeptemberThenOctober();
    // Shift extends from the current row and still keeps s.
    clickRow(view, 0, Qt::ShiftModifier);
    QVERIFY(view.selection().contains(september.id));
    // Ctrl+A then selects only the two October rows shown, dropping s.
    QTest::keyClick(view.table(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selection(), idsOf({&october1, &october2}));
  }

  // Tab and Shift+Tab leave the table for the tool bar; the arrows move
  // within it.
  void tabLeavesTheTableAndArrowsMoveWithinIt() {
    // Three rows give room for Down to move inside the table before the Tab moves are checked.
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "A"), filed("b.pdf", "2026-09-02", "B"),
                              filed("c.pdf", "2026-09-01", "C")});
    LibraryView view(running.state());
    view.show();
    // Focus moves only in an active window, so the test waits for activation rather than mere
    // exposure.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("periodPicker"));
    auto* exportButton = view.findChild<QToolButton*>(QStringLiteral("exportButton"));
    const auto focusTable = [&] {
      view.table()->setFocus(Qt::OtherFocusReason);
      // QTRY_VERIFY polls, because focus can be delivered after setFocus returns.
      QTRY_VERIFY(view.table()->hasFocus());
    };

    focusTable();
    // From row 0, Down reaches row 1 and Right changes column, and neither key lets focus leave
    // the table.
    view.table()->setCurrentIndex(view.model().index(0, 0));
    QTest::keyClick(view.table(), Qt::Key_Down);
    QVERIFY(view.table()->hasFocus());
    QCOMPARE(view.table()->currentIndex().row(), 1);
    QTest::keyClick(view.table(), Qt::Key_Right);
    QVERIFY(view.table()->hasFocus());

    // Each entry pairs a key and its modifiers with the widget expected to hold focus afterwards.
    // Shift+Tab reaches a widget as Key_Backtab with ShiftModifier.
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      QWidget* next;
    } moves[] = {
        {Qt::Key_Tab, Qt::NoModifier, picker},
        {Qt::Key_Backtab, Qt::ShiftModifier, exportButton},
        {Qt::Key_Tab, Qt::ControlModifier, picker},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, exportButton},
    };
    for (const auto& move : moves) {
      // Focus is put back on the table before every move, so each one starts from the same widget.
      focusTable();
      QTest::keyClick(view.table(), move.key, move.modifiers);
      QTRY_COMPARE(QApplication::focusWidget(), move.next);
    }
  }

  void theSelectionFollowsItsDocumentsThroughASort() {
    // By date the rows are a, b, c (vendors Z, Y, X). Sorting by vendor reverses them, which shows
    // whether the selection moves with the document.
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "Z"), filed("b.pdf", "2026-09-02", "Y"),
                          filed("c.pdf", "2026-09-01", "X")});
    LibraryView view(running.state());
    view.show();
    selectRows(view, {0});
    // Row 0 before the sort is a, vendor Z.
    const Uuid chosen = view.model().documentAt(0).id;
    // A click on the vendor header sorts by vendor, the selection stays on its document.
    QHeaderView* header = view.table()->horizontalHeader();
    // The press lands 10 pixels into the vendor section at mid height, away from the resize
    // handles at the section edges.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(LibraryModel::vendorColumn) + 10, header->height() / 2));
    QCOMPARE(view.model().sortOrder().front().key, LibrarySortKey::vendor);
    // After the vendor sort, c (vendor X) comes first.
    QCOMPARE(view.model().documentAt(0).currentURL.filename().string(), std::string("c.pdf"));
    QCOMPARE(view.selection(), (std::unordered_set<Uuid>{chosen}));
    // The selection is checked twice, by id and by the selection model's rows, so that exactly one
    // row, a's, is highlighted after the sort.
    const auto rows = view.table()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(view.model().documentAt(rows.front().row()).id, chosen);
  }

  // Select all takes every row shown; its documents stay selected through a
  // month and back, rows and ids alike, and a Ctrl+click takes one out.
  void selectAllKeepsItsDocumentsThroughAMonthAndBack() {
    const DocumentSnapshot september = filed("s.pdf", "2026-09-03", "S");
    const DocumentSnapshot october1 = filed("o1.pdf", "2026-10-02", "O1");
    const DocumentSnapshot october2 = filed("o2.pdf", "2026-10-01", "O2");
    DemoLibraryState running({september, october1, october2});
    LibraryView view(running.state());
    view.resize(700, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Ctrl+A takes all three shown rows, so both the ids and the highlighted rows start full.
    const auto everything = idsOf({&september, &october1, &october2});
    QTest::keyClick(view.table(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selection(), everything);
    choosePeriod(view, QStringLiteral("Octobre 2026"));
    QCOMPARE(view.selection(), everything);
    // October shows two rows, both highlighted, while the hidden September id stays in the
    // selection.
    QCOMPARE(view.table()->selectionModel()->selectedRows().size(), 2);
    choosePeriod(view, QStringLiteral("Tous les mois"));
    // Back on every month, s's row is highlighted again.
    QCOMPARE(view.table()->selectionModel()->selectedRows().size(), 3);
    // Row 2 is s. Ctrl+click takes it out, leaving the two October documents.
    clickRow(view, 2, Qt::ControlModifier);  // newest first: o1, o2, s
    QCOMPARE(view.selection(), idsOf({&october1, &october2}));
    choosePeriod(view, QStringLiteral("Septembre 2026"));
    QCOMPARE(view.selection(), idsOf({&october1, &october2}));
    // In September only s is shown and it is no longer selected, so no row is highlighted while
    // the October ids are kept.
    QCOMPARE(view.table()->selectionModel()->selectedRows().size(), 0);
  }

  // A selected document that changes (its row taken out and put back)
  // stays selected.
  void aChangedDocumentKeepsItsSelection() {
    // Row 1 is b, vendor Y. Its vendor becomes W, which would move it under a vendor sort, so its
    // row is looked up afresh by id.
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "Z"), filed("b.pdf", "2026-09-02", "Y"),
                              filed("c.pdf", "2026-09-01", "X")});
    LibraryView view(running.state());
    view.show();
    selectRows(view, {1});
    const Uuid chosen = view.model().documentAt(1).id;
    // fetchDocument gives a result that can fail and an optional document, and both are checked
    // before the double dereference below.
    auto stored = running.state().store()->fetchDocument(chosen);
    QVERIFY(stored.ok() && stored->has_value());
    DocumentSnapshot changed = **stored;
    changed.extraction.vendor = ExtractedField<std::string>::make(std::string("W"), 1.0, FieldOrigin::user);
    QVERIFY(running.state().store()->upsertDocument(changed).ok());
    bool reloaded = false;
    // The state reloads asynchronously. The callback sets the flag, and the 20 second poll waits
    // for it before anything is read from the view.
    running.state().refresh([&reloaded] { reloaded = true; });
    QTRY_VERIFY_WITH_TIMEOUT(reloaded, 20000);
    const int row = view.model().rowOf(chosen);
    QCOMPARE(view.model().data(view.model().index(row, LibraryModel::vendorColumn)).toString(), QStringLiteral("W"));
    QCOMPARE(view.selection(), (std::unordered_set<Uuid>{chosen}));
    const auto rows = view.table()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    // After the row is taken out and put back, the only highlighted row is the changed document's
    // current row.
    QCOMPARE(rows.front().row(), row);
  }

  // Real mouse events, in a style that opens on a double-click and in one
  // that activates on a single click. Shown newest first: o3, o1, o2; s (in
  // September) is hidden by the October filter when "hidden" says so.
  void aDoubleClickOpensTheSelectionAsItStoodBeforeItsFirstPress_data() {
    QTest::addColumn<bool>("singleClickStyle");
    QTest::addColumn<QList<int>>("selected");  // rows ctrl-clicked in "Tous les mois": o3, o1, o2, s; -1: Ctrl+A
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<int>("doubleClicked");  // -1: one plain click on the first row instead
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("selectionAfter");
    // Every case runs twice, once per style, and the style suffix keeps the row names unique.
    for (const bool single : {false, true}) {
      const QByteArray style = single ? " (single-click style)" : "";
      // o3, o1 and o2 are ctrl-clicked, then o1 is double-clicked: all three open and stay
      // selected.
      QTest::newRow("three selected, one of them" + style)
          << single << QList<int>{0, 1, 2} << false << 1 << QStringList{"o1", "o2", "o3"}
          << QStringList{"o1", "o2", "o3"};
      // o3, o2 and s are selected and October hides s. Row 2 in October is o2, and the
      // double-click opens all three, hidden s included.
      QTest::newRow("with a hidden one" + style)
          << single << QList<int>{0, 2, 3} << true << 2 << QStringList{"o2", "o3", "s"}
          << QStringList{"o2", "o3", "s"};
      // Ctrl+A takes all four, October hides s, and a double-click on o3 opens all four.
      QTest::newRow("all selected, then October" + style)
          << single << QList<int>{-1} << true << 0 << QStringList{"o1", "o2", "o3", "s"}
          << QStringList{"o1", "o2", "o3", "s"};
      // o3 and o1 are selected. A double-click on o2, outside them, opens o2 alone and selects
      // only it.
      QTest::newRow("a row outside the selection" + style)
          << single << QList<int>{0, 1} << false << 2 << QStringList{"o2"} << QStringList{"o2"};
      // With nothing selected, a double-click on o3 opens it and selects it.
      QTest::newRow("nothing selected" + style) << single << QList<int>{} << false << 0 << QStringList{"o3"}
                                                << QStringList{"o3"};
      // o1 and o2 are selected. A plain click on o3 opens nothing in either style and leaves o3
      // alone selected.
      QTest::newRow("one click" + style) << single << QList<int>{1, 2} << false << -1 << QStringList{}
                                         << QStringList{"o3"};
    }
  }

  void aDoubleClickOpensTheSelectionAsItStoodBeforeItsFirstPress() {
    QFETCH(bool, singleClickStyle);
    QFETCH(QList<int>, selected);
    QFETCH(bool, hidden);
    QFETCH(int, doubleClicked);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, selectionAfter);
    // The vector is kept so the selected ids can be mapped back to file stems when checking.
    const std::vector<DocumentSnapshot> documents{filed("s.pdf", "2026-09-03"), filed("o1.pdf", "2026-10-02"),
                                                  filed("o2.pdf", "2026-10-01"), filed("o3.pdf", "2026-10-03")};
    DemoLibraryState running(documents);
    Recorded recorded;
    LibraryView view(running.state(), recorded.actions());
    SingleClickStyle style;
    if (singleClickStyle) view.table()->setStyle(&style);
    // The hint is read back to confirm which of the two behaviours the table is running with.
    QCOMPARE(view.table()->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr,
                                              view.table()),
             singleClickStyle ? 1 : 0);
    view.resize(700, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // -1 stands for focus on the table then Ctrl+A; any other value is a ctrl-click on that row
    // with every month shown.
    for (int row : selected) {
      if (row < 0) {
        view.table()->setFocus();
        QTest::keyClick(view.table(), Qt::Key_A, Qt::ControlModifier);
      } else {
        clickRow(view, row, Qt::ControlModifier);
      }
    }
    // Ctrl+A selects all four documents; otherwise there is one id per ctrl-clicked row.
    QCOMPARE(int(view.selection().size()), selected == QList<int>{-1} ? 4 : int(selected.size()));
    if (hidden) choosePeriod(view, QStringLiteral("Octobre 2026"));
    // Building the selection must not open anything, even under the single-click style.
    QVERIFY(recorded.opened.empty());

    // Returns the sorted stems of the documents the predicate accepts, so the comparisons ignore
    // order.
    const auto names = [&](auto ids) {
      QStringList list;
      for (const DocumentSnapshot& document : documents) {
        if (ids(document)) list << QString::fromStdString(document.currentURL.stem().string());
      }
      list.sort();
      return list;
    };
    // Through the window, as the window system delivers the clicks.
    const QRect cell =
        view.table()->visualRect(view.model().index(std::max(doubleClicked, 0), LibraryModel::vendorColumn));
    // The point is mapped into the view's coordinates because the events go to the view's window
    // handle, as the window system would deliver them.
    const QPoint at = view.table()->viewport()->mapTo(&view, cell.center());
    if (doubleClicked < 0) {
      QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, at);
    } else {
      QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, at);
    }
    QStringList openedNames;
    // Stems are sorted before comparison; what is checked is which files open, not their order.
    for (const auto& path : recorded.opened) openedNames << QString::fromStdString(path.stem().string());
    openedNames.sort();
    QCOMPARE(openedNames, opened);
    QCOMPARE(names([&](const DocumentSnapshot& d) { return view.selection().contains(d.id); }), selectionAfter);
  }

  // A header divider dragged far to the left stops at the column's own
  // least width; the file name's column, last, shrinks below the others'.
  void eachColumnKeepsItsOwnLeastWidth_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("least");
    // Each row gives a column and the width its divider must stop at.
    QTest::newRow("Date") << int(LibraryModel::dateColumn) << 90;
    QTest::newRow("Fournisseur") << int(LibraryModel::vendorColumn) << 120;
    QTest::newRow("Montant") << int(LibraryModel::amountColumn) << 90;
  }

  void eachColumnKeepsItsOwnLeastWidth() {
    QFETCH(int, column);
    QFETCH(int, least);
    // One short document in a 900-pixel window starts every column wider than its least width.
    DemoLibraryState running({filed("a.pdf", "2026-09-01", "Boulangerie", "12.5", "EUR")});
    Recorded recorded;
    LibraryView view(running.state(), recorded.actions());
    view.resize(900, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QHeaderView* header = view.table()->horizontalHeader();
    // The column must start wider than the expected least width, or the drag would prove nothing.
    QVERIFY(header->sectionSize(column) > least);

    // The section's last pixel lies on its right divider, where a press starts a resize.
    const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    const int middle = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, middle));
    // Ten moves of 30 pixels each, clamped to at least pixel 1, drag the divider 300 pixels left,
    // well past any least width.
    for (int step = 1; step <= 10; ++step)
      QTest::mouseMove(header->viewport(), QPoint(std::max(edge - 30 * step, 1), middle));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(std::max(edge - 300, 1), middle));
    QCOMPARE(header->sectionSize(column), least);

    // The file name's column takes what room is left, down to an ellipsis:
    // a wider vendor leaves it 60 pixels.
    int others = 0;
    // Sums the widths of every column before the file column.
    for (int c = 0; c < LibraryModel::fileColumn; ++c) others += header->sectionSize(c);
    const int room = header->viewport()->width() - others;
    QVERIFY(room > 100);
    // Widening the vendor column by all but 60 pixels of the room left leaves 60 for the file
    // column. For example, a room of 400 widens vendor by 340.
    header->resizeSection(LibraryModel::vendorColumn, header->sectionSize(LibraryModel::vendorColumn) + room - 60);
    QCOMPARE(header->sectionSize(LibraryModel::fileColumn), 60);
  }

  void returnOnThreeSelectedRowsOpensThreeFilesInLibraryOrder() {
    // Newest first the rows are d, b, c, a, so rows 0, 1 and 3 are d, b and a.
    DemoLibraryState running({filed("a.pdf", "2026-09-01"), filed("b.pdf", "2026-09-03"), filed("c.pdf", "2026-09-02"),
                          filed("d.pdf", "2026-09-04")});
    Recorded recorded;
    LibraryView view(running.state(), recorded.actions());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.table()->setCurrentIndex(view.model().index(3, 0));
    selectRows(view, {0, 1, 3});  // newest date first: d, b, c, a; chosen: d, b, a
    view.table()->setFocus();
    QTest::keyClick(view.table(), Qt::Key_Return);
    // They open as a, b, d, the order in which the documents were given, not the table's order d,
    // b, a.
    QCOMPARE(recorded.opened,
             (std::vector<std::filesystem::path>{"/library/a.pdf", "/library/b.pdf", "/library/d.pdf"}));
  }

  void undoFromTheContextMenuPutsTheFileBackInTheInbox() {
    // A threshold this low files every readable document at once.
    DemoLibraryState running(std::vector<DocumentSnapshot>{}, 0.01);
    LibraryView view(running.state());
    const auto inboxFile = DemoLibraryState::inbox() / "facture-edf.txt";
    {
      // The stream closes at the end of the scope, so the whole text is on disk before the state
      // picks the file up.
      std::ofstream out(inboxFile);
      out << "EDF\nFacture du 03/09/2026\nTotal TTC : 59,99 €\n";
    }
    // Filing runs in the background, so the test polls for up to 60 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(running.state().library().size(), std::size_t{1}, 60000);
    const DocumentSnapshot filedDocument = running.state().library().front();
    // Once filed, the document's file exists at its library location and no longer in the inbox.
    QVERIFY(std::filesystem::exists(filedDocument.currentURL));
    QVERIFY(!std::filesystem::exists(inboxFile));
    QCOMPARE(view.model().rowCount(), 1);

    selectRows(view, {0});
    auto menu = view.contextMenuFor(view.selection());
    // The last action is "Annuler le classement", which un-files the document.
    menu->actions().last()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(running.state().library().size(), std::size_t{0}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(running.state().inbox().size(), std::size_t{1}, 60000);
    // The file returns under its inbox name, the library copy is gone, and the same id now sits in
    // the inbox without raising an alert.
    QVERIFY(std::filesystem::exists(inboxFile));
    QVERIFY(!std::filesystem::exists(filedDocument.currentURL));
    QCOMPARE(running.state().inbox().front().id, filedDocument.id);
    QCOMPARE(view.model().rowCount(), 0);
    QVERIFY(!running.state().alert());
  }

  // A large first list is taken aside (here from two documents on): the
  // table then shows the state's list as a list taken at once would, and
  // follows it from there.
  void aFirstListTakenAsideShowsTheStatesList() {
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "Zoé", "10", "EUR"), filed("b.pdf", "2026-10-01", "Amazon", "5", "EUR"),
                              filed("c.pdf", "", "EDF", "1", "USD"), filed("d.pdf", "2026-09-20", "Free", "2.5", "EUR")});
    // The limit is lowered only for this construction, so the four-document first list is taken
    // aside, then restored so views built later take their list at once.
    LibraryView::TEST_setFirstListAside(2);
    LibraryView view(running.state());
    LibraryView::TEST_setFirstListAside(5000);
    // The row count is checked right after construction: no rows are made on the GUI thread.
    QCOMPARE(view.model().rowCount(), 0);  // made aside, not on the GUI thread
    // A vendor sort set before the rows arrive must carry over to them.
    view.model().sort(LibraryModel::vendorColumn, Qt::AscendingOrder);
    // A confident invoice dropped in the inbox is filed: the state's list moves on.
    std::ofstream(DemoLibraryState::inbox() / "facture.txt")
        << "EDF SA\nFacture n° 12345\nDate de facture : 15/03/2026\nTotal TTC : 59,99 €\n";
    QTRY_COMPARE_WITH_TIMEOUT(running.state().library().size(), std::size_t{5}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(view.model().rowCount(), 5, 60000);
    // A model given the same sort order and the whole list at once is the reference. The rows
    // taken aside must match it id for id, and month for month.
    LibraryModel atOnce;
    atOnce.setSortOrder(view.model().sortOrder());
    atOnce.setLibrary(running.state().library());
    for (int row = 0; row < 5; ++row) QCOMPARE(view.model().documentAt(row).id, atOnce.documentAt(row).id);
    QCOMPARE(view.model().periods(), atOnce.periods());
    // EUR totals 10 + 5 + 2.5 + 59.99 = 77,49. The USD amount is kept apart and shown as "$US".
    QCOMPARE(footer(view), QStringLiteral("5 documents | Total : 77,49\u00A0\u20AC \u00B7 1,00\u00A0$US"));
  }

  // The screen shows first (an empty list), then a large list comes: the
  // rows made aside for it bring the picker, the export button and the
  // empty panel along. (The panel once stayed over 100,000 rows, the export
  // off, when the list the rows were made from was the state's own.)
  void aLargeListComingAfterTheScreenShowsAroundTheTableToo() {
    DemoLibraryState running;
    LibraryView::TEST_setFirstListAside(2);
    // The guard restores the limit even when a check returns from the test early.
    const auto restore = qScopeGuard([] { LibraryView::TEST_setFirstListAside(5000); });
    LibraryView view(running.state());
    view.resize(900, 600);
    view.show();
    auto* panel = view.findChild<QWidget*>(QStringLiteral("emptyPanel"));
    auto* exportButton = view.findChild<QAbstractButton*>(QStringLiteral("exportButton"));
    QVERIFY(panel->isVisible());
    QVERIFY(!exportButton->isEnabled());
    {
      // The store is written directly, and its handle is closed at the end of the scope before the
      // state refreshes.
      auto store = TaveloStore::open(AppState::storeURL(true));
      QVERIFY(store.ok());
      Timestamp added = 1'000'000;
      for (auto document : {filed("a.pdf", "2026-09-03", "Zoé", "10", "EUR"), filed("b.pdf", "2026-10-01", "Amazon", "5", "EUR"),
                            filed("c.pdf", "2026-09-20", "Free", "2.5", "EUR")}) {
        // Each document gets an addedAt one lower than the last: 1,000,000, then 999,999 and
        // 999,998.
        document.addedAt = added--;
        QVERIFY((*store)->upsertDocument(document).ok());
      }
    }
    running.state().refresh();
    QTRY_COMPARE_WITH_TIMEOUT(view.model().rowCount(), 3, 60000);
    // The limit is restored before the fresh LibraryView built for the picker comparison below.
    LibraryView::TEST_setFirstListAside(5000);  // the screen made afresh below takes its list at once
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 10000);
    QVERIFY(exportButton->isEnabled());
    QCOMPARE(pickerItems(view), pickerItems(LibraryView(running.state())));
    // 10 + 5 + 2.5 = 17,50 over the three documents.
    QCOMPARE(footer(view), QStringLiteral("3 documents | Total : 17,50\u00A0\u20AC"));
  }

  // The picker takes a month that comes and goes one item at a time: it
  // lists what a picker made afresh lists, with the chosen month kept.
  void aMonthThatComesAndGoesLeavesThePickerAsMadeAfresh() {
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "A", "10", "EUR"), filed("b.pdf", "2026-10-01", "B", "5", "EUR"),
                              filed("c.pdf", "2026-01-20", "C", "1", "EUR")});
    LibraryView view(running.state());
    choosePeriod(view, QStringLiteral("Septembre 2026"));
    std::ofstream(DemoLibraryState::inbox() / "facture.txt")
        << "EDF SA\nFacture n° 12345\nDate de facture : 15/03/2026\nTotal TTC : 59,99 €\n";
    QTRY_COMPARE_WITH_TIMEOUT(running.state().library().size(), std::size_t{4}, 60000);
    const QStringList withMarch = pickerItems(view);
    QVERIFY(withMarch.contains(QStringLiteral("Mars 2026")));
    // After March is added, the picker matches one built afresh, and September stays chosen.
    QCOMPARE(withMarch, pickerItems(LibraryView(running.state())));
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("periodPicker"));
    QCOMPARE(picker->currentText(), QStringLiteral("Septembre 2026"));

    bool undone = false;
    // undoLast removes the last filing. Its callback marks the end, and the picker must then drop
    // March again while keeping September.
    running.state().undoLast([&] { undone = true; });
    QTRY_VERIFY_WITH_TIMEOUT(undone, 60000);
    QCOMPARE(running.state().library().size(), std::size_t{3});
    QVERIFY(!pickerItems(view).contains(QStringLiteral("Mars 2026")));
    QCOMPARE(pickerItems(view), pickerItems(LibraryView(running.state())));
    QCOMPARE(picker->currentText(), QStringLiteral("Septembre 2026"));
  }

  void theExportButtonOpensTheSheetOnTheChosenMonth() {
    DemoLibraryState running({filed("a.pdf", "2026-09-03", "A", "10", "EUR"), filed("b.pdf", "2026-10-01", "B", "5", "EUR")});
    LibraryView view(running.state());
    // The month is set directly rather than through the picker before the export button is
    // clicked.
    view.setPeriod("2026-09");
    view.findChild<QToolButton*>(QStringLiteral("exportButton"))->click();
    QVERIFY(view.exportSheet());
    // Both ends of the sheet's range are the chosen month.
    QCOMPARE(view.exportSheet()->from(), std::string("2026-09"));
    QCOMPARE(view.exportSheet()->to(), std::string("2026-09"));
    view.exportSheet()->reject();
    // The view drops the sheet once it is rejected, which can happen later, so the check polls.
    QTRY_VERIFY(!view.exportSheet());
  }
};

int main(int argc, char** argv) {
  // The PrivateHome is built before the QApplication and destroyed after it, so it spans the whole
  // run.
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  LibraryViewTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "LibraryView_test.moc"
