/*
 * Derives the shell's shared text colours from a widget's palette and scales fonts relative to a
 * base font. It also recolours symbol icons into single-colour pixmaps.
 */
#include "app/shell/ShellStyle.h"

#include <QLabel>
#include <QPainter>
#include <QWidget>

#include "app/shell/Icons.h"

namespace tavelo::style {

namespace {

QColor withAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

QFont resized(const QFont& base, double factor, QFont::Weight weight) {
  QFont font = base;
  // Point-sized fonts scale by points. Pixel-sized fonts (pointSizeF is -1) scale in pixels with a
  // floor of 8, e.g. 12 px × 0.78 = 9.36 truncates to 9 px.
  if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF() * factor);
  else font.setPixelSize(std::max(8, int(base.pixelSize() * factor)));
  font.setWeight(weight);
  return font;
}

}  // namespace

QColor secondaryTextColor(const QWidget& widget) {
  // Alpha 160 of 255 fades the window text colour; the tertiary colour uses 105, fainter still.
  return withAlpha(widget.palette().color(QPalette::WindowText), 160);
}

QColor tertiaryTextColor(const QWidget& widget) {
  return withAlpha(widget.palette().color(QPalette::WindowText), 105);
}

QColor accentColor(const QWidget& widget) { return widget.palette().color(QPalette::Highlight); }

QColor warningColor() { return QColor(0xd9, 0x6c, 0x00); }

void setTextColor(QLabel& label, const QColor& color) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  label.setPalette(palette);
}

QFont captionFont(const QFont& base) { return resized(base, 0.85, QFont::Normal); }
QFont smallCaptionFont(const QFont& base) { return resized(base, 0.78, QFont::Normal); }
QFont calloutFont(const QFont& base) { return resized(base, 0.93, QFont::Normal); }
QFont headlineFont(const QFont& base) { return resized(base, 1.0, QFont::DemiBold); }
QFont largeTitleFont(const QFont& base) { return resized(base, 2.0, QFont::DemiBold); }

QPixmap symbolPixmap(const QString& symbolName, int size, const QColor& color) {
  QPixmap pixmap = symbolIcon(symbolName).pixmap(size, size);
  // A null pixmap, or the default invalid colour, returns the icon in its own colours untouched.
  if (pixmap.isNull() || !color.isValid()) return pixmap;
  QPainter painter(&pixmap);
  // SourceIn keeps each pixel's alpha but takes the fill colour, so the symbol's shape stays and
  // only its tint changes.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  return pixmap;
}

}  // namespace tavelo::style
