/*
 * Derives colours and fonts from a widget's palette or a base font, and recolours symbols by
 * painting over their alpha. The proxy style wraps whichever style is current. After that style
 * has drawn a line-edit frame or a framed spin box, it adds a thin rounded border, but only when
 * the palette is dark and the field has no focus.
 */
#include "app/shell/look/ShellStyle.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

#include "app/shell/look/Icons.h"

namespace tavelo::style {

namespace {

QColor withAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

// Scales whichever size the font carries: its point size if set, else its pixel size with a floor
// of 8. For example 12 px × 0.78 gives 9, and 9 px × 0.78 gives 8.
QFont resized(const QFont& base, double factor, QFont::Weight weight) {
  QFont font = base;
  if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF() * factor);
  else font.setPixelSize(std::max(8, int(base.pixelSize() * factor)));
  font.setWeight(weight);
  return font;
}

// A linear blend per channel: an amount of 0 gives `from` and 1 gives `to`; the result is opaque
// whatever the inputs' alpha.
QColor mixed(const QColor& from, const QColor& to, double amount) {
  return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                          float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                          float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

// The current style, with a border of its own drawn over the field frames of
// a dark palette (unless the field has the focus: the style's focus outline
// stays).
class ApplicationStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_FrameLineEdit) outlineField(option, painter);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_SpinBox) return;
    const auto* spinBox = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (spinBox && spinBox->frame) outlineField(option, painter);
  }

 private:
  static void outlineField(const QStyleOption* option, QPainter* painter) {
    if (!isDarkPalette(option->palette) || (option->state & State_HasFocus)) return;
    QColor border = darkFieldBorderColor(option->palette);
    // A disabled field's border sits 60% of the way from the window colour toward the normal
    // border, so it is weaker.
    if (!(option->state & State_Enabled)) border = mixed(option->palette.color(QPalette::Window), border, 0.6);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(border);
    painter->setBrush(Qt::NoBrush);
    // Inset by half a pixel so the one-pixel pen lands on whole pixels inside the rect.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
  }
};

}  // namespace

QColor secondaryTextColor(const QWidget& widget) {
  // An alpha of 160 out of 255, about 63% of the window text.
  return withAlpha(widget.palette().color(QPalette::WindowText), 160);
}

QColor tertiaryTextColor(const QWidget& widget) {
  // An alpha of 105 out of 255, about 41%, fainter than secondary.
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
  // The default invalid colour leaves the icon's own colours; otherwise SourceIn keeps the shape's
  // alpha and replaces its colour.
  if (pixmap.isNull() || !color.isValid()) return pixmap;
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  return pixmap;
}

bool isDarkPalette(const QPalette& palette) {
  // Compares lightness only: a window darker than its text counts as dark.
  return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor darkFieldBorderColor(const QPalette& palette) {
  // With a black window and white text, this gives a grey at 0.45.
  return mixed(palette.color(QPalette::Window), palette.color(QPalette::Text), 0.45);
}

void installApplicationStyle() {
  // This check makes further calls do nothing; the new style is built from the current style's
  // name and handed to QApplication.
  if (dynamic_cast<ApplicationStyle*>(QApplication::style())) return;
  QApplication::setStyle(new ApplicationStyle(QApplication::style()->name()));
}

}  // namespace tavelo::style
