#include "app/screens/inbox/DocumentPreview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/screens/common/BusySpinner.h"
#include "app/screens/common/PlaceholderView.h"
#include "app/shell/background/InBackground.h"
#include "core/platform/DisplayImage.h"
#include "core/reading/PreviewReader.h"

namespace tavelo {

namespace {

// What was read of a file: all of it (`whole`), or its beginning.
struct FileBytes {
  QByteArray bytes;
  bool whole = false;
};

// Reads a regular file, never through a link and never waiting for a writer:
// O_NOFOLLOW refuses a link in the file's place, O_NONBLOCK makes opening a
// FIFO return at once, and only then is the descriptor checked to be a
// regular file. Everything shown comes from this one descriptor. A file
// larger than `wholeBytes` has only its first `beginningBytes` read.
std::optional<FileBytes> readRegularFile(const std::filesystem::path& path, qint64 wholeBytes,
                                         qint64 beginningBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // A regular file: reads may block as usual from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return std::nullopt;

  FileBytes result;
  // What the file holds when it is opened; it may shrink meanwhile, and what
  // it grows by is not read.
  result.whole = status.st_size <= wholeBytes;
  const qint64 wanted = result.whole ? qint64(status.st_size) : beginningBytes;
  result.bytes.resize(wanted);
  qint64 got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd, result.bytes.data() + got, std::size_t(wanted - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  result.bytes.truncate(got);
  return result;
}

// pdfium looks for the header within the first kilobyte.
bool looksLikePdf(const QByteArray& bytes) { return bytes.left(1024).contains("%PDF"); }

// The number of bytes at the end of `bytes` that begin a UTF-8 sequence the
// end cuts short (0 when the last sequence is whole or not UTF-8 at all).
qsizetype cutSequenceLength(const QByteArray& bytes) {
  const qsizetype size = bytes.size();
  for (qsizetype back = 1; back <= std::min<qsizetype>(4, size); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The beginning of a file as text: UTF-8 when it is (a character cut by the
// end of what was read is left out), else every byte as one Latin-1
// character; at most `maxLines` lines.
void readText(const QByteArray& bytes, bool cut, const PreviewLimits& limits, PreviewContent& content) {
  const QByteArray utf8Part = cut ? bytes.left(bytes.size() - cutSequenceLength(bytes)) : bytes;
  // Stateless: a sequence left incomplete at the end is an error too.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(utf8Part);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);  // every byte is one Latin-1 character
  qsizetype lineEnd = -1;
  for (int line = 0; line < limits.maxTextLines; ++line) {
    lineEnd = text.indexOf(QLatin1Char('\n'), lineEnd + 1);
    if (lineEnd < 0) break;
  }
  if (lineEnd >= 0 && lineEnd + 1 < text.size()) {
    text.truncate(lineEnd + 1);
    cut = true;
  }
  content.kind = PreviewContent::Kind::text;
  content.text = std::move(text);
  content.textCut = cut;
}

// The text as shown: lines longer than `maxLineLength` in pieces of that
// length (text layout of one long line grows faster than its length), and a
// last line "…" when the file goes on.
QString shownText(const PreviewContent& content, int maxLineLength) {
  const QString& text = content.text;
  QString shown;
  shown.reserve(text.size() + text.size() / std::max(1, maxLineLength) + 2);
  qsizetype lineStart = 0;
  while (lineStart <= text.size()) {
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
    if (lineEnd < 0) lineEnd = text.size();
    qsizetype at = lineStart;
    while (at < lineEnd) {
      if (at > lineStart) shown += QLatin1Char('\n');
      qsizetype length = std::min<qsizetype>(maxLineLength, lineEnd - at);
      // A piece does not end between the two halves of a surrogate pair.
      if (at + length < lineEnd && text[at + length - 1].isHighSurrogate()) ++length;
      shown += QStringView(text).mid(at, length);
      at += length;
    }
    if (lineEnd == text.size()) break;
    shown += QLatin1Char('\n');
    lineStart = lineEnd + 1;
  }
  if (content.textCut) shown += content.text.endsWith(QLatin1Char('\n')) ? QStringLiteral("…") : QStringLiteral("\n…");
  return shown;
}

// What the preview's reader makes of `bytes` as an image.
Result<PreviewPixels, PreviewFailure> decodeImage(PreviewReader& reader, const QByteArray& bytes,
                                                  const DisplayImageBounds& bounds) {
  const int memory = memoryFileOf(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
  if (memory < 0) return fail(PreviewFailure::reader);
  auto decoded = reader.decodeImage(memory, bounds);
  ::close(memory);
  return decoded;
}

}  // namespace

PreviewContent loadPreviewContent(const std::filesystem::path& file, const PreviewLimits& limits, int imageWidth) {
  PreviewContent content;
  const std::optional<FileBytes> read = readRegularFile(file, limits.maxFileBytes, limits.maxTextBytes);
  if (!read) return content;
  const QByteArray& bytes = read->bytes;
  const std::shared_ptr<PreviewReader> reader = PreviewReader::shared(limits.readerProgram, limits.reader);

  DisplayImageBounds bounds;
  bounds.maxWidth = imageWidth > 0 ? std::min(imageWidth, limits.maxImageWidth) : limits.maxImageWidth;
  bounds.maxPixels = limits.maxImagePixels;

  if (!read->whole) {
    // Too large to be read whole: a PDF or an image (its header is enough to
    // tell) is not shown; anything else shows the beginning of its text.
    bounds.maxImagePixels = 0;
    if (looksLikePdf(bytes)) return content;
    const auto image = decodeImage(*reader, bytes, bounds);
    if (image || image.error() != PreviewFailure::notThisKind) return content;
    readText(bytes, true, limits, content);
    return content;
  }

  if (looksLikePdf(bytes)) {
    // The reader checks the streams before poppler sees them: a stream
    // inflated whole, or an image decoded whole, would be held while drawing.
    auto pdf = PdfPages::load(bytes, limits.pdf, reader, limits.pdfStreams);
    if (pdf) {
      content.kind = PreviewContent::Kind::pdf;
      content.pdf = std::move(*pdf);
      return content;
    }
    if (pdf.error() != PreviewFailure::notThisKind) return content;
  }

  auto decoded = decodeImage(*reader, bytes, bounds);
  if (decoded) {
    QImage image = imageOfPixels(*decoded);
    if (!image.isNull()) {
      content.kind = PreviewContent::Kind::image;
      content.image = std::move(image);
    }
    return content;
  }
  // An image whose header reads but which is too large to decode is no text,
  // nor is a file the reader could not get through.
  if (decoded.error() != PreviewFailure::notThisKind) return content;

  const bool cut = bytes.size() > limits.maxTextBytes;
  readText(cut ? bytes.left(limits.maxTextBytes) : bytes, cut, limits, content);
  return content;
}

// An image drawn at the width of its scroll area, keeping its proportions; a
// very tall one is drawn narrower, so that its height stays bounded.
class ScaledImageView final : public QWidget {
 public:
  explicit ScaledImageView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  }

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
    return shownSize(std::max(0, width - 2 * kPadding)).height() + 2 * kPadding;
  }
  QSize sizeHint() const override { return {300, heightForWidth(300)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_image.isNull()) return;
    const QRect area = contentsRect();
    const QSize shown = shownSize(area.width());
    if (shown.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(std::max(1, int(shown.width() * ratio)), std::max(1, int(shown.height() * ratio)));
    if (m_scaled.isNull() || m_scaled.size() != pixels) {
      m_scaled = QPixmap::fromImage(m_image.size() == pixels
                                        ? m_image
                                        : m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(area.topLeft(), m_scaled);
  }

 private:
  static constexpr int kPadding = 12;
  static constexpr int kMaxShownHeight = 20000;

  QSize shownSize(int width) const {
    if (width <= 0 || m_image.isNull()) return {};
    double scale = double(width) / m_image.width();
    if (m_image.height() * scale > kMaxShownHeight) scale = double(kMaxShownHeight) / m_image.height();
    return {std::max(1, int(std::lround(m_image.width() * scale))),
            std::max(1, int(std::lround(m_image.height() * scale)))};
  }

  QImage m_image;
  QPixmap m_scaled;
};

DocumentPreview::DocumentPreview(QWidget* parent, PreviewLimits limits)
    : QWidget(parent),
      m_limits(limits),
      m_latest(std::make_shared<std::atomic<quint64>>(0)),
      m_pages(new QStackedWidget(this)),
      m_spinner(new BusySpinner(28)),
      m_pdfView(new PdfPreview),
      m_imageScroll(new QScrollArea),
      m_imageView(new ScaledImageView(m_imageScroll)),
      m_textView(new QPlainTextEdit),
      m_unavailable(new PlaceholderView) {
  watchForQuit();
  setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pages);

  auto* spinnerPage = new QWidget;
  auto* spinnerLayout = new QVBoxLayout(spinnerPage);
  spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
  m_pages->addWidget(spinnerPage);

  m_pdfView->setObjectName(QStringLiteral("previewPdf"));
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
  m_textView->setUndoRedoEnabled(false);
  m_textView->document()->setDocumentMargin(12);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF() * 0.92);
  m_textView->setFont(mono);
  m_pages->addWidget(m_textView);

  m_unavailable->setObjectName(QStringLiteral("previewUnavailable"));
  m_pages->addWidget(m_unavailable);
}

DocumentPreview::~DocumentPreview() = default;

void DocumentPreview::setUrl(const std::filesystem::path& url) {
  if (m_generation != 0 && url == m_url) return;
  m_url = url;
  const quint64 generation = ++m_generation;
  *m_latest = generation;
  // Images are decoded at the pane's width in device pixels; the pane is
  // often not laid out yet, hence a floor.
  const int imageWidth = std::max(1024, int(width() * devicePixelRatioF()));
  const PreviewLimits limits = m_limits;
  // Files are read on a pool of their own that quitting never waits for (a
  // file on a hung network volume can block a read for minutes).
  inBackground(
      WorkPool::previewReads, this,
      [latest = m_latest, generation, url, limits, imageWidth]() -> std::optional<PreviewContent> {
        // A file the pane has already left is not even read.
        if (*latest != generation) return std::nullopt;
        PreviewContent content = loadPreviewContent(url, limits, imageWidth);
        if (previewsQuitting()) return std::nullopt;
        return content;
      },
      [this, generation](std::optional<PreviewContent> content) {
        if (content) applyContent(std::move(*content), generation);
      });
}

std::optional<PreviewContent::Kind> DocumentPreview::contentKind() const {
  if (!m_loaded) return std::nullopt;
  return m_content.kind;
}

void DocumentPreview::applyContent(PreviewContent content, quint64 generation) {
  // A result for a file the pane has left since.
  if (generation != m_generation) return;
  m_content = std::move(content);
  m_loaded = true;
  switch (m_content.kind) {
    case PreviewContent::Kind::pdf:
      m_pdfView->setPages(m_content.pdf);
      m_pages->setCurrentWidget(m_pdfView);
      break;
    case PreviewContent::Kind::image:
      m_imageView->setImage(m_content.image);
      m_pages->setCurrentWidget(m_imageScroll);
      m_imageScroll->verticalScrollBar()->setValue(0);
      break;
    case PreviewContent::Kind::text:
      m_textView->setPlainText(shownText(m_content, std::max(1, m_limits.maxLineLength)));
      m_pages->setCurrentWidget(m_textView);
      break;
    case PreviewContent::Kind::unavailable:
      m_unavailable->setContent(QStringLiteral("eye.slash"), tr("Aperçu indisponible"),
                                QString::fromStdString(m_url.filename().string()));
      m_pages->setCurrentWidget(m_unavailable);
      break;
  }
  if (m_content.kind != PreviewContent::Kind::pdf) m_pdfView->setPages(nullptr);
  if (m_content.kind != PreviewContent::Kind::image) m_imageView->setImage({});
  if (m_content.kind != PreviewContent::Kind::text) m_textView->clear();
  Q_EMIT contentChanged();
}

}  // namespace tavelo
