// DocumentPreview: the left half of the inbox screen's detail pane, showing
// the file of the selected document: PDF pages, an image scaled to the pane's
// width, text, or "Aperçu indisponible".
//
// The file is read and decoded on a worker thread (a 200-page PDF or a
// 60-megapixel photo must not hold the window); the result comes back to the
// GUI thread and is dropped when the pane has moved on to another file in the
// meantime. Large images are scaled down on the worker.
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

class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QThread;

namespace tavelo {

class BusySpinner;
class PlaceholderView;
class ScaledImageView;

struct PreviewContent {
  enum class Kind { pdf, image, text, unavailable };

  Kind kind = Kind::unavailable;
  std::shared_ptr<QPdfDocument> pdf;  // pdf: the opened document
  QImage image;                       // image: at most kMaxPreviewWidth wide
  QString text;                       // text
};

// Images are cut down to this width (and to kMaxPreviewPixels in all) before
// they reach the GUI thread.
inline constexpr int kMaxPreviewWidth = 2048;
inline constexpr qint64 kMaxPreviewPixels = 8'000'000;

// Reads `file` and tells what it is, in this order: unreadable
// (unavailable), a PDF, an image (PNG, JPEG, HEIC… through the core's
// decoder), UTF-8 text, else the bytes as Latin-1 text. A PDF document is
// handed over to `pdfThread` (the thread that will show it).
// REQUIRES: `pdfThread` outlives the call.
PreviewContent loadPreviewContent(const std::filesystem::path& file, QThread* pdfThread);

class DocumentPreview final : public QWidget {
  Q_OBJECT

 public:
  explicit DocumentPreview(QWidget* parent = nullptr);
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
  struct Guard;

  void applyContent(PreviewContent content, quint64 generation);

  std::filesystem::path m_url;
  std::shared_ptr<Guard> m_guard;
  quint64 m_generation = 0;
  bool m_loaded = false;
  PreviewContent m_content;

  QStackedWidget* m_pages;
  BusySpinner* m_spinner;
  QPdfView* m_pdfView;
  QScrollArea* m_imageScroll;
  ScaledImageView* m_imageView;
  QPlainTextEdit* m_textView;
  PlaceholderView* m_unavailable;
};

}  // namespace tavelo
