// The review form over a real running state: the date row, the problems
// footer and the disabled button, the destination preview, the vendor note,
// approval once only while it runs, the reveal call, the labels' keys and
// names, and how the destination's file name breaks.
#include <QAccessible>
#include <QApplication>
#include <QDateEdit>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "app/screens/common/WrappedElidedLabel.h"
#include "app/screens/common/Formatting.h"
#include "app/screens/inbox/ReviewForm.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingRevealer.h"
#include "tests/app/support/RunningState.h"
#include "tests/reading/ExtractionFixtures.h"
#include "tests/support/InvoiceTexts.h"

using namespace tavelo;
using testing::RunningState;
using testing::waitFor;

namespace {

// Held in the inbox: a vendor, no date, no amount.
DocumentSnapshot heldReceipt(RunningState& running) {
  fixtures::writeBytes(running.inbox / "ticket.txt", testing::kHeldReceipt);
  running.waitForInbox(1);
  return running.state->inbox().front();
}

struct FormParts {
  explicit FormParts(ReviewForm& form)
      : enterDate(form.findChild<QPushButton*>(QStringLiteral("enterDate"))),
        datePicker(form.findChild<QDateEdit*>(QStringLiteral("datePicker"))),
        vendor(form.findChild<QLineEdit*>(QStringLiteral("vendor"))),
        amount(form.findChild<QLineEdit*>(QStringLiteral("amount"))),
        currency(form.findChild<QLineEdit*>(QStringLiteral("currency"))),
        problems(form.findChild<QLabel*>(QStringLiteral("problems"))),
        folder(form.findChild<QLabel*>(QStringLiteral("destinationFolder"))),
        fileName(form.findChild<WrappedElidedLabel*>(QStringLiteral("destinationFileName"))),
        vendorNote(form.findChild<QWidget*>(QStringLiteral("vendorNote"))),
        validate(form.findChild<QPushButton*>(QStringLiteral("validate"))),
        reveal(form.findChild<QPushButton*>(QStringLiteral("reveal"))) {}

  QStringList problemLines() const {
    return problems->isVisible() ? problems->text().split(QLatin1Char('\n')) : QStringList();
  }
  QString noteText() const { return vendorNote->findChildren<QLabel*>().last()->text(); }

  QPushButton* enterDate;
  QDateEdit* datePicker;
  QLineEdit* vendor;
  QLineEdit* amount;
  QLineEdit* currency;
  QLabel* problems;
  QLabel* folder;
  WrappedElidedLabel* fileName;
  QWidget* vendorNote;
  QPushButton* validate;
  QPushButton* reveal;
};

}  // namespace

class ReviewFormTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void dateRowAndProblems() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    form.show();
    FormParts parts(form);

    // Nothing read but the vendor: the button to enter a date and three problems.
    QVERIFY(parts.enterDate->isVisible());
    QVERIFY(!parts.datePicker->isVisible());
    parts.vendor->setText(QStringLiteral("Boulangerie Martin"));
    QCOMPARE(parts.problemLines(), (QStringList{QStringLiteral("Date manquante"), QStringLiteral("Montant invalide")}));
    QVERIFY(!parts.validate->isEnabled());
    QCOMPARE(parts.folder->text(), QStringLiteral("sans-date/"));

    QTest::mouseClick(parts.enterDate, Qt::LeftButton);
    QVERIFY(parts.datePicker->isVisible());
    QCOMPARE(parts.datePicker->date(), QDate::currentDate());
    QCOMPARE(parts.problemLines(), QStringList{QStringLiteral("Montant invalide")});

    // ‘12,5’ in ‘eur’ is valid; the preview reads 12.5 EUR, the draft keeps ‘eur’.
    parts.amount->setText(QStringLiteral("12,5"));
    parts.currency->setText(QStringLiteral("eur"));
    QVERIFY(parts.problemLines().isEmpty());
    QVERIFY(parts.validate->isEnabled());
    QCOMPARE(form.makeRenameFields().amount, Decimal::parse("12.5"));
    QCOMPARE(form.makeRenameFields().currency, std::optional<std::string>("EUR"));
    QCOMPARE(form.draft().currency, std::string("eur"));

    // A picked day is the draft's date and the folder of the preview.
    parts.datePicker->setDate(QDate(2026, 9, 3));
    QCOMPARE(form.draft().date, DocumentDate::make(2026, 9, 3));
    QCOMPARE(parts.folder->text(), QStringLiteral("2026/2026-09/"));
    QVERIFY(parts.fileName->fullText().endsWith(QStringLiteral(".txt")));
    QVERIFY(!parts.fileName->fullText().contains(QLatin1Char('/')));

    // A day the document date refuses turns the row back into the button.
    parts.datePicker->setDate(QDate(1989, 12, 31));
    QVERIFY(!form.draft().date);
    QVERIFY(parts.enterDate->isVisible());
    QCOMPARE(parts.problemLines(), QStringList{QStringLiteral("Date manquante")});
    QVERIFY(!parts.validate->isEnabled());
  }

  void vendorNoteAndMissingVendor() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    const QString read = QString::fromStdString(document.extraction.vendor.value.value_or(""));
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    form.show();
    FormParts parts(form);
    QCOMPARE(parts.vendor->text(), read);
    QVERIFY(!parts.vendorNote->isVisible());

    parts.vendor->setText(QStringLiteral("  Boulangerie\tNeuve \u00A0"));
    QVERIFY(parts.vendorNote->isVisible());
    QCOMPARE(parts.noteText(), QStringLiteral("Tavelo reconnaîtra « Boulangerie\tNeuve » les prochaines fois."));
    QCOMPARE(form.makeRenameFields().vendor, std::optional<std::string>("Boulangerie\tNeuve"));

    parts.vendor->setText(read);
    QVERIFY(!parts.vendorNote->isVisible());

    // Blanks only: nothing to remember, so no note (never "«  »").
    parts.vendor->setText(QStringLiteral("   "));
    QVERIFY(!parts.vendorNote->isVisible());
    QCOMPARE(form.makeRenameFields().vendor, std::optional<std::string>(""));

    parts.vendor->clear();
    QVERIFY(parts.problemLines().contains(QStringLiteral("Fournisseur manquant")));
    QVERIFY(!parts.validate->isEnabled());
    QVERIFY(!parts.vendorNote->isVisible());
    QVERIFY(!form.makeRenameFields().vendor);
    QVERIFY(parts.fileName->fullText().contains(QStringLiteral("inconnu")));
  }

  // A vendor stored before names were bounded can pass a line edit's
  // default limit (32,767 characters): the field still holds all of it.
  void theVendorFieldHoldsAStoredValueWhole() {
    RunningState running;
    DocumentSnapshot document = heldReceipt(running);
    const std::string stored(40000, 'X');
    document.extraction.vendor = ExtractedField<std::string>::make(stored, 1.0, FieldOrigin::label);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    FormParts parts(form);
    QCOMPARE(parts.vendor->text().size(), qsizetype(stored.size()));
    QCOMPARE(form.makeRenameFields().vendor, std::optional<std::string>(stored));
  }

  void dotsShowWhatWasRead() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    const QList<ConfidenceDotView*> dots = form.findChildren<ConfidenceDotView*>();
    QCOMPARE(dots.size(), 4);
    const ExtractionResult& read = document.extraction;
    QCOMPARE(dots[0]->toolTip(), (ConfidenceDot{read.date.confidence, read.date.origin}.toolTip()));
    QCOMPARE(dots[1]->toolTip(), (ConfidenceDot{read.vendor.confidence, read.vendor.origin}.toolTip()));
    QVERIFY(dots[0]->toolTip().endsWith(QStringLiteral("— non trouvé")));
    // Typing changes the draft, not the dots.
    form.findChild<QLineEdit*>(QStringLiteral("vendor"))->setText(QStringLiteral("Autre"));
    QCOMPARE(dots[1]->toolTip(), (ConfidenceDot{read.vendor.confidence, read.vendor.origin}.toolTip()));
  }

  // Alt and a label's letter take the keyboard to its field, and reach the
  // date row without pressing its button. The letters are not the menus'
  // (Fichier, Édition, Aide) and no two are the same. Every field has a name.
  void labelsLeadToTheirFields() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    FormParts parts(form);

    QList<QKeySequence> taken{QKeySequence::mnemonic(QStringLiteral("&Fichier")),
                              QKeySequence::mnemonic(QStringLiteral("&Édition")),
                              QKeySequence::mnemonic(QStringLiteral("&Aide"))};
    int labelled = 0;
    for (const QLabel* label : form.findChildren<QLabel*>()) {
      if (!label->buddy()) continue;
      ++labelled;
      const QKeySequence mnemonic = QKeySequence::mnemonic(label->text());
      QVERIFY2(!mnemonic.isEmpty() && !taken.contains(mnemonic), qPrintable(label->text()));
      taken << mnemonic;
    }
    QCOMPARE(labelled, 4);

    const struct {
      Qt::Key key;
      QWidget* field;
    } rows[] = {{Qt::Key_O, parts.vendor}, {Qt::Key_M, parts.amount}, {Qt::Key_V, parts.currency},
                {Qt::Key_D, parts.enterDate}};
    for (const auto& row : rows) {
      QTest::keyClick(&form, row.key, Qt::AltModifier);
      QVERIFY2(row.field->hasFocus(), qPrintable(row.field->objectName()));
    }
    QVERIFY(!form.draft().date);
    // Pressed from the keyboard, the button gives way to the picker, which
    // keeps the keyboard; the label then leads to the picker.
    QTest::keyClick(parts.enterDate, Qt::Key_Space);
    QVERIFY(form.draft().date);
    QVERIFY(parts.datePicker->hasFocus());
    QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    QVERIFY(parts.datePicker->hasFocus());

    const struct {
      QWidget* field;
      const char* name;
    } names[] = {{parts.datePicker, "Date"},
                 {parts.vendor, "Fournisseur"},
                 {parts.amount, "Montant TTC"},
                 {parts.currency, "Devise"},
                 {parts.enterDate, "Saisir une date"},
                 {parts.validate, "Valider et classer"}};
    for (const auto& field : names) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field.field);
      QVERIFY(accessible);
      QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(field.name));
    }
  }

  // The file name breaks only after "/", a space, "_", "-" or ".", never
  // between two digits nor before the extension, on two lines at most, and is
  // shortened in the middle only when two lines cannot hold it.
  void fileNameBreaksBetweenWords() {
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('x'));
    const int narrowest = metrics.horizontalAdvance(QStringLiteral("W…W"));
    auto isBreak = [](QChar c) { return QStringLiteral("/ _-.").contains(c); };
    const QString names[] = {
        QStringLiteral("2026-03_Boulangerie Martin_4,11 EUR.txt"),
        QStringLiteral("2026-03_Association sportive du quartier - saison 2026_278,80 EUR.txt"),
        QStringLiteral("sans-date_inconnu_1234.56 USD.pdf"),
        QStringLiteral("FactureDuClubPourLeTresorierEtLesVerificateursAuxComptes2026.pdf"),
    };
    for (const QString& name : names) {
      for (int chars = 4; chars <= 80; ++chars) {
        const int width = chars * charWidth;
        const QStringList lines = middleElidedLines(name, metrics, width, 2);
        const QString where = name + QStringLiteral(" @") + QString::number(chars) + QStringLiteral(": ") +
                              lines.join(QStringLiteral(" | "));
        QVERIFY2(!lines.isEmpty() && lines.size() <= 2, qPrintable(where));
        for (qsizetype i = 0; i < lines.size(); ++i) {
          QVERIFY2(metrics.horizontalAdvance(lines[i]) <= std::max(width, narrowest), qPrintable(where));
          if (i + 1 == lines.size()) continue;
          const QString& line = lines[i];
          QVERIFY2(isBreak(line.back()), qPrintable(where));
          QVERIFY2(!(line.size() > 1 && line[line.size() - 2].isDigit() && lines[i + 1].front().isDigit()),
                   qPrintable(where));
          QVERIFY2(lines[i + 1].contains(QLatin1Char('.')), qPrintable(where));
        }
        const QString joined = lines.join(QString());
        const qsizetype cut = joined.indexOf(QChar(0x2026));
        if (cut < 0) {
          QCOMPARE(joined, name);
        } else {
          QVERIFY2(name.startsWith(joined.left(cut)) && name.endsWith(joined.mid(cut + 1)), qPrintable(where));
        }
      }
    }
    // Two lines hold it whole: nothing is cut.
    QCOMPARE(middleElidedLines(names[0], metrics, 24 * charWidth, 2),
             (QStringList{QStringLiteral("2026-03_Boulangerie "), QStringLiteral("Martin_4,11 EUR.txt")}));
    const QString noAmount = QStringLiteral("sans-date_Parking Centre_montant-inconnu.txt");
    QCOMPARE(middleElidedLines(noAmount, metrics, 42 * charWidth, 2),
             (QStringList{QStringLiteral("sans-date_Parking Centre_montant-"), QStringLiteral("inconnu.txt")}));
  }

  void revealShowsTheCurrentFile() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    FormParts parts(form);
    QCOMPARE(parts.reveal->text(), QStringLiteral("Afficher"));
    QCOMPARE(parts.reveal->toolTip(), QStringLiteral("Afficher dans le gestionnaire de fichiers"));
    QTest::mouseClick(parts.reveal, Qt::LeftButton);
    QCOMPARE(revealer.revealed, std::vector<std::filesystem::path>{document.currentURL});
  }

  // Ctrl+Return files only when the button is enabled, and once only while
  // the filing runs.
  void controlReturnFilesOnce() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    int done = 0;
    form.setOnDone([&] { ++done; });
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    FormParts parts(form);
    QSignalSpy alerts(running.state.get(), &AppState::alertChanged);

    // No date yet: the shortcut does nothing. A filing would be under way at
    // once (the form works from the moment it asks); the one filing below,
    // done once with one document in the library, shows none was asked here.
    QTest::keyClick(parts.amount, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(!form.isWorking());
    QCOMPARE(done, 0);
    QCOMPARE(running.state->inbox().size(), std::size_t(1));

    QTest::mouseClick(parts.enterDate, Qt::LeftButton);
    parts.vendor->setText(QStringLiteral("Boulangerie Martin"));
    parts.amount->setText(QStringLiteral("4,20"));
    QVERIFY(parts.validate->isEnabled());
    QTest::keyClick(parts.amount, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(form.isWorking());
    QVERIFY(!parts.validate->isEnabled());
    QVERIFY(parts.validate->text().isEmpty());  // the spinner instead
    // The other controls stay usable meanwhile.
    QVERIFY(parts.vendor->isEnabled());
    QTest::keyClick(parts.amount, Qt::Key_Return, Qt::ControlModifier);
    form.validateAndFile();

    QVERIFY(waitFor([&] { return !form.isWorking(); }));
    QCOMPARE(done, 1);
    QVERIFY(running.waitForInbox(0));
    QCOMPARE(running.state->library().size(), std::size_t(1));
    QCOMPARE(alerts.count(), 0);
    QCOMPARE(parts.validate->text(), QStringLiteral("Valider et classer"));
  }

  // A filing that fails leaves the form as the user left it.
  void failedFilingKeepsTheDraft() {
    RunningState running;
    const DocumentSnapshot document = heldReceipt(running);
    testing::RecordingRevealer revealer;
    ReviewForm form(*running.state, revealer, document);
    int done = 0;
    form.setOnDone([&] { ++done; });
    FormParts parts(form);
    QTest::mouseClick(parts.enterDate, Qt::LeftButton);
    parts.vendor->setText(QStringLiteral("Boulangerie Martin"));
    parts.amount->setText(QStringLiteral("4,20"));
    std::filesystem::remove(document.currentURL);  // the file vanished

    QTest::mouseClick(parts.validate, Qt::LeftButton);
    QVERIFY(waitFor([&] { return !form.isWorking(); }));
    QCOMPARE(done, 0);
    QVERIFY(running.state->alert().has_value());
    QCOMPARE(parts.amount->text(), QStringLiteral("4,20"));
    QCOMPARE(form.draft().vendor, std::string("Boulangerie Martin"));
    QVERIFY(parts.validate->isEnabled());
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  ReviewFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ReviewForm_test.moc"
