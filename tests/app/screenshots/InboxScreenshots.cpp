// Shows the inbox screen in a real window over a running state and saves one
// picture per preview kind (a held PDF, a HEIC photo of a receipt, a damaged
// file, a Latin-1 text file, a vanished file), the form with a problem shown,
// and the list after a validation. Usage: tavelo_inbox_screenshots <folder>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include "app/screens/DocumentPreview.h"
#include "app/screens/InboxView.h"
#include "app/screens/ReviewForm.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingRevealer.h"
#include "tests/app/support/RunningState.h"
#include "tests/app/support/ScreenFixtures.h"

using namespace tavelo;

namespace {

// Returns a copy of the first inbox entry whose original file name matches, or nullopt when none
// does. Matching on originalURL rather than currentURL lets an entry still be found after its file
// has moved or disappeared.
std::optional<DocumentSnapshot> listed(const AppState& state, const std::string& name) {
  for (const auto& document : state.inbox()) {
    if (document.originalURL.filename() == name) return document;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tavelo-inbox-shots");
  QDir().mkpath(out);

  testing::RunningState running;
  running.state->settings().setThreshold(1.0);
  // The folder above the library is the working folder that renderText is given for drawing the
  // receipt.
  const auto scratch = running.library.parent_path();
  // No total on the PDF and no date on the receipt: both wait for review.
  fixtures::PdfPageLayout page;
  page.fontSize = 16;
  page.lines = {"ENERGIE OUEST", "Facture n° F-2026-118", "Date : 14/03/2026", "Consommation de mars"};
  // Twelve copies of the same page make a twelve-page invoice, none of them with a total.
  std::vector<fixtures::PdfPageLayout> pages(12, page);
  fixtures::writeBytes(running.inbox / "energie-ouest-facture-mars-2026-client-004512.pdf", fixtures::makePdf(pages));
  const Bitmap receipt = fixtures::renderText(
      scratch, {"BOULANGERIE ÉTOILE", "12 rue des Lilas, Paris", "2 croissants", "Total TTC : 3,80 €"}, 300, 220, 14, 110);
  fixtures::writeHeic(running.inbox / "IMG_2041.heic", {&receipt});
  // The catalogue dictionary is cut off and never closed, so this file serves as the damaged PDF.
  fixtures::writeBytes(running.inbox / "scan-casse.pdf", "%PDF-1.7\n%\xE2\xE3\n1 0 obj << /Type /Catalog /Pages 2 0 R");
  // The escaped bytes are single-byte Latin-1 characters rather than UTF-8, which makes this the
  // Latin-1 text preview.
  fixtures::writeBytes(running.inbox / "note-pressing.txt",
                       "Pressing du March\xE9\nChemise + pantalon\nTotal : 14,50 \x80\nMerci et \xE0 bient\xF4t\n");
  fixtures::writeBytes(running.inbox / "ticket-parking.txt", "Parking Centre\nTicket 4471\n");
  // Waits up to two minutes for all five files to be listed. The removal below dereferences the
  // lookup, so the parking ticket has to be in the inbox first.
  testing::waitFor([&] { return running.state->inbox().size() == 5; }, 120000);
  // One file vanishes behind the application's back.
  std::filesystem::remove(listed(*running.state, "ticket-parking.txt")->currentURL);

  testing::RecordingRevealer revealer;
  InboxView view(*running.state, revealer);
  view.setWindowTitle(QStringLiteral("Tavelo — À valider"));
  view.resize(1300, 760);
  view.show();

  // Given a name, selects that document and waits until the preview shows its current file and has
  // a content kind. An empty name grabs the view as it stands. There is a fixed pause before every
  // grab.
  auto shoot = [&](const std::string& name, const QString& file) {
    if (!name.empty()) {
      const auto document = listed(*running.state, name);
      if (!document) {
        qWarning("not in the inbox: %s", name.c_str());
        return;
      }
      view.setSelection(document->id);
      testing::waitFor([&] { return view.preview()->url() == document->currentURL && view.preview()->contentKind(); }, 30000);
    }
    QTest::qWait(400);
    view.grab().save(out + QLatin1Char('/') + file);
  };
  shoot("energie-ouest-facture-mars-2026-client-004512.pdf", QStringLiteral("1-pdf.png"));
  shoot("IMG_2041.heic", QStringLiteral("2-heic.png"));
  shoot("scan-casse.pdf", QStringLiteral("3-damaged.png"));
  shoot("note-pressing.txt", QStringLiteral("4-latin1-text.png"));
  shoot("ticket-parking.txt", QStringLiteral("5-vanished.png"));

  // Selects the receipt again so the review form belongs to it before it is edited, which saves
  // 2-heic.png a second time.
  shoot("IMG_2041.heic", QStringLiteral("2-heic.png"));
  ReviewForm* form = view.reviewForm();
  form->findChild<QLineEdit*>(QStringLiteral("vendor"))->setText(QStringLiteral("  Boulangerie Étoile "));
  // The letter O in place of a zero gives the form an amount problem to show. The vendor keeps its
  // stray spaces.
  form->findChild<QLineEdit*>(QStringLiteral("amount"))->setText(QStringLiteral("3,8O"));
  shoot({}, QStringLiteral("6-form-problem.png"));

  form->findChild<QLineEdit*>(QStringLiteral("amount"))->setText(QStringLiteral("3,80"));
  // The receipt has no date, so one is entered whenever the draft still lacks it.
  if (!form->draft().date) form->findChild<QPushButton*>(QStringLiteral("enterDate"))->click();
  form->validateAndFile();
  // Filing is done once the inbox is down to four entries and the view has replaced its review
  // form.
  testing::waitFor([&] { return running.state->inbox().size() == 4 && view.reviewForm() != form; }, 60000);
  shoot({}, QStringLiteral("7-after-validation.png"));
  return 0;
}
