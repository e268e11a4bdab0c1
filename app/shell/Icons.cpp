/*
 * Turns a symbol name into a QIcon. The icon comes from the desktop theme under the symbol's
 * mapped freedesktop name, and the bundled SVG of the same name is the fallback. The bundled
 * resources are registered on the first call, before any look-up.
 */
#include "app/shell/Icons.h"

#include <QFile>
#include <QHash>

// The bundled SVGs live in this static library; nothing else references their
// registration, so it is made explicitly before the first look-up.
static void initBundledIcons() { Q_INIT_RESOURCE(icons); }

namespace tavelo {

namespace {

// Symbol name → freedesktop icon name. Screens add the symbols they use.
const QHash<QString, QString>& themeNames() {
  // Two symbols may share one theme name, e.g. both triangles map to dialog-warning; symbols
  // missing here use only their bundled SVG.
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
  };
  return names;
}

}  // namespace

QIcon symbolIcon(const QString& symbolName) {
  // The static's initialiser runs the registration only on the first call; the comma expression
  // yields true so there is a value to store.
  static const bool registered = (initBundledIcons(), true);
  (void)registered;
  const QString bundled = QStringLiteral(":/icons/") + symbolName + QStringLiteral(".svg");
  // When :/icons/<name>.svg is absent, the fallback is a null QIcon.
  const QIcon fallback = QFile::exists(bundled) ? QIcon(bundled) : QIcon();
  const QString themeName = themeNames().value(symbolName);
  // value() gives an empty string for an unmapped symbol, so such names skip the theme lookup.
  if (themeName.isEmpty()) return fallback;
  // fromTheme returns the fallback when the current theme has no icon under that name, as on a
  // desktop without a theme.
  return QIcon::fromTheme(themeName, fallback);
}

}  // namespace tavelo
