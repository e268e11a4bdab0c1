// DocumentPreview: the left half of the inbox screen's detail pane, showing
// the file of the selected document: PDF pages, an image scaled to the pane's
// width, text, or "Aperçu indisponible".
//
// Every file is treated as hostile. It is opened without following a link
// and without blocking (a FIFO or a device put in its place is refused, never
// waited on), and only as a regular file; what is shown is read from that one
// descriptor, a bounded amount of it. Images are decoded in colour at the
// size they are shown, PDF pages drawn into bitmaps of bounded size, and text
// cut to a bounded beginning shown in lines of bounded length, so that no
// file's size or shape can exhaust memory or hold the window.
//
// The file is read and decoded on a worker thread; the result comes back to
// the GUI thread and is dropped when the pane has moved on to another file in
// the meantime. The workers are never waited for, not even when the program
// quits.
//
// Thread contract: DocumentPreview is GUI-thread only; loadPreviewContent may
// run on any thread.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/screens/inbox/PdfPreview.h"
#include "core/platform/PdfBounds.h"

class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

namespace tavelo {

class BusySpinner;
class PlaceholderView;
class ScaledImageView;

// The preview's bounds, each with its default.
struct PreviewLimits {
  // A file is read whole, to be tried as a PDF or an image, up to this size
  // (100 MB). A larger PDF or image is "Aperçu indisponible"; a larger file of
  // anything else shows the beginning of its text.
  qint64 maxFileBytes = 100'000'000;
  // Text: at most this much of the beginning is read and shown (256 KB), in
  // at most maxTextLines lines; a line longer than maxLineLength characters
  // is shown in pieces of that length, one under the other.
  qint64 maxTextBytes = 256 * 1024;
  int maxTextLines = 2000;
  int maxLineLength = 1000;
  // Images are decoded at most this wide (device pixels; the pane's width
  // when it is known and smaller) and at most this many pixels in all.
  int maxImageWidth = 2048;
  qint64 maxImagePixels = 8'000'000;
  PdfPageLimits pdf;
  // A PDF whose streams inflate beyond these, or which holds an image larger
  // than these, is not opened: "Aperçu indisponible".
  PdfBounds pdfStreams;
  // PDFs and images are parsed and decoded by the preview's document reader
  // (the installed one when empty), kept apart from reading's. Each page or
  // image may cost it 512 MiB of address space, 10 s of CPU time and 15 s from
  // request to answer; past any of them, "Aperçu indisponible".
  std::filesystem::path readerProgram;
  ReaderLimits reader{std::uint64_t{512} << 20, std::chrono::seconds(10), std::chrono::seconds(15)};
};

struct PreviewContent {
  enum class Kind { pdf, image, text, unavailable };

  Kind kind = Kind::unavailable;
  std::shared_ptr<PdfPages> pdf;  // pdf: the opened document
  QImage image;                   // image: decoded at most the width asked for
  QString text;                   // text: the beginning of the file
  bool textCut = false;           // text: the file goes on beyond `text`
};

// Reads `file` and tells what it is, in this order: unreadable, or not a
// regular file, or a link (unavailable); a PDF (one that would cost too much
// memory to draw is unavailable); an image (PNG, JPEG, HEIC…
// through the core's decoder; an image too large to decode is unavailable);
// UTF-8 text; else the bytes as Latin-1 text. PDFs and images are told and
// decoded by the preview's reader; when it fails (a crash, a limit, its
// deadline), unavailable. Images are decoded at most
// `imageWidth` device pixels wide (and within `limits`).
PreviewContent loadPreviewContent(const std::filesystem::path& file, const PreviewLimits& limits = {},
                                  int imageWidth = 0);

class DocumentPreview final : public QWidget {
  Q_OBJECT

 public:
  explicit DocumentPreview(QWidget* parent = nullptr, PreviewLimits limits = {});
  ~DocumentPreview() override;

  // Loads the file when the location differs from the one shown (or being
  // loaded). The previous content stays until the new one is ready; the
  // spinner shows only before the first result.
  void setUrl(const std::filesystem::path& url);
  const std::filesystem::path& url() const { return m_url; }

  // What is shown; missing until the first load has finished.
  std::optional<PreviewContent::Kind> contentKind() const;
  const PreviewContent& content() const { return m_content; }

 Q_SIGNALS:
  // A load finished and its content is now shown.
  void contentChanged();

 private:

  void applyContent(PreviewContent content, quint64 generation);

  PreviewLimits m_limits;
  std::filesystem::path m_url;
  // The file asked for last, shared with the reads: one for a file the pane
  // has left is not even started.
  std::shared_ptr<std::atomic<quint64>> m_latest;
  quint64 m_generation = 0;
  bool m_loaded = false;
  PreviewContent m_content;

  QStackedWidget* m_pages;
  BusySpinner* m_spinner;
  PdfPreview* m_pdfView;
  QScrollArea* m_imageScroll;
  ScaledImageView* m_imageView;
  QPlainTextEdit* m_textView;
  PlaceholderView* m_unavailable;
};

}  // namespace tavelo
