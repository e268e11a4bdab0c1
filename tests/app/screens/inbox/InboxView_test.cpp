// The inbox screen over a real running state: its rows, the empty states,
// the three selection rules and the keyboard's way through the screen, with
// documents that went through the real pipeline from a real watched folder.
#include <QAccessible>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest>

#include "app/screens/inbox/DocumentPreview.h"
#include "app/screens/inbox/InboxList.h"
#include "app/screens/common/Formatting.h"
#include "app/screens/inbox/InboxView.h"
#include "app/screens/common/PlaceholderView.h"
#include "app/screens/inbox/ReviewForm.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingRevealer.h"
#include "tests/app/support/RunningState.h"
#include "tests/reading/ExtractionFixtures.h"

using namespace tavelo;
using testing::RunningState;
using testing::waitFor;

namespace {

// A receipt with a vendor and no date or amount: the pipeline holds it.
void dropReceipt(const RunningState& running, const std::string& name, int number) {
  fixtures::writeBytes(running.inbox / name,
                       "Boulangerie Martin\nTicket de caisse n° " + std::to_string(number) + "\nMerci de votre visite\n");
}

// Files `document` through the state, as a review elsewhere would.
bool fileElsewhere(AppState& state, const DocumentSnapshot& document) {
  const ReviewDraft draft(DocumentDate::make(2026, 3, 14), "Boulangerie Martin", "4,20", "EUR");
  std::optional<bool> filed;
  state.approve(document, *draft.validated(document.extraction), [&](bool ok) { filed = ok; });
  return waitFor([&] { return filed.has_value(); }) && *filed;
}

// What the window shows on the screen now, in `area` (view coordinates): the
// pixels last painted, not a fresh rendering.
QImage onScreen(QWidget& view, const QRect& area) {
  return view.screen()->grabWindow(view.winId()).toImage().copy(area);
}

// Whether a few pixels of `image` pass `test`.
bool shows(const QImage& image, const std::function<bool(QColor)>& test) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (test(image.pixelColor(x, y))) ++count;
    }
  }
  return count >= 5;
}

// Whether `image` holds the red of "Fichier introuvable".
bool showsRed(const QImage& image) {
  return shows(image, [](QColor c) { return c.red() > 160 && c.green() < 110 && c.blue() < 110; });
}

bool showsColour(const QImage& image, const QColor& colour) {
  return shows(image, [&](QColor c) { return c.rgb() == colour.rgb(); });
}

QRect areaOf(const QWidget& widget, const QWidget& view, int margin = 0) {
  return QRect(widget.mapTo(&view, QPoint(0, 0)), widget.size()).adjusted(-margin, -margin, margin, margin);
}

}  // namespace

class InboxViewTest : public QObject {
  Q_OBJECT

 private:
  testing::RecordingRevealer m_revealer;

  static void clickRow(InboxView& view, int row) {
    auto* list = view.findChild<QListView*>(QStringLiteral("inboxList"));
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }

 private Q_SLOTS:
  void emptyInbox() {
    RunningState running;
    QVERIFY(running.isRunning());
    InboxView view(*running.state, m_revealer);
    view.resize(1200, 700);
    view.show();
    QCOMPARE(view.windowTitle(), QStringLiteral("À valider"));
    QVERIFY(!view.selection());
    auto* overlay = view.findChild<QLabel*>(QStringLiteral("inboxEmpty"));
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->text(), QStringLiteral("Inbox vide"));
    auto* placeholder = view.findChild<PlaceholderView*>(QStringLiteral("detailPlaceholder"));
    QVERIFY(placeholder->isVisible());
    QCOMPARE(placeholder->title(), QStringLiteral("Rien à valider"));
    QCOMPARE(placeholder->description(),
             QStringLiteral("Les nouvelles factures sont classées automatiquement quand Tavelo est sûr de lui."));
    QVERIFY(!view.preview() && !view.reviewForm());
  }

  // First display: the first document; a chosen document stays chosen, with
  // its draft, while others arrive and the lists reload.
  void selectionAndDraftSurviveRefreshes() {
    RunningState running;
    dropReceipt(running, "ticket-1.txt", 1);
    QVERIFY(running.waitForInbox(1));
    dropReceipt(running, "ticket-2.txt", 2);
    QVERIFY(running.waitForInbox(2));
    InboxView view(*running.state, m_revealer);
    view.resize(1200, 700);
    view.show();
    QCOMPARE(view.selection(), running.state->inbox().front().id);
    QVERIFY(view.preview() && view.reviewForm());
    QCOMPARE(view.reviewForm()->document().id, running.state->inbox().front().id);
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("inboxEmpty"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(view.preview()->contentKind() == PreviewContent::Kind::text, 20000);

    clickRow(view, 1);
    const Uuid chosen = running.state->inbox()[1].id;
    QCOMPARE(view.selection(), chosen);
    ReviewForm* form = view.reviewForm();
    QCOMPARE(form->document().id, chosen);
    auto* vendor = form->findChild<QLineEdit*>(QStringLiteral("vendor"));
    vendor->setText(QStringLiteral("Boulangerie corrigée"));

    // A newer document is listed first: the choice stays, at its new row.
    dropReceipt(running, "ticket-3.txt", 3);
    QVERIFY(running.waitForInbox(3));
    QCOMPARE(view.selection(), chosen);
    QCOMPARE(running.state->inbox()[2].id, chosen);
    auto* list = view.findChild<QListView*>(QStringLiteral("inboxList"));
    QCOMPARE(list->currentIndex().row(), 2);
    QCOMPARE(view.reviewForm(), form);
    QCOMPARE(form->draft().vendor, std::string("Boulangerie corrigée"));

    QVERIFY(running.refreshed());
    QCOMPARE(view.selection(), chosen);
    QCOMPARE(view.reviewForm(), form);
    QCOMPARE(vendor->text(), QStringLiteral("Boulangerie corrigée"));
  }

  // The selected document leaves the inbox (filed by someone else): the
  // first document is selected; once the inbox is empty, nothing is.
  void selectionFollowsTheList() {
    RunningState running;
    for (int i = 1; i <= 3; ++i) {
      dropReceipt(running, "ticket-" + std::to_string(i) + ".txt", i);
      QVERIFY(running.waitForInbox(std::size_t(i)));
    }
    InboxView view(*running.state, m_revealer);
    view.show();
    // The middle one goes: the first document is chosen, not its neighbour.
    clickRow(view, 1);
    const DocumentSnapshot second = running.state->inbox()[1];
    QCOMPARE(view.selection(), second.id);

    QVERIFY(fileElsewhere(*running.state, second));
    QVERIFY(running.waitForInbox(2));
    QCOMPARE(view.selection(), running.state->inbox().front().id);
    QCOMPARE(view.reviewForm()->document().id, running.state->inbox().front().id);

    QVERIFY(fileElsewhere(*running.state, running.state->inbox().back()));
    QVERIFY(running.waitForInbox(1));
    QVERIFY(fileElsewhere(*running.state, running.state->inbox().front()));
    QVERIFY(running.waitForInbox(0));
    QVERIFY(!view.selection());
    QVERIFY(!view.reviewForm());
    QCOMPARE(view.findChild<PlaceholderView*>(QStringLiteral("detailPlaceholder"))->title(),
             QStringLiteral("Rien à valider"));
    QVERIFY(view.findChild<QLabel*>(QStringLiteral("inboxEmpty"))->isVisible());
  }

  // Filing from the form: the selection goes to the first document of the
  // reloaded inbox, and the form is a fresh one.
  void reviewMovesSelectionToTheFirstDocument() {
    RunningState running;
    for (int i = 1; i <= 3; ++i) {
      dropReceipt(running, "ticket-" + std::to_string(i) + ".txt", i);
      QVERIFY(running.waitForInbox(std::size_t(i)));
    }
    // As in the main window, a sidebar comes before the screen.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* sidebar = new QListWidget;
    sidebar->addItem(QStringLiteral("À valider"));
    layout->addWidget(sidebar);
    InboxView& view = *new InboxView(*running.state, m_revealer);
    layout->addWidget(&view);
    window.show();
    clickRow(view, 1);
    const Uuid reviewed = running.state->inbox()[1].id;
    ReviewForm* form = view.reviewForm();
    QCOMPARE(form->document().id, reviewed);
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("enterDate")), Qt::LeftButton);
    form->findChild<QLineEdit*>(QStringLiteral("vendor"))->setText(QStringLiteral("Boulangerie Martin"));
    form->findChild<QLineEdit*>(QStringLiteral("amount"))->setText(QStringLiteral("4,20"));
    auto* validate = form->findChild<QPushButton*>(QStringLiteral("validate"));
    QVERIFY(validate->isEnabled());
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    validate->setFocus(Qt::TabFocusReason);
    QTest::keyClick(validate, Qt::Key_Space);

    QVERIFY(running.waitForInbox(2));
    QVERIFY(waitFor([&] { return view.reviewForm() && view.reviewForm()->document().id != reviewed; }));
    QCOMPARE(view.selection(), running.state->inbox().front().id);
    // The keyboard is back on the list, on the row now selected.
    auto* list = view.findChild<QListView*>(QStringLiteral("inboxList"));
    QTRY_COMPARE(QApplication::focusWidget(), list);
    QCOMPARE(list->currentIndex().row(), 0);
    QVERIFY(list->selectionModel()->isSelected(list->currentIndex()));
    QVERIFY(!view.reviewForm()->draft().date);
    QCOMPARE(running.state->library().size(), std::size_t(1));
    QVERIFY(std::filesystem::exists(running.state->library().front().currentURL));
  }

  // A held file removed behind Tavelo's back: its row shows "Fichier
  // introuvable" on the screen at once, in red, also once selected, and says
  // so to assistive tools.
  void vanishedFileShowsAtOnce() {
    RunningState running;
    dropReceipt(running, "ticket-1.txt", 1);
    QVERIFY(running.waitForInbox(1));
    dropReceipt(running, "ticket-2.txt", 2);
    QVERIFY(running.waitForInbox(2));
    InboxView view(*running.state, m_revealer);
    view.resize(1200, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(view.preview()->contentKind().has_value(), 20000);
    auto* list = view.findChild<QListView*>(QStringLiteral("inboxList"));
    const QModelIndex second = list->model()->index(1, 0);
    const QRect row = areaOf(*list->viewport(), view).intersected(
        list->visualRect(second).translated(list->viewport()->mapTo(&view, QPoint(0, 0))));
    QVERIFY(!row.isEmpty());
    QTRY_VERIFY(!onScreen(view, row).isNull());
    QVERIFY(!showsRed(onScreen(view, row)));

    std::filesystem::remove(running.state->inbox()[1].currentURL);
    QTRY_VERIFY(showsRed(onScreen(view, row)));
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    QVERIFY(rows && rows->tableInterface());
    const QString vanishedName = rows->tableInterface()->cellAt(1, 0)->text(QAccessible::Name);
    QVERIFY(vanishedName.endsWith(QStringLiteral(", Fichier introuvable")));
    QCOMPARE(rows->tableInterface()->cellAt(0, 0)->text(QAccessible::Name),
             QStringLiteral("ticket-2.txt, Boulangerie Martin · —"));

    // Selected, the line keeps its red over the highlight.
    clickRow(view, 1);
    QVERIFY(list->selectionModel()->isSelected(second));
    const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
    QTRY_VERIFY(showsRed(onScreen(view, row)) && showsColour(onScreen(view, row), highlight));
    QCOMPARE(running.state->inbox().size(), std::size_t(2));
  }

  // Tab goes round the list, the preview and the form's controls in reading
  // order, never through the area that holds the form, and each stop shows
  // that it has the keyboard.
  void everyStopShowsFocus() {
    RunningState running;
    dropReceipt(running, "ticket-1.txt", 1);
    QVERIFY(running.waitForInbox(1));
    InboxView view(*running.state, m_revealer);
    view.resize(1200, 700);
    view.show();
    QApplication::setActiveWindow(&view);
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QTRY_VERIFY_WITH_TIMEOUT(view.preview()->contentKind() == PreviewContent::Kind::text, 20000);
    ReviewForm* form = view.reviewForm();
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("enterDate")), Qt::LeftButton);
    form->findChild<QLineEdit*>(QStringLiteral("amount"))->setText(QStringLiteral("4,20"));
    QVERIFY(form->findChild<QPushButton*>(QStringLiteral("validate"))->isEnabled());

    auto* list = view.findChild<QListView*>(QStringLiteral("inboxList"));
    list->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops{list};
    for (int i = 0; i < 20; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      if (now == list) break;
      // The date picker's own line edit stands for it; Tab goes through its
      // day, month and year before it leaves.
      if (now->parentWidget() && qobject_cast<QDateEdit*>(now->parentWidget())) now = now->parentWidget();
      if (stops.back() != now) stops << now;
    }
    QCOMPARE(QApplication::focusWidget(), list);
    QStringList names;
    for (QWidget* stop : stops) names << stop->objectName();
    QCOMPARE(names, (QStringList{QStringLiteral("inboxList"), QStringLiteral("previewText"),
                                 QStringLiteral("datePicker"), QStringLiteral("vendor"), QStringLiteral("amount"),
                                 QStringLiteral("currency"), QStringLiteral("reveal"), QStringLiteral("validate")}));

    auto* vendor = form->findChild<QLineEdit*>(QStringLiteral("vendor"));
    for (QWidget* stop : stops) {
      // The stop and a few pixels around it, with the keyboard on it and
      // then on a control far from it.
      const QRect area = areaOf(*stop, view, 4);
      auto seen = [&](QWidget* focus) {
        focus->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        return view.grab(area).toImage();
      };
      const QImage focused = seen(stop);
      const QImage elsewhere = seen(stop == list ? static_cast<QWidget*>(vendor) : list);
      QVERIFY2(focused != elsewhere, qPrintable(stop->objectName()));
    }
  }

  void rowTexts() {
    DocumentSnapshot document;
    document.originalURL = "/ailleurs/facture-originale-de-mars.pdf";
    document.currentURL = "/ici/ici.pdf";
    InboxRowText row = InboxRowText::of(document, true);
    QCOMPARE(row.title, QStringLiteral("facture-originale-de-mars.pdf"));
    QCOMPARE(row.subtitle, QStringLiteral("Fournisseur ? · —"));
    QCOMPARE(row.status, InboxRowText::Status::none);

    document.extraction.vendor = ExtractedField<std::string>::make("Énergie Ouest", 1.0, FieldOrigin::label);
    document.extraction.amount = ExtractedField<Decimal>::make(*Decimal::parse("84.2"), 1.0, FieldOrigin::label);
    QCOMPARE(InboxRowText::of(document, true).subtitle, QStringLiteral("Énergie Ouest · 84,20\u00A0€"));

    // The file test said the file is gone; before its first answer, nothing is said.
    row = InboxRowText::of(document, false);
    QCOMPARE(row.status, InboxRowText::Status::missingFile);
    QCOMPARE(row.statusText, QStringLiteral("Fichier introuvable"));
    QCOMPARE(InboxRowText::of(document, std::nullopt).status, InboxRowText::Status::none);
    QVERIFY(InboxRowText::of(document, std::nullopt).statusText.isEmpty());

    // An error text wins over a missing file.
    document.error = "Classement impossible : fileMissing";
    row = InboxRowText::of(document, false);
    QCOMPARE(row.status, InboxRowText::Status::error);
    QCOMPARE(row.statusText, QStringLiteral("Classement impossible : fileMissing"));

    // A vendor of megabytes (stored before names were bounded) is cut before layout.
    document.error.reset();
    document.extraction.vendor = ExtractedField<std::string>::make(std::string(4 << 20, 'X'), 1.0, FieldOrigin::label);
    QVERIFY(InboxRowText::of(document, true).subtitle.size() < kMaxShownCharacters + 20);
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  InboxViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "InboxView_test.moc"
