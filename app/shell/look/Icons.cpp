/*
 * Resolves a symbol name first through the desktop theme and then through the SVGs compiled into
 * the program. Each one-colour SVG is wrapped in an icon engine that recolours every pixmap at
 * drawing time, so the colour follows the palette of that moment, or a fixed colour passed in. The
 * program's own icon is loaded unchanged. The resource registration runs once, lazily, on the
 * first path look-up.
 */
#include "app/shell/look/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPaintDevice>
#include <QPalette>
#include <optional>

// The bundled SVGs live in this static library; nothing else references their
// registration, so it is made explicitly before the first look-up.
static void initBundledIcons() { Q_INIT_RESOURCE(icons); }

namespace tavelo {

namespace {

// Symbol name → freedesktop icon name. Screens add the symbols they use.
const QHash<QString, QString>& themeNames() {
  // Several symbols share one theme name; a symbol missing from this table gets only its bundled
  // SVG.
  static const QHash<QString, QString> names = {
      {QStringLiteral("tray"), QStringLiteral("mail-inbox")},
      {QStringLiteral("archivebox"), QStringLiteral("folder-documents")},
      {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
      {QStringLiteral("questionmark.folder"), QStringLiteral("dialog-question")},
      {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find")},
      {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-default")},
      {QStringLiteral("eye.slash"), QStringLiteral("view-hidden")},
      {QStringLiteral("brain"), QStringLiteral("dialog-information")},
      {QStringLiteral("magnifyingglass"), QStringLiteral("system-search")},
      {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-export")},
      {QStringLiteral("folder"), QStringLiteral("folder")},
      {QStringLiteral("textformat"), QStringLiteral("format-text-bold")},
      {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
      {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
      {QStringLiteral("tray.and.arrow.down"), QStringLiteral("document-save")},
      {QStringLiteral("folder.fill"), QStringLiteral("folder")},
      {QStringLiteral("calendar"), QStringLiteral("x-office-calendar")},
  };
  return names;
}

// The program's own icon keeps its colours; every other bundled SVG is a
// one-colour shape.
bool isMonochromeSymbol(const QString& symbolName) { return symbolName != QLatin1String("tavelo"); }

QString bundledPath(const QString& symbolName) {
  // A function-local static runs the registration exactly once, on the first call, before any path
  // is built.
  static const bool registered = (initBundledIcons(), true);
  (void)registered;
  return QStringLiteral(":/icons/") + symbolName + QStringLiteral(".svg");
}

// Draws a one-colour SVG in a colour chosen at drawing time: a fixed one, or
// the application palette's text colour for the mode.
class TintedSymbolEngine final : public QIconEngine {
 public:
  TintedSymbolEngine(const QString& path, std::optional<QColor> fixed) : m_source(path), m_fixed(fixed) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Renders at device pixels: with a ratio of 2, a 16×16 rect gets a 32×32 pixmap marked 2, so
    // it fills the 16×16 rect sharply. A painter with no device counts as ratio 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
    drawn.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, drawn);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // The source is always drawn in Normal mode; the mode only chooses the tint, so no
    // mode-specific greying is laid on top of it.
    QPixmap drawn = m_source.pixmap(size, 1.0, QIcon::Normal, state);
    if (drawn.isNull()) return drawn;
    QPainter painter(&drawn);
    // SourceIn keeps the shape's alpha and replaces every colour with the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(drawn.rect(), colour(mode));
    return drawn;
  }

  // Sizes are asked of the source in Normal mode, since every mode draws the same shape.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State state) override {
    return m_source.actualSize(size, QIcon::Normal, state);
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State state) override {
    return m_source.availableSizes(QIcon::Normal, state);
  }
  bool isNull() override { return m_source.isNull(); }
  QString key() const override { return QStringLiteral("tavelo-symbol"); }
  QIconEngine* clone() const override { return new TintedSymbolEngine(*this); }

 private:
  // Private copy used by clone; the copy shares the source icon and the fixed colour.
  TintedSymbolEngine(const TintedSymbolEngine& other) = default;

  QColor colour(QIcon::Mode mode) const {
    const QPalette palette = QGuiApplication::palette();
    if (m_fixed) {
      QColor fixed = *m_fixed;
      // A fixed colour only fades when disabled: an opaque colour drops to 45% opacity.
      if (mode == QIcon::Disabled) fixed.setAlphaF(fixed.alphaF() * 0.45);
      return fixed;
    }
    switch (mode) {
      case QIcon::Selected: return palette.color(QPalette::Active, QPalette::HighlightedText);
      case QIcon::Disabled: return palette.color(QPalette::Disabled, QPalette::Text);
      case QIcon::Normal:
      case QIcon::Active: break;
    }
    return palette.color(QPalette::Active, QPalette::Text);
  }

  QIcon m_source;
  std::optional<QColor> m_fixed;
};

QIcon bundledIcon(const QString& symbolName, std::optional<QColor> fixed) {
  const QString path = bundledPath(symbolName);
  // A name without a bundled SVG yields a null icon.
  if (!QFile::exists(path)) return QIcon();
  if (!isMonochromeSymbol(symbolName)) return QIcon(path);
  return QIcon(new TintedSymbolEngine(path, fixed));
}

}  // namespace

QIcon symbolIcon(const QString& symbolName) {
  const QIcon fallback = bundledIcon(symbolName, std::nullopt);
  const QString themeName = themeNames().value(symbolName);
  // Without a theme name the bundled SVG is used directly, even when it is null.
  if (themeName.isEmpty()) return fallback;
  return QIcon::fromTheme(themeName, fallback);
}

QIcon symbolIcon(const QString& symbolName, const QColor& color) { return bundledIcon(symbolName, color); }

}  // namespace tavelo
