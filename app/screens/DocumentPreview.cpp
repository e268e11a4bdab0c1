/*
 * Shows the selected file in the detail pane, loading it off the GUI thread and switching the
 * stacked widget to the page that matches what was found. setUrl bumps a generation counter,
 * copies it into the shared Guard and queues loadPreviewContent on a two-thread pool. The worker
 * checks the Guard's generation before reading and posts its result back through the application
 * object. applyContent drops any result whose generation is stale and shows the PDF, the scaled
 * image, the text or the unavailable placeholder. The Guard is held by shared_ptr, so queued tasks
 * can still reach it after the widget is gone.
 */
#include "app/screens/DocumentPreview.h"

#include <leptonica/allheaders.h>

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cmath>

#include "app/screens/BusySpinner.h"
#include "app/screens/PlaceholderView.h"
#include "core/platform/ImageFile.h"

namespace tavelo {

namespace {

// Two workers: one decode may run while the next file is already read, and a
// burst of selections never runs more than two large decodes at once.
QThreadPool& previewPool() {
  // Created once, on the first call, and parented to the application object so it goes with it; a
  // QCoreApplication must already exist at that point.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool(QCoreApplication::instance());
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

// The bitmap as a QImage, scaled down first (by Leptonica's area mapping)
// when it is larger than the pane can use.
QImage previewImage(const Bitmap& bitmap) {
  const double width = bitmap.width(), height = bitmap.height();
  // The scale is the smallest of 1 (never enlarge), the width limit and the pixel-count limit;
  // e.g. 4000×3000 gives min(1, 0.512, √(8e6/12e6)≈0.816) = 0.512, about 2048×1536, while 1000×500
  // keeps 1 and makes no scaled copy.
  const double scale = std::min({1.0, kMaxPreviewWidth / width, std::sqrt(kMaxPreviewPixels / (width * height))});
  Pix* source = bitmap.pix();
  Pix* scaled = nullptr;
  if (scale < 1.0) {
    // The alpha variant carries transparency through the scaling; a failed scale returns a null
    // image, which loadPreviewContent treats as "not an image".
    scaled = bitmap.hasAlpha() ? pixScaleWithAlpha(source, float(scale), float(scale), nullptr, 1.0f)
                               : pixScale(source, float(scale), float(scale));
    if (!scaled) return {};
    source = scaled;
  }
  // Read from the pix actually converted, since it may be the scaled copy rather than the bitmap.
  const int w = pixGetWidth(source), h = pixGetHeight(source);
  const bool alpha = bitmap.hasAlpha();
  QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // A failed allocation leaves a null QImage, which is returned as is and sends the caller on to
  // the text reading.
  if (!image.isNull()) {
    const l_uint32* data = pixGetData(source);
    // Rows are stepped by Leptonica's words-per-line, not by the width, because each row may be
    // padded past its last pixel.
    const int wpl = pixGetWpl(source);
    for (int y = 0; y < h; ++y) {
      const l_uint32* row = data + std::size_t(y) * wpl;
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      // Leptonica keeps one pixel in a 32-bit word as 0xRRGGBBAA.
      for (int x = 0; x < w; ++x) {
        const l_uint32 p = row[x];
        // E.g. 0x11223344 becomes qRgba(0x11, 0x22, 0x33, 0x44); without alpha the low byte is
        // ignored and the pixel made opaque, as Format_RGB32 expects.
        out[x] = qRgba(int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), alpha ? int(p & 0xFF) : 255);
      }
    }
  }
  // Only the scaled copy is owned here; the original pix stays with the bitmap.
  if (scaled) pixDestroy(&scaled);
  return image;
}

}  // namespace

PreviewContent loadPreviewContent(const std::filesystem::path& file, QThread* pdfThread) {
  PreviewContent content;
  const QString path = QString::fromStdString(file.string());
  QFile handle(path);
  // An open or read failure returns the default Kind::unavailable, the only way this function
  // yields that kind.
  if (!handle.open(QIODevice::ReadOnly)) return content;
  // All bytes are kept in memory for the text reading at the end; the PDF and image attempts read
  // the file again by path.
  const QByteArray bytes = handle.readAll();
  if (handle.error() != QFileDevice::NoError) return content;
  handle.close();

  auto pdf = std::make_shared<QPdfDocument>();
  // A PDF with no pages is treated as "not a PDF" and falls through to the image attempt.
  if (pdf->load(path) == QPdfDocument::Error::None && pdf->pageCount() > 0) {
    // The document was created on this worker thread, which owns it; moving it hands it to the
    // thread whose QPdfView will use it.
    pdf->moveToThread(pdfThread);
    content.kind = PreviewContent::Kind::pdf;
    content.pdf = std::move(pdf);
    return content;
  }
  pdf.reset();

  // When there is no decoded bitmap, or its conversion gives a null image, the file is read as
  // text below.
  if (auto bitmap = decodeFirstImage(file)) {
    QImage image = previewImage(*bitmap);
    if (!image.isNull()) {
      content.kind = PreviewContent::Kind::image;
      content.image = std::move(image);
      return content;
    }
  }

  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  content.kind = PreviewContent::Kind::text;
  // Every byte is one Latin-1 character, so this reading cannot fail.
  content.text = utf8.hasError() ? QString::fromLatin1(bytes) : std::move(text);
  return content;
}

// An image drawn at the width of its scroll area, keeping its proportions.
class ScaledImageView final : public QWidget {
 public:
  // Height-for-width lets the resizable scroll area give the view exactly the height its image
  // needs at the current width.
  explicit ScaledImageView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  }

  // Clearing the cached pixmap forces a rescale on the next paint; updateGeometry makes the layout
  // ask heightForWidth again.
  void setImage(QImage image) {
    m_image = std::move(image);
    m_scaled = {};
    updateGeometry();
    update();
  }
  const QImage& image() const { return m_image; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (m_image.isNull()) return 0;
    const int inner = std::max(0, width - 2 * kPadding);
    // E.g. a 2000×1000 image at width 324: inner 300, height 150 + 24 = 174.
    return int(std::lround(double(inner) * m_image.height() / m_image.width())) + 2 * kPadding;
  }
  QSize sizeHint() const override { return {300, heightForWidth(300)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_image.isNull()) return;
    const QRect area = contentsRect();
    const int width = area.width();
    if (width <= 0) return;
    // The cache is scaled in device pixels and tagged with the ratio, so a 400-wide area on a
    // ratio-2 screen gets an 800-pixel pixmap drawn at 400 logical pixels.
    const qreal ratio = devicePixelRatioF();
    const int pixelWidth = int(width * ratio);
    // Rescaling happens only when the pixel width changes, so ordinary repaints reuse the cached
    // pixmap.
    if (m_scaled.isNull() || m_scaled.width() != pixelWidth) {
      m_scaled = QPixmap::fromImage(m_image.scaledToWidth(pixelWidth, Qt::SmoothTransformation));
      m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(area.topLeft(), m_scaled);
  }

 private:
  static constexpr int kPadding = 12;
  QImage m_image;
  QPixmap m_scaled;
};

struct DocumentPreview::Guard {
  // Becomes null when the widget is destroyed, which is what a late result checks before applying
  // itself.
  QPointer<DocumentPreview> preview;  // read on the GUI thread only
  // Atomic because pool workers read it while the GUI thread writes it.
  std::atomic<quint64> generation{0};
};

DocumentPreview::DocumentPreview(QWidget* parent)
    : QWidget(parent),
      m_guard(std::make_shared<Guard>()),
      m_pages(new QStackedWidget(this)),
      m_spinner(new BusySpinner(28)),
      m_pdfView(new QPdfView),
      m_imageScroll(new QScrollArea),
      m_imageView(new ScaledImageView(m_imageScroll)),
      m_textView(new QPlainTextEdit),
      m_unavailable(new PlaceholderView) {
  m_guard->preview = this;
  setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pages);

  auto* spinnerPage = new QWidget;
  auto* spinnerLayout = new QVBoxLayout(spinnerPage);
  spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
  // Added first, so it is the current page until the first applyContent; nothing switches back to
  // it afterwards.
  m_pages->addWidget(spinnerPage);

  m_pdfView->setObjectName(QStringLiteral("previewPdf"));
  m_pdfView->setPageMode(QPdfView::PageMode::MultiPage);
  m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  m_pages->addWidget(m_pdfView);

  m_imageScroll->setObjectName(QStringLiteral("previewImage"));
  m_imageScroll->setWidgetResizable(true);
  m_imageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_imageScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_imageScroll->setFrameShape(QFrame::NoFrame);
  m_imageScroll->setWidget(m_imageView);
  m_pages->addWidget(m_imageScroll);

  m_textView->setObjectName(QStringLiteral("previewText"));
  m_textView->setReadOnly(true);
  m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_textView->setFrameShape(QFrame::NoFrame);
  m_textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_textView->document()->setDocumentMargin(12);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Monospace at 92% of the widget's own point size.
  mono.setPointSizeF(font().pointSizeF() * 0.92);
  m_textView->setFont(mono);
  m_pages->addWidget(m_textView);

  m_unavailable->setObjectName(QStringLiteral("previewUnavailable"));
  m_pages->addWidget(m_unavailable);
}

DocumentPreview::~DocumentPreview() {
  // The PDF view must let go of the document before the document goes.
  m_pdfView->setDocument(nullptr);
}

void DocumentPreview::setUrl(const std::filesystem::path& url) {
  // The first call always loads, even for an empty path, because m_generation is still 0.
  if (m_generation != 0 && url == m_url) return;
  m_url = url;
  const quint64 generation = ++m_generation;
  m_guard->generation = generation;
  std::shared_ptr<Guard> guard = m_guard;
  // Captured here on the GUI thread so a PDF document can be moved to it from the worker.
  QThread* guiThread = thread();
  previewPool().start([guard, generation, url, guiThread] {
    // A file the pane has already left is not even read.
    if (guard->generation != generation) return;
    PreviewContent content = loadPreviewContent(url, guiThread);
    // Posting to the application object (on the GUI thread) rather than to this widget means a
    // destroyed preview never receives the call; the QPointer check covers that case.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, generation, content = std::move(content)]() mutable {
          if (guard->preview) guard->preview->applyContent(std::move(content), generation);
        },
        Qt::QueuedConnection);
  });
}

std::optional<PreviewContent::Kind> DocumentPreview::contentKind() const {
  if (!m_loaded) return std::nullopt;
  return m_content.kind;
}

void DocumentPreview::applyContent(PreviewContent content, quint64 generation) {
  // A result for a file the pane has left since.
  if (generation != m_generation) return;
  // Holds the old PDF until the end of the function, so the view has switched to the new document
  // or to none before the last reference is dropped.
  const std::shared_ptr<QPdfDocument> previous = m_content.pdf;
  m_content = std::move(content);
  m_loaded = true;
  switch (m_content.kind) {
    case PreviewContent::Kind::pdf:
      if (m_pdfView->document() != m_content.pdf.get()) m_pdfView->setDocument(m_content.pdf.get());
      m_pages->setCurrentWidget(m_pdfView);
      break;
    case PreviewContent::Kind::image:
      m_imageView->setImage(m_content.image);
      m_pages->setCurrentWidget(m_imageScroll);
      // A new image is shown from its top.
      m_imageScroll->verticalScrollBar()->setValue(0);
      break;
    case PreviewContent::Kind::text:
      m_textView->setPlainText(m_content.text);
      m_pages->setCurrentWidget(m_textView);
      break;
    case PreviewContent::Kind::unavailable:
      m_unavailable->setContent(QStringLiteral("eye.slash"), tr("Aperçu indisponible"),
                                QString::fromStdString(m_url.filename().string()));
      m_pages->setCurrentWidget(m_unavailable);
      break;
  }
  // Leaving the PDF page also detaches the view, so the previous document can be freed when
  // `previous` goes.
  if (m_content.kind != PreviewContent::Kind::pdf && m_pdfView->document()) m_pdfView->setDocument(nullptr);
  Q_EMIT contentChanged();
  (void)previous;  // the previous PDF goes only once the view has let go of it
}

}  // namespace tavelo
