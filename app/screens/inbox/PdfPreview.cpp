/*
 * Shows a PDF's pages stacked at the pane's width and draws only those in view, using bitmaps that
 * PdfPages produces on the pageDraws pool. PdfPages holds the document in a memory file along with
 * a queue of wanted renders. request replaces that queue and starts at most one draining worker,
 * which takes renders one at a time and hands each bitmap to the done callback off the GUI thread.
 * PdfPreview's paintEvent finds the pages in view, draws the bitmaps it has and asks again for any
 * whose wanted size changed. Replies return through a weakly held ReplyPath and are dropped for a
 * gone view or replaced pages. Once the quit flag is set, the queues empty.
 */
#include "app/screens/inbox/PdfPreview.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "app/shell/background/InBackground.h"

namespace tavelo {

namespace {

// Layout sizes in device-independent pixels.
constexpr int kPadding = 12;  // around the pages
constexpr int kGap = 10;      // between two pages

// Atomic because workers read it while the GUI thread sets it.
std::atomic<bool> g_quitting{false};

}  // namespace

// Example: 100×50 pixels need at least 20000 bytes; fewer, or an image that cannot be allocated,
// gives a null image. Rows are copied one at a time into each scanLine.
QImage imageOfPixels(const PreviewPixels& pixels) {
  QImage image(pixels.width, pixels.height, pixels.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (image.isNull() || pixels.rgba.size() < std::size_t(pixels.width) * std::size_t(pixels.height) * 4) return {};
  const std::size_t stride = std::size_t(pixels.width) * 4;
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(image.scanLine(y), pixels.rgba.data() + std::size_t(y) * stride, stride);
  // The forms the raster engine draws fastest.
  return image.convertToFormat(pixels.hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

// Connects only once, however many previews exist. If no application exists on the first call, no
// later call connects, and only closingDown() is then checked.
void watchForQuit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto* application = QCoreApplication::instance()) {
      QObject::connect(application, &QCoreApplication::aboutToQuit, [] { g_quitting = true; });
    }
  });
}

bool previewsQuitting() { return g_quitting || QCoreApplication::closingDown(); }

// True while either pool has work, reads or draws.
bool previewWorkInFlight() { return workInFlight(WorkPool::previewReads) || workInFlight(WorkPool::pageDraws); }

// ---- PdfPages

Result<std::shared_ptr<PdfPages>, PreviewFailure> PdfPages::load(const QByteArray& bytes,
                                                                 const PdfPageLimits& limits,
                                                                 std::shared_ptr<PreviewReader> reader,
                                                                 const PdfBounds& bounds) {
  // The constructor is private, so the object is made with new rather than make_shared.
  std::shared_ptr<PdfPages> pages(new PdfPages);
  pages->m_limits = limits;
  pages->m_reader = std::move(reader);
  // A negative descriptor means the memory file could not be made.
  pages->m_file = memoryFileOf(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
  if (pages->m_file < 0) return fail(PreviewFailure::reader);
  // Asks for at least one page even when maxPages is zero or negative. documentPageCount can then
  // exceed the pages listed.
  auto list = pages->m_reader->pdfPages(pages->m_file, std::max(1, limits.maxPages), bounds);
  if (!list) return fail(list.error());
  pages->m_documentPageCount = int(list->documentPageCount);
  pages->m_pageSizes.reserve(list->sizes.size());
  for (const auto& size : list->sizes) {
    // A page of no size still takes a sliver of the pane.
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
      pages->m_pageSizes.emplace_back(1, 1);
    else
      pages->m_pageSizes.emplace_back(size.width, size.height);
  }
  return pages;
}

// Closed when the last owner goes, which may be a draining worker.
PdfPages::~PdfPages() {
  if (m_file >= 0) ::close(m_file);
}

// Renders queued but not started are dropped. One already being drawn finishes with the callback
// that was current when it was taken. setPages sends an empty list and callback to cancel. A
// worker that is already draining picks up the new queue, so at most one runs per PdfPages.
void PdfPages::request(std::vector<PdfPageRender> renders, RenderDone done) {
  std::lock_guard lock(m_mutex);
  m_pending = std::move(renders);
  m_done = std::move(done);
  if (m_draining || m_pending.empty()) return;
  m_draining = true;
  // The worker holds the pages alive until it is done. Pages are drawn on a
  // pool of their own, apart from the files' reading, that quitting never
  // waits for: what a page that takes long to draw holds goes with the
  // process.
  runOn(WorkPool::pageDraws, [self = shared_from_this()] { self->drain(); });
}

// Each turn copies the front render and the current callback under the lock, then draws outside
// it, so that request can replace the queue meanwhile.
void PdfPages::drain() {
  for (;;) {
    PdfPageRender render;
    RenderDone done;
    {
      std::lock_guard lock(m_mutex);
      if (previewsQuitting()) m_pending.clear();
      if (m_pending.empty()) {
        // Cleared under the same lock as the emptiness check, so a request that arrives afterwards
        // starts a new worker.
        m_draining = false;
        return;
      }
      render = m_pending.front();
      m_pending.erase(m_pending.begin());
      done = m_done;
    }
    QImage image;
    // A refused render still reaches done, with a null image; for example, a width of 9000 exceeds
    // maxPageSide 8192.
    const bool withinLimits = render.page >= 0 && render.page < pageCount() && render.size.width() > 0 &&
                              render.size.height() > 0 && render.size.width() <= m_limits.maxPageSide &&
                              render.size.height() <= m_limits.maxPageSide &&
                              qint64(render.size.width()) * render.size.height() <= m_limits.maxPagePixels;
    if (withinLimits) {
      auto drawn = m_reader->drawPage(m_file, render.page, render.size.width(), render.size.height(),
                                      m_limits.maxPagePixels);
      if (drawn) image = imageOfPixels(*drawn);
    }
    // done is empty after a cancel, and the bitmap is then dropped.
    if (done) done(render, std::move(image));
  }
}

// ---- PdfPreview

PdfPreview::PdfPreview(QWidget* parent) : QAbstractScrollArea(parent), m_replies(ReplyPath::to(this)) {
  // Called here because previews are made on the GUI thread once the application exists.
  watchForQuit();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  viewport()->setBackgroundRole(QPalette::Mid);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(40);
}

PdfPreview::~PdfPreview() = default;

// Same pages: nothing happens. Otherwise the old pages' queue is cancelled, and the bitmaps and
// requests are cleared so the next paint asks afresh.
void PdfPreview::setPages(std::shared_ptr<PdfPages> pages) {
  if (pages == m_pages) return;
  if (m_pages) m_pages->request({}, {});
  m_pages = std::move(pages);
  m_rendered.clear();
  m_requested.clear();
  relayout();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

QImage PdfPreview::renderedPage(int index) const {
  const auto found = m_rendered.find(index);
  return found == m_rendered.end() ? QImage() : found->second.second;
}

QRect PdfPreview::pageRect(int index) const {
  return index >= 0 && std::size_t(index) < m_rects.size() ? m_rects[std::size_t(index)] : QRect();
}

// Example: a viewport 624 wide gives an inner width of 600. A page of 600×100000 points gets scale
// 1, which would make it 100000 high, above 20000, so scale becomes 0.2. That gives 120×20000,
// placed at x = 12 + 240 = 252.
void PdfPreview::relayout() {
  m_rects.clear();
  m_contentHeight = 0;
  if (!m_pages) {
    verticalScrollBar()->setRange(0, 0);
    return;
  }
  const PdfPageLimits& limits = m_pages->limits();
  const int inner = std::max(1, viewport()->width() - 2 * kPadding);
  qint64 top = kPadding;
  m_rects.reserve(std::size_t(m_pages->pageCount()));
  for (int i = 0; i < m_pages->pageCount(); ++i) {
    const QSizeF points = m_pages->pageSize(i);
    // The width of the pane, or narrower for a page that would be too tall.
    double scale = inner / points.width();
    if (points.height() * scale > limits.maxShownPageHeight) scale = limits.maxShownPageHeight / points.height();
    const int width = std::clamp(int(std::lround(points.width() * scale)), 1, inner);
    const int height = std::clamp(int(std::lround(points.height() * scale)), 1, limits.maxShownPageHeight);
    m_rects.emplace_back(kPadding + (inner - width) / 2, int(top), width, height);
    top += height + kGap;
  }
  // Removes the last gap and adds the bottom padding; top is 64-bit, so a long document is clamped
  // instead of overflowing.
  m_contentHeight = int(std::min<qint64>(top - kGap + kPadding, std::numeric_limits<int>::max()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

// Example: a 600×20000 rect at ratio 2 is 1200×40000. The pixel bound gives 0.289 and the side
// bound 8192/40000 = 0.2048, so the bitmap is 245×8192. Truncating keeps the size within the
// limits that drain checks.
QSize PdfPreview::renderSize(int index) const {
  const PdfPageLimits& limits = m_pages->limits();
  const QRect& rect = m_rects[std::size_t(index)];
  const double ratio = devicePixelRatioF();
  double width = rect.width() * ratio, height = rect.height() * ratio;
  // Bounded whatever the page's shape: fewer pixels, stretched when shown.
  const double scale = std::min({1.0, std::sqrt(double(limits.maxPagePixels) / (width * height)),
                                 limits.maxPageSide / width, limits.maxPageSide / height});
  return {std::max(1, int(width * scale)), std::max(1, int(height * scale))};
}

// Example: an old height of 2000 at value 500 becomes 1000 when the new height is 4000.
void PdfPreview::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const int oldHeight = m_contentHeight;
  const int oldValue = verticalScrollBar()->value();
  relayout();
  // Keep the same part of the document in view.
  if (oldHeight > 0) verticalScrollBar()->setValue(int(double(oldValue) * m_contentHeight / oldHeight));
}

// paintEvent draws from the scroll bar's value, so a repaint is all a scroll needs.
void PdfPreview::scrollContentsBy(int, int) { viewport()->update(); }

// lower_bound relies on the rects being in top-down order. A page whose bitmap has another size,
// after a resize or a change of pixel ratio, is drawn stretched while a new size is requested.
void PdfPreview::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  if (!m_pages || m_rects.empty()) return;
  const int offset = verticalScrollBar()->value();
  const QRect view(0, offset, viewport()->width(), viewport()->height());
  // The first page that reaches the view (pages are laid out top down).
  auto first = std::lower_bound(m_rects.begin(), m_rects.end(), view.top(),
                                [](const QRect& r, int y) { return r.bottom() < y; });
  std::vector<PdfPageRender> wanted;
  int firstShown = -1, lastShown = -1;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (auto it = first; it != m_rects.end() && it->top() <= view.bottom(); ++it) {
    const int index = int(it - m_rects.begin());
    if (firstShown < 0) firstShown = index;
    lastShown = index;
    const QRect target = it->translated(0, -offset);
    painter.fillRect(target, Qt::white);
    const QSize size = renderSize(index);
    const auto found = m_rendered.find(index);
    if (found != m_rendered.end() && !found->second.second.isNull()) {
      painter.drawImage(QRectF(target), found->second.second);
    }
    if (found == m_rendered.end() || found->second.first != size) wanted.push_back({index, size});
  }
  // Pages far from view are let go: only those in view and one page either
  // side keep their bitmaps.
  for (auto it = m_rendered.begin(); it != m_rendered.end();) {
    if (it->first < firstShown - 1 || it->first > lastShown + 1) it = m_rendered.erase(it);
    else ++it;
  }
  // Requests only when the wanted list changed. accept removes each arrival from m_requested, so
  // the paint that follows an arrival does not queue the same renders again.
  if (wanted != m_requested) {
    m_requested = wanted;
    // Each bitmap comes back to the view only while it exists.
    std::weak_ptr<ReplyPath> replies = m_replies;
    std::weak_ptr<PdfPages> weakPages = m_pages;
    // The callback runs on a worker. The view pointer is reached only through the posted call, and
    // only when both the reply path and the pages still exist.
    m_pages->request(std::move(wanted), [replies, view = this, weakPages](PdfPageRender render, QImage image) {
      if (const auto path = replies.lock()) {
        path->post([view, weakPages, render, image = std::move(image)]() mutable {
          if (auto pages = weakPages.lock()) view->accept(std::move(pages), render, std::move(image));
        });
      }
    });
  }
}

// Replies for pages that were replaced are dropped. A null image is stored too, so a page that
// failed is not asked for again at the same size.
void PdfPreview::accept(std::shared_ptr<PdfPages> pages, PdfPageRender render, QImage image) {
  if (pages != m_pages) return;
  std::erase(m_requested, render);
  m_rendered[render.page] = {render.size, std::move(image)};
  viewport()->update();
  Q_EMIT pageRendered(render.page);
}

}  // namespace tavelo
