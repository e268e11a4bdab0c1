// The preview pane: each kind of file (PDF, PNG, HEIC, text in UTF-8 or
// Latin-1, damaged or unreadable files) loaded off the GUI thread, large
// images scaled down, and results for a file the pane has left dropped.
#include <QApplication>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/screens/DocumentPreview.h"
#include "app/screens/PlaceholderView.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/ScreenFixtures.h"

using namespace tavelo;
using tavelo::fixtures::writeBytes;
using Kind = PreviewContent::Kind;

class DocumentPreviewTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;
  std::filesystem::path file(const char* name) const { return std::filesystem::path(m_dir.path().toStdString()) / name; }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    testing::writeInvoicePdf(file("facture.pdf"), 3);
    testing::writeReceiptPng(file("ticket.png"), m_dir.path().toStdString());
    testing::writeReceiptHeic(file("ticket.heic"), m_dir.path().toStdString());
    writeBytes(file("note.txt"), "Facture réglée le 3 mars\n");
    writeBytes(file("windows.txt"), "Caf\xE9 cr\xE8me : 3,50 \x80\n");  // Windows-1252 bytes
    writeBytes(file("empty.txt"), "");
    writeBytes(file("damaged.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntruncated");
    writeBytes(file("damaged.png"), std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "not an image");
  }

  void eachKindOfFile() {
    QThread* gui = QThread::currentThread();
    const PreviewContent pdf = loadPreviewContent(file("facture.pdf"), gui);
    QCOMPARE(pdf.kind, Kind::pdf);
    QCOMPARE(pdf.pdf->pageCount(), 3);
    QCOMPARE(pdf.pdf->thread(), gui);

    const PreviewContent png = loadPreviewContent(file("ticket.png"), gui);
    QCOMPARE(png.kind, Kind::image);
    QVERIFY(png.image.width() > 300 && png.image.height() > 200);
    // Black text on white: the decoded image is not empty or inverted.
    QCOMPARE(png.image.pixelColor(2, 2), QColor(Qt::white));

    const PreviewContent heic = loadPreviewContent(file("ticket.heic"), gui);
    QCOMPARE(heic.kind, Kind::image);
    QCOMPARE(heic.image.size(), png.image.size());

    QCOMPARE(loadPreviewContent(file("note.txt"), gui).text, QStringLiteral("Facture réglée le 3 mars\n"));
    // Not UTF-8: every byte is one Latin-1 character.
    const PreviewContent latin1 = loadPreviewContent(file("windows.txt"), gui);
    QCOMPARE(latin1.kind, Kind::text);
    QCOMPARE(latin1.text, QStringLiteral("Café crème : 3,50 \u0080\n"));
    const PreviewContent empty = loadPreviewContent(file("empty.txt"), gui);
    QCOMPARE(empty.kind, Kind::text);
    QVERIFY(empty.text.isEmpty());

    // A damaged PDF that is no image shows its bytes as text; so does a
    // damaged image.
    const PreviewContent damaged = loadPreviewContent(file("damaged.pdf"), gui);
    QCOMPARE(damaged.kind, Kind::text);
    QVERIFY(damaged.text.startsWith(QStringLiteral("%PDF-1.4")));
    QCOMPARE(loadPreviewContent(file("damaged.png"), gui).kind, Kind::text);

    QCOMPARE(loadPreviewContent(file("absent.pdf"), gui).kind, Kind::unavailable);
    QCOMPARE(loadPreviewContent(m_dir.path().toStdString(), gui).kind, Kind::unavailable);
  }

  void largeImagesAreScaledDownOffTheGuiThread() {
    // 4000 x 3000: 12 megapixels, wider than any pane.
    const auto big = file("big.png");
    testing::writeReceiptPng(big, m_dir.path().toStdString(), 1000);
    const PreviewContent content = loadPreviewContent(big, QThread::currentThread());
    QCOMPARE(content.kind, Kind::image);
    QVERIFY(content.image.width() <= kMaxPreviewWidth);
    QVERIFY(qint64(content.image.width()) * content.image.height() <= kMaxPreviewPixels);
    // Proportions kept: 300 x 220 points.
    QVERIFY(qAbs(double(content.image.width()) / content.image.height() - 300.0 / 220.0) < 0.01);
  }

  void paneShowsEachKind() {
    DocumentPreview preview;
    preview.resize(600, 700);
    preview.show();
    QSignalSpy changed(&preview, &DocumentPreview::contentChanged);
    QVERIFY(!preview.contentKind());  // the spinner until the first result

    preview.setUrl(file("facture.pdf"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
    QCOMPARE(preview.contentKind(), Kind::pdf);
    auto* pdfView = preview.findChild<QPdfView*>(QStringLiteral("previewPdf"));
    QVERIFY(pdfView->isVisible());
    QCOMPARE(pdfView->document(), preview.content().pdf.get());
    QCOMPARE(pdfView->pageMode(), QPdfView::PageMode::MultiPage);
    QCOMPARE(pdfView->zoomMode(), QPdfView::ZoomMode::FitToWidth);

    // While the next file loads, the previous content stays.
    preview.setUrl(file("windows.txt"));
    QCOMPARE(preview.contentKind(), Kind::pdf);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 20000);
    auto* text = preview.findChild<QPlainTextEdit*>(QStringLiteral("previewText"));
    QVERIFY(text->isVisible());
    QCOMPARE(text->toPlainText(), QStringLiteral("Café crème : 3,50 \u0080\n"));
    QVERIFY(!pdfView->document());

    preview.setUrl(file("ticket.heic"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, 20000);
    QCOMPARE(preview.contentKind(), Kind::image);
    QVERIFY(preview.findChild<QWidget*>(QStringLiteral("previewImage"))->isVisible());

    preview.setUrl(file("absent.pdf"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 4, 20000);
    auto* unavailable = preview.findChild<PlaceholderView*>(QStringLiteral("previewUnavailable"));
    QVERIFY(unavailable->isVisible());
    QCOMPARE(unavailable->title(), QStringLiteral("Aperçu indisponible"));
    QCOMPARE(unavailable->description(), QStringLiteral("absent.pdf"));

    // The same location again: nothing is reloaded.
    preview.setUrl(file("absent.pdf"));
    QTest::qWait(50);
    QCOMPARE(changed.count(), 4);
  }

  // The pane moves on before the first file is read: only the last file's
  // content is ever shown.
  void staleResultsAreDropped() {
    DocumentPreview preview;
    QSignalSpy changed(&preview, &DocumentPreview::contentChanged);
    preview.setUrl(file("big.png"));
    preview.setUrl(file("facture.pdf"));
    preview.setUrl(file("note.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
    QCOMPARE(preview.contentKind(), Kind::text);
    QCOMPARE(preview.content().text, QStringLiteral("Facture réglée le 3 mars\n"));
    // A late worker for an earlier file shows nothing.
    QTest::qWait(300);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(preview.contentKind(), Kind::text);
  }

  // The pane may go while a file is still being read.
  void paneGoesWhileLoading() {
    auto* preview = new DocumentPreview;
    preview->setUrl(file("big.png"));
    delete preview;
    QTest::qWait(500);
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  DocumentPreviewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DocumentPreview_test.moc"
