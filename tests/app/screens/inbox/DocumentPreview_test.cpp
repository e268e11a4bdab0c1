// The preview pane: each kind of file (PDF, PNG, HEIC, text in UTF-8 or
// Latin-1, damaged or unreadable files) loaded off the GUI thread, large
// images scaled down in colour, and results for a file the pane has left
// dropped. Hostile files: pages of any shape drawn into bounded bitmaps, text
// on one endless line, images too large to decode, and a link or a FIFO put
// in place of a held file.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include "app/screens/inbox/DocumentPreview.h"
#include "app/screens/common/PlaceholderView.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/ScreenFixtures.h"

using namespace tavelo;
using tavelo::fixtures::writeBytes;
using Kind = PreviewContent::Kind;

namespace {

// A PNG holding only a header (signature and IHDR, with its checksum) for a
// colour image of `width` x `height` pixels.
std::string pngHeaderOnly(quint32 width, quint32 height) {
  auto be32 = [](quint32 v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  quint32 crc = 0xFFFFFFFF;
  for (unsigned char c : chunk) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + chunk + be32(~crc) + be32(0) + "IDAT" + be32(0);
}

}  // namespace

class DocumentPreviewTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;
  std::filesystem::path file(const char* name) const { return std::filesystem::path(m_dir.path().toStdString()) / name; }

  // Shows `path` in `preview` and waits for its content.
  static void showFile(DocumentPreview& preview, const std::filesystem::path& path) {
    QSignalSpy changed(&preview, &DocumentPreview::contentChanged);
    preview.setUrl(path);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
  }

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
    const PreviewContent pdf = loadPreviewContent(file("facture.pdf"));
    QCOMPARE(pdf.kind, Kind::pdf);
    QCOMPARE(pdf.pdf->pageCount(), 3);

    const PreviewContent png = loadPreviewContent(file("ticket.png"));
    QCOMPARE(png.kind, Kind::image);
    QVERIFY(png.image.width() > 300 && png.image.height() > 200);
    // Black text on white: the decoded image is not empty or inverted.
    QCOMPARE(png.image.pixelColor(2, 2), QColor(Qt::white));

    const PreviewContent heic = loadPreviewContent(file("ticket.heic"));
    QCOMPARE(heic.kind, Kind::image);
    QCOMPARE(heic.image.size(), png.image.size());

    QCOMPARE(loadPreviewContent(file("note.txt")).text, QStringLiteral("Facture réglée le 3 mars\n"));
    // Not UTF-8: every byte is one Latin-1 character.
    const PreviewContent latin1 = loadPreviewContent(file("windows.txt"));
    QCOMPARE(latin1.kind, Kind::text);
    QCOMPARE(latin1.text, QStringLiteral("Café crème : 3,50 \u0080\n"));
    const PreviewContent empty = loadPreviewContent(file("empty.txt"));
    QCOMPARE(empty.kind, Kind::text);
    QVERIFY(empty.text.isEmpty());

    // A damaged PDF that is no image shows its bytes as text; so does a
    // damaged image.
    const PreviewContent damaged = loadPreviewContent(file("damaged.pdf"));
    QCOMPARE(damaged.kind, Kind::text);
    QVERIFY(damaged.text.startsWith(QStringLiteral("%PDF-1.4")));
    QCOMPARE(loadPreviewContent(file("damaged.png")).kind, Kind::text);

    QCOMPARE(loadPreviewContent(file("absent.pdf")).kind, Kind::unavailable);
    QCOMPARE(loadPreviewContent(m_dir.path().toStdString()).kind, Kind::unavailable);
  }

  void largeImagesAreScaledDownOffTheGuiThread() {
    // 4000 x 3000: 12 megapixels, wider than any pane.
    const auto big = file("big.png");
    testing::writeReceiptPng(big, m_dir.path().toStdString(), 1000);
    const PreviewLimits limits;
    const PreviewContent content = loadPreviewContent(big, limits);
    QCOMPARE(content.kind, Kind::image);
    QVERIFY(content.image.width() <= limits.maxImageWidth);
    QVERIFY(qint64(content.image.width()) * content.image.height() <= limits.maxImagePixels);
    // Proportions kept: 300 x 220 points.
    QVERIFY(qAbs(double(content.image.width()) / content.image.height() - 300.0 / 220.0) < 0.01);
    // At the pane's width when it is asked for.
    QCOMPARE(loadPreviewContent(big, limits, 700).image.width(), 700);
  }

  // A large colour photo shows in colour, not grey and not as its bytes; an
  // image whose header asks for more than can be decoded is unavailable, not
  // text.
  void largeColourImagesShowInColour() {
    const auto photo = file("photo.png");
    writeBytes(photo, testing::colourPhotoPng(6500, 6000));
    const PreviewContent content = loadPreviewContent(photo, {}, 1000);
    QCOMPARE(content.kind, Kind::image);
    QCOMPARE(content.image.width(), 1000);
    const QColor sky = content.image.pixelColor(100, 10), field = content.image.pixelColor(100, 900);
    QVERIFY2(sky.blue() > sky.red() + 100, qPrintable(sky.name()));
    QVERIFY2(field.green() > field.blue() + 60, qPrintable(field.name()));

    writeBytes(file("huge.png"), pngHeaderOnly(100'000, 100'000));
    QCOMPARE(loadPreviewContent(file("huge.png")).kind, Kind::unavailable);
    // Even when the file is too large to be read whole.
    PreviewLimits small;
    small.maxFileBytes = 100;
    QCOMPARE(loadPreviewContent(photo, small).kind, Kind::unavailable);
    QCOMPARE(loadPreviewContent(file("facture.pdf"), small).kind, Kind::unavailable);
  }

  // Each page is drawn into a bitmap of bounded size whatever its shape; the
  // page is shown no taller than the bound, a PDF that inflates beyond its
  // bound is not opened, and only the first pages of a long document are
  // laid out.
  void pdfPagesAreDrawnWithinBounds() {
    struct Case {
      const char* name;
      PdfRect box;
    };
    const Case cases[] = {{"tall.pdf", {0, 0, 1, 14400}},
                          {"narrow.pdf", {0, 0, 3, 14400}},
                          {"wide.pdf", {0, 0, 14400, 1}},
                          {"poster.pdf", {0, 0, 14400, 14400}}};
    PreviewLimits limits;
    limits.pdf.maxPagePixels = 500'000;
    limits.pdf.maxPageSide = 4000;
    for (const Case& c : cases) {
      fixtures::PdfPageLayout page;
      page.mediaBox = c.box;
      page.lines = {"Total"};
      writeBytes(file(c.name), fixtures::makePdf({page}));
      DocumentPreview preview(nullptr, limits);
      preview.resize(600, 700);
      preview.show();
      showFile(preview, file(c.name));
      QCOMPARE(preview.contentKind(), Kind::pdf);
      auto* view = preview.findChild<PdfPreview*>(QStringLiteral("previewPdf"));
      QVERIFY(view->isVisible());
      QTRY_VERIFY_WITH_TIMEOUT(!view->renderedPage(0).isNull(), 30000);
      const QImage drawn = view->renderedPage(0);
      QVERIFY2(qint64(drawn.width()) * drawn.height() <= limits.pdf.maxPagePixels, c.name);
      QVERIFY2(drawn.width() <= limits.pdf.maxPageSide && drawn.height() <= limits.pdf.maxPageSide, c.name);
      QVERIFY2(view->pageRect(0).height() <= limits.pdf.maxShownPageHeight, c.name);
      QVERIFY2(view->pageRect(0).width() <= view->viewport()->width(), c.name);
    }

    // A page whose content stream inflates beyond the bound is not opened at
    // all (the PDF library would hold it inflated whole while drawing).
    const QByteArray spaces = qCompress(QByteArray(2'000'000, ' '), 9).mid(4);  // the zlib data alone
    const std::string inflating = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                  "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                  "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >> "
                                  "endobj\n4 0 obj << /Length " + std::to_string(spaces.size()) +
                                  " /Filter /FlateDecode >>\nstream\n" + spaces.toStdString() +
                                  "\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    writeBytes(file("inflating.pdf"), inflating);
    QCOMPARE(loadPreviewContent(file("inflating.pdf"), limits).kind, Kind::pdf);
    limits.pdfStreams.maxStreamBytes = 1'000'000;
    QCOMPARE(loadPreviewContent(file("inflating.pdf"), limits).kind, Kind::unavailable);

    writeBytes(file("long.pdf"), fixtures::makePdf(std::vector<fixtures::PdfPageLayout>(7)));
    limits.pdf.maxPages = 4;
    const PreviewContent content = loadPreviewContent(file("long.pdf"), limits);
    QCOMPARE(content.pdf->documentPageCount(), 7);
    QCOMPARE(content.pdf->pageCount(), 4);
  }

  // Text: a bounded beginning, shown in lines of bounded length.
  void textIsShownFromABoundedBeginning() {
    PreviewLimits limits;
    limits.maxTextBytes = 64 * 1024;
    limits.maxLineLength = 500;
    limits.maxTextLines = 100;
    // 4 MB on one line.
    writeBytes(file("one-line.txt"), std::string(4 << 20, 'a'));
    DocumentPreview preview(nullptr, limits);
    preview.resize(600, 700);
    preview.show();
    showFile(preview, file("one-line.txt"));
    QCOMPARE(preview.contentKind(), Kind::text);
    QCOMPARE(preview.content().text.size(), limits.maxTextBytes);
    QVERIFY(preview.content().textCut);
    auto* text = preview.findChild<QPlainTextEdit*>(QStringLiteral("previewText"));
    QVERIFY(text->isVisible());
    int longest = 0;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
      longest = std::max(longest, block.length() - 1);
    }
    QCOMPARE(longest, limits.maxLineLength);
    QCOMPARE(text->document()->blockCount(), int(limits.maxTextBytes / limits.maxLineLength) + 1 + 1);  // and "…"
    QCOMPARE(text->document()->lastBlock().text(), QStringLiteral("…"));

    // Many short lines: at most maxTextLines of them.
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "ligne " + std::to_string(i) + "\n";
    writeBytes(file("lines.txt"), lines);
    const PreviewContent manyLines = loadPreviewContent(file("lines.txt"), limits);
    QCOMPARE(manyLines.text.count(QLatin1Char('\n')), limits.maxTextLines);
    QVERIFY(manyLines.textCut);

    // UTF-8 is told from the beginning alone: a character cut by its end is
    // left out, and what lies beyond it does not count.
    limits.maxTextBytes = 11;
    writeBytes(file("cut.txt"), "abcdefghij\xC3\xA9 et \xE9 plus loin");  // "é" across the bound
    QCOMPARE(loadPreviewContent(file("cut.txt"), limits).text, QStringLiteral("abcdefghij"));
    // A whole file ending inside a character is no UTF-8.
    writeBytes(file("ends-inside.txt"), "abc\xC3");
    QCOMPARE(loadPreviewContent(file("ends-inside.txt"), limits).text, QStringLiteral("abc\u00C3"));
    writeBytes(file("latin1.txt"), "abcdefghi\xE9 et plus loin");
    QCOMPARE(loadPreviewContent(file("latin1.txt"), limits).text, QStringLiteral("abcdefghié "));
  }

  // A held document replaced by a link shows nothing of the link's target;
  // replaced by a FIFO it is unavailable at once (nothing waits for a
  // writer, and the program can still quit).
  void linksAndFifosInPlaceOfAFileShowNothing() {
    writeBytes(file("secret.txt"), "mot de passe : hunter2\n");
    writeBytes(file("secret.pdf"), fixtures::makePdf({fixtures::PdfPageLayout{}}));
    const auto held = file("held.txt");
    DocumentPreview preview;
    preview.resize(600, 700);
    preview.show();
    auto* unavailable = preview.findChild<PlaceholderView*>(QStringLiteral("previewUnavailable"));
    for (const char* target : {"secret.txt", "secret.pdf"}) {
      std::filesystem::remove(held);
      std::filesystem::create_symlink(file(target), held);
      QCOMPARE(loadPreviewContent(held).kind, Kind::unavailable);
    }
    showFile(preview, held);
    QCOMPARE(preview.contentKind(), Kind::unavailable);
    QVERIFY(unavailable->isVisible());

    const auto fifo = file("held-fifo.pdf");
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    showFile(preview, fifo);
    QCOMPARE(preview.contentKind(), Kind::unavailable);
    QCOMPARE(unavailable->title(), QStringLiteral("Aperçu indisponible"));
    QCOMPARE(unavailable->description(), QStringLiteral("held-fifo.pdf"));
  }

  // The reader that parses a file for the preview crashes on it, or never
  // answers: the pane says the preview is unavailable, as for any file it
  // cannot show, and the program goes on.
  void aFileWhoseReaderFailsIsUnavailable() {
    writeBytes(file("crash.png"), "CRASH\n");
    writeBytes(file("crash.pdf"), "CRASH\n%PDF-1.4\n");
    writeBytes(file("hang.png"), "HANG\n");
    PreviewLimits limits;
    limits.readerProgram = TAVELO_MISBEHAVING_READER;
    limits.reader.wallClock = std::chrono::seconds(2);
    DocumentPreview preview(nullptr, limits);
    preview.resize(600, 700);
    preview.show();
    auto* unavailable = preview.findChild<PlaceholderView*>(QStringLiteral("previewUnavailable"));
    for (const char* name : {"crash.png", "crash.pdf", "hang.png"}) {
      showFile(preview, file(name));
      QCOMPARE(preview.contentKind(), Kind::unavailable);
      QVERIFY(unavailable->isVisible());
      QCOMPARE(unavailable->title(), QStringLiteral("Aperçu indisponible"));
      QCOMPARE(unavailable->description(), QString::fromUtf8(name));
    }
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
    auto* pdfView = preview.findChild<PdfPreview*>(QStringLiteral("previewPdf"));
    QVERIFY(pdfView->isVisible());
    QVERIFY(pdfView->pages() == preview.content().pdf);
    // The first page at the pane's width, drawn at that size.
    QTRY_VERIFY_WITH_TIMEOUT(!pdfView->renderedPage(0).isNull(), 20000);
    QCOMPARE(pdfView->pageRect(0).width(), pdfView->viewport()->width() - 24);
    QTRY_COMPARE_WITH_TIMEOUT(pdfView->renderedPage(0).width(),
                              int(pdfView->pageRect(0).width() * pdfView->devicePixelRatioF()), 20000);

    // While the next file loads, the previous content stays.
    preview.setUrl(file("windows.txt"));
    QCOMPARE(preview.contentKind(), Kind::pdf);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 20000);
    auto* text = preview.findChild<QPlainTextEdit*>(QStringLiteral("previewText"));
    QVERIFY(text->isVisible());
    QCOMPARE(text->toPlainText(), QStringLiteral("Café crème : 3,50 \u0080\n"));
    QVERIFY(!pdfView->pages());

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

    // The same location again: nothing is reloaded (no work is started).
    QTRY_VERIFY_WITH_TIMEOUT(!previewWorkInFlight(), 20000);
    preview.setUrl(file("absent.pdf"));
    QVERIFY(!previewWorkInFlight());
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
    // A late worker for an earlier file shows nothing: once every worker is
    // done, whatever they posted has been delivered.
    QTRY_VERIFY_WITH_TIMEOUT(!previewWorkInFlight(), 20000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(preview.contentKind(), Kind::text);
  }

  // The pane may go while a file is still being read.
  void paneGoesWhileLoading() {
    auto* preview = new DocumentPreview;
    preview->setUrl(file("big.png"));
    QVERIFY(previewWorkInFlight());
    delete preview;
    // The read runs to its end without the pane, and what it posts goes nowhere.
    QTRY_VERIFY_WITH_TIMEOUT(!previewWorkInFlight(), 20000);
    QCoreApplication::sendPostedEvents();
  }
};

int main(int argc, char** argv) {
  tavelo::testing::PrivateHome home;
  QApplication app(argc, argv);
  int status = 0;
  {
    DocumentPreviewTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  // Tests may wait: the workers of the panes that went meanwhile finish
  // before the libraries' globals go.
  QDeadlineTimer deadline(60000);
  while (previewWorkInFlight() && !deadline.hasExpired()) QTest::qWait(20);
  return status;
}

#include "DocumentPreview_test.moc"
