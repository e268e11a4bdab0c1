#include "core/platform/PdfDocument.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <leptonica/allheaders.h>

namespace tavelo {

namespace {

// Poppler reports every syntax error of a damaged file on stderr; the caller
// learns of failures from the results instead.
void quietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

PdfPage::PdfPage(std::shared_ptr<poppler::document> document, poppler::page* page)
    : m_document(std::move(document)), m_page(page) {}
PdfPage::~PdfPage() = default;
PdfPage::PdfPage(PdfPage&&) noexcept = default;
PdfPage& PdfPage::operator=(PdfPage&&) noexcept = default;

std::optional<std::string> PdfPage::text() const {
  // The physical layout keeps each printed row on one line: a label and its
  // amount in another column stay together.
  const poppler::byte_array utf8 = m_page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
  std::string text(utf8.begin(), utf8.end());
  // Poppler ends the text of a page with a line end and a form feed (an empty
  // page gives the form feed alone); the page's own text has neither.
  if (!text.empty() && text.back() == '\f') text.pop_back();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

PdfRect PdfPage::mediaBox() const {
  const poppler::rectf r = m_page->page_rect(poppler::media_box);
  return {r.x(), r.y(), r.width(), r.height()};
}

int PdfPage::rotation() const {
  switch (m_page->orientation()) {
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    case poppler::page::portrait: break;
  }
  return 0;
}

std::optional<Bitmap> PdfPage::draw(int width, int height) const {
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxBitmapPixels) return std::nullopt;
  const PdfRect media = mediaBox();
  const poppler::rectf crop = m_page->page_rect(poppler::crop_box);
  if (media.width <= 0 || media.height <= 0 || crop.width() <= 0 || crop.height() <= 0) return std::nullopt;
  const int rot = rotation();
  const bool turned = rot == 90 || rot == 270;
  const double xres = 72.0 * width / (turned ? media.height : media.width);
  const double yres = 72.0 * height / (turned ? media.width : media.height);
  // What poppler draws (the crop box) must itself stay within the bound.
  const double cropPixels = crop.width() * crop.height() * (xres / 72.0) * (yres / 72.0);
  if (!(cropPixels <= double(kMaxBitmapPixels))) return std::nullopt;

  // Where the crop box lands in the turned media box, in points from the top
  // left: x and y of the crop box from the media box's lower left corner.
  const double cx = crop.x() - media.x, cy = crop.y() - media.y;
  const double cw = crop.width(), ch = crop.height();
  double left = 0, top = 0;
  switch (rot) {
    case 90: left = cy; top = cx; break;
    case 180: left = media.width - (cx + cw); top = cy; break;
    case 270: left = media.height - (cy + ch); top = media.width - (cx + cw); break;
    default: left = cx; top = media.height - (cy + ch); break;
  }

  quietPoppler();
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_argb32);
  poppler::image drawn = renderer.render_page(m_page.get(), turned ? yres : xres, turned ? xres : yres);
  if (!drawn.is_valid() || drawn.width() <= 0 || drawn.height() <= 0) return std::nullopt;

  auto bitmap = Bitmap::create(width, height);
  if (!bitmap) return std::nullopt;
  bitmap->fill({255, 255, 255, 255});
  // Poppler's ARGB32 is one native 32-bit word per pixel, 0xAARRGGBB.
  const int ox = int(std::lround(left * xres / 72.0)), oy = int(std::lround(top * yres / 72.0));
  const int x0 = std::max(ox, 0), y0 = std::max(oy, 0);
  const int x1 = std::min(ox + drawn.width(), width), y1 = std::min(oy + drawn.height(), height);
  l_uint32* dst = pixGetData(bitmap->pix());
  const std::size_t wpl = pixGetWpl(bitmap->pix());
  const char* src = drawn.const_data();
  for (int row = y0; row < y1; ++row) {
    const char* line = src + std::size_t(row - oy) * drawn.bytes_per_row();
    for (int col = x0; col < x1; ++col) {
      std::uint32_t argb;
      std::memcpy(&argb, line + std::size_t(col - ox) * 4, 4);
      dst[row * wpl + col] = (argb << 8) | 0xFF;
    }
  }
  return bitmap;
}

std::optional<PdfDocument> PdfDocument::open(const std::filesystem::path& path) {
  // Anything but a regular file (a named pipe, say) could block the read forever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  quietPoppler();
  std::shared_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document || document->is_locked()) return std::nullopt;
  return PdfDocument(std::move(document));
}

int PdfDocument::pageCount() const { return m_document->pages(); }

std::optional<PdfPage> PdfDocument::page(int index) const {
  if (index < 0 || index >= pageCount()) return std::nullopt;
  poppler::page* page = m_document->create_page(index);
  if (page == nullptr) return std::nullopt;
  return PdfPage(m_document, page);
}

}  // namespace tavelo
