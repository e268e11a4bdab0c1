// The export sheet: its range rules, count and total, the exact bytes of
// both dialects, and a failed write.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include "app/screens/library/ExportView.h"
#include "tests/app/screens/library/LibraryFixtures.h"
#include "tests/app/support/DemoLibraryState.h"
#include "tests/app/support/AppTestSupport.h"

using namespace tavelo;
using namespace tavelo::testing;

namespace {

// Answers the save dialog with a fixed path (nothing: cancelled) and
// remembers the name it suggested.
class AnsweringSaveDialog final : public CsvSaveDialog {
 public:
  // The path handed back to the sheet; left empty it stands for a cancelled dialog, which is what
  // aCancelledSaveDialogChangesNothing relies on.
  std::optional<QString> answer;
  QString suggested;
  // Counts every call to chooseFile, so the tests can prove one export asks exactly once,
  // including after the write has finished.
  int asked = 0;

  // Ignores the parent widget, keeps the name the sheet proposed for the suggestedFileName checks,
  // and returns the prepared answer unchanged.
  std::optional<QString> chooseFile(QWidget*, const QString& suggestedFileName) override {
    ++asked;
    suggested = suggestedFileName;
    return answer;
  }
};

// Looks a label up by its object name and reads its text; the label must exist under that name, as
// the lookup's result is used directly.
QString label(const ExportView& sheet, const char* name) {
  return sheet.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Months 2025-11 to 2026-09, and one undated document.
std::vector<DocumentSnapshot> rangeFixture() {
  // Every fixture file sits under this library root, in year/month folders or in sans-date, so the
  // export's path column comes out relative to it, as in "2026/2026-09/sept.pdf".
  const std::string library = DemoLibraryState::library().string();
  // The list is deliberately not in date order (September, undated, March, November), so the tests
  // can tell list order from date order.
  return {
      filed("sept.pdf", "2026-09-02", "Free", "59.99", "EUR", library + "/2026/2026-09"),
      filed("sans-date.pdf", "", "Orange", "12", "EUR", library + "/sans-date"),
      filed("mars.pdf", "2026-03-15", "EDF", "100", "EUR", library + "/2026/2026-03"),
      filed("nov.pdf", "2025-11-30", "SNCF", "20", "USD", library + "/2025/2025-11"),
  };
}

// Whether a label shows all of its text: on one line it needs the text's
// width, wrapped the height of the lines its width makes.
bool showsWholeText(const QLabel* label) {
  // The room is the area inside the label's margins.
  const QRect room = label->contentsRect();
  // The height of 1 << 20 leaves height unbounded, so only the width limits the layout: with word
  // wrap the text breaks at the room's width and the rect grows taller, while without it the text
  // stays on one line and only its width grows.
  const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                         label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
  // Whole only if both the needed width and the needed height fit the room.
  return needed.width() <= room.width() && needed.height() <= room.height();
}

}  // namespace

class ExportViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A chosen month puts both pickers on it: only sept.pdf counts, the total is 59,99 with a
  // no-break space before the euro sign, and the name carries that single month.
  void aChosenMonthOpensOnThatMonthOnly() {
    DemoLibraryState running(rangeFixture);
    AnsweringSaveDialog dialog;
    // Arguments: the state, the months newest first, the month to open on (if any) and the save
    // dialog.
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::string("2026-09"), dialog);
    QCOMPARE(sheet.findChild<QComboBox*>(QStringLiteral("fromPicker"))->currentText(), QStringLiteral("Septembre 2026"));
    QCOMPARE(sheet.findChild<QComboBox*>(QStringLiteral("toPicker"))->currentText(), QStringLiteral("Septembre 2026"));
    QCOMPARE(label(sheet, "countLabel"), QStringLiteral("1"));
    QCOMPARE(label(sheet, "totalLabel"), QStringLiteral("59,99\u00A0\u20AC"));
    QCOMPARE(sheet.suggestedFileName(), QStringLiteral("tavelo-2026-09.csv"));
  }

  // With no month chosen the range runs from the oldest month to the newest; the undated document
  // is left out, so the count is 3 and the total is grouped by currency: 59.99 + 100 = 159,99 EUR,
  // then 20,00 USD after a middle dot.
  void allMonthsCoverTheWholeRangeAndNeverTheUndated() {
    DemoLibraryState running(rangeFixture);
    AnsweringSaveDialog dialog;
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::nullopt, dialog);
    QCOMPARE(sheet.findChild<QComboBox*>(QStringLiteral("fromPicker"))->currentText(), QStringLiteral("Novembre 2025"));
    QCOMPARE(sheet.findChild<QComboBox*>(QStringLiteral("toPicker"))->currentText(), QStringLiteral("Septembre 2026"));
    QCOMPARE(label(sheet, "countLabel"), QStringLiteral("3"));
    QCOMPARE(label(sheet, "totalLabel"), QStringLiteral("159,99\u00A0\u20AC \u00B7 20,00\u00A0$US"));

    // The range picked backwards is the same range; the name lists the earlier month first.
    sheet.setFrom("2026-09");
    sheet.setTo("2026-03");
    QCOMPARE(label(sheet, "countLabel"), QStringLiteral("2"));
    QCOMPARE(sheet.suggestedFileName(), QStringLiteral("tavelo-2026-03_2026-09.csv"));
    std::vector<std::string> names;
    // documentsInRange keeps the library list's order (sept before mars) rather than sorting by
    // date.
    for (const auto& d : sheet.documentsInRange()) names.push_back(d.currentURL.filename().string());
    QCOMPARE(names, (std::vector<std::string>{"sept.pdf", "mars.pdf"}));
  }

  // Totals in five currencies are wider than the sheet: they go on to more
  // lines, all shown, and the sheet keeps its width. It opens on one month in
  // one currency; the wider range then needs a taller sheet.
  void aTotalInFiveCurrenciesWrapsAndIsNeverClipped() {
    // Only eur.pdf falls in 2026-08; the other four are in 2026-09, so widening the range brings
    // in four more currencies.
    DemoLibraryState running({filed("chf.pdf", "2026-09-01", "A", "1234.5", "CHF"),
                              filed("eur.pdf", "2026-08-02", "B", "98765.43", "EUR"),
                              filed("gbp.pdf", "2026-09-03", "C", "4321", "GBP"),
                              filed("pln.pdf", "2026-09-04", "D", "279.8", "PLN"),
                              filed("usd.pdf", "2026-09-05", "E", "15000", "USD")});
    AnsweringSaveDialog dialog;
    ExportView sheet(running.state(), {"2026-09", "2026-08"}, std::string("2026-08"), dialog);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    auto* total = sheet.findChild<QLabel*>(QStringLiteral("totalLabel"));
    // Thousands are split by a narrow no-break space (U+202F): 98765.43 becomes 98 765,43.
    QCOMPARE(total->text(), QStringLiteral("98\u202F765,43\u00A0\u20AC"));
    // The height with a one-line total, kept for the final check that the sheet shrinks back.
    const int oneLineHeight = sheet.height();
    sheet.setTo("2026-09");
    QCOMPARE(total->text(), QStringLiteral("1\u202F234,50\u00A0CHF \u00B7 98\u202F765,43\u00A0\u20AC \u00B7 "
                                           "4\u202F321,00\u00A0\u00A3GB \u00B7 279,80\u00A0PLN \u00B7 "
                                           "15\u202F000,00\u00A0$US"));
    // The sheet keeps its 480-pixel width rather than widening to fit the longer total.
    QCOMPARE(sheet.width(), 480);
    // The total is wider than its label, so showing all of it can only come from wrapping.
    QVERIFY(total->fontMetrics().horizontalAdvance(total->text()) > total->contentsRect().width());
    // QTRY waits until layout has settled after setTo before checking that nothing is clipped.
    QTRY_VERIFY(showsWholeText(total));
    const QRect inSheet(total->mapTo(&sheet, QPoint()), total->size());
    QVERIFY(sheet.rect().contains(inSheet));
    // Nothing below it is pushed out of the sheet either.
    auto* exportButton = sheet.findChild<QPushButton*>(QStringLiteral("exportButton"));
    QVERIFY(sheet.rect().contains(QRect(exportButton->mapTo(&sheet, QPoint()), exportButton->size())));
    // The button starts below the total's last line, so the two cannot overlap.
    QVERIFY(exportButton->mapTo(&sheet, QPoint()).y() > inSheet.bottom());
    QVERIFY(sheet.height() > oneLineHeight);
    // Back to one currency, back to one line.
    sheet.setTo("2026-08");
    // Narrowing back to one currency gives the old height again once layout settles.
    QTRY_COMPARE(sheet.height(), oneLineHeight);
    QVERIFY(showsWholeText(total));
  }

  // Only an undated document and no months: empty pickers, a count of 0, an em dash for the total,
  // a disabled button and a name with no month.
  void noMonthsLeaveNothingToExport() {
    DemoLibraryState running({filed("sans-date.pdf")});
    AnsweringSaveDialog dialog;
    ExportView sheet(running.state(), {}, std::nullopt, dialog);
    QCOMPARE(sheet.findChild<QComboBox*>(QStringLiteral("fromPicker"))->count(), 0);
    QCOMPARE(label(sheet, "countLabel"), QStringLiteral("0"));
    QCOMPARE(label(sheet, "totalLabel"), QStringLiteral("\u2014"));
    QVERIFY(!sheet.findChild<QPushButton*>(QStringLiteral("exportButton"))->isEnabled());
    QCOMPARE(sheet.suggestedFileName(), QStringLiteral("tavelo.csv"));
  }

  // Excel rows begin with a UTF-8 byte order mark, split fields on ";" and use a decimal comma, so
  // "Dupont; fils" is quoted; standard rows use "," and a decimal point, so that vendor is not
  // quoted. Both end lines with CRLF, prefix the leading "=" with an apostrophe, write two
  // decimals (-5.5 becomes -5,50) and list rows by ascending date.
  void bothDialectsWriteTheirExactBytes_data() {
    QTest::addColumn<bool>("excel");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("excel") << true
                           << QByteArray("\xEF\xBB\xBF"
                                         "date;fournisseur;montant;devise;chemin\r\n"
                                         "2025-11-30;SNCF;20,00;USD;2025/2025-11/nov.pdf\r\n"
                                         "2026-03-15;\"Dupont; fils\";-5,50;EUR;2026/2026-03/mars.pdf\r\n"
                                         "2026-09-02;'=SUM(A1);59,99;EUR;2026/2026-09/sept.pdf\r\n");
    QTest::newRow("standard") << false
                              << QByteArray("date,fournisseur,montant,devise,chemin\r\n"
                                            "2025-11-30,SNCF,20.00,USD,2025/2025-11/nov.pdf\r\n"
                                            "2026-03-15,Dupont; fils,-5.50,EUR,2026/2026-03/mars.pdf\r\n"
                                            "2026-09-02,'=SUM(A1),59.99,EUR,2026/2026-09/sept.pdf\r\n");
  }
  void bothDialectsWriteTheirExactBytes() {
    QFETCH(bool, excel);
    QFETCH(QByteArray, expected);
    // The vendors are chosen to hit the separator quoting and the formula prefix; the undated file
    // must not appear in either output.
    DemoLibraryState running([] {
      const std::string library = DemoLibraryState::library().string();
      return std::vector<DocumentSnapshot>{filed("sept.pdf", "2026-09-02", "=SUM(A1)", "59.99", "EUR", library + "/2026/2026-09"),
                          filed("sans-date.pdf", "", "Orange", "12", "EUR", library + "/sans-date"),
                          filed("mars.pdf", "2026-03-15", "Dupont; fils", "-5.5", "EUR", library + "/2026/2026-03"),
                          filed("nov.pdf", "2025-11-30", "SNCF", "20", "USD", library + "/2025/2025-11")};
    });
    QTemporaryDir out;
    AnsweringSaveDialog dialog;
    // The temporary folder and the written file go away when out leaves scope.
    dialog.answer = out.filePath(QStringLiteral("export.csv"));
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::nullopt, dialog);
    sheet.setExcel(excel);
    sheet.show();
    // Return reaches the default button, which starts the export.
    QTest::keyClick(&sheet, Qt::Key_Return);  // "Exporter…" is the default button
    // The dialect chosen after the click plays no part: the bytes are built
    // from what the sheet showed at the click.
    sheet.setExcel(!excel);
    // Polled with QTRY, since the dialog may be asked after the key press has returned.
    QTRY_COMPARE(dialog.asked, 1);
    QCOMPARE(dialog.suggested, QStringLiteral("tavelo-2025-11_2026-09.csv"));
    // A successful export closes the sheet with an accepted result.
    QTRY_VERIFY(!sheet.isVisible());
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QFile file(*dialog.answer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    QCOMPARE(dialog.asked, 1);
    QVERIFY(!running.state().alert());
  }

  // The file is built from the library list the sheet counted, as it stood
  // at the click: a document the store took behind the list's back (not
  // yet shown) is not in it, and none counted is missing.
  void theFileHoldsExactlyTheDocumentsCounted() {
    DemoLibraryState running([] { return rangeFixture(); });
    const std::string library = DemoLibraryState::library().string();
    DocumentSnapshot unseen = filed("avril.pdf", "2026-04-01", "Inconnu", "7", "EUR", library + "/2026/2026-04");
    // Written straight into the store, so the library list the sheet counts (3) does not yet
    // include it; the expected bytes have no April row.
    unseen.addedAt = 2'000'000;
    QVERIFY(running.state().store()->upsertDocument(unseen).ok());
    QTemporaryDir out;
    AnsweringSaveDialog dialog;
    dialog.answer = out.filePath(QStringLiteral("export.csv"));
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::nullopt, dialog);
    sheet.setExcel(false);
    sheet.show();
    QCOMPARE(label(sheet, "countLabel"), QStringLiteral("3"));
    QTest::keyClick(&sheet, Qt::Key_Return);
    QTRY_VERIFY(!sheet.isVisible());
    QFile file(*dialog.answer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("date,fournisseur,montant,devise,chemin\r\n"
                                        "2025-11-30,SNCF,20.00,USD,2025/2025-11/nov.pdf\r\n"
                                        "2026-03-15,EDF,100.00,EUR,2026/2026-03/mars.pdf\r\n"
                                        "2026-09-02,Free,59.99,EUR,2026/2026-09/sept.pdf\r\n"));
    QVERIFY(!running.state().alert());
  }

  void aFailedWriteRaisesTheAlertAndKeepsTheSheetOpen_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("reason");
    // %1 stands for the temporary folder's path, filled in with arg when the alert is compared.
    QTest::newRow("missing folder") << QStringLiteral("absent/export.csv")
                                    << QStringLiteral("le dossier \u00AB %1/absent \u00BB n'existe pas.");
    QTest::newRow("a file where the folder should be") << QStringLiteral("fichier/export.csv")
                                                        << QStringLiteral("\u00AB %1/fichier \u00BB n'est pas un dossier.");
  }
  void aFailedWriteRaisesTheAlertAndKeepsTheSheetOpen() {
    QFETCH(QString, relative);
    QFETCH(QString, reason);
    DemoLibraryState running(rangeFixture);
    QTemporaryDir out;
    // A plain file named "fichier" means a path through it fails because it is not a folder.
    QFile blocker(out.filePath(QStringLiteral("fichier")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AnsweringSaveDialog dialog;
    dialog.answer = out.filePath(relative);
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::nullopt, dialog);
    sheet.show();
    // Called directly, without a key press; the dialog's answer leads to the failing path.
    sheet.exportDocuments();
    // The alert is the fixed prefix "Export impossible : " followed by the row's reason.
    QTRY_COMPARE(running.state().alert(), std::optional<QString>(QStringLiteral("Export impossible : ") + reason.arg(out.path())));
    QVERIFY(sheet.isVisible());
    // The sheet leaves its exporting state after a failure, so exporting can be tried again.
    QVERIFY(!sheet.isExporting());  // and it may be tried again
  }

  void aReadOnlyFolderIsReportedAndItsFileKept() {
    // Permissions do not stop the superuser from writing, so the check would not hold.
    if (geteuid() == 0) QSKIP("the superuser writes into read-only folders");
    DemoLibraryState running(rangeFixture);
    QTemporaryDir out;
    QFile existing(out.filePath(QStringLiteral("export.csv")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // Known contents, so the end of the test can show the failed export neither replaced nor
    // truncated the file.
    existing.write("ancien");
    existing.close();
    // The folder keeps read and search rights but loses write, so no file can be created in it.
    QFile::setPermissions(out.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    AnsweringSaveDialog dialog;
    dialog.answer = existing.fileName();
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::nullopt, dialog);
    sheet.show();
    sheet.exportDocuments();
    QTRY_VERIFY(!sheet.isExporting());
    // Write access comes back before any check, so the temporary folder can still be removed if a
    // check fails and ends the test early.
    QFile::setPermissions(out.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(running.state().alert(),
             std::optional<QString>(QStringLiteral("Export impossible : vous n'avez pas le droit d'écrire dans le dossier "
                                                   "\u00AB %1 \u00BB.").arg(out.path())));
    QVERIFY(sheet.isVisible());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("ancien"));
  }

  // The answer is left empty, so the dialog reports a cancel: no alert, no write, and the sheet
  // stays open and idle.
  void aCancelledSaveDialogChangesNothing() {
    DemoLibraryState running(rangeFixture);
    AnsweringSaveDialog dialog;
    ExportView sheet(running.state(), {"2026-09", "2026-03", "2025-11"}, std::nullopt, dialog);
    sheet.show();
    sheet.exportDocuments();
    QTRY_COMPARE(dialog.asked, 1);
    QTRY_VERIFY(!sheet.isExporting());
    QVERIFY(sheet.isVisible());
    QVERIFY(!running.state().alert());
  }
};

int main(int argc, char** argv) {
  // The home object lives for the whole run, built before the application object and destroyed
  // after it.
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  ExportViewTest test;
  // Runs every private slot in turn, each _data function feeding the rows of its test.
  return QTest::qExec(&test, argc, argv);
}
#include "ExportView_test.moc"
