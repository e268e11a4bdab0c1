// PdfPages and PdfPreview: the preview pane's PDF, its pages one under the
// other at the width of the pane, each drawn into a bitmap of bounded size
// whatever the page's shape, and only the pages in view.
//
// The program never parses the PDF itself: its page list and each page's
// bitmap come from the preview's document reader, a process of its own under
// limits (PreviewReader). A page can take long to draw (a content stream that
// inflates to a great size, thousands of drawing operators): every request
// to the reader runs on a worker, never on the GUI thread.
//
// Thread contract: PdfPages is made on a worker (PdfPages::load) and is then
// safe to use from any thread; PdfPreview is GUI-thread only. Render workers
// are not waited for when the program quits.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/reading/PreviewReader.h"

namespace tavelo {

class ReplyPath;

struct PdfPageLimits {
  // At most this many leading pages are shown.
  int maxPages = 500;
  // A page's bitmap holds at most this many pixels (16 MB), and each side at
  // most maxPageSide pixels; a larger page is drawn smaller and stretched.
  qint64 maxPagePixels = 4'000'000;
  int maxPageSide = 8192;
  // A page is shown at the width of the pane, or narrower when it would then
  // be taller than this (in device-independent pixels).
  int maxShownPageHeight = 20000;
};

// True once the application quits (from aboutToQuit on): preview work still
// running is then dropped, and what it holds is left to the process's end.
// watchForQuit() starts watching; call it on the GUI thread, once the
// application object exists.
bool previewsQuitting();
void watchForQuit();

// Whether preview work (a file read, a page drawn) is queued or running. A program that quits meanwhile
// ends without its static clean-up (std::_Exit): the libraries' globals
// would otherwise be torn down under a worker still using them.
bool previewWorkInFlight();

// The reader's pixels as an image the raster engine draws fast; null when
// they are not whole.
QImage imageOfPixels(const PreviewPixels& pixels);

// One page wanted at one bitmap size.
struct PdfPageRender {
  int page = 0;
  QSize size;
  friend bool operator==(const PdfPageRender&, const PdfPageRender&) = default;
};

class PdfPages : public std::enable_shared_from_this<PdfPages> {
 public:
  // The document in `bytes` (kept in a memory file the reader is handed),
  // as `reader` reads it: notThisKind when they do not open as a PDF with at
  // least one page, tooLarge when a stream passes `bounds`, reader when the
  // reader failed. Page sizes are read here, on the calling worker.
  static Result<std::shared_ptr<PdfPages>, PreviewFailure> load(const QByteArray& bytes, const PdfPageLimits& limits,
                                                                std::shared_ptr<PreviewReader> reader,
                                                                const PdfBounds& bounds = {});
  ~PdfPages();
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;

  int pageCount() const { return int(m_pageSizes.size()); }     // pages shown
  int documentPageCount() const { return m_documentPageCount; }  // pages in the file
  // Page `index`'s size in points (72 per inch), as shown (rotation applied).
  QSizeF pageSize(int index) const { return m_pageSizes[std::size_t(index)]; }
  const PdfPageLimits& limits() const { return m_limits; }

  // The renders wanted now, in order, replacing those asked for earlier and
  // not yet started. `done` is called on a worker with each bitmap (null
  // when the page could not be drawn); sizes beyond the limits are refused.
  using RenderDone = std::function<void(PdfPageRender, QImage)>;
  void request(std::vector<PdfPageRender> renders, RenderDone done);

 private:
  PdfPages() = default;
  void drain();

  int m_file = -1;  // the memory file holding the document
  std::shared_ptr<PreviewReader> m_reader;
  std::vector<QSizeF> m_pageSizes;
  int m_documentPageCount = 0;
  PdfPageLimits m_limits;

  std::mutex m_mutex;
  std::vector<PdfPageRender> m_pending;  // guarded by m_mutex
  RenderDone m_done;                     // guarded by m_mutex
  bool m_draining = false;               // guarded by m_mutex
};

class PdfPreview final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit PdfPreview(QWidget* parent = nullptr);
  ~PdfPreview() override;

  // Shows `pages` (nullptr: nothing) from its top.
  void setPages(std::shared_ptr<PdfPages> pages);
  const std::shared_ptr<PdfPages>& pages() const { return m_pages; }

  // The bitmap drawn for page `index`, null when none has been drawn or it
  // was let go (pages far from view are let go).
  QImage renderedPage(int index) const;
  // Where page `index` is shown, in content coordinates (device-independent
  // pixels from the top of the first page's padding).
  QRect pageRect(int index) const;

 Q_SIGNALS:
  // A page's bitmap arrived and is shown.
  void pageRendered(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void relayout();
  QSize renderSize(int index) const;
  void accept(std::shared_ptr<PdfPages> pages, PdfPageRender render, QImage image);

  std::shared_ptr<PdfPages> m_pages;
  std::shared_ptr<ReplyPath> m_replies;  // the way back from the page draws
  std::vector<QRect> m_rects;  // per page, content coordinates
  int m_contentHeight = 0;
  std::map<int, std::pair<QSize, QImage>> m_rendered;  // page → size asked, bitmap
  std::vector<PdfPageRender> m_requested;
};

}  // namespace tavelo
